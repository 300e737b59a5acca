// Code discovery on small images: what is decoded, in which bank, how bodies
// and transfers are tied together, and what is found for HRAM.
#include "analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cartridge/rom_builder.h"

namespace {

constexpr uint8_t kMbc5 = 0x19;

Analysis analyse(const std::vector<uint8_t>& image, const AnalysisOptions& options = {}) {
    return analyse_rom(RomImage{image}, options);
}

const CompiledInstruction* instruction_at(const Analysis& a, uint16_t bank, uint16_t address) {
    for (const DispatchVariant& v : a.dispatch[address])
        if (v.bank == bank) return find_instruction(a.bodies[v.body], address);
    return nullptr;
}

bool compiled(const Analysis& a, uint16_t bank, uint16_t address) { return instruction_at(a, bank, address) != nullptr; }

std::vector<uint16_t> banks_at(const Analysis& a, uint16_t address) {
    std::vector<uint16_t> banks;
    for (const DispatchVariant& v : a.dispatch[address]) banks.push_back(v.bank);
    return banks;
}

bool is_entry(const Analysis& a, uint16_t bank, uint16_t address) {
    for (const DispatchVariant& v : a.dispatch[address]) {
        const std::vector<uint16_t>& entries = a.bodies[v.body].entries;
        if (v.bank == bank) return std::binary_search(entries.begin(), entries.end(), address);
    }
    return false;
}

TEST(RecompilerAnalysis, FollowsEveryStaticTransferFromTheCartridgeEntry) {
    RomBuilder rom(2);
    rom.place(0, 0x0150, {
        0xCD, 0x00, 0x02,  // 0150 CALL $0200
        0x28, 0x02,        // 0153 JR Z,$0157
        0x18, 0xFE,        // 0155 JR $0155
        0xC3, 0x10, 0x02,  // 0157 JP $0210
    });
    rom.place(0, 0x0200, {0xC9});        // RET
    rom.place(0, 0x0210, {0x76, 0xC9});  // HALT; RET: execution goes on after HALT
    rom.place(0, 0x0300, {0x3C, 0xC9});  // never reached
    Analysis a = analyse(rom.build());

    for (uint16_t address : {0x0150, 0x0153, 0x0155, 0x0157, 0x0200, 0x0210, 0x0211})
        EXPECT_TRUE(compiled(a, 0, address)) << std::hex << address;
    EXPECT_FALSE(compiled(a, 0, 0x0300));
    for (uint16_t entry : {0x0100, 0x0150, 0x0155, 0x0157, 0x0200, 0x0210, 0x0000, 0x0038, 0x0040, 0x0060})
        EXPECT_TRUE(is_entry(a, 0, entry)) << std::hex << entry;
    EXPECT_FALSE(is_entry(a, 0, 0x0153));  // reached only by falling through
    EXPECT_TRUE(a.bank1_bound) << "no controller and two banks: 4000-7FFF is always bank 1";
}

TEST(RecompilerAnalysis, OverlappingDecodesAndJumpsIntoOperandBytes) {
    RomBuilder rom(2);
    rom.place(0, 0x0150, {
        0x3E, 0x3C,  // 0150 LD A,$3C    the operand byte is INC A
        0x18, 0xFD,  // 0152 JR $0151   into the operand of the LD
    });
    Analysis a = analyse(rom.build());

    const CompiledInstruction* load = instruction_at(a, 0, 0x0150);
    const CompiledInstruction* inc = instruction_at(a, 0, 0x0151);
    ASSERT_TRUE(load && inc);
    EXPECT_EQ(inc->decoded.text, "INC A");
    // Both sit in one body; the LD goes on at 0152, past the overlapping INC.
    EXPECT_EQ(a.dispatch[0x0150], a.dispatch[0x0151]);
    EXPECT_TRUE(load->continues);
    EXPECT_TRUE(inc->continues);
    EXPECT_EQ(instruction_at(a, 0, 0x0152)->link.kind, LinkKind::same_body);
}

TEST(RecompilerAnalysis, LoopBackIntoTheMiddleOfABodyStaysInTheBody) {
    RomBuilder rom(2);
    rom.place(0, 0x0150, {
        0x06, 0x05,  // 0150 LD B,5
        0x05,        // 0152 DEC B
        0x20, 0xFD,  // 0153 JR NZ,$0152
        0xC9,        // 0155 RET
    });
    Analysis a = analyse(rom.build());
    const CompiledInstruction* loop = instruction_at(a, 0, 0x0153);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->link.kind, LinkKind::same_body);
    EXPECT_TRUE(loop->continues);
    EXPECT_TRUE(is_entry(a, 0, 0x0152));
    EXPECT_EQ(a.dispatch[0x0152], a.dispatch[0x0150]);
}

TEST(RecompilerAnalysis, BytesAfterACallThatPopsItsReturnAddressAreData) {
    RomBuilder rom(2);
    rom.place(0, 0x0028, {0xC3, 0x00, 0x03});  // RST $28: jump to the table dispatcher
    rom.place(0, 0x0150, {
        0xEF,              // 0150 RST $28
        0x00, 0x02,        // 0151 dw $0200 (a table, not code)
    });
    rom.place(0, 0x0200, {
        0xCD, 0x20, 0x02,  // 0200 CALL $0220  (inline argument after the call)
        0x07,              // 0203 db 7
        0xCD, 0x30, 0x02,  // 0204 CALL $0230  (an ordinary call)
        0x3C,              // 0207 INC A
        0xC9,              // 0208 RET
    });
    rom.place(0, 0x0220, {0xE1, 0x2A, 0xE9});        // POP HL; LD A,(HL+); JP HL
    rom.place(0, 0x0230, {0xC9});                    // RET
    rom.place(0, 0x0300, {0x87, 0xE1, 0x5F, 0x16, 0x00, 0x19, 0x2A, 0x66, 0x6F, 0xE9});  // ADD A,A; POP HL; ...; JP HL
    Analysis a = analyse(rom.build());

    EXPECT_TRUE(compiled(a, 0, 0x0150));
    EXPECT_FALSE(compiled(a, 0, 0x0151)) << "the table after RST $28";
    EXPECT_FALSE(instruction_at(a, 0, 0x0150)->continues);
    EXPECT_TRUE(compiled(a, 0, 0x0300));
    EXPECT_FALSE(compiled(a, 0, 0x0200)) << "reached only through the table";

    AnalysisOptions options;
    options.entries = {{0, 0x0200}, {0, 0x0204}};  // where the jumps through HL land
    a = analyse(rom.build(), options);
    EXPECT_TRUE(compiled(a, 0, 0x0200));
    EXPECT_FALSE(compiled(a, 0, 0x0203)) << "the inline argument";
    EXPECT_TRUE(compiled(a, 0, 0x0207)) << "return address of an ordinary call";
}

struct NoReturnCase {
    const char* name;
    std::vector<uint8_t> callee;  // at 0200
    bool returns;                 // the bytes after the call at 0150 are code
};

TEST(RecompilerAnalysis, TheReturnAddressOfACallThatNeverReturnsIsNotCode) {
    const NoReturnCase cases[] = {
        {"plain routine", {0x3C, 0xC9}, true},                             // INC A; RET
        {"lock-up loop", {0x3C, 0x18, 0xFE}, false},                       // INC A; JR $0201
        {"waits for interrupts for ever", {0x76, 0x18, 0xFD}, false},      // HALT; JR $0200
        {"loop left by a conditional return", {0xC8, 0x18, 0xFD}, true},   // RET Z; JR $0200
        {"loop left through JP HL", {0x3C, 0xE9}, true},                   // INC A; JP HL
        {"calls itself", {0x3C, 0xCD, 0x00, 0x02}, false},                 // INC A; CALL $0200
        {"calls a routine that returns, then loops", {0xCD, 0x10, 0x02, 0x18, 0xFB}, false},
        {"calls a lock-up", {0x3C, 0xCD, 0x20, 0x02, 0xC9}, false},        // INC A; CALL $0220; RET
        {"jumps to a lock-up", {0xC3, 0x20, 0x02}, false},
        {"conditional call of a lock-up", {0xC4, 0x20, 0x02, 0xC9}, true},  // CALL NZ,$0220; RET
        {"RST $38 on the 0xFF fill", {0xFF}, false},
    };
    for (const NoReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(2);
        rom.place(0, 0x0038, {0xFF});        // RST $38 calls itself
        rom.place(0, 0x0210, {0xC9});        // RET
        rom.place(0, 0x0220, {0x18, 0xFE});  // JR $0220
        rom.place(0, 0x0200, c.callee);
        rom.place(0, 0x0150, {0xCD, 0x00, 0x02, 0x3C, 0xC9});  // CALL $0200; INC A; RET
        Analysis a = analyse(rom.build());
        ASSERT_TRUE(compiled(a, 0, 0x0200));
        EXPECT_EQ(compiled(a, 0, 0x0153), c.returns);
    }

    // A vector that returns keeps RST's fall-through, even on 0xFF bytes.
    RomBuilder rom(2);
    rom.place(0, 0x0038, {0xC9});
    rom.place(0, 0x0150, {0xFF, 0xFF, 0x3C, 0xC9});  // RST $38; RST $38; INC A; RET
    Analysis a = analyse(rom.build());
    for (uint16_t address : {0x0150, 0x0151, 0x0152, 0x0153}) EXPECT_TRUE(compiled(a, 0, address)) << std::hex << address;
}

TEST(RecompilerAnalysis, RunsOfEqualBytesArePaddingNotCode) {
    std::vector<uint8_t> fill(32, 0xFF);
    RomBuilder rom(4, kMbc5);
    rom.place(0, 0x0038, {0xC9});  // RST $38 returns, so only the padding rule stops the 0xFF runs
    rom.place(0, 0x0150, {
        0xCD, 0x00, 0x40,  // 0150 CALL $4000    bank unknown
        0xCD, 0x08, 0x40,  // 0153 CALL $4008    bank unknown
        0x3C,              // 0156 INC A         falls into the fill at 0157
    });
    rom.place(0, 0x0157, fill);
    rom.place(1, 0x4000, {0x3C, 0xC9});
    rom.place(1, 0x4008, {0xFF, 0xFF, 0xFF, 0xC9});  // a short run is still code
    rom.place(2, 0x4000, fill);                      // the target inside a run of 0xFF
    rom.place(3, 0x4000, std::vector<uint8_t>(16, 0x3C));  // or of any other byte
    rom.place(3, 0x4010, {0xC9});
    Analysis a = analyse(rom.build());

    EXPECT_EQ(banks_at(a, 0x4000), (std::vector<uint16_t>{1}));
    EXPECT_EQ(banks_at(a, 0x4008), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(compiled(a, 1, 0x400B)) << "past the short run";
    EXPECT_TRUE(compiled(a, 0, 0x0156));
    EXPECT_FALSE(compiled(a, 0, 0x0157));
    EXPECT_FALSE(instruction_at(a, 0, 0x0156)->continues);
    // Both targets in banks 2 and 3, and the fall-through at 0157.
    EXPECT_EQ(a.stats.fill_stops, 5u);

    // A profile entry is taken as code wherever it lands.
    AnalysisOptions options;
    options.entries = {{3, 0x4000}};
    a = analyse(rom.build(), options);
    EXPECT_TRUE(compiled(a, 3, 0x4010));
}

struct PushedAddressCase {
    const char* name;
    uint8_t cartridge_type;
    std::vector<uint8_t> code;  // at 0150, then JP $0200 (a RET)
    uint16_t bank;
    uint16_t address;
    bool found;
};

TEST(RecompilerAnalysis, AConstantPushedAsAReturnAddressIsCode) {
    const PushedAddressCase cases[] = {
        {"BC", 0x00, {0x01, 0x00, 0x03, 0xC5}, 0, 0x0300, true},        // LD BC,$0300; PUSH BC
        {"DE", 0x00, {0x11, 0x00, 0x03, 0xD5}, 0, 0x0300, true},
        {"HL", 0x00, {0x21, 0x00, 0x03, 0xE5}, 0, 0x0300, true},
        {"another pair pushed", 0x00, {0x01, 0x00, 0x03, 0xD5}, 0, 0x0300, false},
        {"not pushed at once", 0x00, {0x01, 0x00, 0x03, 0x3C, 0xC5}, 0, 0x0300, false},
        {"bank 1 without a controller", 0x00, {0x01, 0x00, 0x43, 0xC5}, 1, 0x4300, true},
        {"switchable window, bank unknown", kMbc5, {0x01, 0x00, 0x43, 0xC5}, 1, 0x4300, false},
    };
    for (const PushedAddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(4, c.cartridge_type);
        std::vector<uint8_t> code = c.code;
        code.insert(code.end(), {0xC3, 0x00, 0x02});
        rom.place(0, 0x0150, code);
        rom.place(0, 0x0200, {0xC9});
        rom.place(0, 0x0300, {0x3C, 0xC9});
        rom.place(1, 0x4300, {0x3C, 0xC9});
        Analysis a = analyse(rom.build());
        EXPECT_EQ(compiled(a, c.bank, static_cast<uint16_t>(c.address + 1)), c.found);
        EXPECT_EQ(is_entry(a, c.bank, c.address), c.found);
    }
}

struct RamCopyCase {
    const char* name;
    std::vector<uint8_t> code;  // at 0150; 0200 is the copy routine (a RET)
    bool found;                 // the ROM targets of the copied code are compiled
};

TEST(RecompilerAnalysis, WhereCodeCopiedToRamJumpsBackIntoRomIsCode) {
    const RamCopyCase cases[] = {
        {"memcpy to WRAM, then entered",
         {0x21, 0x00, 0xC0, 0x11, 0x00, 0x03, 0x01, 0x10, 0x00, 0xCD, 0x00, 0x02, 0xC3, 0x00, 0xC0}, true},
        {"pointers the other way round",
         {0x11, 0x00, 0xC0, 0x21, 0x00, 0x03, 0x01, 0x10, 0x00, 0xCD, 0x00, 0x02, 0xC3, 0x00, 0xC0}, true},
        {"to HRAM", {0x21, 0x80, 0xFF, 0x11, 0x00, 0x03, 0x01, 0x10, 0x00, 0xCD, 0x00, 0x02, 0xC3, 0x80, 0xFF}, true},
        {"copied but never entered", {0x21, 0x00, 0xC0, 0x11, 0x00, 0x03, 0x01, 0x10, 0x00, 0xCD, 0x00, 0x02, 0xC9},
         false},
        {"no constant count", {0x21, 0x00, 0xC0, 0x11, 0x00, 0x03, 0xCD, 0x00, 0x02, 0xC3, 0x00, 0xC0}, false},
        {"to VRAM", {0x21, 0x00, 0x80, 0x11, 0x00, 0x03, 0x01, 0x10, 0x00, 0xCD, 0x00, 0x02, 0xC3, 0x00, 0x80}, false},
    };
    for (const RamCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(2);
        rom.place(0, 0x0150, c.code);
        rom.place(0, 0x0200, {0xC9});
        // The copied code: LD HL,$D000; JP HL into a second copy, whose code
        // calls 0600; past the JP HL, JP $0500.
        rom.place(0, 0x0300, {0x21, 0x00, 0xD0, 0xE9, 0xC3, 0x00, 0x05});
        rom.place(0, 0x0500, {0x3C, 0xC9});
        rom.place(0, 0x0600, {0x3D, 0xC9});
        rom.place(0, 0x0160, {0x21, 0x00, 0xD0, 0x11, 0x20, 0x03, 0x01, 0x04, 0x00, 0xCD, 0x00, 0x02, 0xC9});
        rom.place(0, 0x0320, {0xCD, 0x00, 0x06, 0xC9});
        rom.place(0, 0x0040, {0xCD, 0x60, 0x01, 0xD9});  // the second copy, made in an interrupt handler
        Analysis a = analyse(rom.build());
        EXPECT_EQ(compiled(a, 0, 0x0501), c.found) << "past the copy's JP HL";
        EXPECT_EQ(compiled(a, 0, 0x0601), c.found) << "through the second copy, entered by LD HL; JP HL";
    }
}

struct InlineCallCase {
    const char* name;
    std::vector<uint8_t> site;    // at 0150: the call and the bytes after it
    std::vector<uint8_t> callee;  // at 0300
    uint16_t resumes;             // where the callee goes back to: compiled (0: nowhere known)
    uint16_t data;                // a byte after the call that is not code
};

TEST(RecompilerAnalysis, CallsThatSkipInlineBytesGoOnPastThem) {
    const InlineCallCase cases[] = {
        {"POP HL; LD A,(HL+); JP HL", {0xCD, 0x00, 0x03, 0x07}, {0xE1, 0x2A, 0xE9}, 0x0154, 0x0153},
        {"two bytes, back through RET", {0xCD, 0x00, 0x03, 0xAA, 0xBB},
         {0xE1, 0x23, 0x23, 0xE5, 0xC9}, 0x0155, 0x0153},  // POP HL; INC HL; INC HL; PUSH HL; RET
        {"RST whose vector jumps to the routine", {0xCF, 0x07}, {0xE1, 0x2A, 0xE9}, 0x0152, 0x0151},
        {"through DE, with pushes of its own", {0xCD, 0x00, 0x03, 0x01, 0x02},
         {0xD1, 0xC5, 0x1A, 0x13, 0x1A, 0x13, 0xC1, 0xD5, 0xC9}, 0x0155, 0x0154},  // POP DE; PUSH BC; ...; POP BC; PUSH DE; RET
        {"a count it branches on: not followed", {0xCD, 0x00, 0x03, 0x07},
         {0xE1, 0x2A, 0xB7, 0x28, 0x01, 0x23, 0xE9}, 0, 0x0153},
        {"a pop of the caller's stack: not followed", {0xCD, 0x00, 0x03, 0x07}, {0xE1, 0xD1, 0x2A, 0xE9}, 0, 0x0153},
    };
    for (const InlineCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(2);
        rom.place(0, 0x0008, {0xC3, 0x00, 0x03});  // RST $08 -> 0300
        rom.place(0, 0x0150, c.site);
        rom.place(0, static_cast<uint16_t>(0x0150 + c.site.size()), {0x3C, 0xC9});  // INC A; RET
        rom.place(0, 0x0300, c.callee);
        Analysis a = analyse(rom.build());
        EXPECT_FALSE(compiled(a, 0, c.data));
        if (c.resumes != 0) {
            EXPECT_TRUE(is_entry(a, 0, c.resumes));
        } else {
            EXPECT_FALSE(compiled(a, 0, static_cast<uint16_t>(0x0150 + c.site.size())));
        }
    }
}

struct FarCallCase {
    const char* name;
    uint8_t cartridge_type;
    std::vector<uint8_t> bank_load;  // in the far-call routine, before its LD ($2000),A
    uint8_t bank_byte;               // the byte after the target address
    std::vector<uint16_t> banks;     // where the target is compiled
};

TEST(RecompilerAnalysis, AFarCallEntersTheAddressAndBankItsInlineBytesName) {
    const FarCallCase cases[] = {
        {"bank from the bytes", kMbc5, {0x2A}, 0x02, {2}},              // LD A,(HL+)
        {"MBC1 wraps the bank byte", 0x01, {0x2A}, 0x23, {3}},          // 23 & 1F = 3
        {"bank a constant of the routine", kMbc5, {0x23, 0x3E, 0x03}, 0x02, {3}},  // INC HL; LD A,3
    };
    for (const FarCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(4, c.cartridge_type);
        rom.place(0, 0x0150, {0xCD, 0x00, 0x03, 0x00, 0x41, c.bank_byte, 0x00, 0x3C, 0xC9});  // CALL; dw $4100; db; db
        // POP HL; LD E,(HL); INC HL; LD D,(HL); INC HL; the bank into A; INC HL; PUSH HL; LD ($2000),A;
        // LD HL,hook; PUSH HL; LD L,E; LD H,D; JP HL; hook: POP HL; JP HL
        const uint16_t hook = static_cast<uint16_t>(0x0300 + 5 + c.bank_load.size() + 12);
        rom.place(0, 0x0300, {0xE1, 0x5E, 0x23, 0x56, 0x23});
        rom.place(0, 0x0305, c.bank_load);
        rom.place(0, static_cast<uint16_t>(0x0305 + c.bank_load.size()),
                  {0x23, 0xE5, 0xEA, 0x00, 0x20, 0x21, static_cast<uint8_t>(hook), 0x03, 0xE5, 0x6B, 0x62, 0xE9, 0xE1, 0xE9});
        for (size_t bank = 1; bank < 4; ++bank) rom.place(bank, 0x4100, {0x3C, 0xC9});
        Analysis a = analyse(rom.build());
        EXPECT_EQ(banks_at(a, 0x4100), c.banks);
        EXPECT_TRUE(is_entry(a, 0, 0x0157)) << "past the four bytes";
        EXPECT_FALSE(compiled(a, 0, 0x0153));
    }
}

struct JumpTableCase {
    const char* name;
    std::vector<uint8_t> dispatch;  // at 0150, ending in JP HL
    std::vector<uint8_t> table;     // at 0180
    std::vector<uint16_t> targets;  // compiled
    std::vector<uint16_t> not_code;
};

TEST(RecompilerAnalysis, JumpTablesThroughHlLeadToTheirTargets) {
    const std::vector<uint8_t> addresses = {0x00, 0x02, 0x10, 0x02, 0x20, 0x02, 0xFF, 0xFF};  // 0200, 0210, 0220, end
    const JumpTableCase cases[] = {
        {"rows of JP: LD HL,rows; ADD HL,BC three times",
         {0x4E, 0x06, 0x00, 0x21, 0x80, 0x01, 0x09, 0x09, 0x09, 0xE9},
         {0xC3, 0x00, 0x02, 0xC3, 0x10, 0x02, 0xC3, 0x20, 0x02, 0x3C, 0xC9}, {0x0200, 0x0210, 0x0220}, {0x0189}},
        {"addresses: ADD A,A; LD L,A; LD H,0; LD DE,table; ADD HL,DE; LD A,(HL+); LD H,(HL); LD L,A",
         {0x87, 0x6F, 0x26, 0x00, 0x11, 0x80, 0x01, 0x19, 0x2A, 0x66, 0x6F, 0xE9}, addresses,
         {0x0200, 0x0210, 0x0220}, {0x0180}},
        {"addresses: LD E,A; LD D,0; LD HL,table; ADD HL,DE twice",
         {0x5F, 0x16, 0x00, 0x21, 0x80, 0x01, 0x19, 0x19, 0x2A, 0x66, 0x6F, 0xE9}, addresses,
         {0x0200, 0x0210, 0x0220}, {}},
        {"the table ends where the code it leads to begins",
         {0x87, 0x6F, 0x26, 0x00, 0x11, 0x80, 0x01, 0x19, 0x2A, 0x66, 0x6F, 0xE9},
         {0x84, 0x01, 0x00, 0x02, 0x21, 0x10, 0xC9}, {0x0184, 0x0200}, {0x1021}},  // 0184: LD HL,$C910 reads as $1021
        {"a base that is not a constant", {0x87, 0x6F, 0x26, 0x00, 0x19, 0x2A, 0x66, 0x6F, 0xE9}, addresses, {},
         {0x0200, 0x0210}},
    };
    for (const JumpTableCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(2);
        rom.place(0, 0x0150, c.dispatch);
        rom.place(0, 0x0180, c.table);
        for (uint16_t target : {0x0200, 0x0210, 0x0220}) rom.place(0, target, {0x3C, 0xC9});
        rom.place(0, 0x1021, {0x3C, 0xC9});
        Analysis a = analyse(rom.build());
        for (uint16_t target : c.targets) EXPECT_TRUE(is_entry(a, 0, target)) << std::hex << target;
        for (uint16_t address : c.not_code) EXPECT_FALSE(compiled(a, 0, address)) << std::hex << address;
    }
}

TEST(RecompilerAnalysis, DecodingStopsAtUnusedOpcodesAndAtTheEdgeOfItsSpace) {
    RomBuilder rom(4, kMbc5);
    rom.place(0, 0x0150, {0x3C, 0xD3});        // INC A; unused
    rom.place(0, 0x3FFE, {0x00, 0x00});        // runs into 4000, whose bank is unknown
    rom.place(0, 0x0160, {0xC3, 0xFE, 0x3F});  // JP $3FFE (reached from nothing but the profile)
    rom.place(1, 0x7FFE, {0x00, 0x01});        // LD BC,d16 would need bytes past 7FFF
    AnalysisOptions options;
    options.entries = {{0, 0x0160}, {1, 0x7FFE}};
    Analysis a = analyse(rom.build(), options);

    ASSERT_TRUE(compiled(a, 0, 0x0150));
    EXPECT_FALSE(compiled(a, 0, 0x0151));
    EXPECT_FALSE(instruction_at(a, 0, 0x0150)->continues) << "the run ends before the unused opcode";
    EXPECT_TRUE(compiled(a, 0, 0x3FFF));
    EXPECT_FALSE(instruction_at(a, 0, 0x3FFF)->continues);
    EXPECT_TRUE(compiled(a, 1, 0x7FFE));
    EXPECT_FALSE(compiled(a, 1, 0x7FFF));
    EXPECT_EQ(a.stats.decode_stops, 3u);
}

TEST(RecompilerAnalysis, FixedAreaTransfersIntoTheSwitchableWindowPerBank) {
    RomBuilder rom(4, kMbc5);
    rom.place(0, 0x0150, {
        0xCD, 0x00, 0x40,  // 0150 CALL $4000          bank unknown: every bank where it decodes
        0x3E, 0x03,        // 0153 LD A,3
        0xEA, 0x00, 0x20,  // 0155 LD ($2000),A
        0x21, 0x34, 0x12,  // 0158 LD HL,$1234        does not touch A
        0xCD, 0x00, 0x41,  // 015B CALL $4100          bank 3 only
        0xC9,              // 015E RET
    });
    rom.place(1, 0x4000, {0xC3, 0x50, 0x40});      // JP $4050: stays in bank 1
    rom.place(1, 0x4050, {0xCD, 0x00, 0x02, 0xC9});  // CALL $0200 (fixed area); RET
    rom.place(2, 0x4000, {0xD3});                  // does not decode in bank 2
    rom.place(3, 0x4000, {0xC9});
    rom.place(3, 0x4050, {0xD3});
    for (size_t bank = 1; bank < 4; ++bank) rom.place(bank, 0x4100, {0xC9});
    rom.place(0, 0x0200, {0xC9});
    Analysis a = analyse(rom.build());

    EXPECT_EQ(banks_at(a, 0x4000), (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(banks_at(a, 0x4100), (std::vector<uint16_t>{3}));
    EXPECT_EQ(banks_at(a, 0x4050), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(compiled(a, 0, 0x0200)) << "fixed-area target of bank-1 code";
    EXPECT_EQ(a.stats.banks_with_code, 2u);

    // Without a controller bank 1 is always mapped, so the call enters it directly.
    EXPECT_EQ(instruction_at(a, 0, 0x0150)->link.kind, LinkKind::leave);
    EXPECT_EQ(instruction_at(a, 1, 0x4050)->link.kind, LinkKind::enter);
    std::vector<uint8_t> plain = rom.build();
    plain[0x147] = 0x00;
    Analysis bound = analyse(plain);
    EXPECT_TRUE(bound.bank1_bound);
    EXPECT_EQ(banks_at(bound, 0x4000), (std::vector<uint16_t>{1}));
    EXPECT_EQ(banks_at(bound, 0x4100), (std::vector<uint16_t>{1})) << "the bank write means nothing without a controller";
    const CompiledInstruction* call = instruction_at(bound, 0, 0x0150);
    ASSERT_EQ(call->link.kind, LinkKind::enter);
    EXPECT_EQ(bound.bodies[call->link.body].bank, 1);
}

TEST(RecompilerAnalysis, SwitchableCodeThatSelectsABankEndsItsRun) {
    RomBuilder rom(4, kMbc5);
    rom.place(0, 0x0150, {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0xC9});
    rom.place(1, 0x4000, {
        0x3E, 0x02,        // LD A,2
        0xEA, 0x00, 0x20,  // LD ($2000),A   the next byte comes from bank 2
        0xC9,              // RET
    });
    Analysis a = analyse(rom.build());
    ASSERT_TRUE(compiled(a, 1, 0x4002));
    EXPECT_TRUE(compiled(a, 1, 0x4005));
    EXPECT_TRUE(instruction_at(a, 1, 0x4000)->continues);
    EXPECT_FALSE(instruction_at(a, 1, 0x4002)->continues);
    EXPECT_TRUE(instruction_at(a, 0, 0x0152)->continues) << "the fixed area stays mapped";
}

TEST(RecompilerAnalysis, SwitchableCodeChecksItsBankAfterEveryStoreThroughAPointer) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        bool checks;
    };
    const Case cases[] = {
        {"LD (HL),A", {0x77}, true},        {"LD (HL),n", {0x36, 0x02}, true}, {"LD (HL+),A", {0x22}, true},
        {"LD (HL-),A", {0x32}, true},       {"LD (BC),A", {0x02}, true},       {"LD (DE),A", {0x12}, true},
        {"INC (HL)", {0x34}, true},         {"DEC (HL)", {0x35}, true},        {"RL (HL)", {0xCB, 0x16}, true},
        {"RES 0,(HL)", {0xCB, 0x86}, true}, {"SET 7,(HL)", {0xCB, 0xFE}, true}, {"BIT 0,(HL)", {0xCB, 0x46}, false},
        {"LD A,(HL)", {0x7E}, false},       {"LDH (n),A", {0xE0, 0x80}, false}, {"PUSH BC", {0xC5}, false},
        {"SET 0,A", {0xCB, 0xC7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(4, kMbc5);
        std::vector<uint8_t> fixed = c.code;
        for (uint8_t byte : {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40, 0xC9}) fixed.push_back(byte);
        std::vector<uint8_t> banked = c.code;
        banked.push_back(0xC9);
        rom.place(0, 0x0150, fixed);
        rom.place(1, 0x4000, banked);
        Analysis a = analyse(rom.build());
        ASSERT_TRUE(compiled(a, 1, 0x4000));
        EXPECT_EQ(instruction_at(a, 1, 0x4000)->checks_bank, c.checks);
        EXPECT_TRUE(instruction_at(a, 1, 0x4000)->continues) << "the store itself goes on when the bank stays";
        EXPECT_FALSE(instruction_at(a, 0, 0x0150)->checks_bank) << "the fixed area stays mapped";
    }
}

struct HramCase {
    const char* name;
    std::vector<uint8_t> code;  // at 0150
    HramSource source;
    uint16_t start;
    size_t length;
};

TEST(RecompilerAnalysis, FindsTheRoutineCopiedToHram) {
    const std::vector<uint8_t> dma = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    const HramCase cases[] = {
        {"copy through C",
         {0x0E, 0x80, 0x06, 0x0A, 0x21, 0x00, 0x20, 0x2A, 0xE2, 0x0C, 0x05, 0x20, 0xFA, 0xCD, 0x80, 0xFF, 0xC9},
         HramSource::copy_loop, 0xFF80, 10},
        {"copy through HL to FF90, count in C",
         {0x11, 0x00, 0x20, 0x21, 0x90, 0xFF, 0x0E, 0x04, 0x1A, 0x22, 0x13, 0x0D, 0x20, 0xFA, 0xC9},
         HramSource::copy_loop, 0xFF90, 4},
        {"no visible copier: the image alone", {0xC9}, HramSource::byte_pattern, 0xFF80, 10},
    };
    for (const HramCase& c : cases) {
        SCOPED_TRACE(c.name);
        RomBuilder rom(2);
        rom.place(0, 0x0150, c.code);
        rom.place(0, 0x2000, dma);
        Analysis a = analyse(rom.build());
        EXPECT_EQ(a.hram.source, c.source);
        EXPECT_EQ(a.hram.start, c.start);
        EXPECT_EQ(a.hram.image, std::vector<uint8_t>(dma.begin(), dma.begin() + static_cast<long>(c.length)));
        EXPECT_EQ(a.hram.source_address, 0x2000);
        EXPECT_TRUE(compiled(a, 0, c.start));
    }

    // The image's routine is compiled as bank 0's HRAM code, its loop kept inside.
    RomBuilder rom(2);
    rom.place(0, 0x0150, cases[0].code);
    rom.place(0, 0x2000, dma);
    Analysis a = analyse(rom.build());
    for (uint16_t address : {0xFF80, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89}) EXPECT_TRUE(compiled(a, 0, address));
    EXPECT_EQ(instruction_at(a, 0, 0xFF87)->link.kind, LinkKind::same_body);
    EXPECT_EQ(instruction_at(a, 0, 0x015D)->link.kind, LinkKind::leave) << "HRAM is entered only after its bytes are checked";

    EXPECT_TRUE(analyse(RomBuilder(2).build()).hram.image.empty());
}

TEST(RecompilerAnalysis, ProfileEntriesAddRoutinesAndBadOnesAreCounted) {
    RomBuilder rom(4, kMbc5);
    rom.place(0, 0x0400, {0x3C, 0xC9});
    rom.place(2, 0x5000, {0x3D, 0xC9});
    AnalysisOptions options;
    options.entries = {{0, 0x0400}, {2, 0x5000}, {0, 0x5000}, {9, 0x4000}, {0, 0xC000}, {3, 0x0100}, {0, 0xFF80}};
    Analysis a = analyse(rom.build(), options);
    EXPECT_TRUE(is_entry(a, 0, 0x0400));
    EXPECT_TRUE(compiled(a, 0, 0x0401));
    EXPECT_TRUE(is_entry(a, 2, 0x5000));
    EXPECT_EQ(banks_at(a, 0x5000), (std::vector<uint16_t>{2}));
    EXPECT_EQ(a.stats.ignored_entries, 5u);
}

TEST(RecompilerAnalysis, BodiesCloseWhereControlDoesNotFallThrough) {
    RomBuilder rom(2);
    rom.place(0, 0x0150, {
        0x3C, 0x3C, 0x3C,  // 0150 INC A x3
        0xCD, 0x60, 0x01,  // 0153 CALL $0160       the body may close after this
        0x3C, 0x3C,        // 0156 INC A x2
        0xC3, 0x50, 0x01,  // 0158 JP $0150
    });
    rom.place(0, 0x0160, {0xC9});
    AnalysisOptions options;
    options.body_soft_limit = 3;
    options.body_hard_limit = 100;
    Analysis a = analyse(rom.build(), options);
    ASSERT_TRUE(compiled(a, 0, 0x0153) && compiled(a, 0, 0x0156));
    EXPECT_EQ(a.dispatch[0x0150], a.dispatch[0x0153]);
    EXPECT_NE(a.dispatch[0x0153], a.dispatch[0x0156]);
    EXPECT_FALSE(instruction_at(a, 0, 0x0153)->continues);
    const CompiledInstruction* back = instruction_at(a, 0, 0x0158);
    ASSERT_EQ(back->link.kind, LinkKind::enter);
    EXPECT_EQ(back->link.body, a.dispatch[0x0150].front().body);
    // Every body has an entry function for the dispatchers, even one only fallen into.
    for (const RoutineBody& body : a.bodies) EXPECT_FALSE(body.entries.empty());
}

TEST(RecompilerAnalysis, UndecodedBytesCountTheImageOutsideEveryInstruction) {
    RomBuilder rom(2);
    rom.place(0, 0x0150, {0x18, 0xFE});  // JR $0150
    Analysis a = analyse(rom.build());
    // 0000-0103 (NOPs, then NOP; JP at 0100) and the two bytes at 0150.
    EXPECT_EQ(a.stats.undecoded_bytes, 0x8000u - 0x104u - 2u);
    EXPECT_EQ(a.stats.instructions, 0x101u + 1u + 1u);
}

}  // namespace
