// Memory bus: the memory map, the register table and the access rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "plain_memory.h"
#include "ppu/ppu.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

namespace {

// Hardware setups the tests run on. Here compat means a CGB model with the compatibility flag set,
// so several registers that work on cgb read 0xFF there, as on dmg.
enum class Machine { dmg, cgb, compat };

// Both cgb and compat map to GB_MODEL_CGB and differ in the compatibility flag alone, so a rule
// that separates them has to look at the flag, not the model.
ContextOptions options_for(Machine machine) {
    ContextOptions options;
    options.model = machine == Machine::dmg ? GB_MODEL_DMG : GB_MODEL_CGB;
    options.compatibility = machine == Machine::compat ? 1 : 0;
    return options;
}

// MBC5 with 32 KiB of RAM, four ROM banks, a distinct byte at 0x150 of each bank.
std::vector<uint8_t> standard_rom() {
    // The place calls take CPU addresses. Banks 1 and 2 both use 0x4150 because they share the
    // switchable window; in the image those bytes lie at 0x4150 and at 2 * 0x4000 + 0x150 =
    // 0x8150.
    return RomBuilder(4, 0x1A, 0x03)
        .place(0, 0x0150, {0xB0})
        .place(1, 0x4150, {0xB1})
        .place(2, 0x4150, {0xB2})
        .place(1, 0x7FFF, {0xC7})
        .build();
}

// Builds a new context with its own copy of the standard image, so bank selections and register
// writes made by one caller cannot reach another.
ContextPtr machine(Machine kind) { return make_context_with_rom(standard_rom(), options_for(kind)); }

using Setup = void (*)(GBContext*);
using Cell = uint8_t* (*)(GBContext*);

// Writing 0x0A to the controller's enable area opens cartridge RAM. Without it, reads of
// 0xA000-0xBFFF give 0xFF and writes are dropped, as the "eram disabled" row shows.
void enable_ram(GBContext* ctx) { gb_write8(ctx, 0x0000, 0x0A); }

// One row of the memory map. What the CPU reads back and what is stored are checked separately,
// because they often differ: writing 0xE5 to 0xFF0F stores 0x05, yet the read gives 0xE5 since the
// upper three bits read as set.
struct MapCase {
    const char* what;
    Machine kind;
    Setup setup;  // may be null
    uint16_t address;
    int write;  // kNoWrite: read only
    // The result of a bus read made after the setup and the optional write, so it is not
    // necessarily the byte that was written.
    uint8_t expected;
    Cell cell;  // backing byte to check afterwards, or null
    uint8_t cell_value;
};

// Lies outside 0x00-0xFF, so it cannot be mistaken for a byte to write. This is why the write
// field is an int.
constexpr int kNoWrite = -1;

// Wraps an expression on the context c in a lambda without captures, which converts to the plain
// function pointer Cell. The expression is evaluated when the test calls it, after the access, so
// it sees the updated context.
#define CELL(expr) [](GBContext* c) -> uint8_t* { return &(expr); }

// Banked rows check the offset arithmetic. VRAM address 0x8010 in bank 1 is 0x2000 + 0x10 =
// 0x2010; WRAM address 0xD123 in bank 7 is 7 * 0x1000 + 0x123 = 0x7123; echo address 0xF010 stands
// for 0xD010, so with bank 3 it is 0x3010. Register rows mix stored bits with fixed ones: STAT
// written with 0xFF reads 0xF9, since its low three bits stay at 001.
const MapCase kMapCases[] = {
    // Cartridge ROM: banked reads; writes reach the controller, never the image.
    {"rom bank 0", Machine::dmg, nullptr, 0x0150, kNoWrite, 0xB0, nullptr, 0},
    {"rom bank 1 by default", Machine::dmg, nullptr, 0x4150, kNoWrite, 0xB1, nullptr, 0},
    {"rom last byte", Machine::dmg, nullptr, 0x7FFF, kNoWrite, 0xC7, nullptr, 0},
    {"rom bank 2 selected", Machine::cgb, [](GBContext* c) { gb_write8(c, 0x2000, 2); }, 0x4150, kNoWrite, 0xB2,
     nullptr, 0},
    {"rom write leaves image", Machine::dmg, nullptr, 0x4150, 0x77, 0xB1, CELL(c->rom_data[0x4150]), 0xB1},

    // VRAM.
    {"vram first", Machine::dmg, nullptr, 0x8000, 0x12, 0x12, CELL(c->vram[0]), 0x12},
    {"vram last", Machine::dmg, nullptr, 0x9FFF, 0x34, 0x34, CELL(c->vram[0x1FFF]), 0x34},
    {"vram bank 1 in cgb mode", Machine::cgb, [](GBContext* c) { gb_write8(c, 0xFF4F, 1); }, 0x8010, 0x56, 0x56,
     CELL(c->vram[0x2010]), 0x56},
    {"vbk ignored in compatibility mode", Machine::compat, [](GBContext* c) { gb_write8(c, 0xFF4F, 1); }, 0x8010,
     0x56, 0x56, CELL(c->vram[0x0010]), 0x56},

    // External RAM.
    {"eram disabled", Machine::dmg, nullptr, 0xA000, 0x12, 0xFF, CELL(c->eram[0]), 0x00},
    {"eram enabled", Machine::dmg, enable_ram, 0xA000, 0x12, 0x12, CELL(c->eram[0]), 0x12},
    {"eram last of bank 0", Machine::dmg, enable_ram, 0xBFFF, 0x13, 0x13, CELL(c->eram[0x1FFF]), 0x13},
    {"eram bank 3", Machine::cgb,
     [](GBContext* c) {
         enable_ram(c);
         // RAM banks are 0x2000 bytes long, so 0xA001 in bank 3 is offset 3 * 0x2000 + 1 = 0x6001.
         gb_write8(c, 0x4000, 3);
     },
     0xA001, 0x14, 0x14, CELL(c->eram[0x6001]), 0x14},
    {"eram bank past the ram", Machine::cgb,
     [](GBContext* c) {
         enable_ram(c);
         // 32 KiB holds banks 0 to 3, so bank 4 has no memory behind it. The row expects 0xFF and
         // an untouched first byte, which rules out wrapping round to bank 0.
         gb_write8(c, 0x4000, 4);
     },
     0xA000, 0x15, 0xFF, CELL(c->eram[0]), 0x00},

    // Work RAM and its echo.
    {"wram bank 0 first", Machine::dmg, nullptr, 0xC000, 0x21, 0x21, CELL(c->wram[0]), 0x21},
    {"wram bank 0 last", Machine::dmg, nullptr, 0xCFFF, 0x22, 0x22, CELL(c->wram[0xFFF]), 0x22},
    {"wram bank 1 default", Machine::cgb, nullptr, 0xD000, 0x23, 0x23, CELL(c->wram[0x1000]), 0x23},
    {"wram switchable last", Machine::dmg, nullptr, 0xDFFF, 0x24, 0x24, CELL(c->wram[0x1FFF]), 0x24},
    {"wram bank 7 in cgb mode", Machine::cgb, [](GBContext* c) { gb_write8(c, 0xFF70, 7); }, 0xD123, 0x25, 0x25,
     CELL(c->wram[0x7123]), 0x25},
    {"svbk ignored on dmg", Machine::dmg, [](GBContext* c) { gb_write8(c, 0xFF70, 3); }, 0xD123, 0x26, 0x26,
     CELL(c->wram[0x1123]), 0x26},
    {"svbk ignored in compatibility", Machine::compat, [](GBContext* c) { gb_write8(c, 0xFF70, 3); }, 0xD123, 0x27,
     0x27, CELL(c->wram[0x1123]), 0x27},
    {"echo first", Machine::dmg, nullptr, 0xE000, 0x28, 0x28, CELL(c->wram[0]), 0x28},
    {"echo last", Machine::dmg, nullptr, 0xFDFF, 0x29, 0x29, CELL(c->wram[0x1DFF]), 0x29},
    {"echo of banked wram", Machine::cgb, [](GBContext* c) { gb_write8(c, 0xFF70, 3); }, 0xF010, 0x2A, 0x2A,
     CELL(c->wram[0x3010]), 0x2A},

    // OAM and the unusable area.
    {"oam first", Machine::dmg, nullptr, 0xFE00, 0x31, 0x31, CELL(c->oam[0]), 0x31},
    {"oam last", Machine::cgb, nullptr, 0xFE9F, 0x32, 0x32, CELL(c->oam[159]), 0x32},
    {"unusable first", Machine::dmg, nullptr, 0xFEA0, 0x33, 0xFF, nullptr, 0},
    {"unusable last", Machine::cgb, nullptr, 0xFEFF, 0x34, 0xFF, nullptr, 0},

    // High RAM and IE.
    {"hram first", Machine::dmg, nullptr, 0xFF80, 0x41, 0x41, CELL(c->hram[0]), 0x41},
    {"hram last", Machine::dmg, nullptr, 0xFFFE, 0x42, 0x42, CELL(c->hram[126]), 0x42},
    {"ie all bits", Machine::dmg, nullptr, 0xFFFF, 0xE5, 0xE5, CELL(c->io[GB_IO_IE]), 0xE5},

    // Registers.
    {"p1 keeps the written byte", Machine::dmg, nullptr, 0xFF00, 0x30, 0xFF, CELL(c->io[0x00]), 0x30},
    {"sb", Machine::dmg, nullptr, 0xFF01, 0x5A, 0x5A, nullptr, 0},
    {"sc dmg unused bits", Machine::dmg, nullptr, 0xFF02, 0x01, 0x7F, nullptr, 0},
    {"sc cgb keeps the clock-speed bit", Machine::cgb, nullptr, 0xFF02, 0x02, 0x7E, nullptr, 0},
    {"div is the divider's high byte", Machine::dmg, [](GBContext* c) { c->div_counter = 0xAB12; }, 0xFF04, kNoWrite,
     0xAB, nullptr, 0},
    {"div write clears", Machine::dmg, [](GBContext* c) { c->div_counter = 0xAB12; }, 0xFF04, 0x77, 0x00, nullptr, 0},
    {"tima", Machine::dmg, nullptr, 0xFF05, 0x42, 0x42, CELL(c->io[0x05]), 0x42},
    {"tma", Machine::dmg, nullptr, 0xFF06, 0x43, 0x43, CELL(c->io[0x06]), 0x43},
    {"if all set", Machine::dmg, nullptr, 0xFF0F, 0xFF, 0xFF, CELL(c->io[0x0F]), 0x1F},
    {"if upper bits read as set", Machine::dmg, nullptr, 0xFF0F, 0x00, 0xE0, CELL(c->io[0x0F]), 0x00},
    {"if stores five bits", Machine::cgb, nullptr, 0xFF0F, 0xE5, 0xE5, CELL(c->io[0x0F]), 0x05},
    {"audio without a unit", Machine::dmg, nullptr, 0xFF24, 0x77, 0xFF, nullptr, 0},
    {"scy", Machine::dmg, nullptr, 0xFF42, 0x33, 0x33, CELL(c->io[0x42]), 0x33},
    {"ly is read-only", Machine::dmg, nullptr, 0xFF44, 0x00, 0x91, CELL(c->io[0x44]), 0x91},
    {"stat keeps its mode bits", Machine::dmg, nullptr, 0xFF41, 0xFF, 0xF9, CELL(c->io[0x41]), 0xF9},
    {"dma register dmg", Machine::dmg, nullptr, 0xFF46, kNoWrite, 0xFF, nullptr, 0},
    {"dma register cgb", Machine::cgb, nullptr, 0xFF46, kNoWrite, 0x00, nullptr, 0},
    {"dma register written", Machine::dmg, nullptr, 0xFF46, 0xC1, 0xC1, CELL(c->io[0x46]), 0xC1},
    {"bgp", Machine::cgb, nullptr, 0xFF47, 0x1B, 0x1B, nullptr, 0},
    {"wx", Machine::dmg, nullptr, 0xFF4B, 0x07, 0x07, nullptr, 0},
    {"key1 cgb", Machine::cgb, nullptr, 0xFF4D, kNoWrite, 0x7E, nullptr, 0},
    {"key1 cgb armed", Machine::cgb, nullptr, 0xFF4D, 0xFF, 0x7F, CELL(c->io[0x4D]), 0x01},
    {"key1 double speed", Machine::cgb, [](GBContext* c) { c->cgb_double_speed = 1; }, 0xFF4D, kNoWrite, 0xFE,
     nullptr, 0},
    {"key1 dmg", Machine::dmg, nullptr, 0xFF4D, 0x01, 0xFF, CELL(c->io[0x4D]), 0x00},
    {"key1 compatibility", Machine::compat, nullptr, 0xFF4D, 0x01, 0xFF, CELL(c->io[0x4D]), 0x7E},
    {"vbk cgb", Machine::cgb, nullptr, 0xFF4F, kNoWrite, 0xFE, nullptr, 0},
    {"vbk cgb bank 1", Machine::cgb, nullptr, 0xFF4F, 0x01, 0xFF, CELL(c->vram_bank), 1},
    {"vbk compatibility", Machine::compat, nullptr, 0xFF4F, 0x01, 0xFF, CELL(c->vram_bank), 0},
    {"vbk dmg", Machine::dmg, nullptr, 0xFF4F, 0x01, 0xFF, CELL(c->vram_bank), 0},
    {"hdma1 cgb", Machine::cgb, nullptr, 0xFF51, 0x12, 0x12, nullptr, 0},
    {"hdma2 cgb", Machine::cgb, nullptr, 0xFF52, 0xFF, 0xF0, nullptr, 0},
    {"hdma3 cgb", Machine::cgb, nullptr, 0xFF53, 0xFF, 0x1F, nullptr, 0},
    {"hdma4 cgb", Machine::cgb, nullptr, 0xFF54, 0xFF, 0xF0, nullptr, 0},
    {"hdma1 dmg", Machine::dmg, nullptr, 0xFF51, 0x12, 0xFF, CELL(c->io[0x51]), 0x00},
    {"hdma4 compatibility", Machine::compat, nullptr, 0xFF54, 0x10, 0xFF, nullptr, 0},
    {"hdma5 dmg", Machine::dmg, nullptr, 0xFF55, kNoWrite, 0xFF, nullptr, 0},
    {"hdma5 cgb idle", Machine::cgb, nullptr, 0xFF55, kNoWrite, 0xFF, nullptr, 0},
    {"rp cgb", Machine::cgb, nullptr, 0xFF56, 0xC1, 0x3E, CELL(c->io[0x56]), 0xFF},
    {"rp compatibility", Machine::compat, nullptr, 0xFF56, 0x01, 0xFF, nullptr, 0},
    {"rp dmg", Machine::dmg, nullptr, 0xFF56, 0x01, 0xFF, nullptr, 0},
    {"bcps dmg", Machine::dmg, nullptr, 0xFF68, kNoWrite, 0xC0, nullptr, 0},
    {"bcps cgb", Machine::cgb, nullptr, 0xFF68, 0x3F, 0x7F, CELL(c->io[0x68]), 0x7F},
    {"ocps cgb", Machine::cgb, nullptr, 0xFF6A, 0x85, 0xC5, nullptr, 0},
    {"opri cgb", Machine::cgb, nullptr, 0xFF6C, kNoWrite, 0xFE, nullptr, 0},
    {"opri cgb by x", Machine::cgb, nullptr, 0xFF6C, 0x01, 0xFF, CELL(c->ppu->opri), 1},
    {"opri compatibility", Machine::compat, nullptr, 0xFF6C, 0x00, 0xFF, CELL(c->ppu->opri), 1},
    {"opri dmg", Machine::dmg, nullptr, 0xFF6C, 0x00, 0xFF, nullptr, 0},
    {"svbk 0 selects 1", Machine::cgb, nullptr, 0xFF70, 0x00, 0xF9, CELL(c->wram_bank), 1},
    {"svbk 5", Machine::cgb, nullptr, 0xFF70, 0x05, 0xFD, CELL(c->io[0x70]), 0xFD},
    {"svbk dmg", Machine::dmg, nullptr, 0xFF70, 0x05, 0xFF, CELL(c->wram_bank), 1},
    {"svbk compatibility", Machine::compat, nullptr, 0xFF70, 0x05, 0xFF, CELL(c->wram_bank), 1},
    {"ff72 cgb", Machine::cgb, nullptr, 0xFF72, 0x5A, 0x5A, nullptr, 0},
    {"ff73 compatibility", Machine::compat, nullptr, 0xFF73, 0x5A, 0x5A, nullptr, 0},
    {"ff72 dmg", Machine::dmg, nullptr, 0xFF72, 0x5A, 0xFF, CELL(c->io[0x72]), 0x00},
    {"ff74 cgb", Machine::cgb, nullptr, 0xFF74, 0x5A, 0x5A, nullptr, 0},
    {"ff74 compatibility", Machine::compat, nullptr, 0xFF74, 0x5A, 0xFF, nullptr, 0},
    {"ff75 cgb clear", Machine::cgb, nullptr, 0xFF75, 0x00, 0x8F, nullptr, 0},
    {"ff75 cgb stores bits 4-6", Machine::cgb, nullptr, 0xFF75, 0xFF, 0xFF, CELL(c->io[0x75]), 0x70},
    {"ff75 compatibility", Machine::compat, nullptr, 0xFF75, 0xA5, 0xAF, nullptr, 0},
    {"ff75 dmg", Machine::dmg, nullptr, 0xFF75, 0x00, 0xFF, nullptr, 0},
    {"pcm12 dmg", Machine::dmg, nullptr, 0xFF76, kNoWrite, 0xFF, nullptr, 0},
    {"pcm12 cgb without audio", Machine::cgb, nullptr, 0xFF76, 0x55, 0x00, CELL(c->io[0x76]), 0x00},
    {"pcm34 compatibility without audio", Machine::compat, nullptr, 0xFF77, 0x55, 0x00, nullptr, 0},
};

#undef CELL

// Runs a row in a fixed order: setup, optional write, bus read, then a look at the backing byte.
// The backing byte shows whether a write landed, was masked or was dropped, which the read alone
// cannot tell when fixed bits hide it.
TEST(BusMap, EveryRegionAndRegister) {
    for (const MapCase& test : kMapCases) {
        SCOPED_TRACE(test.what);
        // A new context per row keeps a bank selected or a register changed by one row from
        // altering the next, so rows can be added or reordered freely.
        ContextPtr owner = machine(test.kind);
        GBContext* ctx = owner.get();
        if (test.setup) test.setup(ctx);
        if (test.write != kNoWrite) gb_write8(ctx, test.address, static_cast<uint8_t>(test.write));
        EXPECT_EQ(gb_read8(ctx, test.address), test.expected);
        if (test.cell) {
            EXPECT_EQ(*test.cell(ctx), test.cell_value);
        }
    }
}

// Reads with no image, or beyond the end of a short one, must give 0xFF instead of running past
// the buffer.
TEST(BusMap, RomAbsentOrShort) {
    ContextPtr none = make_context();
    EXPECT_EQ(gb_read8(none.get(), 0x0000), 0xFF);
    EXPECT_EQ(gb_read8(none.get(), 0x4000), 0xFF);

    std::vector<uint8_t> image = RomBuilder(1).place(0, 0x1FFF, {0x5C}).build();
    // Cuts the image to 8 KiB, which makes 0x1FFF the last byte present and 0x2000 the first
    // address with nothing behind it.
    image.resize(0x2000);
    ContextPtr shorter = make_context_with_rom(image);
    EXPECT_EQ(gb_read8(shorter.get(), 0x1FFF), 0x5C);
    EXPECT_EQ(gb_read8(shorter.get(), 0x2000), 0xFF);
    EXPECT_EQ(gb_read8(shorter.get(), 0x7FFF), 0xFF);

    uint32_t offset = 0;
    // The resolver reports failure for a null context, for an address outside the ROM area and for
    // an offset past the 0x2000-byte image. On success in bank 0 the offset equals the address.
    EXPECT_FALSE(gb_resolve_rom_offset(nullptr, 0x0000, &offset));
    EXPECT_FALSE(gb_resolve_rom_offset(shorter.get(), 0x8000, &offset));
    EXPECT_FALSE(gb_resolve_rom_offset(shorter.get(), 0x3000, &offset));
    EXPECT_TRUE(gb_resolve_rom_offset(shorter.get(), 0x1234, &offset));
    EXPECT_EQ(offset, 0x1234u);
}

// These addresses act as plain bytes on the three machines. The values 0x5A and 0xA5 are
// complements, so each bit is checked both set and clear, and a bit stuck at either level fails
// one of the two reads.
TEST(BusMap, UnlistedRegistersReadBack) {
    const uint16_t unlisted[] = {0xFF03, 0xFF08, 0xFF0E, 0xFF4C, 0xFF4E, 0xFF50, 0xFF57,
                                 0xFF67, 0xFF6D, 0xFF6F, 0xFF71, 0xFF78, 0xFF7F};
    for (Machine kind : {Machine::dmg, Machine::cgb, Machine::compat}) {
        ContextPtr ctx = machine(kind);
        for (uint16_t address : unlisted) {
            SCOPED_TRACE(address);
            gb_write8(ctx.get(), address, 0x5A);
            EXPECT_EQ(gb_read8(ctx.get(), address), 0x5A);
            gb_write8(ctx.get(), address, 0xA5);
            EXPECT_EQ(gb_read8(ctx.get(), address), 0xA5);
        }
    }
}

// Words are stored low byte first, and the second address is computed modulo 0x10000. The first
// access also crosses a 256-byte page, from 0xC0FF to 0xC100.
TEST(BusMap, SixteenBitAccessesWrapAtTheTop) {
    ContextPtr owner = machine(Machine::dmg);
    GBContext* ctx = owner.get();
    gb_write16(ctx, 0xC0FF, 0xBEEF);
    EXPECT_EQ(ctx->wram[0x0FF], 0xEF);
    EXPECT_EQ(ctx->wram[0x100], 0xBE);
    EXPECT_EQ(gb_read16(ctx, 0xC0FF), 0xBEEF);

    ctx->io[GB_IO_IE] = 0x1F;
    // The byte is put straight into the image because a bus write to 0x0000 would go to the
    // controller. The read at 0xFFFF then takes its low byte 0x1F from IE and its high byte 0x31
    // from address 0x0000, giving 0x311F.
    ctx->rom_data[0] = 0x31;
    EXPECT_EQ(gb_read16(ctx, 0xFFFF), 0x311F);
}

// ---- in-place access ----

void run_transfer(GBContext* ctx, uint8_t page, uint8_t progress);

// 64 banks, each sampled offset holding a byte of its own bank.
std::vector<uint8_t> patterned_rom(uint8_t cartridge_type) {
    RomBuilder builder(64, cartridge_type, 0x00);
    for (size_t bank = 0; bank < 64; ++bank) {
        // Bank 0 is placed through the fixed window and the others through the switchable one, so
        // the same offset is marked in each bank.
        const uint16_t base = bank == 0 ? 0x0000 : 0x4000;
        for (uint16_t offset : {0x0150, 0x1234, 0x3FFF}) {
            // The cast wraps modulo 256. Since 5 is odd, the 64 banks still get different bytes at
            // a given offset. Bank 3 at offset 0x1234 holds 3 * 5 + 4 = 19.
            builder.place(bank, static_cast<uint16_t>(base + offset), {static_cast<uint8_t>(bank * 5 + (offset & 7))});
        }
    }
    return builder.build();
}

void fill_ram(GBContext* ctx) {
    // The i >> 12 term adds the bank number. Without it the banks would be identical, because
    // 0x1000 * 13 is a multiple of 256. Offset 0x123 holds 0xC8 in bank 1 and 0xCC in bank 5, so
    // reading the wrong bank shows.
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i) ctx->wram[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    for (size_t i = 0; i < GB_HRAM_SIZE; ++i) ctx->hram[i] = static_cast<uint8_t>(0xA0 + i);
    ctx->io[GB_IO_IE] = 0x15;
}

// Reads and writes in place (ROM, WRAM, echo RAM, HRAM and IE) against the bus:
// banked windows, a switched WRAM bank, and the states that must send them to
// the bus (a transfer running or about to start, an observer listening).
TEST(PlainMemory, AgreesWithTheBus) {
    // The setup is applied to both contexts of a case, so they start out identical and a
    // difference can come only from the path an access takes.
    struct Case {
        const char* what;
        Machine kind;
        uint8_t cartridge_type;
        void (*setup)(GBContext*);
    };
    const Case cases[] = {
        {"MBC5 bank 3, WRAM bank 5", Machine::cgb, 0x19,
         [](GBContext* c) {
             gb_write8(c, 0x2000, 3);
             // Sets the selected bank directly, without a write to 0xFF70, so the register byte in
             // io keeps its earlier value.
             c->wram_bank = 5;
         }},
        {"MBC1 mode 1: a high bank in the fixed window", Machine::dmg, 0x01,
         [](GBContext* c) {
             // In mode 1 an MBC1 applies the upper bank bits to 0x0000-0x3FFF as well. Upper bits
             // of 1 put bank 0x20 there, and a low bank of 0 counts as 1, so the switchable window
             // shows bank 0x21. The 64-bank image is large enough to hold both.
             gb_write8(c, 0x6000, 1);
             gb_write8(c, 0x4000, 1);
             gb_write8(c, 0x2000, 0);
         }},
        {"no controller", Machine::dmg, 0x00, nullptr},
        {"transfer from WRAM running", Machine::cgb, 0x19, [](GBContext* c) { run_transfer(c, 0xC1, 3); }},
        {"transfer about to start", Machine::dmg, 0x19,
         [](GBContext* c) {
             c->dma.start_pending = 1;
             // A delay of 2 is under the limit of 5 at which a pending transfer begins to collide,
             // so accesses to WRAM are already affected although nothing has been copied.
             c->dma.start_delay = 2;
             c->dma.source_high = 0xC0;
         }},
        {"observer listening", Machine::cgb, 0x19,
         [](GBContext*) { gb_bus_observer = [](GBContext*, uint16_t, uint8_t, bool) {}; }},
    };
    std::vector<uint16_t> addresses;
    // Samples the ROM area with a stride of 0x11. None of the offsets marked by patterned_rom
    // falls on that stride, so the next line adds them by hand for both windows.
    for (uint32_t a = 0x0000; a < 0x8000; a += 0x11) addresses.push_back(static_cast<uint16_t>(a));
    for (uint16_t a : {0x0150, 0x1234, 0x3FFF, 0x4150, 0x5234, 0x7FFF}) addresses.push_back(a);
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t a = 0xC000; a <= 0xFFFF; ++a) {
        // Leaves out 0xFE00-0xFF7F, which is OAM, the unusable area and the I/O registers, and
        // keeps HRAM and IE.
        if (a < 0xFE00 || a >= 0xFF80) addresses.push_back(static_cast<uint16_t>(a));
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Two contexts with equal images are needed because the writes below change memory. One is
        // driven through the bus, the other through the in-place helpers.
        ContextPtr by_bus = make_context_with_rom(patterned_rom(test.cartridge_type), options_for(test.kind));
        ContextPtr in_place = make_context_with_rom(patterned_rom(test.cartridge_type), options_for(test.kind));
        for (GBContext* c : {by_bus.get(), in_place.get()}) {
            fill_ram(c);
            if (test.setup) test.setup(c);
        }
        // Reads are compared before the write loop starts, while RAM still holds the pattern from
        // fill_ram that tells banks apart.
        for (uint16_t a : addresses) {
            ASSERT_EQ(vexo_plain_read8(in_place.get(), a), gb_read8(by_bus.get(), a)) << std::hex << a;
        }
        for (uint16_t a : addresses) {
            if (a < 0x8000) continue;  // a controller write takes the bus on both sides
            // The value follows the low byte of the address, so neighbouring cells get different
            // bytes: 0xC001 receives 0x01 ^ 0x5A = 0x5B.
            gb_write8(by_bus.get(), a, static_cast<uint8_t>(a ^ 0x5A));
            vexo_plain_write8(in_place.get(), a, static_cast<uint8_t>(a ^ 0x5A));
        }
        // The observer is a process-wide pointer, not part of a context. Left set, it would go on
        // listening in later cases and tests.
        gb_bus_observer = nullptr;
        // Compares the whole array and not just the selected bank, so a write that landed in
        // another bank is caught too. Writes dropped because of a transfer must be dropped on both
        // sides.
        EXPECT_EQ(std::memcmp(by_bus->wram, in_place->wram, GB_WRAM_SIZE), 0);
        EXPECT_EQ(std::memcmp(by_bus->hram, in_place->hram, GB_HRAM_SIZE), 0);
        EXPECT_EQ(by_bus->io[GB_IO_IE], in_place->io[GB_IO_IE]);
    }
}

// ---- OAM DMA collisions ----

void run_transfer(GBContext* ctx, uint8_t page, uint8_t progress) {
    // Puts the context in the middle of a transfer without running any cycles. The progress value
    // counts bytes already copied, so the last one came from page * 0x100 + progress - 1.
    ctx->dma.active = 1;
    ctx->dma.source_high = page;
    // The running page is kept apart from source_high, because a write to 0xFF46 changes
    // source_high at once while the current transfer carries on from its old page.
    ctx->dma.active_source_high = page;
    ctx->dma.progress = progress;
    // 160 bytes at 4 cycles each make 640 cycles. With progress 10, 600 remain.
    ctx->dma.cycles_remaining = static_cast<uint16_t>(640 - progress * 4);
}

// On the DMG a CPU read on the bus used by the transfer returns the byte being moved. Page 0xC1
// with progress 10 last copied 0xC109, which is wram[0x109], so WRAM, echo and ROM reads give
// 0x77. VRAM has its own bus and HRAM is internal, so both read normally.
TEST(BusDma, DmgReadsSeeTheByteCopiedLast) {
    ContextPtr owner = machine(Machine::dmg);
    GBContext* ctx = owner.get();
    ctx->wram[0x000] = 0x11;
    ctx->wram[0x109] = 0x77;
    ctx->vram[0] = 0x21;
    ctx->hram[0] = 0x31;
    ctx->oam[0] = 0x41;
    run_transfer(ctx, 0xC1, 10);

    EXPECT_EQ(gb_read8(ctx, 0xC000), 0x77);
    EXPECT_EQ(gb_read8(ctx, 0xE000), 0x77);
    EXPECT_EQ(gb_read8(ctx, 0x4150), 0x77);  // ROM shares the external bus on the DMG
    EXPECT_EQ(gb_read8(ctx, 0x8000), 0x21);
    EXPECT_EQ(gb_read8(ctx, 0xFF80), 0x31);
    EXPECT_EQ(gb_read8(ctx, 0xFF00), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0xFE00), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0xFFFF), 0xFF);

    // Writes that collide are lost. The arrays are checked directly, since a bus read would
    // collide as well and say nothing about the stored byte.
    gb_write8(ctx, 0xC000, 0x99);
    gb_write8(ctx, 0xFE00, 0x99);
    EXPECT_EQ(ctx->wram[0], 0x11);
    EXPECT_EQ(ctx->oam[0], 0x41);

    gb_write8(ctx, 0xFF46, 0xC3);
    EXPECT_EQ(ctx->dma.source_high, 0xC3);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC1);  // the running transfer goes on through the delay

    // With no byte copied there is no last value to return, so the read falls back to 0xFF.
    ctx->dma.progress = 0;
    EXPECT_EQ(gb_read8(ctx, 0xC000), 0xFF);
}

TEST(BusDma, DmgSourcePagesFoldAndPickTheirBus) {
    ContextPtr owner = machine(Machine::dmg);
    GBContext* ctx = owner.get();
    ctx->wram[0x1E00] = 0x66;  // DE00, behind FE00
    ctx->vram[0x0001] = 0x44;
    ctx->wram[0x0000] = 0x11;

    // Source pages above WRAM fold down by 0x20, so 0xFE reads from 0xDE00, which is wram[0x1E00]
    // with the default bank 1. Progress 1 means the last byte copied is the first of the page.
    run_transfer(ctx, 0xFE, 1);
    EXPECT_EQ(gb_read8(ctx, 0xA000), 0x66);

    // A VRAM source occupies the video bus instead. Its second byte, vram[1], appears at 0x9000,
    // while WRAM is free and returns its own 0x11.
    run_transfer(ctx, 0x80, 2);
    EXPECT_EQ(gb_read8(ctx, 0x9000), 0x44);
    EXPECT_EQ(gb_read8(ctx, 0xC000), 0x11);
    EXPECT_EQ(gb_read8(ctx, 0xFF00), 0xFF);

    // Progress 0x51 makes the last index 0x50, hence address 0x4150.
    run_transfer(ctx, 0x41, 0x51);
    EXPECT_EQ(gb_read8(ctx, 0xD000), 0xB1);  // last byte copied came from 0x4150 of bank 1
}

// On the CGB, WRAM and the cartridge sit on separate buses, and a collision reads 0xFF instead of
// the copied byte. A WRAM source therefore blocks WRAM and its echo but leaves ROM, cartridge RAM
// and VRAM readable.
TEST(BusDma, CgbCollisionsReadOpenBus) {
    ContextPtr owner = machine(Machine::cgb);
    GBContext* ctx = owner.get();
    // Cartridge RAM has to be open for this test; closed, it would read 0xFF and look the same as
    // a collision.
    enable_ram(ctx);
    ctx->wram[0x0000] = 0x11;
    ctx->eram[0] = 0x12;
    ctx->vram[0] = 0x21;
    ctx->oam[0] = 0x41;
    run_transfer(ctx, 0xC1, 10);

    EXPECT_EQ(gb_read8(ctx, 0xC000), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0xE000), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0x4150), 0xB1);
    EXPECT_EQ(gb_read8(ctx, 0xA000), 0x12);
    EXPECT_EQ(gb_read8(ctx, 0x8000), 0x21);
    EXPECT_EQ(gb_read8(ctx, 0xFE00), 0x41);
    gb_write8(ctx, 0xFF80, 0x31);
    EXPECT_EQ(gb_read8(ctx, 0xFF80), 0x31);

    // With a ROM source the roles swap: ROM and cartridge RAM collide while WRAM is free. RAM is
    // still enabled, so the lost write to 0xA000 below is due to the transfer.
    run_transfer(ctx, 0x40, 10);
    EXPECT_EQ(gb_read8(ctx, 0xA000), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0x0150), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0xC000), 0x11);
    gb_write8(ctx, 0xA000, 0x99);
    EXPECT_EQ(ctx->eram[0], 0x12);
}

TEST(BusDma, PendingTransferCollidesOnceTheDelayDropsBelowFive) {
    for (Machine kind : {Machine::dmg, Machine::cgb}) {
        ContextPtr owner = machine(kind);
        GBContext* ctx = owner.get();
        ctx->wram[0] = 0x11;
        ctx->dma.start_pending = 1;
        ctx->dma.source_high = 0xC1;

        // Only the pending flag is set, not the active one. A delay of 5 still lets the CPU read
        // 0x11; a delay of 4 blocks the same address.
        ctx->dma.start_delay = 5;
        EXPECT_EQ(gb_read8(ctx, 0xC000), 0x11);
        EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx, 0xC000));

        ctx->dma.start_delay = 4;
        EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx, 0xC000));
        EXPECT_EQ(gb_read8(ctx, 0xC000), 0xFF);  // nothing copied yet, on either model
        EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx, 0xFF46));
        // The DMA register stays reachable during a collision, and writing it restarts the wait:
        // the delay goes from 4 back to 8 with the new page.
        gb_write8(ctx, 0xFF46, 0xC2);
        EXPECT_EQ(ctx->dma.source_high, 0xC2);
        EXPECT_EQ(ctx->dma.start_delay, 8);
    }
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
}

// The observer is told what the CPU experienced, not what memory holds: a blocked read is reported
// with the 0xFF it returned, and a blocked write with the byte it tried to store.
TEST(BusDma, ObserverSeesCollidedAccesses) {
    ContextPtr owner = machine(Machine::cgb);
    GBContext* ctx = owner.get();
    run_transfer(ctx, 0xC1, 10);
    BusRecorder recorder(ctx);
    gb_read8(ctx, 0xC000);
    gb_write8(ctx, 0xC001, 0x42);
    ASSERT_EQ(recorder.accesses().size(), 2u);
    EXPECT_EQ(recorder.accesses()[0], (BusAccess{0, 0xC000, 0xFF, false}));
    EXPECT_EQ(recorder.accesses()[1], (BusAccess{0, 0xC001, 0x42, true}));
}

// The transfer's own source read ignores the picture unit's lock on VRAM but still honours banking
// and the RAM enable. With VRAM bank 1, 0x8005 is vram[0x2005], and 0xFDFF goes through the echo
// to wram[0x1DFF].
TEST(BusDma, DirectSourceReadBypassesTheRules) {
    ContextPtr owner = machine(Machine::cgb);
    GBContext* ctx = owner.get();
    ctx->vram[0x2005] = 0x55;
    ctx->wram[0x1DFF] = 0x66;
    ctx->eram[0x2000] = 0x77;
    ctx->vram_bank = 1;
    // STAT and the picture unit are both put in mode 3, in which a CPU read of VRAM would give
    // 0xFF.
    ctx->io[0x41] = 0x83;
    ctx->ppu->mode = GB_PPU_MODE_TRANSFER;
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0x8005), 0x55);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xFDFF), 0x66);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0x4150), 0xB1);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xFE00), 0xFF);
    // Bank 1 begins at eram[0x2000]. The same read is tried with RAM closed and then open, so the
    // enable flag alone explains the change from 0xFF to 0x77.
    ctx->ram_bank = 1;
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xA000), 0xFF);  // RAM disabled
    ctx->ram_enabled = 1;
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0xA000), 0x77);
}

// ---- joypad ----

class BusJoypad : public ::testing::Test {
protected:
    // The joypad bytes are process-wide, so they are saved here and put back in TearDown, which
    // googletest also runs after a failed assertion.
    void SetUp() override {
        saved_dpad_ = g_joypad_dpad;
        saved_buttons_ = g_joypad_buttons;
    }
    void TearDown() override {
        g_joypad_dpad = saved_dpad_;
        g_joypad_buttons = saved_buttons_;
    }

private:
    // A clear bit means pressed, so 0xFF stands for no key held.
    uint8_t saved_dpad_ = 0xFF, saved_buttons_ = 0xFF;
};

TEST_F(BusJoypad, ComposesTheSelectedGroups) {
    struct Case {
        uint8_t p1, dpad, buttons, expected;
    };
    // Bit 4 clear selects the d-pad, bit 5 clear selects the buttons, and bits 6 and 7 read as
    // set. For p1 0x20 with d-pad 0xF6 the result is 0xC0 | 0x20 | 0x06 = 0xE6. With both groups
    // selected the low nibbles are ANDed: 0xE & 0xD = 0xC, giving 0xCC.
    const Case cases[] = {
        {0x20, 0xF6, 0xFF, 0xE6},  // d-pad: Right and Down
        {0x20, 0xF6, 0xF0, 0xE6},  // buttons not selected
        {0x30, 0xF0, 0xF0, 0xFF},  // nothing selected
        {0x00, 0xFF, 0xFE, 0xCE},  // both groups, A pressed
        {0x00, 0xFE, 0xFD, 0xCC},  // both groups mix
        {0x10, 0xF0, 0xF7, 0xD7},  // buttons: Start
    };
    ContextPtr owner = machine(Machine::dmg);
    GBContext* ctx = owner.get();
    for (const Case& c : cases) {
        // The casts to int make the trace print numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "p1=" << int(c.p1) << " dpad=" << int(c.dpad));
        gb_write8(ctx, 0xFF00, c.p1);
        g_joypad_dpad = c.dpad;
        g_joypad_buttons = c.buttons;
        EXPECT_EQ(gb_read8(ctx, 0xFF00), c.expected);
        EXPECT_EQ(ctx->io[0x00], c.p1);

        // The context's override wins over the process-wide bytes.
        const uint16_t state = static_cast<uint16_t>(c.dpad | (c.buttons << 8));
        // Marks all keys as pressed in the process-wide bytes, so if the override were ignored, a
        // selected group would read a low nibble of 0 instead of the expected one.
        g_joypad_dpad = g_joypad_buttons = 0xF0;
        ctx->joypad_state = &state;
        EXPECT_EQ(gb_read8(ctx, 0xFF00), c.expected);
        // The pointer refers to a local of this loop pass, so it is cleared before that local goes
        // away. It also lets the next pass read the process-wide bytes again.
        ctx->joypad_state = nullptr;
    }
}

// ---- cartridge RAM wiring ----

TEST(BusCartridgeRam, Mbc2NibblesRepeatOverTheArea) {
    ContextPtr owner = make_context_with_rom(RomBuilder(4, 0x05).build());
    GBContext* ctx = owner.get();
    // The RAM is built into an MBC2 and comes from the cartridge type, as the builder is given no
    // RAM size.
    ASSERT_EQ(ctx->eram_size, 512u);
    gb_write8(ctx, 0xA000, 0xAB);
    EXPECT_EQ(gb_read8(ctx, 0xA000), 0xFF);  // RAM still disabled
    EXPECT_EQ(ctx->eram[0], 0x00);

    gb_write8(ctx, 0x0000, 0x0A);
    gb_write8(ctx, 0xA000, 0xAB);
    // Only the low nibble is kept and the upper one reads as ones, so 0xAB is stored as 0x0B and
    // read as 0xFB. The offset is taken modulo 0x200, so 0xA200 and 0xBE00 both reach cell 0 and
    // 0xBFFF reaches cell 0x1FF.
    EXPECT_EQ(ctx->eram[0], 0x0B);
    EXPECT_EQ(gb_read8(ctx, 0xA200), 0xFB);
    EXPECT_EQ(gb_read8(ctx, 0xBE00), 0xFB);
    gb_write8(ctx, 0xBFFF, 0x3C);
    EXPECT_EQ(ctx->eram[0x1FF], 0x0C);
    EXPECT_EQ(gb_read8(ctx, 0xA1FF), 0xFC);

    gb_write8(ctx, 0x0000, 0x00);
    EXPECT_EQ(gb_read8(ctx, 0xA000), 0xFF);
}

// Selecting 0x08 maps the seconds register over the RAM area. Writes change the live clock while
// reads come from a latched copy, so 42 is not visible until the latch is triggered.
TEST(BusCartridgeRam, Mbc3ClockRegistersReplaceRam) {
    ContextPtr owner = make_context_with_rom(RomBuilder(4, 0x0F).build());
    GBContext* ctx = owner.get();
    gb_write8(ctx, 0x0000, 0x0A);
    gb_write8(ctx, 0x4000, 0x08);  // seconds
    gb_write8(ctx, 0xA000, 42);
    EXPECT_EQ(ctx->rtc.s, 42);
    EXPECT_EQ(gb_read8(ctx, 0xA000), 0);  // reads the latched copy
    // Writing 0 and then 1 copies the live clock to the latch. The read at 0xB123 shows that the
    // selected register answers beyond the first address of the area.
    gb_write8(ctx, 0x6000, 0);
    gb_write8(ctx, 0x6000, 1);
    EXPECT_EQ(gb_read8(ctx, 0xB123), 42);
}

// ---- timer and HDMA register side effects ----

TEST(BusRegisters, TimaAndTmaAroundAReload) {
    ContextPtr owner = machine(Machine::dmg);
    GBContext* ctx = owner.get();

    // A write to TIMA while the reload is pending wins and cancels it, so the state returns to 0.
    ctx->tima_reload_state = 3;  // overflowed, reload pending
    gb_write8(ctx, 0xFF05, 0x42);
    EXPECT_EQ(ctx->io[0x05], 0x42);
    EXPECT_EQ(ctx->tima_reload_state, 0);

    // Just after the reload the roles turn round: a TIMA write is ignored and 0x42 stays, but a
    // TMA write passes straight through, so both registers become 0x77.
    ctx->tima_reload_state = 0x83;  // just reloaded
    gb_write8(ctx, 0xFF05, 0x10);
    EXPECT_EQ(ctx->io[0x05], 0x42);
    EXPECT_EQ(ctx->tima_reload_state, 0x83);
    gb_write8(ctx, 0xFF06, 0x77);
    EXPECT_EQ(ctx->io[0x06], 0x77);
    EXPECT_EQ(ctx->io[0x05], 0x77);

    // With the reload still pending, a TMA write changes TMA alone and TIMA keeps 0x77.
    ctx->tima_reload_state = 2;
    gb_write8(ctx, 0xFF06, 0x55);
    EXPECT_EQ(ctx->io[0x05], 0x77);
}

// The four registers are joined into two addresses with unusable bits removed. The source low byte
// 0x2F becomes 0x20, giving 0xD120. The destination high byte 0xE3 keeps five bits, 0x03, and is
// placed in VRAM, giving 0x8340.
TEST(BusRegisters, HdmaAddressRegistersFeedTheEngine) {
    ContextPtr owner = machine(Machine::cgb);
    GBContext* ctx = owner.get();
    gb_write8(ctx, 0xFF51, 0xD1);
    gb_write8(ctx, 0xFF52, 0x2F);
    gb_write8(ctx, 0xFF53, 0xE3);
    gb_write8(ctx, 0xFF54, 0x4F);
    EXPECT_EQ(ctx->hdma.source, 0xD120);
    EXPECT_EQ(ctx->hdma.dest, 0x8340);
    // Rewriting just the high bytes leaves the low ones alone, so 0x20 and 0x40 survive in 0x1220
    // and 0x8140.
    gb_write8(ctx, 0xFF51, 0x12);
    gb_write8(ctx, 0xFF53, 0x01);
    EXPECT_EQ(ctx->hdma.source, 0x1220);
    EXPECT_EQ(ctx->hdma.dest, 0x8140);

    // The DMG has no such registers, so the writes must not reach the engine's fields.
    ContextPtr dmg = machine(Machine::dmg);
    gb_write8(dmg.get(), 0xFF51, 0xD1);
    gb_write8(dmg.get(), 0xFF54, 0x40);
    EXPECT_EQ(dmg->hdma.source, 0);
    EXPECT_EQ(dmg->hdma.dest, 0);
}

TEST(BusRegisters, AudioRegistersReachTheUnit) {
    ContextOptions options = options_for(Machine::cgb);
    // Audio has to be asked for explicitly, which is why the machine helper is not used here.
    // Without a unit, sound registers such as 0xFF24 read 0xFF.
    options.audio = 1;
    ContextPtr owner = make_context_with_rom(standard_rom(), options);
    GBContext* ctx = owner.get();
    ASSERT_NE(ctx->apu, nullptr);
    gb_write8(ctx, 0xFF30, 0x5A);
    gb_write8(ctx, 0xFF3F, 0xA5);
    EXPECT_EQ(gb_read8(ctx, 0xFF30), 0x5A);
    EXPECT_EQ(gb_read8(ctx, 0xFF3F), 0xA5);
    EXPECT_EQ(gb_read8(ctx, 0xFF76), 0x00);  // all channels silent
    EXPECT_EQ(gb_read8(ctx, 0xFF77), 0x00);
}

// ---- VRAM and OAM locking ----

struct LockCase {
    const char* what;
    bool with_ppu;
    // The unit's internal mode, which can run ahead of or behind the mode shown to the CPU.
    uint32_t mode;
    uint8_t visible_mode;
    // Goes into the low two bits of STAT. Without a picture unit it is the sole source for the
    // locks.
    uint8_t stat_mode;
    // Four separate results, because reads and writes do not lock together. "scan starting
    // internally" already blocks OAM reads while OAM writes still pass.
    bool vram_read_blocked, vram_write_blocked, oam_read_blocked, oam_write_blocked;
};

// With a unit, these rows refuse a VRAM read when the internal or the visible mode is 3, while
// VRAM writes follow the STAT bits. So modes 3, 0, 0 block the read but let the write through, and
// the stale STAT row 1, 1, 3 does the reverse.
const LockCase kLockCases[] = {
    {"drawing", true, 3, 3, 3, true, true, true, true},
    {"drawing internally, stat not yet", true, 3, 0, 0, true, false, false, false},
    {"stat shows drawing, internal hblank", true, 0, 3, 3, true, true, true, true},
    {"scan starting internally", true, 2, 0, 0, false, false, true, false},
    {"scanning", true, 2, 2, 2, false, false, true, true},
    {"stat shows scan, internal hblank", true, 0, 2, 2, false, false, true, false},
    {"vblank with stale stat mode 3", true, 1, 1, 3, false, true, false, false},
    {"hblank", true, 0, 0, 0, false, false, false, false},
    {"no unit, stat 3", false, 0, 0, 3, true, true, true, true},
    {"no unit, stat 2", false, 0, 0, 2, false, false, true, true},
    {"no unit, stat 1", false, 0, 0, 1, false, false, false, false},
    {"no unit, stat 0", false, 0, 0, 0, false, false, false, false},
};

TEST(BusLocking, VramAndOamByPictureUnitMode) {
    for (const LockCase& test : kLockCases) {
        SCOPED_TRACE(test.what);
        ContextPtr owner = machine(Machine::cgb);
        GBContext* ctx = owner.get();
        if (test.with_ppu) {
            ctx->ppu->mode = test.mode;
            ctx->ppu->visible_mode = test.visible_mode;
        } else {
            std::free(ctx->ppu);
            // Clearing the pointer after the free keeps later code from following it to released
            // memory, and a null unit is what makes the bus fall back on STAT.
            ctx->ppu = nullptr;
        }
        // Stored directly because a bus write to STAT leaves the mode bits unchanged. Mode 3 gives
        // 0x83.
        ctx->io[0x41] = static_cast<uint8_t>(0x80 | test.stat_mode);
        ctx->vram[0x0123] = 0x11;
        ctx->oam[0x12] = 0x22;

        // Both reads come before the writes, so an unlocked read still finds the seeded 0x11 and
        // 0x22.
        EXPECT_EQ(gb_read8(ctx, 0x8123), test.vram_read_blocked ? 0xFF : 0x11);
        EXPECT_EQ(gb_read8(ctx, 0xFE12), test.oam_read_blocked ? 0xFF : 0x22);
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(ctx), test.oam_write_blocked);
        gb_write8(ctx, 0x8123, 0x33);
        gb_write8(ctx, 0xFE12, 0x44);
        // Looks at the arrays and not through the bus, where a read lock could hide whether the
        // write landed.
        EXPECT_EQ(ctx->vram[0x0123], test.vram_write_blocked ? 0x11 : 0x33);
        EXPECT_EQ(ctx->oam[0x12], test.oam_write_blocked ? 0x22 : 0x44);
    }
}

// Without a unit the LCD registers are served from plain storage, but fixed bits still apply:
// 0xFF6C written with 0x01 reads 0xFF. The DMA register also reads back the page just written.
TEST(BusLocking, WithoutPictureUnitLcdRegistersArePlainBytes) {
    ContextPtr owner = machine(Machine::cgb);
    GBContext* ctx = owner.get();
    std::free(ctx->ppu);
    ctx->ppu = nullptr;
    gb_write8(ctx, 0xFF42, 0x12);
    gb_write8(ctx, 0xFF6C, 0x01);
    EXPECT_EQ(gb_read8(ctx, 0xFF42), 0x12);
    EXPECT_EQ(gb_read8(ctx, 0xFF6C), 0xFF);
    gb_write8(ctx, 0xFF46, 0xC0);
    EXPECT_EQ(gb_read8(ctx, 0xFF46), 0xC0);
}

}  // namespace
