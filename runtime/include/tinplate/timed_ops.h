// Timed stack and control-transfer operations: each charges its instruction's
// cycles through gb_tick with the bus accesses at fixed points between them,
// or at once where no unit could see the split.
#pragma once

#include "tinplate/context.h"

void vexo_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc);
// tail: cycles charged after the pop, as a tick of their own (RET's last step).
uint16_t vexo_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc, uint8_t tail = 0);
void vexo_timed_push16(GBContext* ctx, uint16_t value);
uint16_t vexo_timed_pop16(GBContext* ctx);
void vexo_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address);
void vexo_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address);
void vexo_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address);
void vexo_timed_ret(GBContext* ctx);
void vexo_timed_ret_cc(GBContext* ctx);
void vexo_timed_reti(GBContext* ctx);
void vexo_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles);
void vexo_timed_inc16(GBContext* ctx, uint16_t* pair);
void vexo_timed_dec16(GBContext* ctx, uint16_t* pair);
uint8_t vexo_timed_hl_read_auto(GBContext* ctx, int8_t delta);
void vexo_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta);
void vexo_timed_add_sp(GBContext* ctx, uint16_t operand_address);
void vexo_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address);
