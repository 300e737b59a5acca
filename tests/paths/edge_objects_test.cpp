// Objects at the screen's left edge while OBP0 is rewritten in mode 3 of
// every line: each object shows its columns that are on screen, in the colours
// OBP0 holds as each pixel goes out, whichever path runs the machine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "paths/machine_paths.h"
#include "ppu/ppu.h"
#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

namespace {

constexpr int kObjects = 12;
constexpr uint8_t kObp0 = 0xC0;  // colour 3 as shade 3
// NOPs from the wake to the OBP0 write: it lands early in mode 3, some dots before
// the first pixel, which waits for the fetch and the objects' charge.
constexpr size_t kDelayNops = 14;

// Clears VRAM and OAM with the LCD off, makes tile 1 solid colour 3, places
// object k at Y = 8 + 8k, X = k and turns the LCD on with LCDC 0x83, BGP 0xE4.
// Then, line by line, it halts until LY = LYC (the STAT source, IME off), sets
// OBP0 in mode 3, clears it in HBlank and moves LYC on: the objects show only
// if the CPU wakes when the coincidence rises.
std::vector<uint8_t> edge_objects_rom() {
    Code c;
    c.op({0x31, 0x00, 0xD0})                    // LD SP,D000
        .label("vblank")
        .op({0xF0, 0x44, 0xFE, 0x90})           // LY = 144?
        .jr(0x20, "vblank")
        .op({0xAF, 0xE0, 0x40})                 // LCD off
        .op({0x21, 0x00, 0x80, 0x01, 0x00, 0x20})  // HL = 8000, BC = 2000
        .label("clear_vram")
        .op({0xAF, 0x22, 0x0B, 0x78, 0xB1})     // (HL+) = 0; DEC BC; A = B | C
        .jr(0x20, "clear_vram")
        .op({0x21, 0x10, 0x80, 0x06, 0x10, 0x3E, 0xFF})  // HL = 8010, B = 16, A = FF
        .label("tile")
        .op({0x22, 0x05})                       // (HL+) = A; DEC B
        .jr(0x20, "tile")
        .op({0x21, 0x00, 0xFE, 0x06, 0xA0, 0xAF})  // HL = FE00, B = 160, A = 0
        .label("clear_oam")
        .op({0x22, 0x05})
        .jr(0x20, "clear_oam")
        .op({0x21, 0x00, 0xFE, 0x0E, 0x00, 0x16, 0x08})  // HL = FE00, C = 0 (X), D = 8 (Y)
        .label("object")
        .op({0x7A, 0x22, 0x79, 0x22, 0x3E, 0x01, 0x22, 0xAF, 0x22})  // Y, X, tile 1, flags 0
        .op({0x7A, 0xC6, 0x08, 0x57, 0x0C, 0x79, 0xFE, kObjects})    // D += 8; INC C; C = 12?
        .jr(0x20, "object")
        .op({0x3E, 0xE4, 0xE0, 0x47})           // BGP
        .op({0xAF, 0xE0, 0x48})                 // OBP0 0: objects unseen until mode 3 sets it
        .op({0x3E, 0x40, 0xE0, 0x41})           // STAT: the LYC source
        .op({0x3E, 0x02, 0xE0, 0xFF})           // IE: STAT, with IME off HALT only waits
        .op({0xAF, 0xE0, 0x45})                 // LYC 0
        .op({0x3E, 0x83, 0xE0, 0x40})           // LCD on: objects, background
        .label("line")
        .op({0xAF, 0xE0, 0x0F, 0x76})           // IF = 0; HALT until LY = LYC, early in the OAM scan
        .repeat(0x00, kDelayNops)               // to mode 3
        .op({0x3E, kObp0, 0xE0, 0x48})          // OBP0 before the left edge goes out
        .label("hblank")
        .op({0xF0, 0x41, 0xE6, 0x03})
        .jr(0x20, "hblank")
        .op({0xAF, 0xE0, 0x48})                 // OBP0 0 again
        .op({0xF0, 0x45, 0x3C, 0xFE, 0x90})     // LYC + 1, 0 after 143
        .jr(0x38, "keep")
        .op({0xAF})
        .label("keep")
        .op({0xE0, 0x45})
        .jr(0x18, "line");
    RomBuilder rom;
    rom.place(0, 0x0150, c.bytes());
    return rom.build();
}

// What the hardware shows: object k covers lines 8k - 8 to 8k - 1 and, at X = k,
// screen columns k - 8 to k - 1, all in OBP0's shade 3; the rest is background shade 0.
std::string first_wrong_pixel(const GBContext* ctx) {
    for (int y = 0; y < GB_SCREEN_HEIGHT; ++y) {
        const int k = y / 8 + 1;
        for (int x = 0; x < GB_SCREEN_WIDTH; ++x) {
            const bool object = k < kObjects && x >= k - 8 && x < k;
            const uint8_t shade = ctx->ppu->framebuffer[y * GB_SCREEN_WIDTH + x];
            if (shade != (object ? 3 : 0)) {
                return "shade " + std::to_string(shade) + " at x " + std::to_string(x) + ", y " + std::to_string(y) +
                       (object ? " (object " + std::to_string(k) + ")" : "");
            }
        }
    }
    return "";
}

TEST(EdgeObjects, ShowTheirOnScreenColumnsInThePaletteOfTheirPixels) {
    const std::vector<uint8_t> rom = edge_objects_rom();
    for (const RunPath path : {RunPath::Slices, RunPath::Steps, RunPath::Eager}) {
        SCOPED_TRACE(run_path_name(path));
        SwitchGuard guard;
        ContextPtr owner = make_context_with_rom(rom);
        GBContext* ctx = owner.get();
        // The first frame turns the LCD on; from the second every line is drawn.
        for (int frame = 0; frame < 4; ++frame) run_frame(ctx, path);
        EXPECT_EQ(first_wrong_pixel(ctx), "");
    }
}

}  // namespace
