// A cartridge that reads P1 in a loop and stores both groups in WRAM, for
// the tests that check what the game reads of the player's input.
#pragma once

#include <cstdint>
#include <vector>

#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"

inline constexpr uint8_t kReady = 0xA5;

// C000: d-pad nibble, C001: buttons nibble (active low), C002: ready marker.
inline std::vector<uint8_t> p1_reader_rom() {
    Code code;
    code.op({0x31, 0xFE, 0xDF});  // LD SP,DFFE
    code.label("loop");
    code.op(std::vector<uint8_t>{
        0x3E, 0x20, 0xE0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xE6, 0x0F, 0xEA, 0x00, 0xC0,  // d-pad to C000
        0x3E, 0x10, 0xE0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xE6, 0x0F, 0xEA, 0x01, 0xC0,  // buttons to C001
        0x3E, kReady, 0xEA, 0x02, 0xC0,
    });
    code.jr(0x18, "loop");
    RomBuilder rom;
    rom.title("P1READER").place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01}).place(0, 0x0150, code.bytes());
    return rom.build();
}
