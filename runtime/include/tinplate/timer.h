// Divider and programmable timer. Owns div_counter, tima_reload_state and
// I/O bytes DIV, TIMA, TAC (and sets IF bit 2).
#pragma once

#include "tinplate/context.h"

struct GBTimerMask {
    uint16_t masks[4];
};
extern const GBTimerMask gb_timer_mask;

void gb_timer_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_timer_tick_scalar(GBContext* ctx, uint32_t cpu_cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
