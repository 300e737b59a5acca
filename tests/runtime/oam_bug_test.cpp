// DMG OAM corruption: the row rules on a fixture OAM, the gate that picks the
// row the picture unit scans, and the CPU operations that set it off.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "oam_bug.h"
#include "ppu/ppu.h"
#include "support/test_context.h"

namespace {

using Oam = std::array<uint8_t, 160>;

// Bytes from a plain linear congruential generator; this seed makes every row
// rule give a word that no other rule (and no unchanged row) would give.
Oam fixture() {
    Oam oam{};
    uint32_t x = 89586;
    for (uint8_t& byte : oam) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        byte = static_cast<uint8_t>(x >> 16);
    }
    return oam;
}

uint16_t word(const Oam& oam, size_t row, unsigned index) {
    return static_cast<uint16_t>(oam[row + 2 * index] | (oam[row + 2 * index + 1] << 8));
}

std::vector<uint8_t> row_bytes(const Oam& oam, size_t row) { return {oam.begin() + row, oam.begin() + row + 8}; }

// Every row outside `changed` is as in the fixture.
void expect_rest_unchanged(const Oam& before, const Oam& after, const std::vector<size_t>& changed, size_t r) {
    for (size_t row = 0; row < 160; row += 8) {
        bool listed = false;
        for (size_t c : changed) listed = listed || c == row;
        if (!listed) {
            EXPECT_EQ(row_bytes(after, row), row_bytes(before, row)) << "r " << r << ", row " << row;
        }
    }
}

// The expected words were worked out by hand from the row rules, apart from this code.
struct RowCase {
    size_t r;
    uint16_t write_word0;  // the current row's new word 0 after a write
    uint16_t read_word0;   // the preceding row's new word 0 after a read
    std::vector<size_t> read_copies;  // rows that a read leaves equal to the new preceding row
};

const RowCase kRowCases[] = {
    {8, 0x1840, 0x1B60, {0, 8}},  // the first row: the preceding row is row 0
    {16, 0x9C45, 0x9C41, {0, 8, 16}},  // two above is row 0
    {24, 0xF600, 0xFE05, {16, 24}},
    {32, 0x4E09, 0xC608, {0, 16, 24, 32}},  // four above is row 0
    {48, 0x5907, 0x5907, {32, 40, 48}},
    {64, 0x19FE, 0x2BBA, {32, 48, 56, 64}},
    {96, 0x88F1, 0x9171, {64, 80, 88, 96}},
    {128, 0x7AE6, 0x4EF7, {96, 112, 120, 128, 0}},  // row 0 too
    {144, 0x7950, 0x79C8, {128, 136, 144}},
    {152, 0x3D01, 0x3D71, {144, 152}},  // the last row
};

TEST(OamBugRows, WriteMixesWordZeroAndCopiesTheRestOfThePrecedingRow) {
    for (const RowCase& c : kRowCases) {
        const Oam before = fixture();
        Oam oam = before;
        vexo_oam_bug_corrupt_write(oam.data(), c.r);
        EXPECT_EQ(word(oam, c.r, 0), c.write_word0) << "r " << c.r;
        for (unsigned w = 1; w < 4; ++w) EXPECT_EQ(word(oam, c.r, w), word(before, c.r - 8, w)) << "r " << c.r;
        expect_rest_unchanged(before, oam, {c.r}, c.r);
    }
}

TEST(OamBugRows, ReadMixesThePrecedingRowAndCopiesItOverTheRowsItReaches) {
    for (const RowCase& c : kRowCases) {
        const Oam before = fixture();
        Oam oam = before;
        vexo_oam_bug_corrupt_read(oam.data(), c.r);
        const size_t prev = c.r - 8;
        std::vector<uint8_t> modified = row_bytes(before, prev);
        modified[0] = static_cast<uint8_t>(c.read_word0);
        modified[1] = static_cast<uint8_t>(c.read_word0 >> 8);
        EXPECT_EQ(row_bytes(oam, prev), modified) << "r " << c.r;
        for (size_t row : c.read_copies) EXPECT_EQ(row_bytes(oam, row), modified) << "r " << c.r << ", row " << row;
        std::vector<size_t> changed = c.read_copies;
        changed.push_back(prev);
        expect_rest_unchanged(before, oam, changed, c.r);
    }
}

// ---- the gate ----

struct GateCase {
    const char* name;
    uint32_t model;
    uint8_t lcdc, ly;
    uint32_t mode;
    uint8_t startup;
    uint32_t dot;
    int row;  // -1: none
};

const GateCase kGateCases[] = {
    {"mode 2, dot 0: row 8", GB_MODEL_DMG, 0x91, 10, GB_PPU_MODE_OAM, 0, 0, 8},
    {"mode 2, dot 3: still row 8", GB_MODEL_DMG, 0x91, 10, GB_PPU_MODE_OAM, 0, 3, 8},
    {"mode 2, dot 4: row 16", GB_MODEL_DMG, 0x91, 10, GB_PPU_MODE_OAM, 0, 4, 16},
    {"mode 2, dot 75: the last row", GB_MODEL_DMG, 0x91, 0, GB_PPU_MODE_OAM, 0, 75, 152},
    {"mode 2, dot 76: past the last row", GB_MODEL_DMG, 0x91, 0, GB_PPU_MODE_OAM, 0, 76, -1},
    {"line 143 still scans", GB_MODEL_DMG, 0x91, 143, GB_PPU_MODE_OAM, 0, 20, 48},
    {"line 144 is past the screen", GB_MODEL_DMG, 0x91, 144, GB_PPU_MODE_OAM, 0, 20, -1},
    {"start-up line, dot 5", GB_MODEL_DMG, 0x91, 0, GB_PPU_MODE_HBLANK, 1, 5, -1},
    {"start-up line, dot 6", GB_MODEL_DMG, 0x91, 0, GB_PPU_MODE_HBLANK, 1, 6, 8},
    {"start-up line, dot 81: the last row", GB_MODEL_DMG, 0x91, 0, GB_PPU_MODE_HBLANK, 1, 81, 152},
    {"start-up line, dot 82", GB_MODEL_DMG, 0x91, 0, GB_PPU_MODE_HBLANK, 1, 82, -1},
    {"HBlank of a plain line", GB_MODEL_DMG, 0x91, 10, GB_PPU_MODE_HBLANK, 0, 10, -1},
    {"transfer", GB_MODEL_DMG, 0x91, 10, GB_PPU_MODE_TRANSFER, 0, 10, -1},
    {"VBlank", GB_MODEL_DMG, 0x91, 150, GB_PPU_MODE_VBLANK, 0, 10, -1},
    {"LCD off", GB_MODEL_DMG, 0x11, 10, GB_PPU_MODE_OAM, 0, 10, -1},
    {"CGB", GB_MODEL_CGB, 0x91, 10, GB_PPU_MODE_OAM, 0, 10, -1},
};

TEST(OamBugGate, PicksTheScannedRowOnlyOnTheDmgDuringTheScan) {
    for (const GateCase& c : kGateCases) {
        ContextPtr ctx = make_context({.model = c.model});
        GBPPU* ppu = ctx->ppu;
        ppu->lcdc = c.lcdc;
        ppu->ly = c.ly;
        ppu->mode = c.mode;
        ppu->startup = c.startup;
        ppu->mode_cycles = c.dot;
        size_t row = 999;
        const bool hit = vexo_dmg_accessed_oam_row(ctx.get(), &row);
        EXPECT_EQ(hit ? static_cast<int>(row) : -1, c.row) << c.name;
    }
}

// ---- the operations that set it off, on a running machine ----

// A machine with the LCD on, stopped where line 1's OAM scan begins.
ContextPtr at_scan_start(uint32_t model) {
    ContextPtr ctx = make_context({.model = model});
    GBContext* c = ctx.get();
    gb_write8(c, 0xFF40, 0x00);
    gb_write8(c, 0xFF40, 0x91);
    for (int i = 0; i < 1000; ++i) {
        gb_sync(c);
        if (c->ppu->ly == 1 && c->ppu->mode == GB_PPU_MODE_OAM) break;
        gb_tick(c, 4);
    }
    EXPECT_EQ(c->ppu->mode, GB_PPU_MODE_OAM);
    EXPECT_LT(c->ppu->mode_cycles, 4u);
    const Oam oam = fixture();
    std::memcpy(c->oam, oam.data(), oam.size());
    return ctx;
}

Oam oam_of(const GBContext* ctx) {
    Oam oam;
    std::memcpy(oam.data(), ctx->oam, oam.size());
    return oam;
}

struct OperationCase {
    const char* name;
    void (*run)(GBContext*);
    // The rules the operation sets off, in order, as (write?, row).
    std::vector<std::pair<bool, size_t>> effects;
    // Its own stores into OAM, which land only while the picture unit leaves OAM open.
    std::vector<std::pair<size_t, uint8_t>> stores = {};
};

// Line 1's scan starts within the first 4-cycle step, so an access k cycles
// into the operation sees dot k and row (2k AND F8) + 8.
const OperationCase kOperationCases[] = {
    {"PUSH with SP in OAM: three writes", [](GBContext* c) { c->sp = 0xFE40; vexo_timed_push16(c, 0x1234); },
     {{true, 16}, {true, 24}, {true, 32}}, {{0x3F, 0x12}, {0x3E, 0x34}}},
    {"POP with SP in OAM: two reads", [](GBContext* c) { c->sp = 0xFE40; vexo_timed_pop16(c); },
     {{false, 16}, {false, 24}}},
    {"INC HL at FE00: one write", [](GBContext* c) { c->hl = 0xFE00; vexo_timed_inc16(c, &c->hl); }, {{true, 16}}},
    // Mid-scan the picture unit could stay behind for the whole INC: the check must still see dot 12.
    {"INC DE at FE00 mid-scan", [](GBContext* c) {
         gb_tick(c, 8);
         c->de = 0xFE00;
         vexo_timed_inc16(c, &c->de);
     },
     {{true, 32}}},
    {"DEC SP at FEFF: one write", [](GBContext* c) { c->sp = 0xFEFF; vexo_timed_dec16(c, &c->sp); }, {{true, 16}}},
    {"LD A,(HL+) at FE10: one read", [](GBContext* c) { c->hl = 0xFE10; c->a = vexo_timed_hl_read_auto(c, 1); },
     {{false, 16}}},
    {"LD (HL-),A at FEA0: one write", [](GBContext* c) { c->hl = 0xFEA0; vexo_timed_hl_write_auto(c, 0x55, -1); },
     {{true, 16}}},
    {"LD A,(FE00) on its last cycle", [](GBContext* c) {
         gb_tick(c, 15);
         c->a = gb_read8(c, 0xFE00);
         gb_tick(c, 1);
     },
     {{false, 32}}},
    {"INC HL below OAM", [](GBContext* c) { c->hl = 0xFDFF; vexo_timed_inc16(c, &c->hl); }, {}},
    {"PUSH with SP in WRAM", [](GBContext* c) { c->sp = 0xD000; vexo_timed_push16(c, 0x1234); }, {}},
};

TEST(OamBugOperations, CorruptTheRowsScannedAtTheirAccessPoints) {
    for (const OperationCase& c : kOperationCases) {
        ContextPtr ctx = at_scan_start(GB_MODEL_DMG);
        Oam expected = oam_of(ctx.get());
        for (const auto& [write, row] : c.effects) {
            if (write) {
                vexo_oam_bug_corrupt_write(expected.data(), row);
            } else {
                vexo_oam_bug_corrupt_read(expected.data(), row);
            }
        }
        c.run(ctx.get());
        // A write the picture unit refuses in mode 2 leaves the corruption alone.
        EXPECT_EQ(oam_of(ctx.get()), expected) << c.name;
    }
}

TEST(OamBugOperations, TheCgbAndTheDmgWithTheLcdOffKeepOam) {
    for (const OperationCase& c : kOperationCases) {
        ContextPtr cgb = at_scan_start(GB_MODEL_CGB);
        ContextPtr off = at_scan_start(GB_MODEL_DMG);
        gb_write8(off.get(), 0xFF40, 0x11);
        for (GBContext* ctx : {cgb.get(), off.get()}) {
            Oam expected = oam_of(ctx);
            if (ctx == off.get()) {
                for (const auto& [offset, value] : c.stores) expected[offset] = value;
            }
            c.run(ctx);
            EXPECT_EQ(oam_of(ctx), expected) << c.name << (ctx == cgb.get() ? " on the CGB" : " with the LCD off");
        }
    }
}

// The interpreter, as a game runs it: a push from SP = FE00 writes to echo
// RAM, a place its quick steps may serve, yet the old SP still sets off a
// write in OAM. Each case is one instruction from ROM, started at dot 8 of
// line 1's scan, so an access k cycles in sees row (2(k + 8) AND F8) + 8.
struct InterpretedCase {
    const char* name;
    std::vector<uint8_t> code;
    size_t row;  // the one write the old SP sets off
};

const InterpretedCase kInterpretedCases[] = {
    {"PUSH BC", {0xC5}, 32},
    {"RST 38", {0xFF}, 32},
    {"CALL nn", {0xCD, 0x00, 0x02}, 48},  // after its two operand reads
};

TEST(OamBugOperations, InterpretedPushesFromSpAtTheTopOfEchoRamCorrupt) {
    SwitchGuard guard;
    for (const InterpretedCase& c : kInterpretedCases) {
        ContextPtr ctx = make_context_with_rom(RomBuilder().place(0, 0x0150, c.code).build());
        GBContext* g = ctx.get();
        gb_write8(g, 0xFF40, 0x00);
        gb_write8(g, 0xFF40, 0x91);
        for (int i = 0; i < 1000 && !(g->ppu->ly == 1 && g->ppu->mode == GB_PPU_MODE_OAM); ++i) {
            gb_tick(g, 4);
            gb_sync(g);
        }
        // Eight dots in, the scan leaves the quick steps room for a whole instruction.
        gb_tick(g, 8);
        gb_sync(g);
        ASSERT_GE(g->ppu->mode_cycles, 8u) << c.name;
        ASSERT_LT(g->ppu->mode_cycles, 12u) << c.name;
        const Oam before = fixture();
        std::memcpy(g->oam, before.data(), before.size());
        Oam expected = before;
        vexo_oam_bug_corrupt_write(expected.data(), c.row);
        g->sp = 0xFE00;
        g->io[GB_IO_IE] = 0x00;
        g->single_step = 1;
        gb_interpret(g, 0x0150);
        EXPECT_EQ(g->sp, 0xFDFE) << c.name;
        EXPECT_EQ(oam_of(g), expected) << c.name;
    }
}

TEST(OamBugTrace, PrintsOneLinePerAccessWithTheRowOrNone) {
    SwitchGuard guard;
    vexo_trace_enabled = 1;
    ContextPtr dmg = at_scan_start(GB_MODEL_DMG);
    ContextPtr cgb = at_scan_start(GB_MODEL_CGB);
    dmg->pc = 0x0150;
    cgb->pc = 0x0150;
    const uint32_t dmg_cycles = dmg->cycles, cgb_cycles = cgb->cycles;
    testing::internal::CaptureStderr();
    vexo_trigger_oam_bug_write(dmg.get(), 0xFE00);
    vexo_trigger_oam_bug_read(cgb.get(), 0xFEFF);
    vexo_trigger_oam_bug_read(dmg.get(), 0xFF00);  // outside FE00-FEFF: no line
    const std::string err = testing::internal::GetCapturedStderr();
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "[OAM-BUG] access=write addr=FE00 model=0 ly=1 mode=2 visible=%u startup=0 dot=%u row=8 "
                  "cycles=%u pc=0150\n"
                  "[OAM-BUG] access=read addr=FEFF model=1 ly=1 mode=2 visible=%u startup=0 dot=%u row=none/0 "
                  "cycles=%u pc=0150\n",
                  unsigned{dmg->ppu->visible_mode}, dmg->ppu->mode_cycles, dmg_cycles,
                  unsigned{cgb->ppu->visible_mode}, cgb->ppu->mode_cycles, cgb_cycles);
    EXPECT_EQ(err, expected);
}

}  // namespace
