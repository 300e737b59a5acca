// Instruction decoding shared by the interpreter and the RAM-code stubs, and
// the interpreter's timed access helpers.
#pragma once

#include "plain_memory.h"
#include "tinplate/clock.h"
#include "tinplate/context.h"
#include "tinplate/cpu_ops.h"

namespace tinplate_decode {

using Reg8 = uint8_t GBContext::*;
using Reg16 = uint16_t GBContext::*;

// SM83 register index order B C D E H L (HL) A. Index 6 is the byte at HL,
// which has no slot; callers handle it before indexing.
inline constexpr Reg8 kReg8[8] = {&GBContext::b, &GBContext::c, &GBContext::d, &GBContext::e,
                                  &GBContext::h, &GBContext::l, nullptr,       &GBContext::a};
// Pair field of the 16-bit loads, INC/DEC rr and ADD HL,rr: BC DE HL SP.
inline constexpr Reg16 kPair[4] = {&GBContext::bc, &GBContext::de, &GBContext::hl, &GBContext::sp};

inline uint8_t& reg8(GBContext* ctx, unsigned index) { return ctx->*kReg8[index]; }

// The eight accumulator operations by bits 5-3 of the opcode.
inline void alu8(GBContext* ctx, unsigned operation, uint8_t v) {
    switch (operation & 7) {
        case 0: gb_add8(ctx, v); break;
        case 1: gb_adc8(ctx, v); break;
        case 2: gb_sub8(ctx, v); break;
        case 3: gb_sbc8(ctx, v); break;
        case 4: gb_and8(ctx, v); break;
        case 5: gb_xor8(ctx, v); break;
        case 6: gb_or8(ctx, v); break;
        default: gb_cp8(ctx, v); break;
    }
}

// Rotates, shifts, RES and SET of a CB-prefixed opcode (BIT is handled by the caller).
inline uint8_t cb_result(GBContext* ctx, uint8_t cb, uint8_t v) {
    const unsigned bit = (cb >> 3) & 7;
    switch (cb >> 6) {
        case 0:
            switch (bit) {
                case 0: return gb_rlc(ctx, v);
                case 1: return gb_rrc(ctx, v);
                case 2: return gb_rl(ctx, v);
                case 3: return gb_rr(ctx, v);
                case 4: return gb_sla(ctx, v);
                case 5: return gb_sra(ctx, v);
                case 6: return gb_swap(ctx, v);
                default: return gb_srl(ctx, v);
            }
        case 2: return static_cast<uint8_t>(v & ~(1u << bit));
        default: return static_cast<uint8_t>(v | (1u << bit));
    }
}

}  // namespace tinplate_decode

// Access on the last cycle of an instruction of `cycles`: tick cycles - 1,
// access, tick 1; the instruction has nothing left to charge afterwards.
inline uint8_t vexo_final_read8(GBContext* ctx, uint16_t address, uint32_t cycles) {
    // A zero count must not wrap into a four-billion-cycle tick.
    gb_tick(ctx, cycles > 0 ? cycles - 1u : 0u);
    const uint8_t value = vexo_plain_read8(ctx, address);
    gb_tick(ctx, 1);
    return value;
}

inline void vexo_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint32_t cycles) {
    gb_tick(ctx, cycles > 0 ? cycles - 1u : 0u);
    vexo_plain_write8(ctx, address, value);
    gb_tick(ctx, 1);
}
