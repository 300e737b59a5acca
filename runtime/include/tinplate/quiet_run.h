// The accesses of generated straight runs that charge their cycles at once
// inside the clock's room (vexo_quiet_room, vexo_pay_in_room): each gives
// false, null or -1, changing nothing, where the access must go step by step
// instead. They reach only what the per-instruction forms reach without the
// bus's timing: WRAM and HRAM in place (no DMA runs inside a room), and ROM
// and the stack only while no bus observer listens, since those forms tell it.
// Values come back as results: a local whose address generated code took
// would keep a sanitizer build from making the body's tail calls.
#pragma once

#include "tinplate/bus.h"
#include "tinplate/context.h"

// C000-DFFF and FF80-FFFE, as the generated fast accessors map them.
inline uint8_t* vexo_quiet_cell(GBContext* ctx, uint16_t address) {
    if (address >= 0xC000 && address <= 0xDFFF) return vexo_wram_cell(ctx, address);
    if (address >= 0xFF80 && address <= 0xFFFE) return &ctx->hram[address - 0xFF80u];
    return nullptr;
}

inline int vexo_quiet_read(GBContext* ctx, uint16_t address) {
    if (const uint8_t* cell = vexo_quiet_cell(ctx, address)) return *cell;
    if (address >= 0x8000 || gb_bus_observer != nullptr) return -1;
    return gb_read8(ctx, address);
}

inline bool vexo_quiet_push(GBContext* ctx, uint16_t value) {
    uint8_t* high = vexo_quiet_cell(ctx, static_cast<uint16_t>(ctx->sp - 1));
    uint8_t* low = vexo_quiet_cell(ctx, static_cast<uint16_t>(ctx->sp - 2));
    if (!high || !low || gb_bus_observer != nullptr) return false;
    *high = static_cast<uint8_t>(value >> 8);
    *low = static_cast<uint8_t>(value);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
    return true;
}

inline int32_t vexo_quiet_pop(GBContext* ctx) {
    const uint8_t* low = vexo_quiet_cell(ctx, ctx->sp);
    const uint8_t* high = vexo_quiet_cell(ctx, static_cast<uint16_t>(ctx->sp + 1));
    if (!high || !low || gb_bus_observer != nullptr) return -1;
    ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
    return *low | (*high << 8);
}
