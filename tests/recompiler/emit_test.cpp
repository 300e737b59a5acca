// The compiled form as text: names, the split into units, entry kinds and the
// helpers each unit carries. What the code does is run by tests/generated.
#include "emit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emit_units.h"
#include "cartridge/rom_builder.h"

namespace {

// The pointer refers into the given vector and is valid only as long as that vector lives. Callers
// dereference it directly, so a name that isn't there ends the test run with a crash.
const GeneratedFile* file_named(const std::vector<GeneratedFile>& files, const std::string& name) {
    for (const GeneratedFile& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(RecompilerEmit, EntryNames) {
    struct Case {
        SpaceKind space;
        uint16_t bank;
        uint16_t address;
        const char* name;
    };
    // The pairs 0038/0039 show that only the exact vector address gets a special name. Bank
    // numbers are padded to two hex digits but may grow, so bank 3 gives 03 and bank 0x1a3 keeps
    // all three digits.
    const Case cases[] = {
        {SpaceKind::fixed, 0, 0x0000, "rst_00"},      {SpaceKind::fixed, 0, 0x0038, "rst_38"},
        {SpaceKind::fixed, 0, 0x0040, "int_vblank"},  {SpaceKind::fixed, 0, 0x0048, "int_lcd_stat"},
        {SpaceKind::fixed, 0, 0x0050, "int_timer"},   {SpaceKind::fixed, 0, 0x0058, "int_serial"},
        {SpaceKind::fixed, 0, 0x0060, "int_joypad"},  {SpaceKind::fixed, 0, 0x0100, "gb_main"},
        {SpaceKind::fixed, 0, 0x0039, "func_0039"},   {SpaceKind::fixed, 0, 0x3fff, "func_3fff"},
        {SpaceKind::hram, 0, 0xff80, "func_ff80"},    {SpaceKind::switchable, 0x03, 0x4a2f, "func_03_4a2f"},
        {SpaceKind::switchable, 0x1a3, 0x4000, "func_1a3_4000"},
    };
    for (const Case& c : cases) EXPECT_EQ(entry_function_name(c.space, c.bank, c.address), c.name);
}

TEST(RecompilerEmit, UnitsFollowBankAndAddressOrderBalancedBySize) {
    RomBuilder rom(8, 0x19);
    std::vector<uint8_t> code(400);
    for (size_t i = 0; i < code.size(); ++i) code[i] = i % 2 ? 0x3D : 0x3C;  // INC A; DEC A ... (one byte alone is padding)
    // Seven banks with the same 400 bytes give the balancer plenty of equal material, far more
    // than four units' worth of single bodies.
    for (size_t bank = 1; bank < 8; ++bank) rom.place(bank, 0x4000, code);
    rom.place(0, 0x0150, {0xCD, 0x00, 0x40, 0xC9});  // CALL $4000 in every bank
    AnalysisOptions options;
    // A body goes into a unit whole, so small bodies are needed for an even split. The tolerance
    // of 150 instructions below leaves room for a body that falls on a boundary.
    options.body_soft_limit = 100;
    options.body_hard_limit = 100;
    const Analysis analysis = analyse_rom(RomImage{rom.build()}, options);
    // The result runs parallel to analysis.bodies: element i is the unit number of body i.
    const std::vector<unsigned> unit_of = assign_units(analysis, 4);
    ASSERT_EQ(unit_of.size(), analysis.bodies.size());
    std::vector<size_t> sizes(4, 0);
    for (size_t i = 0; i < unit_of.size(); ++i) sizes[unit_of[i]] += analysis.bodies[i].instructions.size();
    // Sorted unit numbers mean that each unit holds one unbroken run of bodies.
    EXPECT_TRUE(std::is_sorted(unit_of.begin(), unit_of.end())) << "units keep (bank, address) order";
    const size_t total = analysis.stats.instructions;
    for (size_t s : sizes) {
        EXPECT_GT(s, total / 4 - 150);
        EXPECT_LT(s, total / 4 + 150);
    }
    // More units than bodies leaves some empty; each still is a file of its own.
    const RomImage small{RomBuilder(2).place(0, 0x0150, {0x18, 0xFE}).build()};  // one body
    const std::vector<GeneratedFile> files = emit_game(small, analyse_rom(small), {"P", false, 5});
    // Five units plus the main and pages files make seven.
    ASSERT_EQ(files.size(), 7u);
    EXPECT_NE(file_named(files, "game_unit_004.cpp")->text.find("No routine falls in this unit."), std::string::npos);
}

// One-byte instructions from 0150 in address order; all but RET go on to the next.
RoutineBody body_of(const std::vector<uint8_t>& ops) {
    // Works for one-byte opcodes only, since each instruction is decoded from a span of a single
    // byte. A longer opcode would come back as out of bounds.
    RoutineBody body;
    for (size_t i = 0; i < ops.size(); ++i) {
        CompiledInstruction ci;
        ci.decoded = decode_bytes(std::span<const uint8_t>(&ops[i], 1), static_cast<uint16_t>(0x150 + i));
        // Control stops only at RET. This flag tells the splitter where a cut costs no
        // fall-through.
        ci.continues = ops[i] != 0xC9;
        body.instructions.push_back(ci);
    }
    body.entries = {0x150};
    return body;
}

TEST(RecompilerEmit, LongBodiesAreCutIntoPartsPreferablyWhereControlDoesNotFallThrough) {
    constexpr uint8_t inc = 0x3C, ret = 0xC9;
    const std::vector<uint8_t> straight(10, inc);
    struct Case {
        const char* what;
        std::vector<uint8_t> ops;
        size_t limit;
        std::vector<size_t> starts;
    };
    const std::vector<Case> cases = {
        {"fits the limit", straight, 10, {0}},
        {"limit 0 keeps it whole", straight, 0, {0}},
        {"straight line: at the limit", straight, 4, {0, 4, 8}},
        {"after a RET in the part's last half", {inc, inc, ret, inc, inc, inc, inc, inc}, 4, {0, 3, 7}},
        {"a RET in the first half is too early", {ret, inc, inc, inc, inc, inc, inc, inc, inc}, 4, {0, 4, 8}},
    };
    // With a limit of 4 and RET at index 2, the first part ends after the RET and the next starts
    // at 3; no RET follows, so that one runs its full four instructions and the last starts at 7.
    // With RET at index 0, cutting there would leave a part of one instruction, so the cut stays
    // at 4.
    for (const Case& c : cases) EXPECT_EQ(body_parts(body_of(c.ops), c.limit), c.starts) << c.what;
}

TEST(RecompilerEmit, EntryKindsAndUnitHelpers) {
    RomBuilder rom(2);
    // The last jump has offset -8 from 0158 and returns to 0150, so this code loops over its two
    // calls and never returns.
    rom.place(0, 0x0150, {
        0xCD, 0x00, 0x02,  // 0150 CALL $0200
        0xCD, 0x10, 0x02,  // 0153 CALL $0210
        0x18, 0xF8,        // 0156 JR $0150
    });
    rom.place(0, 0x0200, {0xC9});                    // a routine that is only a RET
    rom.place(0, 0x0210, {0x3C, 0x20, 0xFD, 0xC9});  // INC A; JR NZ,$0210; RET
    AnalysisOptions options;
    options.body_soft_limit = 1;
    const Analysis analysis = analyse_rom(RomImage{rom.build()}, options);
    const std::vector<GeneratedFile> files = emit_game(RomImage{rom.build()}, analysis, {"Kinds", false, 1});
    const std::string& unit = file_named(files, "game_unit_000.cpp")->text;

    // Only a RET: the entry tail-calls the timed return, with no resume switch.
    EXPECT_NE(unit.find("void func_0200(GBContext* ctx) {  // 0200  RET\n    vexo_timed_ret(ctx);\n}"), std::string::npos);
    // One entry: the entry function holds the body.
    EXPECT_NE(unit.find("void func_0210(GBContext* ctx) {\n    switch (ctx->pc) {\n        default: L_0210:  // 0210  INC A"),
              std::string::npos)
        << unit;
    // Several entries: a file-local body and a forwarder per entry.
    EXPECT_NE(unit.find("static void body_0000(GBContext* ctx) {"), std::string::npos);
    // The forwarders pass nothing but ctx, so the shared body has to find its starting point from
    // the state in there.
    EXPECT_NE(unit.find("void gb_main(GBContext* ctx) { body_0000(ctx); }"), std::string::npos);
    EXPECT_NE(unit.find("void rst_08(GBContext* ctx) { body_0000(ctx); }"), std::string::npos);
    // Same unit: a transfer may call the body directly.
    EXPECT_NE(unit.find("return func_0200(ctx);"), std::string::npos);
    // No memory access, so none of the memory helpers is copied in.
    EXPECT_EQ(unit.find("Kinds_fast_read8"), std::string::npos);
    EXPECT_EQ(unit.find("vexo_timed_bus_read8"), std::string::npos);
    // Nothing in this ROM pushes AF, so the flag helper must be absent as well.
    EXPECT_EQ(occurrences(unit, "gb_pack_flags"), 0u);
}

TEST(RecompilerEmit, HelpersAreCopiedOnlyWhereUsed) {
    RomBuilder rom(2);
    rom.place(0, 0x0150, {
        0xFA, 0x00, 0xC0,  // LD A,($C000)
        0xF5,              // PUSH AF
        0xCB, 0xC6,        // SET 0,(HL)
        0xC9,
    });
    const Analysis analysis = analyse_rom(RomImage{rom.build()});
    // The string is copied on purpose: emit_game returns a temporary vector, which is destroyed at
    // the end of this statement, and a reference into it would dangle.
    const std::string unit = file_named(emit_game(RomImage{rom.build()}, analysis, {"Help", false, 1}), "game_unit_000.cpp")->text;
    // Each search text is the opening line of a definition, so calls to the helper don't count and
    // a second definition would be noticed.
    for (const char* helper : {"static uint8_t Help_fast_read8(GBContext* ctx, uint16_t addr) {",
                               "static void gb_pack_flags(GBContext* ctx) {",
                               "static uint8_t vexo_timed_bus_read8(GBContext* ctx, uint16_t addr, uint8_t pre) {"})
        EXPECT_EQ(occurrences(unit, helper), 1u) << helper;
    // The code does write memory, through PUSH AF and SET 0,(HL), but neither pulls in this
    // helper.
    EXPECT_EQ(unit.find("Help_fast_write8"), std::string::npos);
    EXPECT_NE(unit.find("// 0154  SET 0,(HL)"), std::string::npos);
}

TEST(RecompilerEmit, DispatcherAndMainUnitNameTheCompiledCode) {
    RomBuilder rom(2);
    // A copy loop: C starts at $80, B at 10 and HL at $2000, and each pass stores one byte at FF00
    // + C. The JR at 015B has offset -6 from 015D and returns to the load at 0157, so ten bytes
    // land at FF80 to FF89.
    rom.place(0, 0x0150, {0x0E, 0x80, 0x06, 0x0A, 0x21, 0x00, 0x20, 0x2A, 0xE2, 0x0C, 0x05, 0x20, 0xFA, 0xC9});
    // These are the ten bytes being copied. No instruction in either block calls FF80, so the
    // analysis has to learn of the HRAM routine from the copy loop.
    rom.place(0, 0x2000, {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    const Analysis analysis = analyse_rom(RomImage{rom.build()});
    const std::vector<GeneratedFile> files = emit_game(RomImage{rom.build()}, analysis, {"Disp", false, 1});
    const std::string& main_unit = file_named(files, kMainUnitName)->text;
    // The array must match the source bytes at 2000 exactly, in order and in number.
    EXPECT_NE(main_unit.find("const uint8_t kHramRoutine[10] = {\n    0x3e, 0xc0, 0xe0, 0x46, 0x3e, 0x28, 0x3d, 0x20, 0xfd, 0xc9,\n};"),
              std::string::npos);
    EXPECT_NE(main_unit.find("    kHramRoutine,  // compiled HRAM routine func_ff80\n    0xff80,\n    10,\n"), std::string::npos);
    const std::string& pages = file_named(files, kPagesUnitName)->text;
    // HRAM code belongs to no ROM bank and is listed under bank 00.
    EXPECT_NE(pages.find("// Page ff (ff00-ffff): code in bank 00."), std::string::npos);
    EXPECT_NE(pages.find("// Page 40 (4000-40ff): no compiled instruction in any bank."), std::string::npos);
    // The only entry in its table is the HRAM routine, named by its run address FF80 and not by
    // the ROM address it was copied from.
    EXPECT_NE(pages.find("static constexpr EntryFunction kEntries[] = {func_ff80};"), std::string::npos);
}

}  // namespace
