// The machine context: every piece of state of one emulated Game Boy, plus the
// 256-byte configuration record that travels raw inside save states.
// This header is part of the contract with generated code; keep it lean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct GBContext;
struct GBPPU;
struct GBAudio;
struct GBDataModState;
struct GBPortModule;
struct GBLineMemory;

enum GBModel : uint32_t {
    GB_MODEL_DMG = 0,
    GB_MODEL_CGB = 1,
};

// Host-configuration block, reported by the JSON dump; nothing in the core sets it.
struct GBHostConfiguration {
    uint8_t present;
    uint8_t applied;
    uint8_t enabled;
    uint8_t reserved[69];
    char policy_id[76];
    char sha256[68];
};

// File format: offsets are fixed, little-endian host assumed.
struct GBConfig {
    uint32_t model;
    uint8_t cgb_compatibility_mode;
    uint8_t rom_supports_cgb;
    uint8_t rom_requires_cgb;
    uint8_t reserved0;
    uint8_t audio_enabled;
    uint8_t serial_enabled;
    uint8_t reserved1[2];
    uint32_t reserved_value;
    uint8_t rtc_override_enabled;
    uint8_t reserved2[7];
    uint64_t rtc_override_unix_time;
    uint8_t ignore_rtc_persistence;
    uint8_t native_presentation;
    uint8_t reserved3[6];
    GBHostConfiguration host_configuration;
};

static_assert(sizeof(GBConfig) == 256);
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 0x04);
static_assert(offsetof(GBConfig, rom_supports_cgb) == 0x05);
static_assert(offsetof(GBConfig, rom_requires_cgb) == 0x06);
static_assert(offsetof(GBConfig, audio_enabled) == 0x08);
static_assert(offsetof(GBConfig, serial_enabled) == 0x09);
static_assert(offsetof(GBConfig, reserved_value) == 0x0C);
static_assert(offsetof(GBConfig, rtc_override_enabled) == 0x10);
static_assert(offsetof(GBConfig, rtc_override_unix_time) == 0x18);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 0x20);
static_assert(offsetof(GBConfig, native_presentation) == 0x21);
static_assert(offsetof(GBConfig, host_configuration) == 0x28);
static_assert(offsetof(GBConfig, host_configuration.policy_id) == 0x70);
static_assert(offsetof(GBConfig, host_configuration.sha256) == 0xBC);

// Platform callback slots; every slot receives the context first.
struct GBPlatformCallbacks {
    void (*reserved_slot0)(GBContext* ctx);
    void (*audio_sample)(GBContext* ctx, int16_t left, int16_t right);
    void (*reserved_slot2)(GBContext* ctx);
    void (*serial_byte)(GBContext* ctx, uint8_t byte);
    bool (*load_battery_ram)(GBContext* ctx, const char* name, uint8_t* dest, size_t size);
    bool (*save_battery_ram)(GBContext* ctx, const char* name, const uint8_t* src, size_t size);
    bool (*load_rtc_data)(GBContext* ctx, const char* name, uint8_t* dest, size_t size);
    bool (*save_rtc_data)(GBContext* ctx, const char* name, const uint8_t* src, size_t size);
};

enum GBTransactionOutcome : uint32_t {
    GB_TRANSACTION_NONE = 0,
    GB_TRANSACTION_COMMITTED = 1,
    GB_TRANSACTION_ABORTED = 2,
    GB_TRANSACTION_VALIDATION_FAILED = 3,
    GB_TRANSACTION_COMMIT_FAILED = 4,
};

struct GBDirtyRange {
    uint8_t space;
    uint16_t bank;
    uint16_t address;
    uint32_t width;
};

struct GBSemanticTransaction {
    uint64_t sequence;
    uint32_t outcome;
    uint8_t dirty_range_count;
    GBDirtyRange dirty_ranges[16];
};

// In-memory only; not saved.
struct GBFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t address;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

// Stored raw in save states: 40 bytes, padding included.
struct GBInterpreterHotspot {
    uint8_t used;
    uint8_t padding0;
    uint16_t bank;
    uint16_t address;
    uint8_t padding1[2];
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};
static_assert(sizeof(GBInterpreterHotspot) == 40);
static_assert(offsetof(GBInterpreterHotspot, bank) == 2);
static_assert(offsetof(GBInterpreterHotspot, address) == 4);
static_assert(offsetof(GBInterpreterHotspot, entries) == 8);
static_assert(offsetof(GBInterpreterHotspot, last_frame) == 32);

enum GBPerfCounter {
    GB_PERF_TICK_COMMITS,
    GB_PERF_TICK_CYCLES,
    GB_PERF_GENERATED_SAFEPOINTS,
    GB_PERF_DIRECT_TRANSITIONS,
    GB_PERF_INDIRECT_DISPATCHES,
    GB_PERF_GENERIC_READS,
    GB_PERF_SPECIALIZED_READS,
    GB_PERF_GENERIC_WRITES,
    GB_PERF_SPECIALIZED_WRITES,
    GB_PERF_INTERPRETER_FALLBACKS,
    GB_PERF_PPU_TICK_CALLS,
    GB_PERF_PPU_DOTS,
    GB_PERF_PPU_DRAW_DOTS,
    GB_PERF_PPU_RENDERED_PIXELS,
    GB_PERF_PPU_STABLE_SPANS,
    GB_PERF_PPU_STABLE_SPAN_DOTS,
    GB_PERF_AUDIO_SAMPLES,
    GB_PERF_COUNTER_COUNT,
};

struct GBOamDma {
    uint8_t active;
    uint8_t start_pending;
    uint8_t source_high;
    uint8_t active_source_high;
    uint8_t progress;
    uint16_t cycles_remaining;
    uint8_t start_delay;
};

struct GBHdma {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct GBRtc {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;  // sub-second accumulator in system cycles
    uint8_t active;
};

inline constexpr size_t GB_WRAM_SIZE = 32768;
inline constexpr size_t GB_VRAM_SIZE = 16384;
inline constexpr size_t GB_OAM_SIZE = 160;
inline constexpr size_t GB_HRAM_SIZE = 127;
inline constexpr size_t GB_IO_SIZE = 129;
inline constexpr size_t GB_IO_IE = 0x80;  // I/O block index of IE (FFFF)
inline constexpr size_t GB_IO_IF = 0x0F;
inline constexpr size_t GB_FALLBACK_SITE_CAPACITY = 256;
inline constexpr size_t GB_HOTSPOT_CAPACITY = 16;

struct GBContext {
    // Registers laid out so BC, DE and HL read as little-endian pairs.
    union {
        struct {
            uint8_t f, a, c, b, e, d, l, h;
        };
        struct {
            uint16_t af, bc, de, hl;
        };
    };
    uint16_t sp;
    uint16_t pc;
    uint8_t f_z, f_n, f_h, f_c;

    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;

    GBOamDma dma;
    GBHdma hdma;
    uint16_t pending_stall_cycles;
    uint8_t stall_in_progress;

    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;

    GBConfig config;
    char save_id[64];
    uint8_t persistence_rejected;

    GBSemanticTransaction semantic_transaction;
    GBPortModule* port;

    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_lower;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    uint32_t cycles;
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    uint32_t cycle_budget;
    uint32_t cycle_budget_start;
    uint8_t frame_done;

    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t lcd_off_cycles;
    uint32_t lcd_transitions;
    uint32_t lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t lcd_off_total_cycles;
    uint64_t lcd_transition_count;
    uint64_t lcd_span_index;

    uint16_t div_counter;
    uint8_t tima_reload_state;

    uint32_t audio_pending_cycles;
    uint32_t audio_cycles_to_sample;
    uint16_t audio_pending_div;
    uint8_t audio_pending_phase;
    uint8_t audio_pending_double_speed;

    uint8_t serial_active;
    uint8_t serial_fast_clock;
    uint32_t serial_cycles_remaining;

    uint8_t* rom_data;
    uint64_t rom_size;
    GBDataModState* data_mod;
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t* wram;
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;

    GBRtc rtc;

    GBPPU* ppu;
    GBAudio* apu;
    const uint16_t* joypad_state;
    uint8_t last_joypad;

    uint8_t fallback_this_step;
    uint16_t fallback_bank;
    uint16_t fallback_address;
    uint32_t frame_fallbacks;
    uint64_t total_fallbacks;
    uint16_t first_fallback_bank;
    uint16_t first_fallback_address;
    uint16_t last_fallback_bank;
    uint16_t last_fallback_address;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t frame_interpreter_instructions;
    uint64_t frame_interpreter_cycles;
    uint8_t coverage_gap_seen;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t coverage_gap_address;
    GBInterpreterHotspot interpreter_hotspots[GB_HOTSPOT_CAPACITY];
    GBFallbackSite fallback_sites[GB_FALLBACK_SITE_CAPACITY];
    uint16_t fallback_site_count;
    uint64_t fallback_sites_dropped;
    uint64_t completed_frames;
    uint64_t perf_counters[GB_PERF_COUNTER_COUNT];

    GBPlatformCallbacks callbacks;
    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;

    // The lag (cycles - last_sync_cycles) up to which a tick may leave the
    // picture unit behind, set by each catch-up; 0: catch up on every tick.
    uint32_t ppu_defer_limit;

    // Pixels of the current line the picture unit has passed but not drawn yet,
    // ending at its lx; drawn as one run by ppu_draw_pending.
    uint16_t ppu_undrawn;

    // What the visible lines were last drawn from (none: every line is drawn).
    GBLineMemory* line_memory;

    // Where an EI last took effect: at that very boundary IME is set but the
    // CPU runs one more instruction before it takes an interrupt.
    uint32_t ei_cycles;
    uint8_t ei_fresh;
};

// True for CGB hardware (CGB mode or compatibility mode).
inline bool gb_is_model_cgb(const GBContext* ctx) { return ctx->config.model == GB_MODEL_CGB; }

// C000-FDFF, echo RAM included: address bit 12 selects the switchable bank.
inline uint8_t* vexo_wram_cell(const GBContext* ctx, uint16_t address) {
    const uint32_t bank = (address & 0x1000u) ? (ctx->wram_bank & 7u) : 0u;
    return &ctx->wram[bank * 0x1000u + (address & 0x0FFFu)];
}

// True only when CGB features are live (CGB hardware running a CGB game).
inline bool gb_is_cgb_mode(const GBContext* ctx) {
    return ctx->config.model == GB_MODEL_CGB && ctx->config.cgb_compatibility_mode == 0;
}

GBContext* gb_context_create(const GBConfig* config);
void gb_context_destroy(GBContext* ctx);
// The same, telling whether the save at destruction succeeded: false only when
// battery RAM or clock data was due to be written and could not be (a save
// suppressed after a rejected load is no failure).
bool gb_context_destroy_reporting_save(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool power_on);

// Title checksum the CGB boot ROM uses to pick compatibility palettes; 0 unless
// the licensee is Nintendo and the header is present.
uint8_t gb_title_checksum(const GBContext* ctx);
