// Palettes: colour resolution per machine variant, the RGB555 to ARGB
// conversion, and the compatibility palettes chosen from the cartridge header.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_palette.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"

namespace {

using Palette = std::array<uint16_t, 4>;

// Checks which colours end up in palette memory and on screen. Header bytes are built into small
// cartridges to see which compatibility palettes get loaded, and palette memory is then filled
// with recognisable words to see which entry each machine variant looks up. The last test sends a
// whole frame of RGB555 values through the conversion to ARGB. This helper copies the four words
// out, so a result outlives the context it came from.
Palette palette_at(const uint8_t* ram, int palette) {
    Palette p{};
    for (int c = 0; c < 4; ++c) p[c] = palette_ram_word(ram, palette, c);
    return p;
}

// A DMG cartridge whose title sums to `checksum` with the given fourth letter.
std::vector<uint8_t> rom_with_title(uint8_t old_licensee, uint8_t checksum, char fourth, const char* new_licensee = "00") {
    // Two title bytes carry the whole sum, which holds as long as the builder leaves the other
    // title bytes zero. For checksum 58 and 'A' (41), the byte at 0x134 becomes 17.
    RomBuilder rom;
    rom.old_licensee(old_licensee).new_licensee(new_licensee[0], new_licensee[1]);
    rom.header_byte(0x137, static_cast<uint8_t>(fourth));
    rom.header_byte(0x134, static_cast<uint8_t>(checksum - static_cast<uint8_t>(fourth)));
    return rom.build();
}

// Takes the image by value, so the cut affects only this copy. At size 0x14B the last byte kept is
// 0x14A, which leaves out the old licensee byte at 0x14B.
std::vector<uint8_t> truncated(std::vector<uint8_t> rom, size_t size) {
    rom.resize(size);
    return rom;
}

ContextOptions compatibility() {
    ContextOptions o;
    o.model = GB_MODEL_CGB;
    o.compatibility = 1;
    return o;
}

TEST(PpuPalette, CompatibilityPalettesFromTheHeader) {
    const Palette row4 = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    const Palette row5 = {0x7FFF, 0x5294, 0x294A, 0x0000};
    const Palette row29 = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
    const Palette row8 = {0x7FFF, 0x42B5, 0x3DC8, 0x0000};
    const Palette row9 = {0x7E74, 0x03FF, 0x0180, 0x0000};
    const Palette row11 = {0x7ED6, 0x4BFF, 0x2175, 0x0000};
    const Palette row16 = {0x7FFF, 0x01DF, 0x0112, 0x0000};
    const Palette row18 = {0x7FFF, 0x03EA, 0x011F, 0x0000};
    const Palette row19 = {0x299F, 0x001A, 0x000C, 0x0000};
    const Palette row22 = {0x7FFF, 0x7EEB, 0x001F, 0x7C00};
    // Starts at a word, not at a row: word 15 is the last of row 3, and words 16 to 18 are the
    // first three of row 4.
    const Palette words15 = {0x0000, 0x7FFF, 0x421F, 0x1CF2};
    // Word 91 is 22 * 4 + 3, the last word of row 22 (7C00). The other three open row 23.
    const Palette words91 = {0x7C00, 0x7FFF, 0x3FFF, 0x7E00};
    struct Case {
        const char* what;
        std::vector<uint8_t> rom;
        uint8_t combination;
        Palette obj0, obj1, bg;
    };
    // Old licensee 33 hands the decision to the new licensee code, so "01" there gives the same
    // result as old licensee 01. The fourth letter decides between titles that share checksum B3,
    // and a letter without an entry falls back to combination 0.
    const Case cases[] = {
        {"other licensee", rom_with_title(0x08, 0x58, 'A'), 0, row4, row4, row29},
        {"new licensee not 01", rom_with_title(0x33, 0x58, 'A', "02"), 0, row4, row4, row29},
        {"checksum 58", rom_with_title(0x01, 0x58, 'A'), 7, row5, row5, row5},
        {"new licensee 01", rom_with_title(0x33, 0x58, 'A', "01"), 7, row5, row5, row5},
        {"B3 with U", rom_with_title(0x01, 0xB3, 'U'), 17, row16, row16, row8},
        {"B3 with B: words 91-94", rom_with_title(0x01, 0xB3, 'B'), 36, row19, words91, row9},
        {"B3 with R", rom_with_title(0x01, 0xB3, 'R'), 29, row18, row22, row18},
        {"B3 with another letter", rom_with_title(0x01, 0xB3, 'Q'), 0, row4, row4, row29},
        {"46 with E: words 15-18", rom_with_title(0x01, 0x46, 'E'), 22, words15, words15, row11},
        {"image shorter than the header", truncated(rom_with_title(0x01, 0x58, 'A'), 0x14B), 0, row4, row4, row29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContextPtr ctx = make_context_with_rom(c.rom, compatibility());
        ASSERT_TRUE(ctx);
        EXPECT_EQ(compat_palette_combination(ctx.get()), c.combination);
        const GBPPU* ppu = ctx->ppu;
        EXPECT_EQ(palette_at(ppu->obj_palette_ram, 0), c.obj0);
        EXPECT_EQ(palette_at(ppu->obj_palette_ram, 1), c.obj1);
        EXPECT_EQ(palette_at(ppu->bg_palette_ram, 0), c.bg);
        // Only background palette 0 and object palettes 0 and 1 are loaded; the others must still
        // be zero.
        for (int p = 1; p < 8; ++p) EXPECT_EQ(palette_at(ppu->bg_palette_ram, p), Palette{}) << "bg " << p;
        for (int p = 2; p < 8; ++p) EXPECT_EQ(palette_at(ppu->obj_palette_ram, p), Palette{}) << "obj " << p;
    }
}

TEST(PpuPalette, OnlyCompatibilityModeLoadsThem) {
    // This cartridge selects combination 7 in compatibility mode, so a wrongly loaded palette
    // would show up as row 5 here.
    const std::vector<uint8_t> rom = rom_with_title(0x01, 0x58, 'A');
    ContextOptions dmg;
    ContextOptions cgb;
    cgb.model = GB_MODEL_CGB;
    EXPECT_EQ(palette_at(make_context_with_rom(rom, dmg)->ppu->bg_palette_ram, 0), Palette{});
    EXPECT_EQ(palette_at(make_context_with_rom(rom, cgb)->ppu->obj_palette_ram, 0),
              (Palette{0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}));
}

TEST(PpuPalette, ResolutionPerVariant) {
    ContextOptions cgb_options;
    cgb_options.model = GB_MODEL_CGB;
    ContextPtr dmg = make_context();
    ContextPtr cgb = make_context(cgb_options);
    ContextPtr compat = make_context(compatibility());
    for (GBContext* ctx : {dmg.get(), cgb.get(), compat.get()}) {
        // Each word holds its own byte offset, plus 1000 for background or 2000 for objects, so a
        // result tells which entry was read. Background palette 3, colour 2 is at 3 * 8 + 2 * 2 =
        // 28, giving 101C.
        for (int i = 0; i < 64; i += 2) {
            ctx->ppu->bg_palette_ram[i] = ctx->ppu->obj_palette_ram[i] = static_cast<uint8_t>(i);
            ctx->ppu->bg_palette_ram[i + 1] = 0x10;
            ctx->ppu->obj_palette_ram[i + 1] = 0x20;
        }
    }
    auto bg_word = [](int p, int c) { return static_cast<uint16_t>(0x1000 | (8 * p + 2 * c)); };
    auto obj_word = [](int p, int c) { return static_cast<uint16_t>(0x2000 | (8 * p + 2 * c)); };
    // Colour 2 through palette 3 with BGP/OBP 0xE4 (shade 2) and 0x1B (shade 1).
    for (uint8_t reg : {uint8_t{0xE4}, uint8_t{0x1B}}) {
        SCOPED_TRACE(int(reg));
        // Colour 2 uses bits 5-4 of the register: E4 is 11 10 01 00, giving 2, and 1B is 00 01 10
        // 11, giving 1.
        const int shade = reg == 0xE4 ? 2 : 1;
        EXPECT_EQ(resolve_bg_color(dmg->ppu, dmg.get(), 3, 2, reg), dmg_palette_rgb555[shade]);
        // Without a context, the object lookup must still give the DMG shade.
        EXPECT_EQ(resolve_obj_color(dmg->ppu, nullptr, 1, 2, reg), dmg_palette_rgb555[shade]);
        // The CGB ignores the register, so both passes of the loop expect the same word.
        EXPECT_EQ(resolve_bg_color(cgb->ppu, cgb.get(), 3, 2, reg), bg_word(3, 2));
        EXPECT_EQ(resolve_obj_color(cgb->ppu, cgb.get(), 3, 2, reg), obj_word(3, 2));
        // In compatibility mode the shade becomes the colour index. The background uses palette 0
        // although 3 is passed in, while the object keeps its palette 1: shade 2 gives 1004 and
        // 200C.
        EXPECT_EQ(resolve_bg_color(compat->ppu, compat.get(), 3, 2, reg), bg_word(0, shade));
        EXPECT_EQ(resolve_obj_color(compat->ppu, compat.get(), 1, 2, reg), obj_word(1, shade));
    }
}

TEST(PpuPalette, Rgb555ToArgb) {
    struct Case {
        uint16_t rgb555;
        uint32_t argb;
    };
    // Red sits in the low five bits and blue in the high ones, and bit 15 is ignored. Each channel
    // is scaled by 255 / 31 and rounded down: 16 gives 131 (83), where repeating the top bits
    // would give 84.
    const Case cases[] = {
        {0x001F, 0xFFFF0000}, {0x03E0, 0xFF00FF00}, {0x7C00, 0xFF0000FF}, {0x8000, 0xFF000000},
        {0x7FFF, 0xFFFFFFFF}, {0x0001, 0xFF080000}, {0x0010, 0xFF830000}, {0x67DC, 0xFFE6F6CD},
        {0x32EE, 0xFF73BD62}, {0x2A66, 0xFF319C52}, {0x0841, 0xFF081010},
    };
    ContextPtr ctx = make_context();
    GBPPU* ppu = ctx->ppu;
    // The cases repeat across the whole frame, so a pixel the conversion skips or misplaces is
    // noticed as well.
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) ppu->color_framebuffer[i] = cases[i % std::size(cases)].rgb555;
    convert_to_rgb(ppu, ctx.get());
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        ASSERT_EQ(ppu->rgb_framebuffer[i], cases[i % std::size(cases)].argb) << std::hex << ppu->color_framebuffer[i];
    }
}

}  // namespace
