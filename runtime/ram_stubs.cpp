// Native execution of code that games copy into RAM: the OAM-DMA wait
// routines in HRAM as whole units, control flow in FF00-FF7F, and a subset of
// single instructions in WRAM, echo RAM and HRAM.
#include "interpreter.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "tinplate/timed_ops.h"

using tinplate_decode::alu8;
using tinplate_decode::reg8;

namespace {

// LDH (0x46),A; LD A,0x28; loop: DEC A; JR NZ,loop; RET
constexpr uint8_t kDmaWaitFull[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t kDmaWaitDelay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t kDmaWaitLoop[] = {0x3D, 0x20, 0xFD, 0xC9};

constexpr uint8_t kDelayCount = 0x28;

inline uint16_t add16(uint16_t a, int b) { return static_cast<uint16_t>(a + b); }

inline uint8_t operand8(GBContext* ctx, uint16_t pc) { return gb_read8(ctx, add16(pc, 1)); }
inline uint16_t operand16(GBContext* ctx, uint16_t pc) { return gb_read16(ctx, add16(pc, 1)); }

inline bool condition(const GBContext* ctx, uint8_t op) { return vexo_condition_true(ctx, (op >> 3) & 3); }

inline void tick_move_tick(GBContext* ctx, uint32_t before, uint16_t new_pc) {
    gb_tick(ctx, before);
    ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

inline void step_pc(GBContext* ctx, uint16_t pc, int length, uint32_t cycles) {
    ctx->pc = add16(pc, length);
    gb_tick(ctx, cycles);
}

inline void jump_relative(GBContext* ctx, uint16_t pc, bool taken) {
    const int8_t e = static_cast<int8_t>(operand8(ctx, pc));
    if (taken) {
        step_pc(ctx, pc, 2 + e, 12);
    } else {
        step_pc(ctx, pc, 2, 8);
    }
}

inline void call(GBContext* ctx, uint16_t pc, uint16_t target) {
    vexo_timed_stack_write16(ctx, add16(pc, 3), 16, true, target);
}

// The control transfers common to the high-memory and RAM stubs; false for
// any other opcode.
inline bool execute_transfer(GBContext* ctx, uint16_t pc, uint8_t op) {
    switch (op) {
        case 0x00: step_pc(ctx, pc, 1, 4); return true;
        case 0x18: jump_relative(ctx, pc, true); return true;
        case 0x20: case 0x28: case 0x30: case 0x38: jump_relative(ctx, pc, condition(ctx, op)); return true;
        case 0xC3: tick_move_tick(ctx, 15, operand16(ctx, pc)); return true;
        case 0xCD: call(ctx, pc, operand16(ctx, pc)); return true;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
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
                vexo_timed_ret_cc(ctx);
            } else {
                tick_move_tick(ctx, 7, add16(pc, 1));
            }
            return true;
        case 0xE9: tick_move_tick(ctx, 3, ctx->hl); return true;
        default: return false;
    }
}

}  // namespace

uint8_t vexo_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles) {
    gb_tick(ctx, cycles > 0 ? cycles - 1u : 0u);
    const uint8_t value = gb_read8(ctx, address);
    gb_tick(ctx, 1);
    return value;
}

void vexo_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles) {
    gb_tick(ctx, cycles > 0 ? cycles - 1u : 0u);
    gb_write8(ctx, address, value);
    gb_tick(ctx, 1);
}

bool vexo_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, uint16_t length) {
    if (!ctx || !pattern || address < 0xFF80 || static_cast<uint32_t>(address) + length > 0xFFFF) return false;
    for (uint16_t i = 0; i < length; ++i) {
        if (gb_read8(ctx, add16(address, i)) != pattern[i]) return false;
    }
    return true;
}

void vexo_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t routine_address, bool write_dma, bool load_delay) {
    if (!ctx) return;
    ctx->pc = routine_address;
    uint32_t cycles = 0;
    int ret_offset = 3;
    if (write_dma) {
        gb_write8(ctx, 0xFF46, ctx->a);
        cycles += 12;
        ret_offset += 2;
    }
    // n passes of the loop cost 16n - 4: every DEC A with a taken JR but the last.
    const uint8_t count = load_delay ? kDelayCount : ctx->a;
    if (load_delay) {
        cycles += 8;
        ret_offset += 2;
    }
    cycles += static_cast<uint8_t>(count - 1) * 16u + 12u;
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    ctx->pc = add16(routine_address, ret_offset);
    gb_tick(ctx, cycles);
    // The RET then runs on the next dispatch, after the interrupt or frame end.
    if (ctx->stopped) return;
    vexo_timed_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
}

bool vexo_try_execute_hram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || pc < 0xFF80) return false;
    if (vexo_match_hram_bytes(ctx, pc, kDmaWaitFull, sizeof kDmaWaitFull)) {
        vexo_execute_oam_dma_wait_loop(ctx, pc, true, true);
    } else if (vexo_match_hram_bytes(ctx, pc, kDmaWaitDelay, sizeof kDmaWaitDelay)) {
        vexo_execute_oam_dma_wait_loop(ctx, pc, false, true);
    } else if (vexo_match_hram_bytes(ctx, pc, kDmaWaitLoop, sizeof kDmaWaitLoop)) {
        vexo_execute_oam_dma_wait_loop(ctx, pc, false, false);
    } else {
        return false;
    }
    return true;
}

bool vexo_try_execute_highmem_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || (pc & 0xFF80) != 0xFF00 || ctx->dma.active) return false;
    const uint8_t op = gb_read8(ctx, pc);
    switch (op) {
        case 0xF3:
            ctx->ime = 0;
            step_pc(ctx, pc, 1, 4);
            return true;
        case 0xFB:
            // Unlike the CPU's EI, IME is on during this instruction's own tick.
            ctx->ime = 1;
            step_pc(ctx, pc, 1, 4);
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            const uint16_t target = operand16(ctx, pc);
            const bool taken = condition(ctx, op);
            tick_move_tick(ctx, taken ? 15 : 11, taken ? target : add16(pc, 3));
            return true;
        }
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            vexo_timed_stack_write16(ctx, add16(pc, 1), 8, true, op & 0x38);
            return true;
        default: return execute_transfer(ctx, pc, op);
    }
}

bool vexo_try_execute_ram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || pc < 0xC000) return false;
    if (pc < 0xFE00) {
        if (ctx->dma.active) return false;
    } else if (pc < 0xFF80 || pc == 0xFFFF) {
        return false;
    }
    const uint8_t op = gb_read8(ctx, pc);
    switch (op) {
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
        case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu8(ctx, op >> 3, operand8(ctx, pc));
            step_pc(ctx, pc, 2, 8);
            return true;
        case 0x40:
            step_pc(ctx, pc, 1, 4);
            if (vexo_test_breakpoint_enabled == 1) vexo_raise_test_breakpoint(ctx);
            return true;
        case 0x77:
            vexo_stub_final_write8(ctx, ctx->hl, ctx->a, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0x7E:
            ctx->a = vexo_stub_final_read8(ctx, ctx->hl, 8);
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
            vexo_stub_final_write8(ctx, static_cast<uint16_t>(0xFF00 | operand8(ctx, pc)), ctx->a, 12);
            ctx->pc = add16(pc, 2);
            return true;
        case 0xF0:
            ctx->a = vexo_stub_final_read8(ctx, static_cast<uint16_t>(0xFF00 | operand8(ctx, pc)), 12);
            ctx->pc = add16(pc, 2);
            return true;
        case 0xE2:
            vexo_stub_final_write8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), ctx->a, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0xF2:
            ctx->a = vexo_stub_final_read8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), 8);
            ctx->pc = add16(pc, 1);
            return true;
        case 0xEA:
            if (pc >= 0xFFFE) return false;
            vexo_stub_final_write8(ctx, operand16(ctx, pc), ctx->a, 16);
            ctx->pc = add16(pc, 3);
            return true;
        case 0xFA:
            if (pc >= 0xFFFE) return false;
            ctx->a = vexo_stub_final_read8(ctx, operand16(ctx, pc), 16);
            ctx->pc = add16(pc, 3);
            return true;
        case 0xE8:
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
            if (pc >= 0xFFFD) return false;
            return execute_transfer(ctx, pc, op);
        default: return execute_transfer(ctx, pc, op);
    }
}
