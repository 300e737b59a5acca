// Cartridge: ROM copy, header, memory bank controllers and the MBC3 clock registers.
// Owns mbc_type, mbc1_multicart, the banking registers, eram and the rtc group.
#pragma once

#include "tinplate/context.h"

bool gb_context_load_rom(GBContext* ctx, const uint8_t* image, size_t size);
uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address);

// Controller register write (address below 0x8000).
void gb_cartridge_write(GBContext* ctx, uint16_t address, uint8_t value);
// MBC3 clock register access at A000-BFFF while rtc_mode is set.
uint8_t gb_rtc_register_read(const GBContext* ctx);
void gb_rtc_register_write(GBContext* ctx, uint8_t value);

bool gb_cartridge_is_battery_backed(uint8_t cartridge_type);
bool gb_cartridge_has_timer(uint8_t cartridge_type);
bool gb_cartridge_is_mbc2(uint8_t cartridge_type);
