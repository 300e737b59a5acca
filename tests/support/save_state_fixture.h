// A small CGB cartridge for save-state tests, the fuzz target and its seeds:
// MBC1 with 8 KiB of RAM, audio on, and a loop that keeps VRAM, the scroll,
// cartridge RAM and WRAM changing, so every block of a state matters.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> save_state_fixture_rom();
// The same code on a cartridge without RAM.
std::vector<uint8_t> save_state_fixture_rom_without_ram();
