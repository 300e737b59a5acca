// Context creation, post-boot reset and destruction.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/audio.h"
#include "tinplate/audio_stats.h"
#include "output_failures.h"
#include "overlay/data_mod.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line_memory.h"
#include "tinplate/battery.h"
#include "tinplate/clock.h"
#include "tinplate/context.h"
#include "tinplate/platform_callbacks.h"
#include "trace/ppu_trace.h"

namespace {

// Stops at the first character that is not a digit and reports that place through end, if given.
// Text without leading digits gives 0.
uint64_t parse_decimal(const char* text, const char** end) {
    uint64_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint64_t>(*text++ - '0');
    if (end) *end = text;
    return value;
}

void load_ppu_trace_settings() {
    // The settings are process-wide and are read once. The flag is set before the work, so later
    // contexts leave the values alone.
    if (vexo_ppu_trace_config_loaded) return;
    vexo_ppu_trace_config_loaded = 1;
    const char* name = std::getenv("VEXO_PPU_TRACE");
    if (name && *name) {
        // The name is a heap copy owned by the global, so whatever was there before must also be
        // null or from malloc.
        std::free(vexo_ppu_trace_filename);
        vexo_ppu_trace_filename = strdup(name);
    }
    const char* frames = std::getenv("VEXO_PPU_TRACE_FRAMES");
    if (frames && *frames) {
        if (const char* dash = std::strchr(frames, '-')) {
            // Parsing stops at the dash by itself, so "120-240" gives 120 and then 240. Without a
            // dash, "120" sets both ends to the same frame.
            vexo_ppu_trace_start_frame = parse_decimal(frames, nullptr);
            vexo_ppu_trace_end_frame = parse_decimal(dash + 1, nullptr);
        } else {
            vexo_ppu_trace_start_frame = vexo_ppu_trace_end_frame = parse_decimal(frames, nullptr);
        }
    }
}

uint8_t* alloc_zeroed(size_t size) { return static_cast<uint8_t*>(std::calloc(1, size)); }

// Also serves a context whose creation failed halfway: the context starts zeroed, so a block that
// was not allocated is a null pointer, which free ignores.
void release_memories(GBContext* ctx) {
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    ppu_line_memory_destroy(ctx->line_memory);
    ctx->line_memory = nullptr;
    gb_audio_destroy(ctx->apu);
    std::free(ctx->rom_data);
    ctx->wram = ctx->vram = ctx->oam = ctx->hram = ctx->io = ctx->eram = ctx->rom_data = nullptr;
    ctx->ppu = nullptr;
    ctx->apu = nullptr;
}

// The tables below fill this by position, so the order of the fields must not change.
struct PostBootRegisters {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div;
};

constexpr PostBootRegisters kDmgRegisters = {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC};
constexpr PostBootRegisters kCgbRegisters = {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000};

PostBootRegisters post_boot_registers(const GBContext* ctx) {
    if (ctx->config.model != GB_MODEL_CGB) return kDmgRegisters;
    if (ctx->config.cgb_compatibility_mode != 1) return kCgbRegisters;
    // A DMG cartridge on CGB hardware: the boot ROM leaves its title checksum in B.
    uint8_t checksum = gb_title_checksum(ctx);
    // These two checksums get 0x991A in HL, and the others get 0x007C.
    bool palette_hint = checksum == 0x43 || checksum == 0x58;
    return {0x11, 0x80, checksum, 0x00, 0x00, 0x08, static_cast<uint8_t>(palette_hint ? 0x99 : 0x00),
            static_cast<uint8_t>(palette_hint ? 0x1A : 0x7C), 0x0000};
}

void load_post_boot_state(GBContext* ctx) {
    PostBootRegisters regs = post_boot_registers(ctx);
    ctx->a = regs.a;
    ctx->f = regs.f;
    ctx->b = regs.b;
    ctx->c = regs.c;
    ctx->d = regs.d;
    ctx->e = regs.e;
    ctx->h = regs.h;
    ctx->l = regs.l;
    // Half-carry and carry are unpacked from bits 5 and 4 of F: 0xB0 sets both and 0x80 clears
    // both. Zero can be a constant because each F value used here has bit 7 set.
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = (regs.f >> 5) & 1;
    ctx->f_c = (regs.f >> 4) & 1;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    ctx->div_counter = regs.div;

    bool cgb = ctx->config.model == GB_MODEL_CGB;
    uint8_t* io = ctx->io;
    io[0x00] = 0xCF;
    io[0x02] = cgb ? 0x7F : 0x7E;
    // DIV shows the upper byte of the 16-bit counter, so 0xABCC reads as 0xAB. The two must be set
    // together.
    io[0x04] = static_cast<uint8_t>(regs.div >> 8);
    io[0x07] = 0xF8;
    io[0x0F] = 0xE1;
    static constexpr uint8_t kSound[] = {0x80, 0xBF, 0xF3, 0xFF, 0xBF, 0x00, 0x3F, 0x00, 0xFF, 0xBF, 0x7F,
                                         0xFF, 0x9F, 0xFF, 0xBF, 0x00, 0xFF, 0x00, 0x00, 0xBF, 0x77, 0xF3, 0xF1};
    std::memcpy(io + 0x10, kSound, sizeof kSound);  // FF10-FF26; FF15 and FF1F stay 0
    io[0x46] = cgb ? 0x00 : 0xFF;
    if (cgb) {
        io[0x4D] = 0x7E;
        io[0x4F] = 0xFE;
        std::memset(io + 0x51, 0xFF, 5);
        io[0x56] = 0x3E;
        io[0x68] = 0xC0;
        io[0x6A] = 0xC0;
        io[0x70] = 0xF8;
    }
    io[GB_IO_IE] = 0x00;
}

// Run at creation but not by gb_context_reset, so the cartridge clock keeps its time across a
// reset.
void reset_rtc(GBContext* ctx) {
    std::memset(&ctx->rtc, 0, sizeof ctx->rtc);
    ctx->rtc.active = 1;
}

}  // namespace

// Sums the 16 title bytes modulo 256. A result of 0 also stands for no ROM, a ROM too short to
// hold the licensee byte at 0x14B, or another licensee. An old licensee code of 0x33 defers to the
// two-character code at 0x144, which must be "01".
uint8_t gb_title_checksum(const GBContext* ctx) {
    if (!ctx->rom_data || ctx->rom_size < 0x14C) return 0;
    const uint8_t* rom = ctx->rom_data;
    bool nintendo = rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!nintendo) return 0;
    uint8_t sum = 0;
    for (size_t i = 0x134; i <= 0x143; ++i) sum = static_cast<uint8_t>(sum + rom[i]);
    return sum;
}

// Returns a context the caller must pass to gb_context_destroy, or null if the context or one of
// the five basic memories cannot be allocated. A missing picture unit or a trace file that will
// not open does not stop creation.
GBContext* gb_context_create(const GBConfig* config) {
    load_ppu_trace_settings();

    auto* ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    if (!ctx) return nullptr;

    if (config) {
        std::memcpy(&ctx->config, config, sizeof(GBConfig));
        // Compatibility mode has meaning only on the CGB model, so it is forced off elsewhere;
        // gb_context_reset repeats this in case the configuration changed.
        if (ctx->config.model != GB_MODEL_CGB) ctx->config.cgb_compatibility_mode = 0;
    } else {
        ctx->config.audio_enabled = 1;
        ctx->config.serial_enabled = 1;
        ctx->config.reserved_value = 100;
    }

    ctx->wram = alloc_zeroed(GB_WRAM_SIZE);
    ctx->vram = alloc_zeroed(GB_VRAM_SIZE);
    ctx->oam = alloc_zeroed(GB_OAM_SIZE);
    ctx->hram = alloc_zeroed(GB_HRAM_SIZE);
    ctx->io = alloc_zeroed(GB_IO_SIZE);
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        // Destruction works this early because external RAM and the callbacks are still null, so
        // no save is attempted.
        gb_context_destroy(ctx);
        return nullptr;
    }

    // Without a picture unit the bus falls back to the STAT bits of the I/O block.
    ctx->ppu = static_cast<GBPPU*>(std::calloc(1, sizeof(GBPPU)));
    if (ctx->ppu) ppu_init(ctx->ppu);
    ctx->line_memory = ppu_line_memory_create();

    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        audio_stats_init();
    }

    reset_rtc(ctx);
    // Must follow the creation of the picture and audio units so that they are reset too. No ROM
    // is loaded yet, so in compatibility mode B starts as 0; it takes the title checksum only on a
    // power-on reset made after loading.
    gb_context_reset(ctx, true);

    if (vexo_trace_filename) {
        ctx->entry_trace_file = std::fopen(vexo_trace_filename, "w");
        if (ctx->entry_trace_file) {
            ctx->entry_trace_enabled = 1;
            std::fprintf(stderr, "[VEXO] Tracing entry points to %s\n", vexo_trace_filename);
        } else {
            vexo_report_trace_failure(VEXO_OUTPUT_ENTRY_TRACE, false);
        }
    }
    vexo_ppu_trace_open(ctx);
    return ctx;
}

void gb_context_destroy(GBContext* ctx) { gb_context_destroy_reporting_save(ctx); }

// Returns false only when a save was attempted and failed; a null context or nothing to save
// counts as success. Saving has to come before release_memories, which frees the external RAM.
bool gb_context_destroy_reporting_save(GBContext* ctx) {
    if (!ctx) return true;
    vexo_port_detach(ctx);
    vexo_data_mod_unload(ctx);

    bool saved = true;
    // Rejected data blocks the save so that the stored copy is not overwritten by RAM that was
    // never filled from it.
    if (ctx->eram && ctx->callbacks.save_battery_ram && !ctx->persistence_rejected) {
        saved = ctx->eram_size == 0 || gb_context_save_ram(ctx);
    } else if (ctx->persistence_rejected) {
        std::fprintf(stderr,
                     "[VEXO] Automatic persistence save suppressed because persisted data was rejected during "
                     "load\n");
    }

    // Buffered trace output may fail only when it is flushed at closing, so the result is checked
    // here as well.
    if (!vexo_close_output_stream(ctx->entry_trace_file)) vexo_report_trace_failure(VEXO_OUTPUT_ENTRY_TRACE, true);
    vexo_ppu_trace_close(ctx);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;

    release_memories(ctx);
    std::free(ctx);
    return saved;
}

// Restarts the machine around the loaded cartridge: ROM, external RAM, callbacks and the cartridge
// clock are kept. With power_on false the I/O block is left zeroed before the picture unit's
// reset, and the CPU registers, including PC, keep their values.
void gb_context_reset(GBContext* ctx, bool power_on) {
    if (!ctx) return;
    if (ctx->apu) gb_audio_reset(ctx->apu);
    if (ctx->config.model != GB_MODEL_CGB) ctx->config.cgb_compatibility_mode = 0;

    ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
    ctx->ei_fresh = 0;
    ctx->ei_cycles = 0;
    ctx->stop_mode_active = ctx->halt_bug = ctx->single_step = 0;
    ctx->cgb_double_speed = ctx->cgb_system_cycle_remainder = 0;
    std::memset(&ctx->dma, 0, sizeof ctx->dma);
    std::memset(&ctx->hdma, 0, sizeof ctx->hdma);
    ctx->pending_stall_cycles = 0;
    ctx->stall_in_progress = 0;
    // An open audio span is dropped, not played. Zero pending cycles is what marks the span as
    // closed, so the next tick can open a new one.
    ctx->audio_pending_cycles = ctx->audio_cycles_to_sample = 0;
    ctx->audio_pending_div = 0;
    ctx->audio_pending_phase = ctx->audio_pending_double_speed = 0;
    ctx->serial_active = ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->rtc_mode = ctx->rtc_reg = 0;

    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = ctx->lcd_off_start_frame_cycles = 0;
    ctx->lcd_off_cycles = ctx->lcd_transitions = ctx->lcd_spans = ctx->last_lcd_off_span = 0;
    ctx->lcd_off_total_cycles = ctx->lcd_transition_count = ctx->lcd_span_index = 0;

    ctx->fallback_this_step = 0;
    ctx->fallback_bank = ctx->fallback_address = 0;
    ctx->frame_fallbacks = 0;
    ctx->total_fallbacks = 0;
    ctx->first_fallback_bank = ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = ctx->last_fallback_address = 0;
    ctx->interpreter_entries = ctx->interpreter_instructions = ctx->interpreter_cycles = 0;
    ctx->frame_interpreter_instructions = ctx->frame_interpreter_cycles = 0;
    ctx->coverage_gap_seen = ctx->coverage_gap_opcode = 0;
    ctx->coverage_gap_bank = ctx->coverage_gap_address = 0;
    std::memset(ctx->interpreter_hotspots, 0, sizeof ctx->interpreter_hotspots);
    std::memset(ctx->fallback_sites, 0, sizeof ctx->fallback_sites);
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    std::memset(ctx->perf_counters, 0, sizeof ctx->perf_counters);
    // Joypad lines are active low, so 0xFF means that no key is held.
    ctx->last_joypad = 0xFF;

    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    ctx->rom_bank_lower = 1;
    ctx->rom_bank_upper = 0;
    // Written directly, without the resolver, so it must agree with the lower and upper register
    // values set just above.
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;

    // Clearing has to come before load_post_boot_state, which sets only the registers that differ
    // from zero or matter at boot.
    std::memset(ctx->io, 0, GB_IO_SIZE);
    if (power_on) load_post_boot_state(ctx);
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
    // With no lag allowed, the next full tick that advances system time brings the picture unit up
    // to date, and catch_up then works out a new limit.
    ctx->ppu_defer_limit = 0;
}
