/*
 * Checks what the recompiler derives from a cartridge image: a C name prefix from its title, the
 * title itself, the bank count, the size limits and the Game Boy Color settings. Images come
 * either from RomBuilder, when header fields matter, or from bare zeroed vectors, when only the
 * size does. The colour settings are followed one stage further, into the text that emit_main_unit
 * produces.
 */
#include "rom.h"

#include <gtest/gtest.h>

#include "emit.h"
#include "cartridge/rom_builder.h"

namespace {

TEST(RecompilerRom, PrefixFromTitle) {
    struct Case {
        const char* title;
        const char* prefix;
    };
    // Characters that cannot stand in an identifier become one underscore each, without trimming
    // or merging, so three spaces give three underscores. A leading digit gains an underscore, and
    // an empty title falls back to a fixed name.
    for (Case c : {Case{"BRACKENFOLD", "BRACKENFOLD"}, Case{"POKEMON RED", "POKEMON_RED"},
                   Case{"MARIO&LUIGI-2", "MARIO_LUIGI_2"}, Case{"1942", "_1942"}, Case{"", "Game"},
                   Case{"a_b9", "a_b9"}, Case{"   ", "___"}}) {
        EXPECT_EQ(prefix_from_title(c.title), c.prefix) << c.title;
        EXPECT_TRUE(is_valid_prefix(prefix_from_title(c.title))) << c.title;
    }
}

TEST(RecompilerRom, PrefixValidation) {
    for (const char* good : {"Game", "_x", "a1_B2", "x123456789012345678901234567890123456789012345678901234567890ab"})
        EXPECT_TRUE(is_valid_prefix(good)) << good;
    for (const char* bad : {"", "1x", "a-b", "a b", "\xC3\xA9", "x1234567890123456789012345678901234567890123456789012345678901ab"})
        EXPECT_FALSE(is_valid_prefix(bad)) << bad;
}

TEST(RecompilerRom, TitleStopsAtFirstNonPrintableByte) {
    RomImage rom{RomBuilder(2).title("ZELDA").build()};
    EXPECT_EQ(read_rom_header(rom).title, "ZELDA");
    // A CGB flag of 0x80 ends a 15-character title; a printable byte at 0x143 belongs to it.
    rom = RomImage{RomBuilder(2).title("ABCDEFGHIJKLMNO").cgb_flag(0x80).build()};
    EXPECT_EQ(read_rom_header(rom).title, "ABCDEFGHIJKLMNO");
    rom = RomImage{RomBuilder(2).title("ABCDEFGHIJKLMNOP").build()};
    EXPECT_EQ(read_rom_header(rom).title, "ABCDEFGHIJKLMNOP");
    // The literal is split because a hex escape takes every hex digit after it, and C and D are
    // hex digits.
    rom = RomImage{RomBuilder(2).title("AB\x7F" "CD").build()};
    EXPECT_EQ(read_rom_header(rom).title, "AB");
}

TEST(RecompilerRom, BankCountRoundsUp) {
    // Banks are 0x4000 bytes and a partial one counts whole: 0x150 bytes give 1, and 0x8001 give
    // 3.
    EXPECT_EQ(rom_bank_count(RomImage{std::vector<uint8_t>(0x150)}), 1u);
    EXPECT_EQ(rom_bank_count(RomImage{std::vector<uint8_t>(0x8000)}), 2u);
    EXPECT_EQ(rom_bank_count(RomImage{std::vector<uint8_t>(0x8001)}), 3u);
    EXPECT_EQ(rom_bank_count(RomImage{std::vector<uint8_t>(kRomMaxSize)}), 512u);
}

TEST(RecompilerRom, ImageSizeBounds) {
    std::string error;
    for (size_t size : {size_t{0}, size_t{0x14F}, kRomMaxSize + 1}) {
        EXPECT_FALSE(validate_rom_image(RomImage{std::vector<uint8_t>(size)}, &error)) << size;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    for (size_t size : {size_t{0x150}, kRomMaxSize}) EXPECT_TRUE(validate_rom_image(RomImage{std::vector<uint8_t>(size)}, &error));
}

struct ConfigCase {
    uint8_t flag;
    CgbSupport expected;
};

// A set top bit is not enough: 0xC8 and 0x84 give no colour support, unlike 0x80 and 0xC0.
const ConfigCase kConfigCases[] = {
    {0xC0, {1, 1, 1}}, {0x80, {1, 1, 0}}, {0x00, {0, 0, 0}}, {0x40, {0, 0, 0}}, {0xC8, {0, 0, 0}}, {0x84, {0, 0, 0}},
};

TEST(RecompilerRom, DefaultConfigModelFromCgbFlag) {
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(int(c.flag));
        CgbSupport got = cgb_support_from_flag(c.flag);
        EXPECT_EQ(got.model, c.expected.model);
        EXPECT_EQ(got.rom_supports_cgb, c.expected.rom_supports_cgb);
        EXPECT_EQ(got.rom_requires_cgb, c.expected.rom_requires_cgb);

        // And the emitted record carries them.
        RomImage rom{RomBuilder(2).title("CFG").cgb_flag(c.flag).build()};
        std::string unit = emit_main_unit(rom, {"CFG", true});
        // The trailing comma and newline pin the whole value, so 1 cannot match the start of 10.
        EXPECT_NE(unit.find(".model = " + std::to_string(c.expected.model) + ",\n"), std::string::npos);
        EXPECT_NE(unit.find(".rom_supports_cgb = " + std::to_string(c.expected.rom_supports_cgb) + ",\n"),
                  std::string::npos);
        EXPECT_NE(unit.find(".rom_requires_cgb = " + std::to_string(c.expected.rom_requires_cgb) + ",\n"),
                  std::string::npos);
    }
}

}  // namespace
