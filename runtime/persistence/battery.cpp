// Battery RAM and RTC persistence: names, load and save sequences, the RTC record.
#include "tinplate/battery.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "portable.h"
#include "tinplate/cartridge.h"

namespace {

constexpr size_t kTitleOffset = 0x134;
constexpr size_t kTitleLength = 16;
// The title starts at 0x134, which is 308, and 308 + 16 = 324.
constexpr uint64_t kMinTitleRom = 324;      // image holds the whole title
constexpr uint64_t kMinPersistenceRom = 330;  // image holds the header up to the RAM size code
constexpr uint64_t kMinRtcSaveRom = 328;
constexpr uint64_t kSubSecondMask = 0x3FFFFF;  // 4,194,304 cycles make one second
constexpr uint32_t kRtcWriteVersion = 2;

bool has_rom_header(const GBContext* ctx) { return ctx->rom_data && ctx->rom_size >= kMinPersistenceRom; }

bool save_id_set(const GBContext* ctx) { return ctx->save_id[0] != '\0'; }

// A second attempt under the title makes sense only when an identifier is set and differs from it.
// Without an identifier gb_context_get_save_id already returns the title, and the fallback would
// ask for the same name twice.
bool legacy_fallback_applies(const GBContext* ctx) {
    // A loaded save state may carry an unterminated identifier; never read past the field.
    char id[sizeof ctx->save_id] = {};
    std::memcpy(id, ctx->save_id, sizeof id - 1);
    return save_id_set(ctx) && gb_save_id_differs_from_legacy_title(ctx, id);
}

uint64_t persistence_now(const GBContext* ctx) {
    if (ctx->config.rtc_override_enabled == 1) return ctx->config.rtc_override_unix_time;
    int64_t now = vexo_os_unix_time();
    // A clock that reports zero or a negative time becomes 0, which gb_context_try_load_rtc takes
    // as unknown and answers by skipping the catch-up.
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

void put_le(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le(const uint8_t* in, size_t bytes) {
    uint64_t value = 0;
    // The byte is widened before the shift; shifts of 32 and more would otherwise be undefined on
    // an int.
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// The eleven register bytes, in record order from offset 24, and their clock fields.
constexpr size_t kRegisterOffset = 24;
constexpr size_t kReservedOffset = 35;
// Index i must name the same register in both tables, and it is stored at byte 24 + i: index 3 is
// dl, at byte 27. Reordering the tables changes the meaning of saved records.
constexpr uint8_t GBRealTimeClockRecord::*kRecordRegisters[] = {
    &GBRealTimeClockRecord::s,          &GBRealTimeClockRecord::m,          &GBRealTimeClockRecord::h,
    &GBRealTimeClockRecord::dl,         &GBRealTimeClockRecord::dh,         &GBRealTimeClockRecord::latched_s,
    &GBRealTimeClockRecord::latched_m,  &GBRealTimeClockRecord::latched_h,  &GBRealTimeClockRecord::latched_dl,
    &GBRealTimeClockRecord::latched_dh, &GBRealTimeClockRecord::latch_state,
};
constexpr uint8_t GBRtc::*kClockRegisters[] = {
    &GBRtc::s,         &GBRtc::m,         &GBRtc::h,          &GBRtc::dl,         &GBRtc::dh,         &GBRtc::latched_s,
    &GBRtc::latched_m, &GBRtc::latched_h, &GBRtc::latched_dl, &GBRtc::latched_dh, &GBRtc::latch_state,
};
constexpr size_t kRegisterCount = std::size(kRecordRegisters);
// These checks catch a register missing from one table, and 24 + 11 = 35 ties the count to the
// reserved bytes. They cannot notice two entries that swapped places.
static_assert(std::size(kClockRegisters) == kRegisterCount);
static_assert(kRegisterOffset + kRegisterCount == kReservedOffset);

bool save_rtc(GBContext* ctx) {
    if (ctx->rom_size < kMinPersistenceRom || !ctx->callbacks.save_rtc_data) return false;
    // A rejected record must survive even a direct call; the destroy path never gets here then.
    if (ctx->persistence_rejected) return false;

    // Value-initialised, so the reserved bytes go out as zeros.
    GBRealTimeClockRecord record{};
    record.magic = GB_RTC_RECORD_MAGIC;
    record.version = kRtcWriteVersion;
    record.saved_unix_time = persistence_now(ctx);
    record.cycle_remainder = ctx->rtc.last_time;
    for (size_t i = 0; i < kRegisterCount; ++i) record.*kRecordRegisters[i] = ctx->rtc.*kClockRegisters[i];
    uint8_t bytes[GB_RTC_RECORD_SIZE];
    vexo_encode_rtc_persistence(&record, bytes);

    char name[64];
    gb_context_get_save_id(ctx, name);
    if (ctx->callbacks.save_rtc_data(ctx, name, bytes, sizeof bytes)) {
        std::printf("[VEXO] Saved RTC data for '%s' (serialization v%u)\n", name, kRtcWriteVersion);
        return true;
    }
    std::printf("[VEXO] Failed to save RTC data for '%s'\n", name);
    return false;
}

}  // namespace

void gb_context_get_rom_title(const GBContext* ctx, char buffer[17]) {
    std::memset(buffer, 0, 17);
    if (ctx->rom_data && ctx->rom_size >= kMinTitleRom) {
        for (size_t i = 0; i < kTitleLength; ++i) {
            uint8_t byte = ctx->rom_data[kTitleOffset + i];
            // An unprintable byte becomes a terminator, so the title ends there for string
            // functions even if printable bytes follow. With 16 printable bytes the terminator is
            // the 17th byte, left from the memset.
            buffer[i] = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '\0';
        }
    }
    if (buffer[0] == '\0') std::strcpy(buffer, "UNKNOWN_GAME");
}

void gb_context_get_save_id(const GBContext* ctx, char buffer[64]) {
    std::memset(buffer, 0, 64);
    if (save_id_set(ctx)) {
        // At most 63 bytes are copied, so the last zero of the buffer survives even if the stored
        // identifier has no terminator.
        std::memcpy(buffer, ctx->save_id, 63);
        return;
    }
    char title[17];
    gb_context_get_rom_title(ctx, title);
    std::memcpy(buffer, title, sizeof title);
}

bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* name) {
    char title[17];
    gb_context_get_rom_title(ctx, title);
    // A null name counts as different from the title.
    return !name || std::strcmp(name, title) != 0;
}

void gb_context_try_load_battery_ram(GBContext* ctx) {
    if (!ctx || !has_rom_header(ctx) || !ctx->eram || ctx->eram_size == 0 || !ctx->callbacks.load_battery_ram ||
        !gb_cartridge_is_battery_backed(ctx->mbc_type))
        return;
    char name[64];
    gb_context_get_save_id(ctx, name);
    if (ctx->callbacks.load_battery_ram(ctx, name, ctx->eram, ctx->eram_size)) {
        std::printf("[VEXO] Loaded battery RAM for '%s'\n", name);
        return;
    }
    // The title is tried only after the identifier's load failed. If both fail, nothing is printed
    // and the function simply returns.
    if (!legacy_fallback_applies(ctx)) return;
    char title[17];
    gb_context_get_rom_title(ctx, title);
    if (ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, ctx->eram_size))
        std::printf("[VEXO] Loaded battery RAM for '%s' via legacy title fallback\n", title);
}

void gb_context_try_load_rtc(GBContext* ctx) {
    if (!ctx || !has_rom_header(ctx) || !ctx->callbacks.load_rtc_data || !gb_cartridge_has_timer(ctx->mbc_type)) return;
    if (ctx->config.ignore_rtc_persistence == 1) {
        std::printf("[VEXO] RTC persistence load explicitly ignored\n");
        return;
    }

    uint8_t bytes[GB_RTC_RECORD_SIZE] = {};
    char name[64];
    gb_context_get_save_id(ctx, name);
    bool via_title = false;
    if (!ctx->callbacks.load_rtc_data(ctx, name, bytes, sizeof bytes)) {
        if (!legacy_fallback_applies(ctx)) return;
        char title[17];
        gb_context_get_rom_title(ctx, title);
        if (!ctx->callbacks.load_rtc_data(ctx, title, bytes, sizeof bytes)) return;
        // From here on the messages name the record that was really read. The copy is 17 bytes,
        // terminator included, into a 64-byte buffer.
        std::memcpy(name, title, sizeof title);
        via_title = true;
    }

    GBRealTimeClockRecord record;
    uint32_t version = 0;
    if (!vexo_decode_rtc_persistence(bytes, &record, &version)) {
        // This mark stops save_rtc and also gb_context_save_battery_snapshot, so a clock record
        // that cannot be read blocks saving the battery RAM too. The clock itself is unchanged,
        // because decoding goes into a local record.
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[VEXO] Rejected RTC data for '%s': unsupported magic or version; automatic persistence "
                     "overwrite suppressed\n",
                     name);
        return;
    }

    for (size_t i = 0; i < kRegisterCount; ++i) ctx->rtc.*kClockRegisters[i] = record.*kRecordRegisters[i];
    // Bit 6 of dh is the halt bit; the running state is derived from it, since the record has no
    // field for it.
    ctx->rtc.active = (ctx->rtc.dh & 0x40) == 0 ? 1 : 0;
    // Only the part below one second is kept: a stored remainder of 0x400005 becomes 5, and the
    // whole second in it is dropped.
    ctx->rtc.last_time = record.cycle_remainder & kSubSecondMask;

    uint64_t now = persistence_now(ctx);
    // The registers must already be in place, because the catch-up adds to them. It runs only for
    // a running clock with both times known and the present later than the save: saved at 1000 and
    // loaded at 1090, the clock moves on by 90 seconds. If the host clock went backwards, the
    // registers stay as stored.
    if (record.saved_unix_time != 0 && now != 0 && ctx->rtc.active && now > record.saved_unix_time)
        gb_rtc_advance_seconds(ctx, now - record.saved_unix_time);

    if (via_title) {
        std::printf("[VEXO] Loaded RTC data for '%s' via legacy title fallback\n", name);
    } else {
        std::printf("[VEXO] Loaded RTC data for '%s' (serialization v%u)\n", name, version);
    }
}

bool vexo_decode_rtc_persistence(const uint8_t record[GB_RTC_RECORD_SIZE], GBRealTimeClockRecord* decoded,
                                 uint32_t* version) {
    if (!record || !decoded) return false;
    uint32_t magic = static_cast<uint32_t>(get_le(record, 4));
    uint32_t record_version = static_cast<uint32_t>(get_le(record + 4, 4));
    // Versions 1 and 2 are read from the same offsets. On a refusal neither output has been
    // written.
    if (magic != GB_RTC_RECORD_MAGIC || (record_version != 1 && record_version != 2)) return false;

    decoded->magic = magic;
    decoded->version = record_version;
    decoded->saved_unix_time = get_le(record + 8, 8);
    decoded->cycle_remainder = get_le(record + 16, 8);
    for (size_t i = 0; i < kRegisterCount; ++i) decoded->*kRecordRegisters[i] = record[kRegisterOffset + i];
    std::memcpy(decoded->reserved, record + kReservedOffset, sizeof decoded->reserved);
    if (version) *version = record_version;
    return true;
}

void vexo_encode_rtc_persistence(const GBRealTimeClockRecord* record, uint8_t out[GB_RTC_RECORD_SIZE]) {
    put_le(out, record->magic, 4);
    put_le(out + 4, record->version, 4);
    put_le(out + 8, record->saved_unix_time, 8);
    put_le(out + 16, record->cycle_remainder, 8);
    for (size_t i = 0; i < kRegisterCount; ++i) out[kRegisterOffset + i] = record->*kRecordRegisters[i];
    std::memcpy(out + kReservedOffset, record->reserved, sizeof record->reserved);
}

void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds) {
    // A zero advance returns before the end of the function, so the latched registers are left
    // alone as well.
    if (seconds == 0) return;
    GBRtc& rtc = ctx->rtc;
    // Split the addend first so a huge gap cannot wrap the 64-bit sums.
    uint64_t total = seconds % 60 + rtc.s;
    rtc.s = static_cast<uint8_t>(total % 60);
    // Whole minutes of the addend join the carry from the seconds. Adding 15 seconds to 23:59:50
    // on day 511 gives 65, so s is 5 and the carry 1; minutes and hours both roll over to 0 and
    // the day count reaches 512.
    uint64_t carry = seconds / 60 + total / 60;

    total = rtc.m + carry;
    rtc.m = static_cast<uint8_t>(total % 60);
    carry = total / 60;

    total = rtc.h + carry;
    rtc.h = static_cast<uint8_t>(total % 24);
    carry = total / 24;

    uint64_t day = (static_cast<uint64_t>(rtc.dh & 1) << 8) + rtc.dl + carry;
    // The day counter has nine bits. Day 512 wraps to 0 and sets bit 7 of dh; once set, that bit
    // is carried along by later advances, and so is the halt bit.
    bool day_carry = day >= 512 || (rtc.dh & 0x80) != 0;
    rtc.dl = static_cast<uint8_t>(day & 0xFF);
    rtc.dh = static_cast<uint8_t>(((day >> 8) & 1) | (rtc.dh & 0x40) | (day_carry ? 0x80 : 0));
    rtc.active = (rtc.dh & 0x40) == 0 ? 1 : 0;

    // The latched copies follow the new time at once, without a latch by the game; latch_state
    // keeps its value.
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}

bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size) {
    // The data may be a separate copy of the RAM, but its size must equal the context's exactly,
    // so a partial snapshot is refused.
    if (!ctx || !ctx->eram || ctx->eram_size == 0 || ctx->eram_size != size || !data ||
        !ctx->callbacks.save_battery_ram)
        return false;
    if (ctx->persistence_rejected) {
        std::fprintf(stderr, "[VEXO] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char name[64];
    gb_context_get_save_id(ctx, name);
    if (ctx->callbacks.save_battery_ram(ctx, name, data, size)) {
        std::printf("[VEXO] Saved battery RAM for '%s'\n", name);
        return true;
    }
    std::printf("[VEXO] Failed to save battery RAM for '%s'\n", name);
    return false;
}

bool gb_context_save_ram(GBContext* ctx) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0) return false;
    bool ok = gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size);
    if (ctx->rom_data && ctx->rom_size >= kMinRtcSaveRom && gb_cartridge_has_timer(ctx->mbc_type))
        ok = save_rtc(ctx) && ok;
    return ok;
}
