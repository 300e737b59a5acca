#include "demo_cartridge.h"

#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"

namespace {

// Five tiles, two bytes per row (low plane, high plane).
const std::vector<uint8_t> kTiles = {
    // 0: empty, colour 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // 1: colour 1 with a colour 3 dot
    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xE7, 0x18, 0xE7, 0x18, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
    // 2: bricks, colour 2 with colour 3 mortar
    0xFF, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0x08, 0xFF, 0x08, 0xFF, 0x08, 0xFF,
    // 3: colour 3 checks on colour 0
    0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55, 0xAA, 0xAA, 0x55, 0x55,
    // 4: the object, a ball with a colour 3 rim
    0x3C, 0x3C, 0x7E, 0x42, 0xFF, 0x81, 0xFF, 0x81, 0xFF, 0x81, 0xFF, 0x81, 0x7E, 0x42, 0x3C, 0x3C,
};
constexpr uint8_t kObjectTile = 4;

// LDH (n),A / LDH A,(n) on the I/O page.
constexpr uint8_t kLdhStore = 0xE0, kLdhLoad = 0xF0;
constexpr uint8_t P1 = 0x00, NR10 = 0x10, NR11 = 0x11, NR12 = 0x12, NR13 = 0x13, NR14 = 0x14, NR50 = 0x24,
                  NR51 = 0x25, NR52 = 0x26, LCDC = 0x40, SCY = 0x42, SCX = 0x43, LY = 0x44, BGP = 0x47, OBP0 = 0x48;

// WRAM: the object's screen position and the buttons held last frame.
constexpr uint8_t kObjectX = 0x00, kObjectY = 0x01, kHeld = 0x02;  // low bytes of C0xx

// Channel 1: a 512 Hz square at half duty, loud and fading out over about 0.7 s.
void beep(Code& c) {
    c.op({0x3E, 0x80, kLdhStore, NR11, 0x3E, 0xF3, kLdhStore, NR12});
    c.op({0xAF, kLdhStore, NR13, 0x3E, 0x87, kLdhStore, NR14});  // frequency 0x700, trigger
}

std::vector<uint8_t> program() {
    Code c(0x0150);
    c.op({0xF3, 0x31, 0xFE, 0xFF});  // DI; LD SP,$FFFE
    // The LCD goes off only in VBlank; with it off VRAM and OAM are free.
    c.label("wait_vblank").op({kLdhLoad, LY, 0xFE, 0x90}).jr(0x38, "wait_vblank");  // CP 144; JR C
    c.op({0xAF, kLdhStore, LCDC});

    // Tiles to 8000.
    c.abs(0x11, "tiles").op({0x21, 0x00, 0x80, 0x06, static_cast<uint8_t>(kTiles.size())});  // LD DE; LD HL; LD B
    c.label("copy_tiles").op({0x1A, 0x22, 0x13, 0x05}).jr(0x20, "copy_tiles");  // LD A,(DE); LD (HL+),A; INC DE; DEC B

    // The map at 9800: diagonal bands, tile ((column + row) / 2) mod 4.
    c.op({0x21, 0x00, 0x98});  // LD HL,$9800
    c.label("fill_map")
        .op({0x7D, 0xE6, 0x1F, 0x47})                    // LD A,L; AND $1F; LD B,A      column
        .op({0x7D, 0xCB, 0x37, 0x0F, 0xE6, 0x07, 0x4F})  // LD A,L; SWAP A; RRCA; AND 7; LD C,A
        .op({0x7C, 0xE6, 0x03, 0x07, 0x07, 0x07, 0xB1})  // LD A,H; AND 3; RLCA x3; OR C  row
        .op({0x80, 0x0F, 0xE6, 0x03, 0x22})              // ADD A,B; RRCA; AND 3; LD (HL+),A
        .op({0x7C, 0xFE, 0x9C})
        .jr(0x20, "fill_map");  // until HL reaches 9C00

    // OAM cleared, object 0 shows the ball.
    c.op({0x21, 0x00, 0xFE, 0x06, 0xA0, 0xAF});  // LD HL,$FE00; LD B,160; XOR A
    c.label("clear_oam").op({0x22, 0x05}).jr(0x20, "clear_oam");
    c.op({0x3E, kObjectTile, 0xEA, 0x02, 0xFE});  // LD ($FE02),A
    c.op({0x3E, 76, 0xEA, kObjectX, 0xC0, 0x3E, 68, 0xEA, kObjectY, 0xC0});
    c.op({0xAF, 0xEA, kHeld, 0xC0});

    c.op({0x3E, 0xE4, kLdhStore, BGP, 0x3E, 0x0C, kLdhStore, OBP0});  // a black ball with a white rim
    c.op({0xAF, kLdhStore, SCX, kLdhStore, SCY});
    // Sound on, both sides, channel 1 without sweep.
    c.op({0x3E, 0x80, kLdhStore, NR52, 0x3E, 0x77, kLdhStore, NR50, 0x3E, 0xFF, kLdhStore, NR51});
    c.op({0xAF, kLdhStore, NR10});
    beep(c);  // a start-up chime, so the player knows sound works

    // Battery RAM: a fresh cartridge (no "TP" mark) starts its counters at 0.
    c.op({0x3E, 0x0A, 0xEA, 0x00, 0x00});                      // RAM on
    c.op({0x21, 0x00, 0xA0, 0x2A, 0xFE, 'T'}).jr(0x20, "fresh");  // LD HL,$A000; LD A,(HL+); CP 'T'
    c.op({0x7E, 0xFE, 'P'}).jr(0x28, "known");                    // LD A,(HL); CP 'P'
    c.label("fresh").op({0x21, 0x00, 0xA0, 0x36, 'T', 0x23, 0x36, 'P', 0x23, 0xAF, 0x22, 0x77});
    c.label("known").op({0x21, static_cast<uint8_t>(kDemoBootCount), static_cast<uint8_t>(kDemoBootCount >> 8), 0x34});
    c.op({0xAF, 0xEA, 0x00, 0x00});  // RAM off

    c.op({0x3E, 0x93, kLdhStore, LCDC});  // LCD on, tiles at 8000, map 9800, objects, background

    // Once per frame, in VBlank.
    c.label("frame").op({kLdhLoad, LY, 0xFE, 0x90}).jr(0x20, "frame");
    c.op({kLdhLoad, SCX, 0x3C, kLdhStore, SCX});  // scroll one pixel left

    // D-pad (pressed reads 0): right, left, up, down move the object.
    c.op({0x3E, 0x20, kLdhStore, P1, kLdhLoad, P1, kLdhLoad, P1, 0x2F, 0xE6, 0x0F, 0x47});  // ...; CPL; AND $0F; LD B,A
    c.op({0x21, kObjectX, 0xC0});
    c.op({0xCB, 0x40, 0x28, 0x01, 0x34});  // BIT 0,B; JR Z,+1; INC (HL)
    c.op({0xCB, 0x48, 0x28, 0x01, 0x35});  // BIT 1,B; ...; DEC (HL)
    c.op({0x23});                          // INC HL: y
    c.op({0xCB, 0x50, 0x28, 0x01, 0x35});  // BIT 2,B; ...; DEC (HL)
    c.op({0xCB, 0x58, 0x28, 0x01, 0x34});  // BIT 3,B; ...; INC (HL)

    // Buttons: a new press of A beeps and counts.
    c.op({0x3E, 0x10, kLdhStore, P1, kLdhLoad, P1, kLdhLoad, P1, 0x2F, 0xE6, 0x0F, 0x47});
    c.op({0x3E, 0x30, kLdhStore, P1});
    c.op({0x21, kHeld, 0xC0, 0x7E, 0x2F, 0xA0, 0x70});  // LD A,(HL); CPL; AND B; LD (HL),B
    c.op({0xE6, 0x01}).jr(0x28, "no_beep");
    beep(c);
    c.op({0x3E, 0x0A, 0xEA, 0x00, 0x00});
    c.op({0x21, static_cast<uint8_t>(kDemoAPressCount), static_cast<uint8_t>(kDemoAPressCount >> 8), 0x34});
    c.op({0xAF, 0xEA, 0x00, 0x00});
    c.label("no_beep");

    // Object 0 to its position (OAM is offset by 16 lines and 8 columns).
    c.op({0xFA, kObjectY, 0xC0, 0xC6, 16, 0xEA, 0x00, 0xFE});
    c.op({0xFA, kObjectX, 0xC0, 0xC6, 8, 0xEA, 0x01, 0xFE});
    c.label("leave_vblank").op({kLdhLoad, LY, 0xFE, 0x90}).jr(0x28, "leave_vblank");
    c.jr(0x18, "frame");

    c.label("tiles").op(kTiles);
    return c.bytes();
}

}  // namespace

std::vector<uint8_t> build_demo_cartridge() {
    // MBC1 + RAM + battery, 32 KiB ROM, 8 KiB RAM.
    RomBuilder rom(2, 0x03, 0x02);
    rom.title("TINPLATE DEMO");
    rom.place(0, 0x0150, program());
    return rom.build();
}
