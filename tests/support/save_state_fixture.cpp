#include "support/save_state_fixture.h"

#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"

namespace {

std::vector<uint8_t> fixture(uint8_t type, uint8_t ram_code) {
    Code code(0x0150);
    code.op({0x3E, 0x0A, 0xEA, 0x00, 0x00})                           // enable cartridge RAM
        .op({0x3E, 0x80, 0xE0, 0x26, 0x3E, 0x77, 0xE0, 0x24})          // sound on, full volume
        .op({0x3E, 0xFF, 0xE0, 0x25})                                  // every channel to both sides
        .op({0x3E, 0xF3, 0xE0, 0x12, 0x3E, 0x87, 0xE0, 0x14})          // square 1
        .op({0x3E, 0x80, 0xE0, 0x1A, 0x3E, 0x20, 0xE0, 0x1C, 0x3E, 0x87, 0xE0, 0x1E})  // wave
        .op({0x21, 0x00, 0x80})                                        // LD HL,8000
        .label("loop")
        .op({0x3C, 0x22, 0xCB, 0xA4})                                  // INC A; LD (HL+),A; RES 4,H
        .op({0xE0, 0x43, 0xEA, 0x00, 0xA0, 0xEA, 0x23, 0xC1})          // SCX, cartridge RAM, WRAM
        .jr(0x18, "loop");
    RomBuilder rom(2, type, ram_code);
    rom.title("SAVESTATE").cgb_flag(0x80);
    rom.place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    rom.place(0, 0x0150, code.bytes());
    return rom.build();
}

}  // namespace

std::vector<uint8_t> save_state_fixture_rom() { return fixture(0x02, 0x02); }
std::vector<uint8_t> save_state_fixture_rom_without_ram() { return fixture(0x01, 0x00); }
