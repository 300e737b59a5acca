#include "tinplate/timed_ops.h"

#include "oam_bug.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"

// The stack primitives and HL auto accesses make their OAM-corruption check
// explicitly at the right moment, so the bus access itself must not repeat it.
//
// Each operation charges its cycles at once where no tick inside could be
// seen (vexo_charge_quiet) and its accesses reach memory that no unit watches
// the timing of: then the split around the access changes nothing.

namespace {

// Work RAM and high RAM: no unit reads them at a given cycle while no DMA
// runs; a bus observer sees every access at its cycle, though.
bool untimed_ram(uint16_t address) {
    return !gb_bus_observer && ((address >= 0xC000 && address < 0xE000) || (address >= 0xFF80 && address < 0xFFFF));
}

// The same for reads, which may also come from the cartridge ROM.
bool untimed_read(uint16_t address) { return (!gb_bus_observer && address < 0x8000) || untimed_ram(address); }

}  // namespace

void vexo_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc) {
    const uint16_t high_at = static_cast<uint16_t>(ctx->sp - 1);
    const uint16_t low_at = static_cast<uint16_t>(ctx->sp - 2);
    if (untimed_ram(high_at) && untimed_ram(low_at) && vexo_charge_quiet(ctx, (lead > 4 ? lead : 4u) + 8u)) {
        vexo_write8_impl(ctx, high_at, static_cast<uint8_t>(value >> 8), false);
        vexo_write8_impl(ctx, low_at, static_cast<uint8_t>(value), false);
        ctx->sp = low_at;
        if (set_pc) ctx->pc = new_pc;
        return;
    }
    // A lead below 4 would wrap into a four-billion-cycle charge.
    gb_tick(ctx, lead > 4 ? lead - 4u : 0u);
    vexo_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 4);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    vexo_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    vexo_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(value >> 8), false);
    gb_tick(ctx, 1);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    vexo_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    vexo_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(value), false);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

uint16_t vexo_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc, uint8_t tail) {
    const uint16_t low_at = ctx->sp;
    const uint16_t high_at = static_cast<uint16_t>(low_at + 1);
    if (untimed_ram(low_at) && untimed_ram(high_at) && vexo_charge_quiet(ctx, lead + 8u + tail)) {
        const uint8_t low = vexo_read8_impl(ctx, low_at, false);
        const uint8_t high = vexo_read8_impl(ctx, high_at, false);
        ctx->sp = static_cast<uint16_t>(low_at + 2);
        const uint16_t value = static_cast<uint16_t>((high << 8) | low);
        if (set_pc) ctx->pc = value;
        return value;
    }
    gb_tick(ctx, lead);
    vexo_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    const uint8_t low = vexo_read8_impl(ctx, ctx->sp, false);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    gb_tick(ctx, 1);
    vexo_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    const uint8_t high = vexo_read8_impl(ctx, ctx->sp, false);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    const uint16_t value = static_cast<uint16_t>((high << 8) | low);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    if (tail != 0) gb_tick(ctx, tail);
    return value;
}

void vexo_timed_push16(GBContext* ctx, uint16_t value) { vexo_timed_stack_write16(ctx, value, 8, false, 0); }

uint16_t vexo_timed_pop16(GBContext* ctx) { return vexo_timed_stack_read16(ctx, 4, false); }

void vexo_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    vexo_timed_stack_write16(ctx, return_address, 16, true, target);
}

void vexo_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address) {
    vexo_timed_stack_write16(ctx, return_address, 4, true, target);
}

void vexo_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    vexo_timed_stack_write16(ctx, return_address, 8, true, vector);
}

void vexo_timed_ret(GBContext* ctx) { vexo_timed_stack_read16(ctx, 4, true, 4); }

void vexo_timed_ret_cc(GBContext* ctx) { vexo_timed_stack_read16(ctx, 8, true, 4); }

void vexo_timed_reti(GBContext* ctx) {
    vexo_timed_ret(ctx);
    // No EI delay; a pending interrupt makes the caller leave so the run loop
    // services it.
    ctx->ime = 1;
    ctx->ime_pending = 0;
    if (ctx->io[GB_IO_IE] & ctx->io[GB_IO_IF] & 0x1F) ctx->stopped = 1;
}

void vexo_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0 || vexo_charge_quiet(ctx, cycles)) {
        ctx->pc = target;
        return;
    }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

namespace {

// The corruption check sees the pair's value before the step; a pair in
// FE00-FEFF needs the picture unit's position at the check, so goes step by step.
void step_pair(GBContext* ctx, uint16_t* pair, int delta) {
    const uint16_t old = *pair;
    if ((old >> 8) != 0xFE && vexo_charge_quiet(ctx, 8)) {
        *pair = static_cast<uint16_t>(old + delta);
        return;
    }
    gb_tick(ctx, 4);
    vexo_trigger_oam_bug_write(ctx, old);
    *pair = static_cast<uint16_t>(old + delta);
    gb_tick(ctx, 4);
}

}  // namespace

void vexo_timed_inc16(GBContext* ctx, uint16_t* pair) { step_pair(ctx, pair, 1); }

void vexo_timed_dec16(GBContext* ctx, uint16_t* pair) { step_pair(ctx, pair, -1); }

uint8_t vexo_timed_hl_read_auto(GBContext* ctx, int8_t delta) {
    const uint16_t old = ctx->hl;
    if (untimed_read(old) && vexo_charge_quiet(ctx, 8)) {
        ctx->hl = static_cast<uint16_t>(old + delta);
        return vexo_read8_impl(ctx, old, false);
    }
    gb_tick(ctx, 4);
    ctx->hl = static_cast<uint16_t>(old + delta);
    vexo_trigger_oam_bug_read(ctx, old);
    gb_tick(ctx, 3);
    const uint8_t value = vexo_read8_impl(ctx, old, false);
    gb_tick(ctx, 1);
    return value;
}

void vexo_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t old = ctx->hl;
    if (untimed_ram(old) && vexo_charge_quiet(ctx, 8)) {
        ctx->hl = static_cast<uint16_t>(old + delta);
        vexo_write8_impl(ctx, old, value, false);
        return;
    }
    gb_tick(ctx, 4);
    ctx->hl = static_cast<uint16_t>(old + delta);
    vexo_trigger_oam_bug_write(ctx, old);
    gb_tick(ctx, 3);
    vexo_write8_impl(ctx, old, value, false);
    gb_tick(ctx, 1);
}

namespace {

// Reads e and sets the flags of ADD SP,e / LD HL,SP+e; returns sp + e.
uint16_t sp_plus_operand(GBContext* ctx, uint16_t operand_address, uint32_t tail_cycles) {
    uint8_t e;
    if (untimed_read(operand_address) && vexo_charge_quiet(ctx, 7 + tail_cycles)) {
        e = gb_read8(ctx, operand_address);
    } else {
        gb_tick(ctx, 7);
        e = gb_read8(ctx, operand_address);
        gb_tick(ctx, tail_cycles);
    }
    const unsigned sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = (sp & 0x0F) + (e & 0x0F) > 0x0F;
    ctx->f_c = (sp & 0xFF) + e > 0xFF;
    return static_cast<uint16_t>(sp + static_cast<int8_t>(e));
}

}  // namespace

void vexo_timed_add_sp(GBContext* ctx, uint16_t operand_address) { ctx->sp = sp_plus_operand(ctx, operand_address, 9); }

void vexo_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    ctx->hl = sp_plus_operand(ctx, operand_address, 5);
}
