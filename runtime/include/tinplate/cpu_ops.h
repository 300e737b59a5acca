// Flag-exact SM83 data operations. Pure register and flag work: no bus, no cycles.
#pragma once

#include "tinplate/context.h"

void gb_add8(GBContext* ctx, uint8_t v);
void gb_adc8(GBContext* ctx, uint8_t v);
void gb_sub8(GBContext* ctx, uint8_t v);
void gb_sbc8(GBContext* ctx, uint8_t v);
void gb_and8(GBContext* ctx, uint8_t v);
void gb_or8(GBContext* ctx, uint8_t v);
void gb_xor8(GBContext* ctx, uint8_t v);
void gb_cp8(GBContext* ctx, uint8_t v);
uint8_t gb_inc8(GBContext* ctx, uint8_t v);
uint8_t gb_dec8(GBContext* ctx, uint8_t v);
void gb_add16(GBContext* ctx, uint16_t v);
uint8_t gb_rlc(GBContext* ctx, uint8_t v);
uint8_t gb_rrc(GBContext* ctx, uint8_t v);
uint8_t gb_rl(GBContext* ctx, uint8_t v);
uint8_t gb_rr(GBContext* ctx, uint8_t v);
uint8_t gb_sla(GBContext* ctx, uint8_t v);
uint8_t gb_sra(GBContext* ctx, uint8_t v);
uint8_t gb_swap(GBContext* ctx, uint8_t v);
uint8_t gb_srl(GBContext* ctx, uint8_t v);
void gb_bit(GBContext* ctx, uint8_t bit, uint8_t v);
void gb_rlca(GBContext* ctx);
void gb_rrca(GBContext* ctx);
void gb_rla(GBContext* ctx);
void gb_rra(GBContext* ctx);
void gb_daa(GBContext* ctx);
bool vexo_condition_true(const GBContext* ctx, uint8_t cond);
