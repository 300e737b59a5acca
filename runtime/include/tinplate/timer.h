// Divider and programmable timer. Owns div_counter, tima_reload_state and
// I/O bytes DIV, TIMA, TAC (and sets IF bit 2).
#pragma once

#include "tinplate/context.h"

extern uint8_t vexo_force_scalar_timer;

struct GBTimerMask {
    uint16_t masks[4];
};
extern const GBTimerMask gb_timer_mask;

// Counter steps from one TIMA increment to the next, by TAC's low three bits;
// a disabled timer never reaches an edge within one 16-bit counter turn.
inline constexpr uint32_t gb_timer_period[8] = {0x20000, 0x20000, 0x20000, 0x20000, 1024, 16, 64, 256};

// CPU cycles the batched stepper can take as a plain counter add: no edge
// is reached and no reload is under way (0 when one is).
inline uint32_t gb_timer_quiet_cycles(const GBContext* ctx) {
    if (ctx->tima_reload_state != 0) return 0;
    const uint32_t period = gb_timer_period[ctx->io[0x07] & 7];
    return period - (ctx->div_counter & (period - 1)) - 1;
}

// The stepper for the cycles that reach an edge or a reload, and the scalar switch.
void vexo_timer_tick_edges(GBContext* ctx, uint32_t cpu_cycles);

// The common case, no edge reached, stays inline.
inline void gb_timer_tick(GBContext* ctx, uint32_t cpu_cycles) {
    if (cpu_cycles <= gb_timer_quiet_cycles(ctx) && vexo_force_scalar_timer != 1) {
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + cpu_cycles);
        ctx->io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
        return;
    }
    vexo_timer_tick_edges(ctx, cpu_cycles);
}

void gb_timer_tick_scalar(GBContext* ctx, uint32_t cpu_cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
