// The single instructions that run natively from WRAM, echo RAM and HRAM,
// inline so that the interpreter runs code in RAM without a call per
// instruction. Their control transfers move pc and go on; they do not end an
// interpreter run.
#pragma once

#include "interpreter.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "tinplate/timed_ops.h"

namespace tinplate_stubs {

using tinplate_decode::alu8;
using tinplate_decode::reg8;

// The sum wraps at 16 bits, as the CPU's pc does: 0xFFFF plus 1 gives 0x0000. The signed b lets
// backward jump offsets through.
inline uint16_t add16(uint16_t a, int b) { return static_cast<uint16_t>(a + b); }

// The operand follows the opcode byte. The cycle counts the callers charge cover the whole
// instruction, this fetch included.
inline uint8_t operand8(GBContext* ctx, uint16_t pc) { return vexo_plain_read8(ctx, add16(pc, 1)); }
inline uint16_t operand16(GBContext* ctx, uint16_t pc) { return vexo_plain_read16(ctx, add16(pc, 1)); }

// Bits 3 and 4 of the opcode select the condition, in jumps, calls and returns alike: 0x20, 0xC2
// and 0xC4 give 0 (NZ), 0x28 gives 1 (Z), 0x30 gives 2 (NC), 0x38 gives 3 (C).
inline bool condition(const GBContext* ctx, uint8_t op) { return vexo_condition_true(ctx, (op >> 3) & 3); }

// Splits the instruction's time so that pc changes one cycle before its end. Whatever runs inside
// the first tick still sees the old pc. The caller passes the total less one: 15 for a 16-cycle
// JP.
inline void tick_move_tick(GBContext* ctx, uint32_t before, uint16_t new_pc) {
    gb_tick(ctx, before);
    ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

// Here pc moves first, so the whole tick runs with pc already at the next instruction, the reverse
// of tick_move_tick.
inline void step_pc(GBContext* ctx, uint16_t pc, int length, uint32_t cycles) {
    ctx->pc = add16(pc, length);
    gb_tick(ctx, cycles);
}

// The signed offset counts from the instruction after the two-byte JR. With e = 0xFD (-3) the jump
// lands on pc - 1, the byte just before the JR, as in a DEC A wait loop.
inline void jump_relative(GBContext* ctx, uint16_t pc, bool taken) {
    const int8_t e = static_cast<int8_t>(operand8(ctx, pc));
    if (taken) {
        step_pc(ctx, pc, 2 + e, 12);
    } else {
        step_pc(ctx, pc, 2, 8);
    }
}

inline void call(GBContext* ctx, uint16_t pc, uint16_t target) {
    // The return address is the byte after the three-byte CALL. The target goes to the helper too,
    // as nothing here sets pc afterwards.
    vexo_timed_stack_write16(ctx, add16(pc, 3), 16, true, target);
}

// The control transfers common to the high-memory and RAM stubs; false for
// any other opcode.
[[gnu::always_inline]] inline bool execute_transfer(GBContext* ctx, uint16_t pc, uint8_t op) {
    switch (op) {
        case 0x00: step_pc(ctx, pc, 1, 4); return true;
        case 0x18: jump_relative(ctx, pc, true); return true;
        case 0x20: case 0x28: case 0x30: case 0x38: jump_relative(ctx, pc, condition(ctx, op)); return true;
        case 0xC3: tick_move_tick(ctx, 15, operand16(ctx, pc)); return true;
        case 0xCD: call(ctx, pc, operand16(ctx, pc)); return true;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
            // The operand is read before the condition is tested, so a call not taken fetches it
            // as well, then costs 11 + 1 cycles.
            const uint16_t target = operand16(ctx, pc);
            if (condition(ctx, op)) {
                call(ctx, pc, target);
            } else {
                tick_move_tick(ctx, 11, add16(pc, 3));
            }
            return true;
        }
        case 0xC9: vexo_timed_ret(ctx); return true;
        case 0xD9: vexo_timed_reti(ctx); return true;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (condition(ctx, op)) {
                // A taken conditional return lasts 20 cycles on this CPU against 16 for a plain
                // RET, so it has its own helper.
                vexo_timed_ret_cc(ctx);
            } else {
                tick_move_tick(ctx, 7, add16(pc, 1));
            }
            return true;
        case 0xE9: tick_move_tick(ctx, 3, ctx->hl); return true;
        default: return false;
    }
}

// The instruction op at pc, a WRAM, echo RAM or HRAM address (not FFFF),
// with no OAM DMA running where pc is below FE00; false for an opcode the
// stubs leave to the interpreter, which then has changed nothing.
[[gnu::always_inline]] inline bool execute_ram_op(GBContext* ctx, uint16_t pc, uint8_t op) {
    switch (op) {
        // For these opcodes op >> 3 is the register index itself, 0x04 giving 0 (B) and 0x3C
        // giving 7 (A). Index 6 means memory at HL, so 0x34 is left out.
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t& r = reg8(ctx, op >> 3);
            r = gb_inc8(ctx, r);
            step_pc(ctx, pc, 1, 4);
            return true;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t& r = reg8(ctx, op >> 3);
            r = gb_dec8(ctx, r);
            step_pc(ctx, pc, 1, 4);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            reg8(ctx, op >> 3) = operand8(ctx, pc);
            step_pc(ctx, pc, 2, 8);
            return true;
        case 0xAF:
            gb_xor8(ctx, ctx->a);
            step_pc(ctx, pc, 1, 4);
            return true;
        // The low three bits of op >> 3 name the operation: 4 AND, 5 XOR, 6 OR, 7 CP. The
        // immediate forms of ADD, ADC, SUB and SBC are not listed and end in false.
        case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu8(ctx, op >> 3, operand8(ctx, pc));
            step_pc(ctx, pc, 2, 8);
            return true;
        case 0x40:
            step_pc(ctx, pc, 1, 4);
            // LD B,B changes no register. The breakpoint is raised after the step, with pc already
            // past it.
            if (vexo_test_breakpoint_enabled == 1) vexo_raise_test_breakpoint(ctx);
            return true;
        case 0x77:
            // The access carries the instruction's whole time, so no tick follows, and pc moves
            // only once it is done.
            vexo_final_write8(ctx, ctx->hl, ctx->a, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0x7E:
            ctx->a = vexo_final_read8(ctx, ctx->hl, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0x22: case 0x32:
            vexo_timed_hl_write_auto(ctx, ctx->a, op == 0x22 ? 1 : -1);
            ctx->pc = add16(pc, 1);
            return true;
        case 0x2A: case 0x3A:
            ctx->a = vexo_timed_hl_read_auto(ctx, op == 0x2A ? 1 : -1);
            ctx->pc = add16(pc, 1);
            return true;
        case 0xE0:
            vexo_final_write8(ctx, static_cast<uint16_t>(0xFF00 | operand8(ctx, pc)), ctx->a, 12);
            ctx->pc = add16(pc, 2);
            return true;
        case 0xF0:
            ctx->a = vexo_final_read8(ctx, static_cast<uint16_t>(0xFF00 | operand8(ctx, pc)), 12);
            ctx->pc = add16(pc, 2);
            return true;
        case 0xE2:
            vexo_final_write8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), ctx->a, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0xF2:
            ctx->a = vexo_final_read8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0xEA:
            // At 0xFFFE the operand would run from 0xFFFF round to 0x0000. The test comes before
            // any read or tick, so the interpreter starts from untouched state.
            if (pc >= 0xFFFE) return false;
            vexo_final_write8(ctx, operand16(ctx, pc), ctx->a, 16);
            ctx->pc = add16(pc, 3);
            return true;
        case 0xFA:
            if (pc >= 0xFFFE) return false;
            ctx->a = vexo_final_read8(ctx, operand16(ctx, pc), 16);
            ctx->pc = add16(pc, 3);
            return true;
        case 0xE8:
            // The helper gets the address of the signed offset, not its value, and runs with pc
            // already past the instruction.
            ctx->pc = add16(pc, 2);
            vexo_timed_add_sp(ctx, add16(pc, 1));
            return true;
        case 0xF8:
            ctx->pc = add16(pc, 2);
            vexo_timed_ld_hl_sp_n(ctx, add16(pc, 1));
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            if (pc >= 0xFFFE) return false;
            const uint16_t target = operand16(ctx, pc);
            if (condition(ctx, op)) {
                vexo_timed_jump(ctx, target, 16);
            } else {
                vexo_timed_jump(ctx, add16(pc, 3), 12);
            }
            return true;
        }
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            // One address stricter than the loads above: a CALL at 0xFFFD has its operand in
            // range, but its return address would wrap to 0x0000.
            if (pc >= 0xFFFD) return false;
            return execute_transfer(ctx, pc, op);
        default: return execute_transfer(ctx, pc, op);
    }
}

}  // namespace tinplate_stubs
