// The SM83 interpreter: runs code that has no generated counterpart, one
// instruction at a time, with the generated code's cycle split, until the
// first taken control transfer.
#include "interpreter.h"
#include "interpreter_quiet.h"

#include <cstdio>
#include <cstdlib>

#include "output_failures.h"
#include "ram_stubs.h"
#include "rom_bank.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "tinplate/opcode_table.h"
#include "tinplate/run_loop.h"
#include "tinplate/timed_ops.h"

using tinplate_decode::alu8;
using tinplate_decode::cb_result;
using tinplate_decode::kPair;
using tinplate_decode::reg8;

namespace {

// Charges no cycles; the caller accounts for the fetch. The casts make pc wrap from FFFF to 0000.
inline uint8_t fetch8(GBContext* ctx) {
    const uint16_t pc = ctx->pc;
    ctx->pc = static_cast<uint16_t>(pc + 1);
    return vexo_plain_read8(ctx, pc);
}

// Both bytes are read at once with no cycles between them, so JP and CALL, whose operand reads are
// timed, use read_imm16_timed instead.
inline uint16_t fetch16(GBContext* ctx) {
    const uint16_t value = vexo_plain_read16(ctx, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
    return value;
}

// Access on the last cycle of the instruction, which then has nothing left to charge.
inline uint8_t final_read8(GBContext* ctx, uint16_t address, uint8_t& remaining) {
    // The access gets the whole remaining cost to place itself in. Clearing it afterwards keeps
    // the closing gb_tick in execute_one from charging the same cycles again.
    const uint8_t value = vexo_final_read8(ctx, address, remaining);
    remaining = 0;
    return value;
}

inline void final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t& remaining) {
    vexo_final_write8(ctx, address, value, remaining);
    remaining = 0;
}

// The two operand bytes of JP and CALL, fetched with their 12 cycles.
inline uint16_t read_imm16_timed(GBContext* ctx) {
    // The reads fall after 7 and 11 of the 12 cycles, each one cycle before its four-cycle step
    // ends. Merging the ticks would move the point at which the bus sees them.
    gb_tick(ctx, 7);
    const uint8_t low = fetch8(ctx);
    gb_tick(ctx, 1);
    gb_tick(ctx, 3);
    const uint8_t high = fetch8(ctx);
    gb_tick(ctx, 1);
    return static_cast<uint16_t>(low | (high << 8));
}

// Index 6 writes the byte at HL through the bus without cycles.
inline void set_reg8(GBContext* ctx, uint8_t index, uint8_t value) {
    // Callers pass opcode bits 3 to 5 or the low three bits: LD A,n is 0x3E, and 0x3E >> 3 is 7,
    // the index of A.
    index &= 7;
    if (index == 6) {
        vexo_plain_write8(ctx, ctx->hl, value);
        return;
    }
    reg8(ctx, index) = value;
}

// The exit code is worked out only after the callback has returned, so it reflects the state the
// callback leaves behind.
[[noreturn, gnu::noinline, gnu::cold]] void end_at_instruction_limit() {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                 static_cast<unsigned long long>(vexo_instruction_limit));
    if (vexo_instruction_limit_callback) vexo_instruction_limit_callback();
    std::exit(vexo_outputs_failed() ? 1 : 0);  // a failed output still fails the run
}

// Called before the instruction is fetched, so pc is the address of the instruction about to run.
[[gnu::noinline, gnu::cold]] void trace_registers(const GBContext* ctx) {
    std::fprintf(stderr,
                 "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X "
                 "HL=%04X\n",
                 ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->hl);
}

// The ordinary fetch has already moved pc past the opcode, hence the minus one to name the
// opcode's own address.
[[gnu::noinline, gnu::cold]] void report_unused_opcode(const GBContext* ctx, uint8_t op) {
    std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n",
                 static_cast<uint16_t>(ctx->pc - 1), op);
}

// Jump targets are traced with the switchable bank only where it is mapped.
inline void trace_target(GBContext* ctx, uint16_t target) {
    vexo_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
}

// Opcode bits 3 and 4 choose NZ, Z, NC or C in that order: JR Z is 0x28, where 0x28 >> 3 is 5 and
// 5 & 3 is 1. The same bits serve JR, JP, CALL and RET.
inline bool condition(const GBContext* ctx, uint8_t op) { return vexo_condition_true(ctx, (op >> 3) & 3); }

// FE00 and up, where the HRAM routines and the transfers in FF00-FF7F come
// before the single instructions; those stubs charge their own cycles and move pc.
[[gnu::noinline]] bool high_stub(GBContext* ctx, uint16_t pc, uint8_t& op) {
    // True means a stub has done the work and the caller must add neither cycles nor a pc step.
    // False means nothing has run and op holds the opcode for the normal path.
    if (pc < 0xFF80) {
        if (pc >= 0xFF00 && vexo_try_execute_highmem_stub(ctx, pc)) return true;
        op = vexo_plain_read8(ctx, pc);
        return false;
    }
    // FFFF is the interrupt enable register, not HRAM, so no stub is tried there.
    if (pc == 0xFFFF) {
        op = vexo_plain_read8(ctx, pc);
        return false;
    }
    // The whole-routine stub goes first; were the single instruction tried before it, the routine
    // would never be recognised at its start.
    if (vexo_try_execute_hram_stub(ctx, pc)) return true;
    op = vexo_plain_read8(ctx, pc);
    return tinplate_stubs::execute_ram_op(ctx, pc, op);
}

inline void execute_cb(GBContext* ctx, uint8_t& remaining) {
    const uint8_t cb = fetch8(ctx);
    // Replaces the prefix's table entry with the cost of the complete two-byte instruction.
    remaining = gb_cb_opcode_cycles(cb);
    const unsigned index = cb & 7;
    // BIT only sets flags, so it is kept away from every write-back. For 0x7E, BIT 7,(HL), the bit
    // number is (0x7E >> 3) & 7 = 7.
    const bool is_bit = (cb & 0xC0) == 0x40;
    if (index == 6) {
        // Read after 11 cycles; the write-back of the others after 12.
        gb_tick(ctx, 11);
        const uint8_t v = vexo_plain_read8(ctx, ctx->hl);
        // BIT on memory ends here at 11 + 1 = 12 cycles; the others write and add 4, for 16.
        // Either way nothing is left for the caller to charge.
        gb_tick(ctx, 1);
        remaining = 0;
        if (is_bit) {
            gb_bit(ctx, (cb >> 3) & 7, v);
            return;
        }
        vexo_plain_write8(ctx, ctx->hl, cb_result(ctx, cb, v));
        gb_tick(ctx, 4);
        return;
    }
    const uint8_t v = reg8(ctx, index);
    if (is_bit) {
        gb_bit(ctx, (cb >> 3) & 7, v);
    } else {
        set_reg8(ctx, static_cast<uint8_t>(index), cb_result(ctx, cb, v));
    }
}

// Executes one instruction; false when it ended the run (a taken transfer,
// RST, RET, RETI or HALT), which then charged all its cycles itself.
[[gnu::always_inline]] inline bool execute_one(GBContext* ctx) {
    uint8_t op;
    // The byte after HALT is read without moving pc, so it is read again: a one-byte INC A runs
    // twice, and an instruction with an operand takes its own opcode as the first operand byte.
    // Clearing the flag limits this to one fetch.
    if (ctx->halt_bug) [[unlikely]] {
        op = gb_read8(ctx, ctx->pc);
        ctx->halt_bug = 0;
    } else {
        const uint16_t pc = ctx->pc;
        if (pc < 0xC000) {
            op = vexo_plain_read8(ctx, pc);
        } else if (pc < 0xFE00) {
            // Code in WRAM runs its common instructions as the stubs do, which go on across transfers.
            op = vexo_plain_read8(ctx, pc);
            // While an OAM DMA is active the stubs are passed over and the instruction takes the
            // full timed path below.
            if (!ctx->dma.active && tinplate_stubs::execute_ram_op(ctx, pc, op)) return true;
        } else if (high_stub(ctx, pc, op)) {
            return true;
        }
        // Moved only once the stubs have declined, since they are given the instruction's own
        // address and set pc themselves.
        ctx->pc = static_cast<uint16_t>(pc + 1);
    }

    // Starts as the cost without a taken branch. A case that charges its own cycles must set this
    // to 0 before it breaks, or the tick at the end charges them twice.
    uint8_t remaining = GB_OPCODES[op].cycles;
    switch (op) {
        case 0x00: break;
        case 0x01: case 0x11: case 0x21: case 0x31:
            ctx->*kPair[op >> 4] = fetch16(ctx);
            break;
        case 0x02: final_write8(ctx, ctx->bc, ctx->a, remaining); break;
        case 0x12: final_write8(ctx, ctx->de, ctx->a, remaining); break;
        case 0x0A: ctx->a = final_read8(ctx, ctx->bc, remaining); break;
        case 0x1A: ctx->a = final_read8(ctx, ctx->de, remaining); break;
        case 0x03: case 0x13: case 0x23: case 0x33:
            vexo_timed_inc16(ctx, &(ctx->*kPair[op >> 4]));
            remaining = 0;
            break;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            vexo_timed_dec16(ctx, &(ctx->*kPair[op >> 4]));
            remaining = 0;
            break;
        case 0x09: case 0x19: case 0x29: case 0x39: gb_add16(ctx, ctx->*kPair[op >> 4]); break;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            // The index is the destination field: 0x3C >> 3 is 7, register A. Index 6, the byte at
            // HL, has its own timed case below.
            uint8_t& r = reg8(ctx, op >> 3);
            r = gb_inc8(ctx, r);
            break;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t& r = reg8(ctx, op >> 3);
            r = gb_dec8(ctx, r);
            break;
        }
        case 0x34: case 0x35: {
            // The read comes after 7 cycles and the write after 8, with 4 more to finish: 12 in
            // all.
            gb_tick(ctx, 7);
            const uint8_t v = vexo_plain_read8(ctx, ctx->hl);
            gb_tick(ctx, 1);
            vexo_plain_write8(ctx, ctx->hl, op == 0x34 ? gb_inc8(ctx, v) : gb_dec8(ctx, v));
            gb_tick(ctx, 4);
            remaining = 0;
            break;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            set_reg8(ctx, static_cast<uint8_t>(op >> 3), fetch8(ctx));
            break;
        case 0x36: {
            const uint8_t v = fetch8(ctx);
            final_write8(ctx, ctx->hl, v, remaining);
            break;
        }
        case 0x07: gb_rlca(ctx); break;
        case 0x0F: gb_rrca(ctx); break;
        case 0x17: gb_rla(ctx); break;
        case 0x1F: gb_rra(ctx); break;
        case 0x27: gb_daa(ctx); break;
        case 0x2F: gb_cpl(ctx); break;
        case 0x37: gb_scf(ctx); break;
        case 0x3F: gb_ccf(ctx); break;
        case 0x08: {
            // The low byte goes first, then the high byte at the next address, which wraps from
            // FFFF to 0000. Both writes come before the instruction's cycles are charged at the
            // end.
            const uint16_t address = fetch16(ctx);
            vexo_plain_write8(ctx, address, static_cast<uint8_t>(ctx->sp & 0xFF));
            vexo_plain_write8(ctx, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(ctx->sp >> 8));
            break;
        }
        case 0x10:
            // gb_stop runs with pc on STOP's second byte, which is then skipped. The cycles are
            // still charged and true is returned; it is the run loops that end the run, by looking
            // at stopped.
            gb_stop(ctx);
            ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
            break;
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38: {
            // The offset is fetched even when the branch is not taken, so that pc passes it. It
            // counts from the next instruction: 18 FE at 0x0150 gives 0x0152 - 2 = 0x0150, a jump
            // to itself.
            const int8_t e = static_cast<int8_t>(fetch8(ctx));
            if (op != 0x18 && !condition(ctx, op)) break;
            const uint16_t target = static_cast<uint16_t>(ctx->pc + e);
            trace_target(ctx, target);
            ctx->pc = target;
            gb_tick(ctx, GB_OPCODES[op].cycles_taken);
            return false;
        }
        case 0x22: case 0x32:
            vexo_timed_hl_write_auto(ctx, ctx->a, op == 0x22 ? 1 : -1);
            remaining = 0;
            break;
        case 0x2A: case 0x3A:
            ctx->a = vexo_timed_hl_read_auto(ctx, op == 0x2A ? 1 : -1);
            remaining = 0;
            break;

        case 0x40:
            // Test ROMs mark their end with LD B,B; its cycles still pass.
            if (vexo_test_breakpoint_enabled == 1) vexo_raise_test_breakpoint(ctx);
            break;
        case 0x76:
            vexo_execute_halt(ctx, ctx->pc, GB_OPCODES[0x76].cycles);
            return false;
        // The gap at 0x76 is HALT, the one code here whose two fields are both 6, so at most one
        // side is memory. For 0x46 dst is 0 and src is 6: LD B,(HL).
        case 0x41 ... 0x75: case 0x77 ... 0x7F: {
            const unsigned dst = (op >> 3) & 7;
            const unsigned src = op & 7;
            if (src == 6) {
                reg8(ctx, dst) = final_read8(ctx, ctx->hl, remaining);
            } else if (dst == 6) {
                final_write8(ctx, ctx->hl, reg8(ctx, src), remaining);
            } else {
                reg8(ctx, dst) = reg8(ctx, src);
            }
            break;
        }
        case 0x80 ... 0xBF: {
            const unsigned src = op & 7;
            const uint8_t v = src == 6 ? final_read8(ctx, ctx->hl, remaining) : reg8(ctx, src);
            // Bits 3 to 5 name the operation, in the same place as in the immediate forms: 0x90
            // and 0xD6 both have 2 there, which is SUB.
            alu8(ctx, op >> 3, v);
            break;
        }
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu8(ctx, op >> 3, fetch8(ctx));
            break;

        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            // A return not taken falls out to the closing tick with its table cost; a taken one is
            // charged wholly by the helper.
            if (!condition(ctx, op)) break;
            vexo_timed_ret_cc(ctx);
            return false;
        case 0xC9: vexo_timed_ret(ctx); return false;
        case 0xD9: vexo_timed_reti(ctx); return false;
        case 0xC1: case 0xD1: case 0xE1:
            // 0xE1 >> 4 is 14, and 14 & 3 is 2, HL. Entry 3 is SP, not AF, so AF has its own cases
            // for both POP and PUSH.
            ctx->*kPair[(op >> 4) & 3] = vexo_timed_pop16(ctx);
            remaining = 0;
            break;
        case 0xF1: {
            const uint16_t v = vexo_timed_pop16(ctx);
            // The low four bits of F always read as zero, and the flags are also kept one by one,
            // so both forms are set. Popping 0x12B0 gives A = 0x12, Z = 1, N = 0, H = 1 and C = 1.
            ctx->af = static_cast<uint16_t>(v & 0xFFF0);
            ctx->f_z = (v >> 7) & 1;
            ctx->f_n = (v >> 6) & 1;
            ctx->f_h = (v >> 5) & 1;
            ctx->f_c = (v >> 4) & 1;
            remaining = 0;
            break;
        }
        case 0xC5: case 0xD5: case 0xE5:
            vexo_timed_push16(ctx, ctx->*kPair[(op >> 4) & 3]);
            remaining = 0;
            break;
        case 0xF5:
            // The separate flags are the current ones, so f must be rebuilt before AF is pushed or
            // a stale byte would reach the stack.
            ctx->f = gb_flag_byte(ctx);
            vexo_timed_push16(ctx, static_cast<uint16_t>(ctx->af & 0xFFF0));
            remaining = 0;
            break;
        case 0xC2: case 0xC3: case 0xCA: case 0xD2: case 0xDA: {
            // The operand read has charged 12 cycles by itself, the full cost when not taken; a
            // taken jump adds 4 for 16.
            const uint16_t target = read_imm16_timed(ctx);
            remaining = 0;
            if (op != 0xC3 && !condition(ctx, op)) break;
            trace_target(ctx, target);
            vexo_timed_jump(ctx, target, 4);
            return false;
        }
        case 0xC4: case 0xCC: case 0xCD: case 0xD4: case 0xDC: {
            const uint16_t target = read_imm16_timed(ctx);
            remaining = 0;
            if (op != 0xCD && !condition(ctx, op)) break;
            trace_target(ctx, target);
            // pc is already past the operand here, so it is the return address: a CALL at 0x0200
            // returns to 0x0203.
            vexo_timed_call_after_imm16(ctx, target, ctx->pc);
            return false;
        }
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            // The vector is encoded in the opcode: 0xEF & 0x38 is 0x28.
            vexo_timed_rst(ctx, op & 0x38, ctx->pc);
            return false;
        case 0xE9:
            trace_target(ctx, ctx->hl);
            vexo_timed_jump(ctx, ctx->hl, 4);
            return false;
        case 0xCB: execute_cb(ctx, remaining); break;

        case 0xE0: {
            const uint8_t n = fetch8(ctx);
            final_write8(ctx, static_cast<uint16_t>(0xFF00 | n), ctx->a, remaining);
            break;
        }
        case 0xF0: {
            const uint8_t n = fetch8(ctx);
            ctx->a = final_read8(ctx, static_cast<uint16_t>(0xFF00 | n), remaining);
            break;
        }
        case 0xE2: final_write8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), ctx->a, remaining); break;
        case 0xF2: ctx->a = final_read8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), remaining); break;
        case 0xEA: case 0xFA: {
            const uint16_t address = fetch16(ctx);
            if (op == 0xEA) {
                final_write8(ctx, address, ctx->a, remaining);
            } else {
                ctx->a = final_read8(ctx, address, remaining);
            }
            break;
        }
        case 0xE8: case 0xF8: {
            // The helpers take the address of the signed offset, not its value, so pc is stepped
            // over it here without a fetch.
            const uint16_t operand = ctx->pc;
            ctx->pc = static_cast<uint16_t>(operand + 1);
            if (op == 0xE8) {
                vexo_timed_add_sp(ctx, operand);
            } else {
                vexo_timed_ld_hl_sp_n(ctx, operand);
            }
            remaining = 0;
            break;
        }
        case 0xF9: ctx->sp = ctx->hl; break;
        case 0xF3:
            // DI also cancels an EI that has not yet taken effect.
            ctx->ime = 0;
            ctx->ime_pending = 0;
            break;
        // Only marks the request; IME itself is not touched here.
        case 0xFB: ctx->ime_pending = 1; break;
        default: report_unused_opcode(ctx, op); break;
    }
    if (remaining != 0) gb_tick(ctx, remaining);
    return true;
}

}  // namespace

namespace {

// With an instruction limit or the register trace on, each instruction is
// counted and checked before it runs.
[[gnu::noinline, gnu::cold]] uint32_t run_checked(GBContext* ctx) {
    uint32_t instructions = 0;
    for (;;) {
        // Checked before counting, so with a limit of 100 the hundredth step still runs and the
        // program ends before the next. The count is global and carries over from one run to
        // another.
        if (vexo_instruction_limit != 0 && vexo_instruction_count >= vexo_instruction_limit) [[unlikely]]
            end_at_instruction_limit();
        ++vexo_instruction_count;
        if (vexo_trace_enabled == 1) [[unlikely]]
            trace_registers(ctx);
        ++instructions;
        if (!execute_one(ctx) || ctx->single_step || ctx->stopped) return instructions;
    }
}

// Quiet steps in a loop of their own, small enough to keep its state in
// registers: until one needs the full step (full), ended the run (end), or
// a single step is done (done). Counts the steps it took.
template <bool kSingleStep>
[[gnu::noinline]] tinplate_quiet::Step run_quiet(GBContext* ctx, tinplate_quiet::Deferred& shared, uint32_t& count) {
    // Works on a local copy, which must be written back before returning or the cycles owed would
    // be lost.
    tinplate_quiet::Deferred d = shared;
    uint32_t taken = 0;
    tinplate_quiet::Step step;
    for (;;) {
        step = tinplate_quiet::step(ctx, d);
        // Leaves before counting: a full step has not run yet, and run_steps counts it when it
        // executes it.
        if (step == tinplate_quiet::Step::full) break;
        ++taken;
        if (kSingleStep || step == tinplate_quiet::Step::end) break;
    }
    shared = d;
    count += taken;
    return step;
}

// Without them nothing reads the global count during the run: it is added
// once at the end. Quiet steps owe their cycles until a full step, or the
// end of the run, pays them; they raise neither stopped nor single_step.
template <bool kSingleStep>
uint32_t run_steps(GBContext* ctx) {
    uint32_t instructions = 0;
    tinplate_quiet::Deferred deferred;
    while (run_quiet<kSingleStep>(ctx, deferred, instructions) == tinplate_quiet::Step::full) {
        ++instructions;
        // The full step ticks the clock and uses the bus, so the cycles owed by the quiet steps
        // must be charged before it starts.
        deferred.pay(ctx);
        deferred.forget();
        if (!execute_one(ctx) || kSingleStep || ctx->stopped) break;
    }
    // Reached from both exits. When a quiet step ended the run, this is where its cycles are paid,
    // before gb_interpret measures the elapsed cycles.
    deferred.pay(ctx);
    vexo_instruction_count += instructions;
    return instructions;
}

[[gnu::flatten]] uint32_t run_unchecked(GBContext* ctx) {
    // The mode is chosen once per run, so the loop carries no test of single_step.
    return ctx->single_step ? run_steps<true>(ctx) : run_steps<false>(ctx);
}

}  // namespace

void gb_interpret(GBContext* ctx, uint16_t pc) {
    if (!ctx) return;
    ctx->pc = pc;
    // Taken before anything runs, because the interpreted code may switch banks and the session is
    // recorded under the bank it was entered from. Addresses from 0x8000 up are recorded as bank
    // 0.
    const uint16_t entry_bank = pc < 0x8000 ? vexo_rom_bank_at(ctx, pc) : 0;
    const uint32_t start_cycles = ctx->cycles;
    uint32_t instructions = 0;
    if (ctx->entry_trace_enabled == 1) vexo_log_trace(ctx, entry_bank, pc);
    // A stopped machine executes nothing, yet the session is still noted below, with zero
    // instructions.
    if (!ctx->stopped) {
        instructions = (vexo_instruction_limit != 0 || vexo_trace_enabled == 1) ? run_checked(ctx) : run_unchecked(ctx);
    }
    // The unsigned difference stays right when the counter wraps during the run: from 0xFFFFFFF0
    // to 0x00000010 it gives 0x20.
    vexo_note_interpreter_session(ctx, entry_bank, pc, instructions, ctx->cycles - start_cycles);
}
