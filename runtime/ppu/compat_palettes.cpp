// The compatibility-palette tables of the CGB start-up ROM and the choice it
// makes from a DMG cartridge's header.
#include <cstring>

#include "ppu/ppu_palette.h"

namespace {

constexpr int kTitleEntries = 94;
// Index of the first entry that needs the letter check. Entries 0 to 64 are decided by the
// checksum alone, and the 29 from 65 to 93 each pair with one letter.
constexpr int kFirstLetterEntry = 65;

constexpr uint8_t kTitleChecksums[kTitleEntries] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x8C, 0x92, 0x3D, 0x5C, 0x58, 0xC9, 0x3E, 0x70, 0x1D, 0x59, 0x69,
    0x19, 0x35, 0xA8, 0x14, 0xAA, 0x75, 0x95, 0x99, 0x34, 0x6F, 0x15, 0xFF, 0x97, 0x4B, 0x90, 0x17, 0x10, 0x39, 0xF7,
    0xF6, 0xA2, 0x49, 0x4E, 0x43, 0x68, 0xE0, 0x8B, 0xF0, 0xCE, 0x0C, 0x29, 0xE8, 0xB7, 0x86, 0x9A, 0x52, 0x01, 0x9D,
    0x71, 0x9C, 0xBD, 0x5D, 0x6D, 0x67, 0x3F, 0x6B,
    // From here on the same checksum can stand for several titles; the fourth letter decides.
    0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3, 0x46, 0x28, 0xA5, 0xC6,
    0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
};

// Indexed by entry number minus kFirstLetterEntry, so its order must follow the tail of
// kTitleChecksums. The spaces are real letters to match, not padding.
constexpr char kFourthLetters[] = "BEFAARBEKEK R-URAR INAILICE R";
// sizeof counts the terminating NUL, hence the minus one: 30 - 1 == 94 - 65.
static_assert(sizeof kFourthLetters - 1 == kTitleEntries - kFirstLetterEntry);

// Runs parallel to kTitleChecksums: moving an entry in one table means moving it in the other.
// Each value must stay below kCombinations.
constexpr uint8_t kEntryCombination[kTitleEntries] = {
    0,  4,  5,  35, 34, 3,  31, 15, 10, 5,  19, 36, 7,  37, 30, 44, 21, 32, 31, 20, 5,  33, 13, 14,
    5,  29, 5,  18, 9,  3,  2,  26, 25, 25, 41, 42, 26, 45, 42, 45, 36, 38, 26, 42, 30, 41, 34, 34,
    5,  42, 6,  5,  33, 25, 42, 42, 40, 2,  16, 25, 42, 42, 5,  0,  39, 36, 22, 25, 6,  32, 12, 36,
    11, 39, 18, 39, 24, 31, 50, 17, 46, 6,  27, 0,  47, 41, 41, 0,  0,  19, 34, 23, 18, 29,
};

// One start-up choice: the four-colour runs for object palettes 0 and 1 and for background palette
// 0.
struct Combination {
    uint8_t obj0, obj1, bg;  // word offsets into kColours
};

constexpr int kCombinations = 51;
// Offsets count single colours and need not be multiples of four, so runs may overlap two rows of
// four. Offset 111 gives 0x7FFF, 0x7FFF, 0x7E8C, 0x7C00.
constexpr Combination kCombinationOffsets[kCombinations] = {
    {16, 16, 116}, {72, 72, 72},   {80, 80, 80},   {96, 96, 96},    {36, 36, 36},   {0, 0, 0},      {108, 108, 108},
    {20, 20, 20},  {48, 48, 48},   {104, 104, 104}, {64, 32, 32},   {16, 112, 112}, {16, 8, 8},     {12, 16, 16},
    {16, 116, 116}, {112, 16, 112}, {8, 68, 8},     {64, 64, 32},    {16, 16, 28},   {16, 16, 72},   {16, 16, 80},
    {76, 76, 36},  {15, 15, 44},   {68, 68, 8},    {16, 16, 8},     {16, 16, 12},   {112, 112, 0},  {12, 12, 0},
    {0, 0, 4},     {72, 88, 72},   {80, 88, 80},   {96, 88, 96},    {64, 88, 32},   {68, 16, 52},   {111, 0, 56},
    {111, 16, 60}, {76, 91, 36},   {64, 112, 40},  {16, 92, 112},   {68, 88, 8},    {16, 0, 8},     {16, 112, 12},
    {112, 12, 0},  {12, 112, 16},  {84, 112, 16},  {12, 112, 0},    {100, 12, 112}, {0, 112, 32},   {16, 12, 112},
    {112, 12, 24}, {16, 112, 116},
};

constexpr int kColourWords = 120;
// Colours in the CGB's 15-bit form, five bits each with red lowest.
constexpr uint16_t kColours[kColourWords] = {
    0x7FFF, 0x32BF, 0x00D0, 0x0000, 0x639F, 0x4279, 0x15B0, 0x04CB, 0x7FFF, 0x6E31, 0x454A, 0x0000,
    0x7FFF, 0x1BEF, 0x0200, 0x0000, 0x7FFF, 0x421F, 0x1CF2, 0x0000, 0x7FFF, 0x5294, 0x294A, 0x0000,
    0x7FFF, 0x03FF, 0x012F, 0x0000, 0x7FFF, 0x03EF, 0x01D6, 0x0000, 0x7FFF, 0x42B5, 0x3DC8, 0x0000,
    0x7E74, 0x03FF, 0x0180, 0x0000, 0x67FF, 0x77AC, 0x1A13, 0x2D6B, 0x7ED6, 0x4BFF, 0x2175, 0x0000,
    0x53FF, 0x4A5F, 0x7E52, 0x0000, 0x4FFF, 0x7ED2, 0x3A4C, 0x1CE0, 0x03ED, 0x7FFF, 0x255F, 0x0000,
    0x036A, 0x021F, 0x03FF, 0x7FFF, 0x7FFF, 0x01DF, 0x0112, 0x0000, 0x231F, 0x035F, 0x00F2, 0x0009,
    0x7FFF, 0x03EA, 0x011F, 0x0000, 0x299F, 0x001A, 0x000C, 0x0000, 0x7FFF, 0x027F, 0x001F, 0x0000,
    0x7FFF, 0x03E0, 0x0206, 0x0120, 0x7FFF, 0x7EEB, 0x001F, 0x7C00, 0x7FFF, 0x3FFF, 0x7E00, 0x001F,
    0x7FFF, 0x03FF, 0x001F, 0x0000, 0x03FF, 0x001F, 0x000C, 0x0000, 0x7FFF, 0x033F, 0x0193, 0x0000,
    0x0000, 0x4200, 0x037F, 0x7FFF, 0x7FFF, 0x7E8C, 0x7C00, 0x0000, 0x7FFF, 0x1BEF, 0x6180, 0x0000,
};

// Checked at compile time because load_palette reads four words without a bounds check. The
// highest offset that passes is 116, since 116 + 4 == 120.
constexpr bool offsets_in_table() {
    for (const Combination& c : kCombinationOffsets) {
        if (c.obj0 + 4 > kColourWords || c.obj1 + 4 > kColourWords || c.bg + 4 > kColourWords) return false;
    }
    return true;
}
static_assert(offsets_in_table());

// Writes eight bytes at `ram`, low byte first as the CGB's palette RAM holds them: 0x32BF is
// stored as 0xBF, 0x32.
void load_palette(uint8_t* ram, uint8_t first_word) {
    for (int c = 0; c < 4; ++c) {
        const uint16_t colour = kColours[first_word + c];
        ram[2 * c] = static_cast<uint8_t>(colour & 0xFF);
        ram[2 * c + 1] = static_cast<uint8_t>(colour >> 8);
    }
}

}  // namespace

// Walks the table in order, and a checksum hit with the wrong letter keeps searching, since the
// same checksum may recur further on. Checksum 0xB3 sits at entries 65, 79 and 93: fourth letter B
// gives combination 36, U gives 17, R gives 29, and any other letter falls through to 0.
uint8_t compat_palette_combination(const GBContext* ctx) {
    if (!ctx) return 0;
    // 0 for a header the start-up ROM ignores; entry 0 maps that to combination 0.
    const uint8_t checksum = gb_title_checksum(ctx);
    for (int i = 0; i < kTitleEntries; ++i) {
        if (kTitleChecksums[i] != checksum) continue;
        if (i < kFirstLetterEntry) return kEntryCombination[i];
        // A checksum from the letter-checked range implies a header of at least 0x14C bytes.
        if (ctx->rom_data[0x137] == static_cast<uint8_t>(kFourthLetters[i - kFirstLetterEntry])) {
            return kEntryCombination[i];
        }
    }
    // An unlisted title gets the same default as entry 0.
    return 0;
}

void compat_palettes_load(GBPPU* ppu, uint8_t combination) {
    if (!ppu) return;
    // Zeroing first leaves the palettes not loaded below all black, with nothing kept from earlier
    // contents.
    std::memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
    std::memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
    // An out-of-range number falls back to combination 0 instead of reading past the table.
    const Combination& chosen = kCombinationOffsets[combination < kCombinations ? combination : 0];
    load_palette(ppu->obj_palette_ram, chosen.obj0);
    // Object palette 1 starts eight bytes in, right after the four two-byte colours of palette 0.
    load_palette(ppu->obj_palette_ram + 8, chosen.obj1);
    load_palette(ppu->bg_palette_ram, chosen.bg);
}
