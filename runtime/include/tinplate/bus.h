// The memory bus: CPU addresses to memories and registers. Charges no cycles.
#pragma once

#include "tinplate/context.h"

// Active-low joypad bytes written by the platform; bits 4-7 always set.
extern uint8_t g_joypad_dpad;
extern uint8_t g_joypad_buttons;

uint8_t gb_read8(GBContext* ctx, uint16_t address);
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t vexo_read8_impl(GBContext* ctx, uint16_t address, bool oam_bug);
void vexo_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug);
// The byte stored at an address, for reports: no catch-up, no OAM corruption,
// no register side effect and no observer; the access rules of the moment
// (mode 3, OAM DMA) are not applied, registers give their stored images.
uint8_t gb_peek8(const GBContext* ctx, uint16_t address);
uint16_t gb_read16(GBContext* ctx, uint16_t address);
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value);

bool gb_resolve_rom_offset(const GBContext* ctx, uint16_t address, uint32_t* out_offset);
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, uint16_t address);
bool gb_ppu_blocks_cpu_oam_write(const GBContext* ctx);
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address);

// Test and diagnostic observer, called after every vexo_read8_impl with the
// value returned and every vexo_write8_impl with the value offered (stored or
// dropped); null in normal runs.
using GBBusObserver = void (*)(GBContext* ctx, uint16_t address, uint8_t value, bool is_write);
extern GBBusObserver gb_bus_observer;
// The same for register accesses only (FF00-FF7F, IE, the cartridge's
// registers and RAM), called by every path that reaches them; null in normal runs.
extern GBBusObserver gb_register_observer;
