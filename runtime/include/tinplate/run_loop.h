// Interrupts, HALT, STOP, the run loop and frame bookkeeping.
#pragma once

#include "tinplate/context.h"

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget);
uint32_t gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, uint8_t mode);
void gb_handle_interrupts(GBContext* ctx);
// The interpreter passes pc as it stands after the opcode fetch, with the table's cycles, and
// charges nothing more itself once this returns.
void vexo_execute_halt(GBContext* ctx, uint16_t address, uint32_t cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);
void gb_reset_frame(GBContext* ctx);
uint32_t* gb_get_framebuffer(GBContext* ctx);
