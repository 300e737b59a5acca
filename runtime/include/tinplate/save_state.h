// Save-state files: one whole machine, bound to its exact ROM image and to the
// context's memory and unit layout. The records are written raw, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tinplate/context.h"

// Written raw in little-endian order the file starts with the bytes 47 42 53 56, which read as the
// text in that order.
inline constexpr uint32_t GB_SAVE_STATE_MAGIC = 0x56534247;  // "GBSV"
inline constexpr uint32_t GB_SAVE_STATE_VERSION = 9;

// Written as it lies in memory, so it must hold no hidden padding. It needs no packing: two 32-bit
// fields put rom_hash on offset 8, and the ten 32-bit fields after it end at 8 + 8 + 40 = 56, a
// multiple of eight.
struct GBSaveStateHeader {
    uint32_t magic;
    uint32_t version;
    uint64_t rom_hash;
    uint32_t rom_size;
    uint32_t eram_size;
    uint32_t wram_size;
    uint32_t vram_size;
    uint32_t oam_size;
    uint32_t hram_size;
    uint32_t io_size;
    uint32_t ppu_state_size;
    uint32_t apu_state_size;
    // Names the last four bytes. Without it the fields would end at 52 and the compiler would
    // still round the size up to 56, leaving padding with no defined content in the file.
    uint32_t reserved;
};
// These checks pin the file layout at build time: a field that is added, resized or moved stops
// the build instead of quietly shifting what older files mean.
static_assert(sizeof(GBSaveStateHeader) == 56);
static_assert(offsetof(GBSaveStateHeader, rom_hash) == 8 && offsetof(GBSaveStateHeader, rom_size) == 16);
static_assert(offsetof(GBSaveStateHeader, eram_size) == 20 && offsetof(GBSaveStateHeader, wram_size) == 24);
static_assert(offsetof(GBSaveStateHeader, vram_size) == 28 && offsetof(GBSaveStateHeader, oam_size) == 32);
static_assert(offsetof(GBSaveStateHeader, hram_size) == 36 && offsetof(GBSaveStateHeader, io_size) == 40);
static_assert(offsetof(GBSaveStateHeader, ppu_state_size) == 44 && offsetof(GBSaveStateHeader, apu_state_size) == 48);
static_assert(offsetof(GBSaveStateHeader, reserved) == 52);

#pragma pack(push, 1)
// Packing keeps the compiler from adding padding, so each gap is spelled out as a reservedN field
// that keeps the wider fields aligned. A new field can take bytes from a reserved one without
// moving its neighbours; anything else shifts the offsets checked below.
struct GBCoreState {
    // Each pair has its low byte first, F before A and C before B, just as a little-endian 16-bit
    // AF, BC, DE or HL lies in memory.
    uint8_t f, a, c, b, e, d, l, h;
    uint16_t sp;
    uint16_t pc;
    // The four flags are stored besides the f byte because the two can differ: the interpreter
    // rebuilds f from the flags only when it needs the byte, as for PUSH AF.
    uint8_t f_z, f_n, f_h, f_c, ime, ime_pending, halted, stopped;
    uint8_t stop_mode_active, halt_bug, single_step, cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;
    // 1 when IME was turned on by an EI exactly at `cycles`: the next pass
    // takes no interrupt yet. A file that leaves it 0 loses only that one
    // instruction's delay.
    uint8_t ei_fresh;
    // Fills 0x01a to 0x01f so that config starts at 0x020.
    uint8_t reserved0[6];
    // Takes 0x100 bytes, from 0x020 up to save_id at 0x120. A change to the size of GBConfig
    // therefore changes the file format, and the offset checks below catch it.
    GBConfig config;
    char save_id[64];
    uint16_t rom_bank;
    uint8_t ram_bank, wram_bank, vram_bank;
    uint8_t mbc_type, ram_enabled, mbc_mode, rom_bank_lower, rom_bank_upper, mbc1_multicart, rtc_mode, rtc_reg;
    uint8_t last_joypad;
    uint8_t fallback_this_step;
    uint8_t reserved1;
    uint16_t fallback_bank;
    uint8_t coverage_gap_seen;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t first_fallback_bank;
    uint16_t last_fallback_bank;
    uint16_t fallback_address;
    uint16_t first_fallback_address;
    uint16_t last_fallback_address;
    uint16_t div_counter;
    uint8_t tima_reload_state;
    uint8_t reserved2;
    uint8_t dma_active, dma_start_pending, dma_source_high, dma_active_source_high, dma_progress;
    uint8_t reserved3;
    uint16_t dma_cycles_remaining;
    uint8_t dma_start_delay;
    uint8_t reserved4;
    uint16_t hdma_source;
    uint16_t hdma_dest;
    uint8_t hdma_blocks_remaining, hdma_active, hdma_hblank_mode;
    uint8_t reserved5;
    uint16_t pending_stall_cycles;
    uint8_t stall_in_progress;
    // The flag before it sits at 0x198, so three bytes bring the serial fields to 0x19c; the two
    // after those bring the 32-bit counter to 0x1a0.
    uint8_t reserved6[3];
    uint8_t serial_active, serial_fast_clock;
    uint8_t reserved7[2];
    uint32_t serial_cycles_remaining;
    uint8_t reserved8[4];
    uint8_t rtc_s, rtc_m, rtc_h, rtc_dl, rtc_dh;
    uint8_t rtc_latched_s, rtc_latched_m, rtc_latched_h, rtc_latched_dl, rtc_latched_dh;
    uint8_t rtc_latch_state;
    // Eleven clock bytes run from 0x1a8 to 0x1b2; five more put the 64-bit rtc_last_time on 0x1b8.
    uint8_t reserved9[5];
    uint64_t rtc_last_time;
    uint8_t rtc_active;
    uint8_t reserved10[7];
    // This 32-bit count wraps, so only differences between nearby values mean anything;
    // total_cycles beside it has 64 bits.
    uint32_t cycles;
    uint8_t reserved11[4];
    uint64_t total_cycles;
    uint32_t frame_cycles, last_sync_cycles, cycle_budget, cycle_budget_start;
    uint8_t frame_done, lcd_off;
    uint8_t reserved12[2];
    uint32_t lcd_off_start_cycles, lcd_off_start_frame_cycles, lcd_off_cycles, lcd_transitions, lcd_spans,
        last_lcd_off_span;
    // Six 32-bit fields from 0x1ec end at 0x204; four bytes more align the 64-bit totals at 0x208.
    uint8_t reserved13[4];
    uint64_t lcd_off_total_cycles, lcd_transition_count, lcd_span_index;
    uint32_t frame_fallbacks;
    uint8_t reserved14[4];
    uint64_t total_fallbacks, interpreter_entries, interpreter_instructions, interpreter_cycles,
        frame_interpreter_instructions, frame_interpreter_cycles;
    // Belongs with the coverage_gap fields at 0x172 to 0x175 but lies apart from them, so code
    // that copies or clears the group must reach here too.
    uint16_t coverage_gap_address;
    uint8_t reserved15[6];
    // Fills 0x260 to 0x4df, 640 bytes in all. Changing GB_HOTSPOT_CAPACITY or the entry's size
    // moves completed_frames and fails the last offset check.
    GBInterpreterHotspot interpreter_hotspots[GB_HOTSPOT_CAPACITY];
    uint64_t completed_frames;
};
#pragma pack(pop)

// The last field starts at 0x4e0, which is 1248, and its eight bytes end the record at 1256.
// Together with the offsets below this fixes the layout that raw reads and writes depend on.
static_assert(sizeof(GBCoreState) == 1256);
static_assert(offsetof(GBCoreState, sp) == 0x008 && offsetof(GBCoreState, pc) == 0x00a);
static_assert(offsetof(GBCoreState, f_z) == 0x00c && offsetof(GBCoreState, stopped) == 0x013);
static_assert(offsetof(GBCoreState, stop_mode_active) == 0x014 && offsetof(GBCoreState, cgb_double_speed) == 0x017);
static_assert(offsetof(GBCoreState, cgb_system_cycle_remainder) == 0x018 && offsetof(GBCoreState, ei_fresh) == 0x019);
static_assert(offsetof(GBCoreState, config) == 0x020 && offsetof(GBCoreState, save_id) == 0x120);
static_assert(offsetof(GBCoreState, rom_bank) == 0x160 && offsetof(GBCoreState, ram_bank) == 0x162);
static_assert(offsetof(GBCoreState, wram_bank) == 0x163 && offsetof(GBCoreState, vram_bank) == 0x164);
static_assert(offsetof(GBCoreState, mbc_type) == 0x165 && offsetof(GBCoreState, rtc_reg) == 0x16c);
static_assert(offsetof(GBCoreState, last_joypad) == 0x16d && offsetof(GBCoreState, fallback_this_step) == 0x16e);
static_assert(offsetof(GBCoreState, fallback_bank) == 0x170 && offsetof(GBCoreState, coverage_gap_seen) == 0x172);
static_assert(offsetof(GBCoreState, coverage_gap_opcode) == 0x173 && offsetof(GBCoreState, coverage_gap_bank) == 0x174);
static_assert(offsetof(GBCoreState, first_fallback_bank) == 0x176 && offsetof(GBCoreState, last_fallback_bank) == 0x178);
static_assert(offsetof(GBCoreState, fallback_address) == 0x17a && offsetof(GBCoreState, first_fallback_address) == 0x17c);
static_assert(offsetof(GBCoreState, last_fallback_address) == 0x17e && offsetof(GBCoreState, div_counter) == 0x180);
static_assert(offsetof(GBCoreState, tima_reload_state) == 0x182 && offsetof(GBCoreState, dma_active) == 0x184);
static_assert(offsetof(GBCoreState, dma_progress) == 0x188 && offsetof(GBCoreState, dma_cycles_remaining) == 0x18a);
static_assert(offsetof(GBCoreState, dma_start_delay) == 0x18c && offsetof(GBCoreState, hdma_source) == 0x18e);
static_assert(offsetof(GBCoreState, hdma_dest) == 0x190 && offsetof(GBCoreState, hdma_blocks_remaining) == 0x192);
static_assert(offsetof(GBCoreState, hdma_hblank_mode) == 0x194 && offsetof(GBCoreState, pending_stall_cycles) == 0x196);
static_assert(offsetof(GBCoreState, stall_in_progress) == 0x198 && offsetof(GBCoreState, serial_active) == 0x19c);
static_assert(offsetof(GBCoreState, serial_fast_clock) == 0x19d);
static_assert(offsetof(GBCoreState, serial_cycles_remaining) == 0x1a0 && offsetof(GBCoreState, rtc_s) == 0x1a8);
static_assert(offsetof(GBCoreState, rtc_latched_s) == 0x1ad && offsetof(GBCoreState, rtc_latch_state) == 0x1b2);
static_assert(offsetof(GBCoreState, rtc_last_time) == 0x1b8 && offsetof(GBCoreState, rtc_active) == 0x1c0);
static_assert(offsetof(GBCoreState, cycles) == 0x1c8 && offsetof(GBCoreState, total_cycles) == 0x1d0);
static_assert(offsetof(GBCoreState, frame_cycles) == 0x1d8 && offsetof(GBCoreState, last_sync_cycles) == 0x1dc);
static_assert(offsetof(GBCoreState, cycle_budget) == 0x1e0 && offsetof(GBCoreState, cycle_budget_start) == 0x1e4);
static_assert(offsetof(GBCoreState, frame_done) == 0x1e8 && offsetof(GBCoreState, lcd_off) == 0x1e9);
static_assert(offsetof(GBCoreState, lcd_off_start_cycles) == 0x1ec && offsetof(GBCoreState, last_lcd_off_span) == 0x200);
static_assert(offsetof(GBCoreState, lcd_off_total_cycles) == 0x208 && offsetof(GBCoreState, lcd_span_index) == 0x218);
static_assert(offsetof(GBCoreState, frame_fallbacks) == 0x220 && offsetof(GBCoreState, total_fallbacks) == 0x228);
static_assert(offsetof(GBCoreState, frame_interpreter_cycles) == 0x250);
static_assert(offsetof(GBCoreState, coverage_gap_address) == 0x258);
static_assert(offsetof(GBCoreState, interpreter_hotspots) == 0x260 && offsetof(GBCoreState, completed_frames) == 0x4e0);

inline constexpr size_t GB_PPU_STATE_SIZE = 161520;

// The ROM identity both the writer and the reader use.
uint64_t vexo_save_state_rom_hash(const uint8_t* data, uint64_t size);

// Capture and restore are two halves of one mapping: a field added to GBCoreState has to be
// handled in both, or it is lost on the way out or on the way back.
void vexo_capture_core_state(const GBContext* ctx, GBCoreState* state);
void vexo_restore_core_state(GBContext* ctx, const GBCoreState* state);

// The whole file as bytes, in a buffer the caller frees; false when the
// context cannot be saved or the buffer cannot be had.
bool vexo_save_state_bytes(GBContext* ctx, uint8_t** data, size_t* size);

// Loads a state held in memory; `name` stands for the path in the messages.
bool vexo_load_state_bytes(GBContext* ctx, const uint8_t* data, size_t size, const char* name);

bool gb_context_save_state_file(GBContext* ctx, const char* path);
bool gb_context_load_state_file(GBContext* ctx, const char* path);
