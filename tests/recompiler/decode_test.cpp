/*
 * Checks the decoder on single instructions, given either as loose bytes with an address or as a
 * bank and address in a ROM image. A table drives the main test and covers text, length, cycle
 * counts and control flow. The remaining tests cover the edges: opcodes without an instruction,
 * address wrap-around, bank selection and reads that leave the image. The tests share only the
 * constant table, so their order doesn't matter.
 */
#include "decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "cartridge/rom_builder.h"

namespace {

// The two cycle counts differ only for conditional transfers: cycles applies when the branch is
// not taken and cycles_taken when it is, as in JR NZ with 8 and 12. Elsewhere both hold the same
// value. Rows without a fixed destination carry 0 as a filler target.
struct DecodeCase {
    std::vector<uint8_t> bytes;
    const char* text;
    uint8_t length;
    uint8_t cycles;
    uint8_t cycles_taken;
    FlowKind flow;
    uint16_t target;  // checked only for transfers with a fixed destination
};

// Decoded at 0x0200, so relative targets are 0x0202 + offset.
const DecodeCase kCases[] = {
    {{0x00}, "NOP", 1, 4, 4, FlowKind::none, 0},
    {{0x01, 0x34, 0x12}, "LD BC,$1234", 3, 12, 12, FlowKind::none, 0},
    {{0xFA, 0x00, 0xC0}, "LD A,($C000)", 3, 16, 16, FlowKind::none, 0},
    {{0xEA, 0x01, 0xC0}, "LD ($C001),A", 3, 16, 16, FlowKind::none, 0},
    {{0x08, 0xF0, 0xFF}, "LD ($FFF0),SP", 3, 20, 20, FlowKind::none, 0},
    {{0x3E, 0xC5}, "LD A,$C5", 2, 8, 8, FlowKind::none, 0},
    {{0xE0, 0x46}, "LDH ($46),A", 2, 12, 12, FlowKind::none, 0},
    {{0xF0, 0x44}, "LDH A,($44)", 2, 12, 12, FlowKind::none, 0},
    {{0x2A}, "LD A,(HL+)", 1, 8, 8, FlowKind::none, 0},
    {{0xE8, 0xFE}, "ADD SP,-2", 2, 16, 16, FlowKind::none, 0},
    {{0xF8, 0xFE}, "LD HL,SP-2", 2, 12, 12, FlowKind::none, 0},
    {{0xF8, 0x05}, "LD HL,SP+5", 2, 12, 12, FlowKind::none, 0},
    {{0x20, 0xFD}, "JR NZ,-3", 2, 8, 12, FlowKind::jump_conditional, 0x01FF},
    {{0x18, 0x7F}, "JR 127", 2, 12, 12, FlowKind::jump, 0x0281},
    {{0xC3, 0x50, 0x01}, "JP $0150", 3, 16, 16, FlowKind::jump, 0x0150},
    {{0xDA, 0x00, 0x40}, "JP C,$4000", 3, 12, 16, FlowKind::jump_conditional, 0x4000},
    {{0xE9}, "JP HL", 1, 4, 4, FlowKind::jump_hl, 0},
    {{0xCD, 0x80, 0xFF}, "CALL $FF80", 3, 24, 24, FlowKind::call, 0xFF80},
    {{0xC4, 0x34, 0x12}, "CALL NZ,$1234", 3, 12, 24, FlowKind::call_conditional, 0x1234},
    {{0xC9}, "RET", 1, 16, 16, FlowKind::ret, 0},
    {{0xD8}, "RET C", 1, 8, 20, FlowKind::ret_conditional, 0},
    {{0xD9}, "RETI", 1, 16, 16, FlowKind::reti, 0},
    {{0xFF}, "RST $38", 1, 16, 16, FlowKind::rst, 0x0038},
    {{0x76}, "HALT", 1, 4, 4, FlowKind::halt, 0},
    {{0x10, 0x00}, "STOP", 2, 4, 4, FlowKind::stop, 0},
    {{0xCB, 0x7C}, "BIT 7,H", 2, 8, 8, FlowKind::none, 0},
    {{0xCB, 0x46}, "BIT 0,(HL)", 2, 12, 12, FlowKind::none, 0},
    {{0xCB, 0x36}, "SWAP (HL)", 2, 16, 16, FlowKind::none, 0},
    {{0xCB, 0x11}, "RL C", 2, 8, 8, FlowKind::none, 0},
    {{0xCB, 0x2F}, "SRA A", 2, 8, 8, FlowKind::none, 0},
    {{0xCB, 0x86}, "RES 0,(HL)", 2, 16, 16, FlowKind::none, 0},
    {{0xCB, 0xFF}, "SET 7,A", 2, 8, 8, FlowKind::none, 0},
};

TEST(RecompilerDecode, InstructionTable) {
    for (const DecodeCase& c : kCases) {
        SCOPED_TRACE(c.text);
        // Relative offsets are signed: 0xFD is -3 and gives 0x0202 - 3 = 0x01FF, while 0x7F gives
        // 0x0202 + 127 = 0x0281.
        DecodedInstruction insn = decode_bytes(c.bytes, 0x0200);
        EXPECT_EQ(insn.status, DecodeStatus::ok);
        EXPECT_EQ(insn.text, c.text);
        EXPECT_EQ(insn.length, c.length);
        EXPECT_EQ(insn.cycles, c.cycles);
        EXPECT_EQ(insn.cycles_taken, c.cycles_taken);
        EXPECT_EQ(insn.flow, c.flow);
        // RST belongs here because its opcode fixes the destination. Returns and JP HL take theirs
        // from the stack or a register at run time, so there is nothing to compare.
        if (c.flow == FlowKind::jump || c.flow == FlowKind::jump_conditional || c.flow == FlowKind::call ||
            c.flow == FlowKind::call_conditional || c.flow == FlowKind::rst) {
            EXPECT_EQ(insn.target, c.target);
        }
        for (size_t i = 0; i < c.length; ++i) EXPECT_EQ(insn.bytes[i], c.bytes[i]);
    }
}

TEST(RecompilerDecode, UnusedOpcodesAreMarkedNotDecoded) {
    // These eleven byte values have no instruction on the Game Boy CPU. They still report a length
    // of 1, unlike an out-of-bounds decode, which reports 0.
    for (uint8_t op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        DecodedInstruction insn = decode_bytes(std::vector<uint8_t>{op}, 0x0100);
        // Without the cast, the uint8_t would be printed as a character.
        EXPECT_EQ(insn.status, DecodeStatus::unused_opcode) << int(op);
        EXPECT_EQ(insn.length, 1);
    }
}

TEST(RecompilerDecode, WrappingRelativeTarget) {
    // The offset 0xFC is -4, counted from the next instruction at 0x0002. The result, -2, wraps in
    // 16 bits to 0xFFFE.
    DecodedInstruction insn = decode_bytes(std::vector<uint8_t>{0x18, 0xFC}, 0x0000);
    EXPECT_EQ(insn.target, 0xFFFE);
}

TEST(RecompilerDecode, ReadsTheRequestedBank) {
    // The jump at 3FFE has its opcode and low byte in the fixed area, and its high byte falls on
    // 4000. With 0x22 there in bank 2 and 0x33 in bank 3, the same instruction has two different
    // targets.
    RomImage rom{RomBuilder(4).place(0, 0x3FFE, {0xC3, 0x11}).place(2, 0x4000, {0x22}).place(3, 0x4000, {0x33}).build()};
    DecodedInstruction fixed = decode_instruction(rom, 3, 0x0101);  // the builder's entry jump; any bank
    EXPECT_EQ(fixed.text, "JP $0150");
    // Decoded from 4000 itself, the same bytes are opcodes and not operands.
    EXPECT_EQ(decode_instruction(rom, 2, 0x4000).text, "LD (HL+),A");
    EXPECT_EQ(decode_instruction(rom, 3, 0x4000).text, "INC SP");
    // A fixed-area instruction that runs on into the switchable window takes that bank's byte.
    EXPECT_EQ(decode_instruction(rom, 2, 0x3FFE).text, "JP $2211");
    EXPECT_EQ(decode_instruction(rom, 3, 0x3FFE).text, "JP $3311");
}

TEST(RecompilerDecode, BytesOutsideTheImageAreNotDecoded) {
    // The NOP at 7FFE just fits, but the CALL opcode at 7FFF needs two operand bytes beyond the
    // end of the bank.
    RomImage rom{RomBuilder(2).place(1, 0x7FFE, {0x00, 0xCD}).build()};
    struct Case {
        uint16_t bank, address;
    };
    // In order: an instruction cut off by the end of the window, a bank that a two-bank image
    // doesn't have, and two addresses outside the ROM area.
    for (Case c : {Case{1, 0x7FFF}, Case{2, 0x4000}, Case{1, 0x8000}, Case{0, 0xFF80}}) {
        DecodedInstruction insn = decode_instruction(rom, c.bank, c.address);
        EXPECT_EQ(insn.status, DecodeStatus::out_of_bounds) << c.bank << ":" << c.address;
        EXPECT_EQ(insn.length, 0);
    }
    EXPECT_EQ(decode_instruction(rom, 1, 0x7FFE).status, DecodeStatus::ok);
    // The same rule holds for loose bytes: the CB prefix needs a second byte, and the span ends
    // after the first.
    EXPECT_EQ(decode_bytes(std::vector<uint8_t>{0xCB}, 0x0100).status, DecodeStatus::out_of_bounds);
}

}  // namespace
