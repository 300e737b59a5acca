// The run loop: interrupt entry, HALT, STOP, stepping and frame bookkeeping.
#include "tinplate/run_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ppu/ppu.h"
#include "ppu/ppu_horizon.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "trace/ppu_trace.h"

namespace {

constexpr uint8_t kInterruptMask = 0x1F;
constexpr uint32_t kDotsPerLine = 456;
constexpr uint64_t kVBlankStart = 144 * kDotsPerLine;
constexpr uint64_t kNextVBlankStart = 70224 + kVBlankStart;
constexpr uint64_t kMaxHaltBatch = 0x10000;

struct InterruptSource {
    uint16_t vector;
    const char* name;
};

constexpr InterruptSource kSources[5] = {
    {0x40, "VBLANK"}, {0x48, "STAT"}, {0x50, "TIMER"}, {0x58, "SERIAL"}, {0x60, "JOYPAD"},
};

inline bool interrupt_pending(const GBContext* ctx) {
    return (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & kInterruptMask) != 0;
}

inline bool has_budget(uint32_t budget) { return budget != 0 && budget != 0xFFFFFFFFu; }

// The conditions under which a halted DMG may skip ahead: nothing but the
// picture unit can change what the CPU would see while it waits.
bool halt_skip_allowed(const GBContext* ctx) {
    return ctx->ppu && (ctx->io[0x40] & 0x80) && ctx->config.model == GB_MODEL_DMG && (ctx->io[0x07] & 0x04) == 0 &&
           ctx->tima_reload_state == 0 && !ctx->dma.start_pending && !ctx->dma.active && !ctx->serial_active;
}

// Sleeps to the unit's next step, not past it: steps within a mode (LY and the
// OAM source a dot before HBlank ends, the OAM source and the coincidence bit
// early in the scan, LY 0 at dot 4 of line 153) raise interrupts that wake the CPU.
uint32_t next_step_skip(const GBPPU* ppu, const GBContext* ctx) {
    const uint64_t at = ppu->mode_cycles;
    const uint64_t end = ppu->mode == GB_PPU_MODE_TRANSFER ? at + 4 : ppu_horizon::next_step_dot(ppu, ctx);
    if (end <= at) return 4;
    const uint64_t h = (end - at) & ~uint64_t{3};
    return h == 0 ? 4 : static_cast<uint32_t>(h);
}

// Benchmark runs with only VBlank enabled sleep straight to the next VBlank.
bool vblank_skip(const GBPPU* ppu, uint32_t* h) {
    const uint64_t at = ppu->mode_cycles;
    uint64_t dot = 0;
    switch (ppu->mode) {
    case GB_PPU_MODE_HBLANK: dot = 80 + uint64_t{ppu->mode3_dots} + at; break;
    case GB_PPU_MODE_VBLANK:
    case GB_PPU_MODE_OAM: dot = at; break;
    case GB_PPU_MODE_TRANSFER: dot = 80 + at; break;
    default: break;
    }
    if (dot >= kDotsPerLine || ppu->line > 153) return false;
    const uint64_t p = uint64_t{ppu->line} * kDotsPerLine + dot;
    const uint64_t target = p < kVBlankStart ? kVBlankStart : kNextVBlankStart;
    const uint64_t skip = (target - p) & ~uint64_t{3};
    *h = skip < 4 ? 4 : static_cast<uint32_t>(skip);
    return true;
}

// Passes of 4 cycles that a halted CPU can take as one tick: k passes end in
// the state of one tick of 4k cycles as long as nothing a pass looks at (IF and
// IE, IME, frame_done, the budget) can change before the last of them, and no
// unit sees the split (every stepper involved is exact for any split).
uint32_t halt_batch(GBContext* ctx, uint32_t budget, uint32_t start) {
    if (vexo_instruction_limit != 0 || vexo_trace_enabled || ctx->ime_pending || ctx->ppu_trace_file) return 4;
    if ((ctx->dma.start_pending | ctx->dma.active | ctx->serial_active | ctx->hdma.active | ctx->tima_reload_state) != 0 ||
        ctx->pending_stall_cycles != 0) {
        return 4;
    }
    if (ctx->apu && vexo_force_eager_audio == 1) return 4;
    const uint64_t dots_per_pass = ctx->cgb_double_speed ? 2 : 4;
    uint64_t passes = kMaxHaltBatch / 4;
    const uint8_t tac = ctx->io[0x07];
    if (tac & 0x04) {
        // The batch ends before TIMA overflows: the reload raises IF.
        const uint64_t period = gb_timer_period[tac & 7];
        const uint64_t to_overflow = period - (ctx->div_counter & (period - 1)) + (0xFFu - ctx->io[0x05]) * period;
        passes = std::min(passes, (to_overflow - 1) / 4);
    }
    if (vexo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
        // The lagging picture unit moves only on the pass that reaches the next 1,024-cycle boundary.
        passes = std::min<uint64_t>(passes, (0x400 - (ctx->cycles & 0x3FF) + 3) / 4);
    } else if (const GBPPU* ppu = ctx->ppu) {
        if (ctx->last_sync_cycles != ctx->cycles) return 4;
        // The sync above left the lag the next ticks may take without an event.
        const uint64_t quiet = std::max(ppu_quiet_dots(ppu, ctx), ctx->ppu_defer_limit);
        passes = std::min<uint64_t>(passes, quiet / dots_per_pass + 1);
    }
    if (has_budget(budget)) passes = std::min<uint64_t>(passes, (budget - (ctx->cycles - start) + dots_per_pass - 1) / dots_per_pass);
    // The audio unit needs no bound: its catch-up plays every sample of a long
    // tick where it falls.
    return static_cast<uint32_t>(std::max<uint64_t>(passes, 1) * 4);
}

uint32_t halt_length(GBContext* ctx, uint32_t budget, uint32_t start) {
    // Both skips read the picture unit's position.
    vexo_sync_deferred(ctx);
    if (!halt_skip_allowed(ctx)) return halt_batch(ctx, budget, start);
    const GBPPU* ppu = ctx->ppu;
    uint32_t h = 0;
    const bool vblank_only = (ctx->io[GB_IO_IE] & kInterruptMask) == 0x01 && (ctx->io[GB_IO_IF] & 0x01) == 0;
    if (!(vexo_benchmark_fast_tick_enabled && vblank_only && vblank_skip(ppu, &h))) h = next_step_skip(ppu, ctx);
    if (has_budget(budget)) {
        const uint32_t spent = ctx->cycles - start;
        if (spent >= budget) return 4;
        const uint32_t left = budget - spent;
        if (h > left) h = left < 4 ? left : (left & ~3u);
    }
    return h;
}

// STOP mode: true when the CPU may go on (the resume test passed or it was
// never in STOP mode); otherwise the pass's 4 cycles have been charged.
bool leave_stop_mode(GBContext* ctx) {
    if (!ctx->stop_mode_active) return true;
    if (gb_stop_should_resume(ctx)) {
        ctx->stop_mode_active = 0;
        return true;
    }
    gb_tick(ctx, 4);
    return false;
}

// Interrupt service and HALT wake at the head of every pass. Right where an EI
// took effect no interrupt is taken yet: code running on through the next
// instruction, as compiled code and the interpreter do, and a pass starting
// there (a single step, a slice after a frame that ended on the EI) agree.
void service_and_wake(GBContext* ctx) {
    const bool just_enabled = ctx->ei_fresh && ctx->ei_cycles == ctx->cycles;
    ctx->ei_fresh = 0;
    if (ctx->ime && !just_enabled && interrupt_pending(ctx)) gb_handle_interrupts(ctx);
    if (ctx->halted && interrupt_pending(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
}

// One instruction, or one 4-cycle pass while halted or in STOP mode.
void debug_step(GBContext* ctx, uint8_t mode) {
    service_and_wake(ctx);
    if (!leave_stop_mode(ctx)) return;
    if (ctx->halted) {
        gb_tick(ctx, 4);
        return;
    }
    const uint8_t saved_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_this_step = 0;
    if (mode == 1 || ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
    } else {
        gb_dispatch(ctx, ctx->pc);
    }
    ctx->single_step = saved_single_step;
}

}  // namespace

void gb_handle_interrupts(GBContext* ctx) {
    uint8_t* io = ctx->io;
    const uint8_t if_at_entry = io[GB_IO_IF];
    const uint8_t ie_at_entry = io[GB_IO_IE];
    if (!ctx->ime || (if_at_entry & ie_at_entry & kInterruptMask) == 0) return;

    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const uint16_t old_pc = ctx->pc;

    gb_tick(ctx, 11);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    gb_write8(ctx, ctx->sp, static_cast<uint8_t>(old_pc >> 8));
    gb_tick(ctx, 1);
    // The high push may have landed on IE.
    const uint8_t ie = io[GB_IO_IE];
    gb_tick(ctx, 3);
    const uint8_t if_before_low = io[GB_IO_IF];
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    gb_write8(ctx, ctx->sp, static_cast<uint8_t>(old_pc));
    const uint8_t iflag = ctx->sp == 0xFF0F ? if_before_low : io[GB_IO_IF];
    gb_tick(ctx, 1);

    const uint8_t requested = ie & iflag & kInterruptMask;
    uint8_t bit = 0;
    uint16_t vector = 0x0000;
    const char* name = "CANCELLED";
    if (requested) {
        while (!(requested & (1u << bit))) ++bit;
        vector = kSources[bit].vector;
        name = kSources[bit].name;
    }
    const uint8_t served = requested ? static_cast<uint8_t>(1u << bit) : 0;
    vexo_log_interrupt_service(ctx, name, vector, if_at_entry, ie_at_entry, served, old_pc,
                               static_cast<uint16_t>(ctx->sp + 2));
    io[GB_IO_IF] = static_cast<uint8_t>(io[GB_IO_IF] & ~served);

    gb_tick(ctx, 3);
    ctx->pc = vector;
    gb_tick(ctx, 1);
    ctx->stopped = 1;
}

void vexo_execute_halt(GBContext* ctx, uint16_t address, uint32_t cycles) {
    ctx->pc = address;
    bool halts = true;
    if (!ctx->ime) {
        const uint8_t ie = gb_read8(ctx, 0xFFFF);
        const uint8_t iflag = gb_read8(ctx, 0xFF0F);
        halts = (ie & iflag & kInterruptMask) == 0;
    }
    ctx->halted = halts ? 1 : 0;
    ctx->halt_bug = halts ? 0 : 1;
    gb_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    if (!ctx) return;
    if (gb_is_cgb_mode(ctx) && (ctx->io[0x4D] & 0x01)) {
        vexo_audio_sync(ctx);
        // A deferral must not outlive double speed into a benchmark run's normal speed.
        vexo_sync_deferred(ctx);
        ctx->io[0x4D] = static_cast<uint8_t>(ctx->io[0x4D] & ~0x01);
        ctx->cgb_double_speed = ctx->cgb_double_speed ? 0 : 1;
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
}

bool gb_stop_should_resume(GBContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (interrupt_pending(ctx)) return true;
    return (gb_read8(ctx, 0xFF00) & 0x0F) != 0x0F;
}

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget) {
    const uint32_t start = ctx->cycles;
    const bool budgeted = has_budget(budget);
    const uint32_t saved_budget = ctx->cycle_budget;
    const uint32_t saved_budget_start = ctx->cycle_budget_start;
    if (budgeted) {
        ctx->cycle_budget = budget;
        ctx->cycle_budget_start = start;
    }
    if (!ctx->frame_done) {
        do {
            if (budgeted && ctx->cycles - start >= budget) break;
            service_and_wake(ctx);
            if (!leave_stop_mode(ctx)) {
                gb_sync(ctx);
            } else if (!ctx->halted) {
                gb_step(ctx);
            } else {
                gb_tick(ctx, halt_length(ctx, budget, start));
            }
        } while (!ctx->frame_done);
    }
    // Frame loops, frame dumps and state files see a current picture unit, and
    // the platform's ring every sample of the slice.
    vexo_sync_deferred(ctx);
    vexo_audio_sync(ctx);
    if (budgeted) {
        ctx->cycle_budget = saved_budget;
        ctx->cycle_budget_start = saved_budget_start;
    }
    return ctx->cycles - start;
}

uint32_t gb_step(GBContext* ctx) {
    if (vexo_instruction_limit != 0 && ++vexo_instruction_count >= vexo_instruction_limit) vexo_end_at_instruction_limit();
    if (ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    const uint32_t start = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - start;
}

uint32_t gb_debug_step(GBContext* ctx, uint8_t mode) {
    const uint32_t start = ctx->cycles;
    debug_step(ctx, mode);
    // The lockstep comparison reads both machines' picture units and latest
    // samples, which must not depend on where either side last caught up.
    vexo_sync_deferred(ctx);
    vexo_audio_sync(ctx);
    return ctx->cycles - start;
}

void gb_reset_frame(GBContext* ctx) {
    if (ctx->frame_done || ctx->frame_cycles != 0) ctx->completed_frames += 1;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}

uint32_t* gb_get_framebuffer(GBContext* ctx) { return ctx ? ppu_get_framebuffer(ctx->ppu) : nullptr; }
