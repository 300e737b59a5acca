// Time: gb_tick is the one place where machine time advances. Also the
// process-wide switches that steer the core.
#pragma once

#include "tinplate/context.h"
#include "tinplate/timer.h"

extern uint64_t vexo_instruction_limit;
extern uint64_t vexo_instruction_count;
extern void (*vexo_instruction_limit_callback)(void);
extern uint8_t vexo_trace_enabled;
extern uint8_t vexo_test_breakpoint_enabled;
// LD B,B passes while the test breakpoint is on: a host running whole slices
// sees the breakpoint go by there, since the run loop goes on past it.
extern uint64_t vexo_test_breakpoints_passed;
extern uint8_t vexo_benchmark_fast_tick_enabled;
extern uint8_t vexo_rgb_framebuffer_enabled;
extern uint8_t vexo_force_scalar_timer;
extern uint8_t vexo_force_eager_audio;
// Catch the picture unit up on every tick instead of leaving it behind while
// it is quiet, and draw each pixel at its own dot; tests compare both.
extern uint8_t vexo_force_eager_ppu;
extern uint8_t vexo_dispatch_fallback_tracking_enabled;
extern uint8_t vexo_log_lcd_transitions;
extern char* vexo_trace_filename;
extern GBContext* vexo_interpreter_summary_ctx;
extern uint8_t vexo_interpreter_summary_enabled;
extern uint32_t vexo_interpreter_summary_limit;
extern uint8_t vexo_interpreter_summary_atexit_registered;
extern uint8_t vexo_serial_verdict_seen;
extern uint8_t vexo_serial_verdict_window[6];
extern char* vexo_ppu_trace_filename;
extern uint64_t vexo_ppu_trace_start_frame;
extern uint64_t vexo_ppu_trace_end_frame;
extern uint8_t vexo_ppu_trace_config_loaded;

void gb_add_cycles(GBContext* ctx, uint32_t system_cycles);
void gb_sync(GBContext* ctx);

// LD B,B with the test breakpoint on: code running in a slice returns to the run loop.
inline void vexo_raise_test_breakpoint(GBContext* ctx) {
    ctx->stopped = 1;
    ++vexo_test_breakpoints_passed;
}

// A pending EI takes effect at the end of the tick; where it turns IME on, the
// boundary it lands on is noted (an EI while IME is on changes nothing).
inline void vexo_apply_ei(GBContext* ctx) {
    if (!ctx->ime_pending) return;
    ctx->ime_pending = 0;
    if (ctx->ime) return;
    ctx->ime = 1;
    ctx->ei_cycles = ctx->cycles;
    ctx->ei_fresh = 1;
}

// Whether the full path may have left the picture unit behind `cycles`:
// outside benchmark runs and in double speed. Benchmark runs at normal speed
// keep their own prescribed lag, which no observer may shorten.
inline bool vexo_ppu_may_be_deferred(const GBContext* ctx) {
    return !vexo_benchmark_fast_tick_enabled || ctx->cgb_double_speed;
}

// For observers that the bus did not catch up before: gb_sync where a deferral
// may be live, nothing where the lag is the benchmark one.
inline void vexo_sync_deferred(GBContext* ctx) {
    if (vexo_ppu_may_be_deferred(ctx)) gb_sync(ctx);
}
void vexo_audio_sync(GBContext* ctx);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);

// Ends the process at the instruction limit as a tick or a step does: the
// stdout line, the limit callback, exit status 0.
[[noreturn, gnu::cold]] void vexo_end_at_instruction_limit(void);

// Every path of gb_tick but the quiet benchmark tick below.
void vexo_tick_out_of_line(GBContext* ctx, uint32_t count);

// The counter step of gb_add_cycles.
inline void vexo_add_cycles(GBContext* ctx, uint32_t n) {
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->cycle_budget != 0 && ctx->cycles - ctx->cycle_budget_start >= ctx->cycle_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->lcd_off_cycles += n;
        ctx->lcd_off_total_cycles += n;
    }
}

// What a quiet benchmark tick changes, once its tests passed.
inline void vexo_commit_benchmark_tick(GBContext* ctx, uint32_t count) {
    ctx->cgb_system_cycle_remainder = 0;
    vexo_add_cycles(ctx, count);
    ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + count);
    ctx->io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
    vexo_apply_ei(ctx);
}

// A normal-speed benchmark tick that needs nothing but the counters: no DMA,
// serial transfer or timer edge, no 1,024-cycle boundary reached and no
// interrupt due. The benchmark path ends the same way for such a tick; the
// 4-cycle fast path is the case with the timer off.
inline bool vexo_quiet_benchmark_tick(GBContext* ctx, uint32_t count) {
    if ((ctx->dma.start_pending | ctx->dma.active | ctx->serial_active) != 0) return false;
    if (count > gb_timer_quiet_cycles(ctx) || (ctx->cycles & 0x3FF) + count >= 0x400) return false;
    if (ctx->ime && (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F) != 0) return false;
    vexo_commit_benchmark_tick(ctx, count);
    return true;
}

// The cartridge clock runs only on an MBC3 with timer (header type 0x0F or 0x10).
inline bool vexo_rtc_running(const GBContext* ctx) {
    // The type loaded with the ROM turns the common case down first.
    if ((ctx->mbc_type != 0x0F && ctx->mbc_type != 0x10) || ctx->rtc.active != 1) return false;
    if (!ctx->rom_data || ctx->rom_size < 0x148) return false;
    const uint8_t type = ctx->rom_data[0x147];
    return type == 0x0F || type == 0x10;
}

// Where the audio record keeps NR52, whose bit 7 says the unit is powered (the
// record's layout is fixed, apu/audio.h checks the offset).
inline constexpr size_t kGBAudioNr52Offset = 0x96;

// The audio step of a tick of c CPU cycles (n system cycles) that began with
// divider d0 and double-speed carry rem: the lazy span or the eager catch-up.
void vexo_step_audio(GBContext* ctx, uint32_t c, uint32_t n, uint16_t d0, uint8_t rem);

// The common audio step: an open span that stays short of its end only grows.
inline bool vexo_grow_audio_span(GBContext* ctx, uint32_t count, uint32_t n) {
    if (ctx->audio_pending_cycles == 0 || ctx->audio_cycles_to_sample <= n) return false;
    ctx->audio_pending_cycles += count;
    ctx->audio_cycles_to_sample -= n;
    return true;
}

// The same for a quiet tick, with the common cases inline: an open span that
// only grows, and a powered-off unit with none open, which drops the cycles.
// An open span is always at the current speed: the speed switch closes it.
inline void vexo_quiet_audio(GBContext* ctx, uint32_t count, uint32_t n, uint16_t d0, uint8_t rem) {
    if (vexo_grow_audio_span(ctx, count, n)) return;
    if (ctx->audio_pending_cycles == 0 &&
        (!ctx->apu || count == 0 || (reinterpret_cast<const uint8_t*>(ctx->apu)[kGBAudioNr52Offset] & 0x80) == 0)) {
        return;
    }
    vexo_step_audio(ctx, count, n, d0, rem);
}

// Where a DMA engine starts (OAM DMA, HDMA) the lag the last catch-up allowed
// ends now, so the next tick takes the full path, whose catch-up finds the
// new bound. Also for anything that replaces the machine's state.
inline void vexo_clock_units_changed(GBContext* ctx) { ctx->ppu_defer_limit = 0; }

// What a quiet full-path tick of count CPU cycles (n system cycles, leaving
// the double-speed carry next_rem) changes, once its tests passed.
inline void vexo_commit_full_tick(GBContext* ctx, uint32_t count, uint32_t n, uint8_t next_rem) {
    const uint8_t rem = ctx->cgb_system_cycle_remainder;
    ctx->cgb_system_cycle_remainder = next_rem;
    vexo_add_cycles(ctx, n);
    const uint16_t d0 = ctx->div_counter;
    ctx->div_counter = static_cast<uint16_t>(d0 + count);
    ctx->io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
    if (ctx->frame_done || (ctx->ime && (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F) != 0)) ctx->stopped = 1;
    vexo_quiet_audio(ctx, count, n, d0, rem);
    vexo_apply_ei(ctx);
}

// The system cycles of a full-path tick of count CPU cycles, and the
// double-speed carry it leaves. Returned by value: a local whose address is
// taken keeps sanitizer builds from making generated transfers tail calls.
struct GBSystemCycles {
    uint32_t n;
    uint8_t next_rem;
};
inline GBSystemCycles vexo_system_cycles(const GBContext* ctx, uint32_t count) {
    if (!ctx->cgb_double_speed) return {count, 0};
    const uint8_t rem = ctx->cgb_system_cycle_remainder;
    return {(count >> 1) + ((rem == 1 && (count & 1)) ? 1u : 0u), static_cast<uint8_t>(rem ^ (count & 1))};
}

// A full-path tick (double speed, or any run outside benchmark mode) that
// needs nothing but the counters, the timer's plain count, the stop test, the
// lazy audio span and EI: no limit or trace, no timer edge, and a picture unit
// that may stay behind (the last catch-up left ppu_defer_limit for that), no
// serial transfer or cartridge clock. That limit is 0 while OAM DMA, HDMA or a
// stall runs, so a tick of at least one system cycle needs no test of its own
// for them; one of none still steps OAM DMA.
inline bool vexo_quiet_full_tick(GBContext* ctx, uint32_t count) {
    if (vexo_instruction_limit != 0 || vexo_trace_enabled == 1 || vexo_force_scalar_timer == 1) return false;
    if (ctx->serial_active || vexo_force_eager_ppu || ctx->ppu_trace_file || vexo_rtc_running(ctx)) return false;
    if (count > gb_timer_quiet_cycles(ctx)) return false;
    const GBSystemCycles system = vexo_system_cycles(ctx, count);
    const uint32_t n = system.n;
    if (n != 0) {
        if (ctx->cycles + n - ctx->last_sync_cycles > ctx->ppu_defer_limit) return false;
    } else if ((ctx->dma.start_pending | ctx->dma.active) != 0) {
        return false;
    }
    vexo_commit_full_tick(ctx, count, n, system.next_rem);
    return true;
}

// Charges count CPU cycles (a multiple of 4) in one quiet tick where a series
// of quiet ticks summing to it would do the same: nothing would stop the run
// or take an interrupt inside it, no EI is pending, and the audio span only
// grows. False, with nothing changed, when the caller must charge step by step.
inline bool vexo_charge_quiet(GBContext* ctx, uint32_t count) {
    if ((count & 3) != 0 || ctx->stopped || ctx->ime_pending || ctx->frame_done ||
        (ctx->ime && (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F) != 0)) {
        return false;
    }
    const uint32_t n = ctx->cgb_double_speed ? count >> 1 : count;
    if (ctx->cycle_budget != 0 && ctx->cycles + n - ctx->cycle_budget_start >= ctx->cycle_budget) return false;
    if (vexo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) return vexo_quiet_benchmark_tick(ctx, count);
    if (ctx->audio_pending_cycles != 0 ? ctx->audio_cycles_to_sample <= n
                                       : ctx->apu && (reinterpret_cast<const uint8_t*>(ctx->apu)[kGBAudioNr52Offset] & 0x80) != 0) {
        return false;
    }
    return vexo_quiet_full_tick(ctx, count);
}

// The most CPU cycles, a multiple of 4, that vexo_charge_quiet takes from
// this state: it takes every multiple of 4 up to it, and after taking some,
// the rest. 0 where it takes none. Stricter than the charge where it is
// simpler (no HBlank DMA anywhere), never looser.
inline uint32_t vexo_quiet_room(const GBContext* ctx) {
    if (ctx->stopped || ctx->ime_pending || ctx->frame_done ||
        (ctx->ime && (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F) != 0)) {
        return 0;
    }
    if ((ctx->dma.start_pending | ctx->dma.active | ctx->hdma.active | ctx->serial_active) != 0) return 0;
    uint32_t system = UINT32_MAX;  // bound in system cycles
    if (ctx->cycle_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->cycle_budget_start;
        if (used >= ctx->cycle_budget) return 0;
        system = ctx->cycle_budget - used - 1;
    }
    uint32_t cpu = gb_timer_quiet_cycles(ctx);  // bound in CPU cycles
    if (vexo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
        const uint32_t block = 0x3FFu - (ctx->cycles & 0x3FFu);
        if (block < system) system = block;
    } else {
        if (vexo_instruction_limit != 0 || vexo_trace_enabled == 1 || vexo_force_scalar_timer == 1) return 0;
        if (ctx->stall_in_progress || ctx->pending_stall_cycles != 0 || ctx->ppu_trace_file || vexo_force_eager_ppu ||
            vexo_rtc_running(ctx)) {
            return 0;
        }
        if (ctx->audio_pending_cycles != 0) {
            if (ctx->audio_cycles_to_sample == 0) return 0;
            if (ctx->audio_cycles_to_sample - 1 < system) system = ctx->audio_cycles_to_sample - 1;
        } else if (ctx->apu && (reinterpret_cast<const uint8_t*>(ctx->apu)[kGBAudioNr52Offset] & 0x80) != 0) {
            return 0;
        }
        const uint32_t lag = ctx->cycles - ctx->last_sync_cycles;
        if (lag > ctx->ppu_defer_limit) return 0;
        if (ctx->ppu_defer_limit - lag < system) system = ctx->ppu_defer_limit - lag;
    }
    if (ctx->cgb_double_speed) {
        if (system < cpu / 2) cpu = system * 2;
    } else if (system < cpu) {
        cpu = system;
    }
    return cpu & ~3u;
}

// Charges count CPU cycles, below what vexo_quiet_room gave before a run
// that touched nothing the room looks at, or equal to it, as the one quiet
// tick the charge would make, without its tests.
inline void vexo_pay_in_room(GBContext* ctx, uint32_t count) {
    if (vexo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
        vexo_commit_benchmark_tick(ctx, count);
        return;
    }
    const GBSystemCycles system = vexo_system_cycles(ctx, count);
    vexo_commit_full_tick(ctx, count, system.n, system.next_rem);
}

// Advances the machine by count CPU cycles. Inline so that generated code and
// the interpreter pay no call for the common tick.
inline void gb_tick(GBContext* ctx, uint32_t count) {
    if (vexo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
        if (vexo_quiet_benchmark_tick(ctx, count)) return;
    } else if (vexo_quiet_full_tick(ctx, count)) {
        return;
    }
    vexo_tick_out_of_line(ctx, count);
}
