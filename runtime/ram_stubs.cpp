// Native execution of code that games copy into RAM: the OAM-DMA wait
// routines in HRAM as whole units, control flow in FF00-FF7F, and a subset of
// single instructions in WRAM, echo RAM and HRAM (ram_stubs.h).
#include "ram_stubs.h"

#include "tinplate/bus.h"

using namespace tinplate_stubs;

namespace {

// LDH (0x46),A; LD A,0x28; loop: DEC A; JR NZ,loop; RET
constexpr uint8_t kDmaWaitFull[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t kDmaWaitDelay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t kDmaWaitLoop[] = {0x3D, 0x20, 0xFD, 0xC9};

constexpr uint8_t kDelayCount = 0x28;

}  // namespace

uint8_t vexo_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles) {
    return vexo_final_read8(ctx, address, cycles);
}

void vexo_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles) {
    vexo_final_write8(ctx, address, value, cycles);
}

bool vexo_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, uint16_t length) {
    if (!ctx || !pattern || address < 0xFF80 || static_cast<uint32_t>(address) + length > 0xFFFF) return false;
    for (uint16_t i = 0; i < length; ++i) {
        if (vexo_plain_read8(ctx, add16(address, i)) != pattern[i]) return false;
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
    return execute_ram_op(ctx, pc, gb_read8(ctx, pc));
}
