// Machine time: gb_tick and its companions, plus the process-wide switches.
#include "tinplate/clock.h"

#include <cstdio>
#include <cstdlib>

#include "apu/audio.h"
#include "dma.h"
#include "output_failures.h"
#include "ppu/ppu.h"
#include "ppu/ppu_horizon.h"
#include "serial.h"
#include "tinplate/timer.h"

uint64_t vexo_instruction_limit = 0;
uint64_t vexo_instruction_count = 0;
void (*vexo_instruction_limit_callback)(void) = nullptr;
uint8_t vexo_trace_enabled = 0;
uint8_t vexo_test_breakpoint_enabled = 0;
uint64_t vexo_test_breakpoints_passed = 0;
uint8_t vexo_benchmark_fast_tick_enabled = 0;
uint8_t vexo_rgb_framebuffer_enabled = 1;
uint8_t vexo_force_scalar_timer = 0;
uint8_t vexo_force_eager_audio = 0;
uint8_t vexo_force_eager_ppu = 0;
uint8_t vexo_dispatch_fallback_tracking_enabled = 0;
uint8_t vexo_log_lcd_transitions = 0;
char* vexo_trace_filename = nullptr;
GBContext* vexo_interpreter_summary_ctx = nullptr;
uint8_t vexo_interpreter_summary_enabled = 0;
uint32_t vexo_interpreter_summary_limit = 8;
uint8_t vexo_interpreter_summary_atexit_registered = 0;
uint8_t vexo_serial_verdict_seen = 0;
uint8_t vexo_serial_verdict_window[6] = {};
char* vexo_ppu_trace_filename = nullptr;
uint64_t vexo_ppu_trace_start_frame = 0;
uint64_t vexo_ppu_trace_end_frame = 0;
uint8_t vexo_ppu_trace_config_loaded = 0;

namespace {

constexpr uint32_t kTraceInterval = 10000;
constexpr uint64_t kCyclesPerSecond = 0x400000;

uint32_t last_log = 0;

inline bool interrupt_due(const GBContext* ctx) {
    return ctx->ime && (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F) != 0;
}

inline void add_cycles(GBContext* ctx, uint32_t n) { vexo_add_cycles(ctx, n); }

inline void update_stopped(GBContext* ctx) {
    if (ctx->frame_done || interrupt_due(ctx)) ctx->stopped = 1;
}

// DMA, serial and timer: the CPU-cycle engines, in this order on every path.
// Returns the divider value before the timer step (the audio span start).
inline uint16_t step_cpu_engines(GBContext* ctx, uint32_t c) {
    if (ctx->dma.start_pending | ctx->dma.active) gb_dma_tick(ctx, c);
    if (ctx->serial_active) gb_serial_tick(ctx, c);
    uint16_t d0 = ctx->div_counter;
    gb_timer_tick(ctx, c);
    return d0;
}

// The lag the next ticks may leave: the unit's silent dots, while nothing
// that the per-tick catch-up must serve (DMA, HDMA, stall, trace) is under way.
inline uint32_t defer_limit(const GBContext* ctx) {
    const GBPPU* ppu = ctx->ppu;
    if (!ppu || vexo_force_eager_ppu || ctx->ppu_trace_file) return 0;
    // The quiet tick leaves these engines to the full path through this bound.
    if ((ctx->dma.start_pending | ctx->dma.active | ctx->hdma.active | ctx->stall_in_progress) != 0 ||
        ctx->pending_stall_cycles != 0) {
        return 0;
    }
    return ppu_silent_dots(ppu, ctx);
}

void catch_up(GBContext* ctx) {
    // Ticks made from in here (the stall) take the full path.
    ctx->ppu_defer_limit = 0;
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) {
            uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
            ctx->last_sync_cycles = ctx->cycles;
            if (GBPPU* ppu = ctx->ppu) {
                // Most catch-ups only count dots towards the mode's next step.
                if (dots <= ppu_counting_dots(ppu, ctx)) {
                    ppu->mode_cycles += dots;
                } else {
                    ppu_tick(ppu, ctx, dots);
                }
            }
        }
        if (ctx->pending_stall_cycles == 0 || ctx->stall_in_progress) break;
        uint16_t owed = ctx->pending_stall_cycles;
        ctx->pending_stall_cycles = 0;
        ctx->stall_in_progress = 1;
        gb_tick(ctx, owed);
        ctx->stall_in_progress = 0;
    }
    ctx->ppu_defer_limit = defer_limit(ctx);
}

// The picture unit may stay behind while it would do nothing before the lag
// runs out that someone could see without a sync: no IF, frame_done or HBlank
// DMA within the horizon, no DMA engine writing the memories it reads, no
// stall owed and no trace file taking its lines.
inline bool defer_catch_up(const GBContext* ctx) {
    if ((ctx->dma.start_pending | ctx->dma.active | ctx->hdma.active | ctx->stall_in_progress) != 0 ||
        ctx->pending_stall_cycles != 0 || ctx->ppu_trace_file || vexo_force_eager_ppu) {
        return false;
    }
    return ctx->cycles - ctx->last_sync_cycles <= ctx->ppu_defer_limit;
}

[[gnu::noinline, gnu::cold]] void trace_tick(const GBContext* ctx) {
    last_log = ctx->cycles;
    std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
                 ctx->ime, ctx->io[GB_IO_IF], ctx->io[GB_IO_IE]);
}

void advance_rtc_second(GBRtc& rtc) {
    if (++rtc.s < 60) return;
    rtc.s = 0;
    if (++rtc.m < 60) return;
    rtc.m = 0;
    if (++rtc.h < 24) return;
    rtc.h = 0;
    unsigned day = rtc.dl | ((rtc.dh & 1u) << 8);
    if (day == 0x1FF) {
        rtc.dl = 0;
        rtc.dh = static_cast<uint8_t>((rtc.dh & 0x7E) | 0x80);
        return;
    }
    ++day;
    rtc.dl = static_cast<uint8_t>(day);
    rtc.dh = static_cast<uint8_t>((rtc.dh & 0xFE) | (day >> 8));
}

void advance_rtc(GBContext* ctx, uint32_t n) {
    GBRtc& rtc = ctx->rtc;
    rtc.last_time += n;
    while (rtc.last_time >= kCyclesPerSecond) {
        rtc.last_time -= kCyclesPerSecond;
        advance_rtc_second(rtc);
    }
}

// Samples a lazy span runs to before it is played: nothing looks at a sample
// before the platform's ring does, and every observer of the unit syncs
// first, so one catch-up plays many and pays the call chain once.
constexpr uint32_t kSamplesPerCatchUp = 32;
static_assert(kSamplesPerCatchUp <= kGBAudioMaxSamplesAhead);

// Opens a lazy span when none is open; false when the audio unit wants no samples.
inline bool open_audio_span(GBContext* ctx, uint16_t d0, uint8_t rem) {
    if (ctx->audio_pending_cycles != 0) return true;
    const uint32_t until = gb_audio_cycles_until_samples(ctx->apu, kSamplesPerCatchUp);
    if (until == UINT32_MAX) return false;
    ctx->audio_pending_div = d0;
    ctx->audio_pending_phase = rem;
    ctx->audio_pending_double_speed = ctx->cgb_double_speed ? 1 : 0;
    ctx->audio_cycles_to_sample = until;
    return true;
}

// Plays the open span, which ended `lag` system cycles ago.
void close_audio_span(GBContext* ctx, uint32_t lag) {
    if (!ctx->apu || ctx->audio_pending_cycles == 0) return;
    gb_audio_step_span(ctx, ctx->audio_pending_div, ctx->audio_pending_cycles, ctx->audio_pending_double_speed != 0,
                       ctx->audio_pending_phase, lag);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
}

void full_tick(GBContext* ctx, uint32_t c, uint32_t n, uint8_t rem) {
    if (vexo_instruction_limit != 0 && ++vexo_instruction_count >= vexo_instruction_limit) vexo_end_at_instruction_limit();
    if (vexo_trace_enabled == 1 && ctx->cycles - last_log >= kTraceInterval) trace_tick(ctx);

    add_cycles(ctx, n);
    if (vexo_rtc_running(ctx)) advance_rtc(ctx, n);
    uint16_t d0 = step_cpu_engines(ctx, c);
    if (n != 0 && !defer_catch_up(ctx)) catch_up(ctx);
    update_stopped(ctx);
    if (c != 0 && ctx->apu) {
        // The quiet tick's inline cases serve here too, unless the open span is at the other speed.
        const bool stale = ctx->audio_pending_cycles != 0 &&
                           ctx->audio_pending_double_speed != (ctx->cgb_double_speed ? 1 : 0);
        if (vexo_force_eager_audio == 1 || stale) {
            vexo_step_audio(ctx, c, n, d0, rem);
        } else {
            vexo_quiet_audio(ctx, c, n, d0, rem);
        }
    }
    vexo_apply_ei(ctx);
}

// Normal speed with the benchmark switch, for the ticks the inline quiet tick
// of the header turned down.
void benchmark_tick(GBContext* ctx, uint32_t c) {
    add_cycles(ctx, c);
    step_cpu_engines(ctx, c);
    // Between 1,024-cycle boundaries the picture unit may lag unless an interrupt is due.
    if ((ctx->cycles & 0x3FF) < c || interrupt_due(ctx)) {
        catch_up(ctx);
        update_stopped(ctx);
    }
    vexo_apply_ei(ctx);
}

}  // namespace

void vexo_tick_out_of_line(GBContext* ctx, uint32_t count) {
    uint8_t rem = ctx->cgb_system_cycle_remainder;
    if (ctx->cgb_double_speed) {
        uint32_t n = (count >> 1) + ((rem == 1 && (count & 1)) ? 1 : 0);
        ctx->cgb_system_cycle_remainder = static_cast<uint8_t>(rem ^ (count & 1));
        full_tick(ctx, count, n, rem);
        return;
    }
    ctx->cgb_system_cycle_remainder = 0;
    if (vexo_benchmark_fast_tick_enabled) {
        benchmark_tick(ctx, count);
        return;
    }
    full_tick(ctx, count, count, rem);
}

void vexo_step_audio(GBContext* ctx, uint32_t c, uint32_t n, uint16_t d0, uint8_t rem) {
    const uint8_t double_speed = ctx->cgb_double_speed ? 1 : 0;
    if (vexo_force_eager_audio == 1) {
        vexo_audio_sync(ctx);
        gb_audio_step_timed(ctx, d0, c, double_speed != 0, rem);
        return;
    }
    if (ctx->audio_pending_cycles != 0 && (ctx->audio_pending_double_speed ? 1 : 0) != double_speed) {
        close_audio_span(ctx, n);  // it ended before this tick
    }
    if (!open_audio_span(ctx, d0, rem)) return;
    ctx->audio_pending_cycles += c;
    if (ctx->audio_cycles_to_sample <= n) {
        vexo_audio_sync(ctx);
    } else {
        ctx->audio_cycles_to_sample -= n;
    }
}

void gb_add_cycles(GBContext* ctx, uint32_t system_cycles) { add_cycles(ctx, system_cycles); }

void gb_sync(GBContext* ctx) {
    if (ctx) catch_up(ctx);
}

void vexo_audio_sync(GBContext* ctx) {
    if (ctx) close_audio_span(ctx, 0);
}

void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

void vexo_end_at_instruction_limit(void) {
    std::printf("Instruction limit reached (%llu)\n", static_cast<unsigned long long>(vexo_instruction_limit));
    if (vexo_instruction_limit_callback) vexo_instruction_limit_callback();
    std::exit(vexo_outputs_failed() ? 1 : 0);  // a failed output still fails the run
}
