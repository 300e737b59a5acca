// Battery RAM and RTC persistence rules. Bytes move only through the
// context's platform callbacks; file handling is the platform's.
#pragma once

#include "tinplate/context.h"

// The letters are in file order: stored little-endian, the number becomes the bytes 43 54 52 47.
inline constexpr uint32_t GB_RTC_RECORD_MAGIC = 0x47525443;  // "CTRG"
inline constexpr size_t GB_RTC_RECORD_SIZE = 40;

// Decoded form of the 40-byte little-endian RTC file.
struct GBRealTimeClockRecord {
    uint32_t magic;
    uint32_t version;
    uint64_t saved_unix_time;
    uint64_t cycle_remainder;
    // These five bytes sit at offsets 24 to 28, and the latched five follow at 29 to 33 in the
    // same order.
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    // Fills the record up to 40 bytes, a multiple of 8, so the compiler has no tail padding to
    // add.
    uint8_t reserved[5];
};
static_assert(sizeof(GBRealTimeClockRecord) == GB_RTC_RECORD_SIZE);
static_assert(offsetof(GBRealTimeClockRecord, saved_unix_time) == 8);
static_assert(offsetof(GBRealTimeClockRecord, cycle_remainder) == 16);
static_assert(offsetof(GBRealTimeClockRecord, s) == 24);
static_assert(offsetof(GBRealTimeClockRecord, latched_s) == 29);
static_assert(offsetof(GBRealTimeClockRecord, latch_state) == 34);
static_assert(offsetof(GBRealTimeClockRecord, reserved) == 35);

// The array sizes in these declarations are not enforced, since such parameters are plain
// pointers: the caller must provide 64 characters here, 17 for the title and 40 bytes for an RTC
// record.
void gb_context_get_save_id(const GBContext* ctx, char buffer[64]);
void gb_context_get_rom_title(const GBContext* ctx, char buffer[17]);
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* name);
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool vexo_decode_rtc_persistence(const uint8_t record[GB_RTC_RECORD_SIZE], GBRealTimeClockRecord* decoded,
                                 uint32_t* version);
void vexo_encode_rtc_persistence(const GBRealTimeClockRecord* record, uint8_t out[GB_RTC_RECORD_SIZE]);
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size);
bool gb_context_save_ram(GBContext* ctx);
