// ROM, WRAM and HRAM, which no unit watches, read and written in place while
// no OAM DMA can collide and no observer listens; everything else, and
// these too at other times, goes through the bus. Values and effects are the
// bus's own.
#pragma once

#include "rom_bank.h"
#include "tinplate/bus.h"
#include "tinplate/context.h"

// A ROM byte without the data overlay; FF past the image's end.
inline uint8_t vexo_plain_rom_byte(const GBContext* ctx, uint16_t address) {
    const uint64_t offset = vexo_rom_bank_at(ctx, address) * 0x4000ull + (address & 0x3FFFu);
    return offset < ctx->rom_size && ctx->rom_data ? ctx->rom_data[offset] : 0xFF;
}

inline bool vexo_bus_is_plain(const GBContext* ctx) {
    return (ctx->dma.active | ctx->dma.start_pending) == 0 && gb_bus_observer == nullptr &&
           gb_register_observer == nullptr;  // IE is a register the log must see
}

// The cell of a WRAM, echo, HRAM or IE address; null elsewhere.
inline uint8_t* vexo_plain_ram_cell(const GBContext* ctx, uint16_t address) {
    if (address < 0xC000) return nullptr;
    if (address < 0xFE00) return vexo_wram_cell(ctx, address);
    if (address < 0xFF80) return nullptr;
    return address == 0xFFFF ? &ctx->io[GB_IO_IE] : &ctx->hram[address - 0xFF80u];
}

inline uint8_t vexo_plain_read8(GBContext* ctx, uint16_t address, bool oam_bug = true) {
    if (vexo_bus_is_plain(ctx)) {
        if (const uint8_t* cell = vexo_plain_ram_cell(ctx, address)) return *cell;
        if (address < 0x8000 && !ctx->data_mod) return vexo_plain_rom_byte(ctx, address);
    }
    return vexo_read8_impl(ctx, address, oam_bug);
}

inline void vexo_plain_write8(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug = true) {
    if (vexo_bus_is_plain(ctx)) {
        if (uint8_t* cell = vexo_plain_ram_cell(ctx, address)) {
            *cell = value;
            return;
        }
    }
    vexo_write8_impl(ctx, address, value, oam_bug);
}

inline uint16_t vexo_plain_read16(GBContext* ctx, uint16_t address) {
    const uint8_t low = vexo_plain_read8(ctx, address);
    const uint8_t high = vexo_plain_read8(ctx, static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(low | (high << 8));
}
