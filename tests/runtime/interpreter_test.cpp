/*
 * Runs short machine-code programs through gb_interpret and checks the registers, memory, pc,
 * cycles and bus accesses they leave. A large table covers the opcodes one instruction at a time:
 * each case builds a context from defaults plus its overrides, runs it and compares the result
 * with a snapshot plus the expected changes. The later tests set up by hand what the table cannot
 * express, such as the HALT bug, breakpoints, single steps, stubs, traces and the instruction
 * limit. Nearly all of them start from rom_context, and fields they set afterwards replace its
 * defaults.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"

namespace {

// Bank 0 of the ROM: no native stub applies there, so every opcode runs in
// the interpreter itself.
constexpr uint16_t kBase = 0x0200;
// JR -2: placed after every instruction; when the run goes on past the
// instruction it costs 12 more cycles and leaves pc where it was.
constexpr uint8_t kSpin[] = {0x18, 0xFE};
// Added once per case, because the taken jump ends the run instead of looping.
constexpr uint32_t kSpinCycles = 12;

// One byte to write before the run or to expect after it. Address 0 can mark an empty slot because
// no case needs a byte there.
struct Mem {
    uint16_t address;
    uint8_t value;
};

// -1 means: the default (setup) or unchanged from the setup (expectation).
struct Regs {
    // Plain ints, so that -1 stays distinct from all register values including 0 and FF.
    int a = -1, b = -1, c = -1, d = -1, e = -1, h = -1, l = -1;
    int sp = -1;
    // For example 0x90 means Z and C set with N and H clear.
    int flags = -1;  // Z N H C in bits 7-4
    int ime = -1;
    int halted = -1;
    int stopped = -1;
    int pc = -1;  // expectation only; default: the address after the instruction
    // Two slots are enough for a pushed or popped 16-bit value, which is the widest thing a case
    // touches.
    Mem mem[2] = {};  // address 0: no byte
};

// Data accesses of the instruction, cycles counted from its start. Opcode and
// untimed operand fetches (reads at cycle 0) are left out.
struct Access {
    // A 4-cycle step ends on cycle 3, 7, 11 and so on, which is why most reads and writes in the
    // table carry such numbers.
    uint32_t cycle;
    uint16_t address;
    bool is_write;
    // Lets the recorded list be compared with the expected list as whole vectors, order included.
    bool operator==(const Access&) const = default;
};

// gtest finds this by its name and argument type and uses it to print a mismatch. The stream keeps
// its number base, so std::dec undoes std::hex for whatever is printed next.
void PrintTo(const Access& a, std::ostream* os) {
    *os << "{cycle " << a.cycle << ", " << std::hex << a.address << (a.is_write ? " W" : " R") << std::dec << "}";
}

// One instruction with its setup, its expected changes and its cost. Anything left out of the
// expectation must come out as it went in, so a case also catches changes to registers it does not
// name.
struct OpCase {
    std::vector<uint8_t> code;
    Regs in;
    Regs out;
    // Cost of the instruction alone; the driver adds the cycles of the trailing JR when the run
    // goes on.
    uint32_t cycles;
    // True when the instruction itself stops the run, as a taken jump, HALT or STOP does. Such a
    // case must also give out.pc.
    bool ends;
    // Compared just when it is not empty; a case without a list leaves its accesses unchecked.
    std::vector<Access> bus = {};
};

// Short names for Access::is_write, to keep the table rows narrow.
constexpr bool R = false, W = true;
constexpr bool kEnds = true, kGoesOn = false;

// The low byte comes from SP on cycle 7 and the high byte from SP + 1 on cycle 11, directly after
// the opcode fetch.
const std::vector<Access> kPopBus = {{7, 0xDFF0, R}, {11, 0xDFF1, R}};
// A taken conditional return spends 4 cycles on its condition first, so both reads come 4 cycles
// later than for a plain RET.
const std::vector<Access> kRetCcBus = {{11, 0xDFF0, R}, {15, 0xDFF1, R}};
// Nothing is accessed during the second 4-cycle step; then the high byte goes to SP - 1 and the
// low byte to SP - 2.
const std::vector<Access> kPushBus = {{11, 0xDFEF, W}, {15, 0xDFEE, W}};
// Operand bytes of absolute jumps and calls are timed reads, so they appear here, unlike the
// untimed operand fetches that the driver filters out.
const std::vector<Access> kImm16Bus = {{7, kBase + 1, R}, {11, kBase + 2, R}};
// Operands on 7 and 11, a step without access, then the return address on 19 and 23, which fills
// the 24 cycles of a taken call.
const std::vector<Access> kCallBus = {{7, kBase + 1, R}, {11, kBase + 2, R}, {19, 0xDFEF, W}, {23, 0xDFEE, W}};
const std::vector<Access> kHlRead = {{7, 0xC100, R}};
const std::vector<Access> kHlWrite = {{7, 0xC100, W}};
// The write is expected on the cycle right after the read, while the instruction as a whole still
// costs 12.
const std::vector<Access> kHlRmw = {{7, 0xC100, R}, {8, 0xC100, W}};
const std::vector<Access> kCbRead = {{11, 0xC100, R}};
// Same pattern as kHlRmw, moved back by the 4 cycles of the CB prefix.
const std::vector<Access> kCbRmw = {{11, 0xC100, R}, {12, 0xC100, W}};
// The pushed return address is kBase + 3 = 0203, as a call is three bytes long: 02 at the higher
// address, 03 at the lower.
const Regs kCalled = {.sp = 0xDFEE, .pc = 0x1234, .mem = {{0xDFEF, 0x02}, {0xDFEE, 0x03}}};
// The default stack bytes 34 12 are popped as 1234, and SP goes from DFF0 to DFF2.
const Regs kReturned = {.sp = 0xDFF2, .pc = 0x1234};

// RST is one byte long, so the return address is kBase + 1 = 0201.
Regs rst(int vector) { return {.sp = 0xDFEE, .pc = vector, .mem = {{0xDFEF, 0x02}, {0xDFEE, 0x01}}}; }
// Setup with nothing but the flags changed. The cases use it to choose whether a condition holds,
// to feed a carry in, or to show that old flags are overwritten.
Regs flags_in(int flags) { return {.flags = flags}; }
// The byte at HL (C100) with the flags, as setup or as expectation.
Regs at_hl(int value, int flags = -1) { return {.flags = flags, .mem = {{0xC100, uint8_t(value)}}}; }

// Defaults: A=3C B=01 C=02 D=03 E=04 HL=C100 SP=DFF0, flags clear, (HL)=5A, and
// the stack holds 34 12, so a pop gives 1234.
const OpCase kCases[] = {
    {{0x00}, {}, {}, 4, kGoesOn},
    {{0x01, 0x34, 0x12}, {}, {.b = 0x12, .c = 0x34}, 12, kGoesOn},
    {{0x02}, {.b = 0xC2, .c = 0x00}, {.mem = {{0xC200, 0x3C}}}, 8, kGoesOn, {{7, 0xC200, W}}},
    {{0x03}, {}, {.c = 0x03}, 8, kGoesOn},
    {{0x04}, {.flags = 0x50}, {.b = 0x02, .flags = 0x10}, 4, kGoesOn},
    {{0x05}, {.flags = 0x10}, {.b = 0x00, .flags = 0xD0}, 4, kGoesOn},
    {{0x06, 0x77}, {}, {.b = 0x77}, 8, kGoesOn},
    {{0x07}, {.flags = 0x80}, {.a = 0x78, .flags = 0x00}, 4, kGoesOn},
    {{0x08, 0x00, 0xC5}, {}, {.mem = {{0xC500, 0xF0}, {0xC501, 0xDF}}}, 20, kGoesOn, {{0, 0xC500, W}, {0, 0xC501, W}}},
    {{0x09}, {.flags = 0x80}, {.h = 0xC2, .l = 0x02, .flags = 0x80}, 8, kGoesOn},
    {{0x0A}, {.b = 0xC2, .c = 0x00, .mem = {{0xC200, 0x99}}}, {.a = 0x99}, 8, kGoesOn, {{7, 0xC200, R}}},
    {{0x0B}, {}, {.c = 0x01}, 8, kGoesOn},
    {{0x0C}, {}, {.c = 0x03}, 4, kGoesOn},
    {{0x0D}, {}, {.c = 0x01, .flags = 0x40}, 4, kGoesOn},
    {{0x0E, 0x77}, {}, {.c = 0x77}, 8, kGoesOn},
    {{0x0F}, {.flags = 0x10}, {.a = 0x1E, .flags = 0x00}, 4, kGoesOn},
    {{0x10, 0x00}, {}, {.stopped = 1, .pc = kBase + 2}, 4, kEnds},
    {{0x11, 0x34, 0x12}, {}, {.d = 0x12, .e = 0x34}, 12, kGoesOn},
    {{0x12}, {.d = 0xC3, .e = 0x00}, {.mem = {{0xC300, 0x3C}}}, 8, kGoesOn, {{7, 0xC300, W}}},
    {{0x13}, {}, {.e = 0x05}, 8, kGoesOn},
    {{0x14}, {}, {.d = 0x04}, 4, kGoesOn},
    {{0x15}, {}, {.d = 0x02, .flags = 0x40}, 4, kGoesOn},
    {{0x16, 0x77}, {}, {.d = 0x77}, 8, kGoesOn},
    {{0x17}, {.flags = 0x10}, {.a = 0x79, .flags = 0x00}, 4, kGoesOn},
    {{0x18, 0x05}, {}, {.pc = kBase + 7}, 12, kEnds},
    {{0x18, 0xFB}, {}, {.pc = kBase - 3}, 12, kEnds},
    {{0x19}, {.flags = 0x80}, {.h = 0xC4, .l = 0x04, .flags = 0x80}, 8, kGoesOn},
    {{0x1A}, {.d = 0xC3, .e = 0x00, .mem = {{0xC300, 0x98}}}, {.a = 0x98}, 8, kGoesOn, {{7, 0xC300, R}}},
    {{0x1B}, {}, {.e = 0x03}, 8, kGoesOn},
    {{0x1C}, {}, {.e = 0x05}, 4, kGoesOn},
    {{0x1D}, {}, {.e = 0x03, .flags = 0x40}, 4, kGoesOn},
    {{0x1E, 0x77}, {}, {.e = 0x77}, 8, kGoesOn},
    {{0x1F}, {.flags = 0x10}, {.a = 0x9E, .flags = 0x00}, 4, kGoesOn},
    {{0x20, 0x05}, {.flags = 0x00}, {.pc = kBase + 7}, 12, kEnds},
    {{0x20, 0x05}, {.flags = 0x80}, {}, 8, kGoesOn},
    {{0x21, 0x34, 0x12}, {}, {.h = 0x12, .l = 0x34}, 12, kGoesOn},
    {{0x22}, {}, {.l = 0x01, .mem = {{0xC100, 0x3C}}}, 8, kGoesOn, kHlWrite},
    {{0x23}, {}, {.l = 0x01}, 8, kGoesOn},
    {{0x24}, {}, {.h = 0xC2}, 4, kGoesOn},
    {{0x25}, {}, {.h = 0xC0, .flags = 0x40}, 4, kGoesOn},
    {{0x26, 0x77}, {}, {.h = 0x77}, 8, kGoesOn},
    {{0x27}, {}, {.a = 0x42}, 4, kGoesOn},
    {{0x28, 0x05}, {.flags = 0x80}, {.pc = kBase + 7}, 12, kEnds},
    {{0x28, 0x05}, {.flags = 0x00}, {}, 8, kGoesOn},
    {{0x29}, {.flags = 0x80}, {.h = 0x82, .l = 0x00, .flags = 0x90}, 8, kGoesOn},
    {{0x2A}, {}, {.a = 0x5A, .l = 0x01}, 8, kGoesOn, kHlRead},
    {{0x2B}, {}, {.h = 0xC0, .l = 0xFF}, 8, kGoesOn},
    {{0x2C}, {}, {.l = 0x01}, 4, kGoesOn},
    {{0x2D}, {}, {.l = 0xFF, .flags = 0x60}, 4, kGoesOn},
    {{0x2E, 0x77}, {}, {.l = 0x77}, 8, kGoesOn},
    {{0x2F}, {}, {.a = 0xC3, .flags = 0x60}, 4, kGoesOn},
    {{0x30, 0x05}, {.flags = 0x00}, {.pc = kBase + 7}, 12, kEnds},
    {{0x30, 0x05}, {.flags = 0x10}, {}, 8, kGoesOn},
    {{0x31, 0x34, 0x12}, {}, {.sp = 0x1234}, 12, kGoesOn},
    {{0x32}, {}, {.h = 0xC0, .l = 0xFF, .mem = {{0xC100, 0x3C}}}, 8, kGoesOn, kHlWrite},
    {{0x33}, {}, {.sp = 0xDFF1}, 8, kGoesOn},
    {{0x34}, {}, at_hl(0x5B, 0x00), 12, kGoesOn, kHlRmw},
    {{0x35}, {}, at_hl(0x59, 0x40), 12, kGoesOn, kHlRmw},
    {{0x36, 0x77}, {}, at_hl(0x77), 12, kGoesOn, {{11, 0xC100, W}}},
    {{0x37}, {.flags = 0xE0}, {.flags = 0x90}, 4, kGoesOn},
    {{0x38, 0x05}, {.flags = 0x10}, {.pc = kBase + 7}, 12, kEnds},
    {{0x38, 0x05}, {.flags = 0x00}, {}, 8, kGoesOn},
    {{0x39}, {.flags = 0x80}, {.h = 0xA0, .l = 0xF0, .flags = 0xB0}, 8, kGoesOn},
    {{0x3A}, {}, {.a = 0x5A, .h = 0xC0, .l = 0xFF}, 8, kGoesOn, kHlRead},
    {{0x3B}, {}, {.sp = 0xDFEF}, 8, kGoesOn},
    {{0x3C}, {}, {.a = 0x3D}, 4, kGoesOn},
    {{0x3D}, {}, {.a = 0x3B, .flags = 0x40}, 4, kGoesOn},
    {{0x3E, 0x77}, {}, {.a = 0x77}, 8, kGoesOn},
    {{0x3F}, {.flags = 0xF0}, {.flags = 0x80}, 4, kGoesOn},

    {{0x40}, {}, {}, 4, kGoesOn},
    {{0x41}, {}, {.b = 0x02}, 4, kGoesOn},
    {{0x42}, {}, {.b = 0x03}, 4, kGoesOn},
    {{0x43}, {}, {.b = 0x04}, 4, kGoesOn},
    {{0x44}, {}, {.b = 0xC1}, 4, kGoesOn},
    {{0x45}, {}, {.b = 0x00}, 4, kGoesOn},
    {{0x46}, {}, {.b = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x47}, {}, {.b = 0x3C}, 4, kGoesOn},
    {{0x48}, {}, {.c = 0x01}, 4, kGoesOn},
    {{0x49}, {}, {}, 4, kGoesOn},
    {{0x4A}, {}, {.c = 0x03}, 4, kGoesOn},
    {{0x4B}, {}, {.c = 0x04}, 4, kGoesOn},
    {{0x4C}, {}, {.c = 0xC1}, 4, kGoesOn},
    {{0x4D}, {}, {.c = 0x00}, 4, kGoesOn},
    {{0x4E}, {}, {.c = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x4F}, {}, {.c = 0x3C}, 4, kGoesOn},
    {{0x50}, {}, {.d = 0x01}, 4, kGoesOn},
    {{0x51}, {}, {.d = 0x02}, 4, kGoesOn},
    {{0x52}, {}, {}, 4, kGoesOn},
    {{0x53}, {}, {.d = 0x04}, 4, kGoesOn},
    {{0x54}, {}, {.d = 0xC1}, 4, kGoesOn},
    {{0x55}, {}, {.d = 0x00}, 4, kGoesOn},
    {{0x56}, {}, {.d = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x57}, {}, {.d = 0x3C}, 4, kGoesOn},
    {{0x58}, {}, {.e = 0x01}, 4, kGoesOn},
    {{0x59}, {}, {.e = 0x02}, 4, kGoesOn},
    {{0x5A}, {}, {.e = 0x03}, 4, kGoesOn},
    {{0x5B}, {}, {}, 4, kGoesOn},
    {{0x5C}, {}, {.e = 0xC1}, 4, kGoesOn},
    {{0x5D}, {}, {.e = 0x00}, 4, kGoesOn},
    {{0x5E}, {}, {.e = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x5F}, {}, {.e = 0x3C}, 4, kGoesOn},
    {{0x60}, {}, {.h = 0x01}, 4, kGoesOn},
    {{0x61}, {}, {.h = 0x02}, 4, kGoesOn},
    {{0x62}, {}, {.h = 0x03}, 4, kGoesOn},
    {{0x63}, {}, {.h = 0x04}, 4, kGoesOn},
    {{0x64}, {}, {}, 4, kGoesOn},
    {{0x65}, {}, {.h = 0x00}, 4, kGoesOn},
    {{0x66}, {}, {.h = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x67}, {}, {.h = 0x3C}, 4, kGoesOn},
    {{0x68}, {}, {.l = 0x01}, 4, kGoesOn},
    {{0x69}, {}, {.l = 0x02}, 4, kGoesOn},
    {{0x6A}, {}, {.l = 0x03}, 4, kGoesOn},
    {{0x6B}, {}, {.l = 0x04}, 4, kGoesOn},
    {{0x6C}, {}, {.l = 0xC1}, 4, kGoesOn},
    {{0x6D}, {}, {}, 4, kGoesOn},
    {{0x6E}, {}, {.l = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x6F}, {}, {.l = 0x3C}, 4, kGoesOn},
    {{0x70}, {}, at_hl(0x01), 8, kGoesOn, kHlWrite},
    {{0x71}, {}, at_hl(0x02), 8, kGoesOn, kHlWrite},
    {{0x72}, {}, at_hl(0x03), 8, kGoesOn, kHlWrite},
    {{0x73}, {}, at_hl(0x04), 8, kGoesOn, kHlWrite},
    {{0x74}, {}, at_hl(0xC1), 8, kGoesOn, kHlWrite},
    {{0x75}, {}, at_hl(0x00), 8, kGoesOn, kHlWrite},
    {{0x76}, {}, {.halted = 1, .pc = kBase + 1}, 4, kEnds},
    {{0x77}, {}, at_hl(0x3C), 8, kGoesOn, kHlWrite},
    {{0x78}, {}, {.a = 0x01}, 4, kGoesOn},
    {{0x79}, {}, {.a = 0x02}, 4, kGoesOn},
    {{0x7A}, {}, {.a = 0x03}, 4, kGoesOn},
    {{0x7B}, {}, {.a = 0x04}, 4, kGoesOn},
    {{0x7C}, {}, {.a = 0xC1}, 4, kGoesOn},
    {{0x7D}, {}, {.a = 0x00}, 4, kGoesOn},
    {{0x7E}, {}, {.a = 0x5A}, 8, kGoesOn, kHlRead},
    {{0x7F}, {}, {}, 4, kGoesOn},

    {{0x80}, {}, {.a = 0x3D, .flags = 0x00}, 4, kGoesOn},
    {{0x81}, {}, {.a = 0x3E, .flags = 0x00}, 4, kGoesOn},
    {{0x82}, {}, {.a = 0x3F, .flags = 0x00}, 4, kGoesOn},
    {{0x83}, {}, {.a = 0x40, .flags = 0x20}, 4, kGoesOn},
    {{0x84}, {}, {.a = 0xFD, .flags = 0x00}, 4, kGoesOn},
    {{0x85}, {}, {.a = 0x3C, .flags = 0x00}, 4, kGoesOn},
    {{0x86}, {}, {.a = 0x96, .flags = 0x20}, 8, kGoesOn, kHlRead},
    {{0x87}, {}, {.a = 0x78, .flags = 0x20}, 4, kGoesOn},
    {{0x88}, flags_in(0x10), {.a = 0x3E, .flags = 0x00}, 4, kGoesOn},
    {{0x89}, flags_in(0x10), {.a = 0x3F, .flags = 0x00}, 4, kGoesOn},
    {{0x8A}, flags_in(0x10), {.a = 0x40, .flags = 0x20}, 4, kGoesOn},
    {{0x8B}, flags_in(0x10), {.a = 0x41, .flags = 0x20}, 4, kGoesOn},
    {{0x8C}, flags_in(0x10), {.a = 0xFE, .flags = 0x00}, 4, kGoesOn},
    {{0x8D}, flags_in(0x10), {.a = 0x3D, .flags = 0x00}, 4, kGoesOn},
    {{0x8E}, flags_in(0x10), {.a = 0x97, .flags = 0x20}, 8, kGoesOn, kHlRead},
    {{0x8F}, flags_in(0x10), {.a = 0x79, .flags = 0x20}, 4, kGoesOn},
    {{0x90}, {}, {.a = 0x3B, .flags = 0x40}, 4, kGoesOn},
    {{0x91}, {}, {.a = 0x3A, .flags = 0x40}, 4, kGoesOn},
    {{0x92}, {}, {.a = 0x39, .flags = 0x40}, 4, kGoesOn},
    {{0x93}, {}, {.a = 0x38, .flags = 0x40}, 4, kGoesOn},
    {{0x94}, {}, {.a = 0x7B, .flags = 0x50}, 4, kGoesOn},
    {{0x95}, {}, {.a = 0x3C, .flags = 0x40}, 4, kGoesOn},
    {{0x96}, {}, {.a = 0xE2, .flags = 0x50}, 8, kGoesOn, kHlRead},
    {{0x97}, {}, {.a = 0x00, .flags = 0xC0}, 4, kGoesOn},
    {{0x98}, flags_in(0x10), {.a = 0x3A, .flags = 0x40}, 4, kGoesOn},
    {{0x99}, flags_in(0x10), {.a = 0x39, .flags = 0x40}, 4, kGoesOn},
    {{0x9A}, flags_in(0x10), {.a = 0x38, .flags = 0x40}, 4, kGoesOn},
    {{0x9B}, flags_in(0x10), {.a = 0x37, .flags = 0x40}, 4, kGoesOn},
    {{0x9C}, flags_in(0x10), {.a = 0x7A, .flags = 0x50}, 4, kGoesOn},
    {{0x9D}, flags_in(0x10), {.a = 0x3B, .flags = 0x40}, 4, kGoesOn},
    {{0x9E}, flags_in(0x10), {.a = 0xE1, .flags = 0x50}, 8, kGoesOn, kHlRead},
    {{0x9F}, flags_in(0x10), {.a = 0xFF, .flags = 0x70}, 4, kGoesOn},
    {{0xA0}, flags_in(0x50), {.a = 0x00, .flags = 0xA0}, 4, kGoesOn},
    {{0xA1}, flags_in(0x50), {.a = 0x00, .flags = 0xA0}, 4, kGoesOn},
    {{0xA2}, flags_in(0x50), {.a = 0x00, .flags = 0xA0}, 4, kGoesOn},
    {{0xA3}, flags_in(0x50), {.a = 0x04, .flags = 0x20}, 4, kGoesOn},
    {{0xA4}, flags_in(0x50), {.a = 0x00, .flags = 0xA0}, 4, kGoesOn},
    {{0xA5}, flags_in(0x50), {.a = 0x00, .flags = 0xA0}, 4, kGoesOn},
    {{0xA6}, flags_in(0x50), {.a = 0x18, .flags = 0x20}, 8, kGoesOn, kHlRead},
    {{0xA7}, flags_in(0x50), {.a = 0x3C, .flags = 0x20}, 4, kGoesOn},
    {{0xA8}, flags_in(0x70), {.a = 0x3D, .flags = 0x00}, 4, kGoesOn},
    {{0xA9}, flags_in(0x70), {.a = 0x3E, .flags = 0x00}, 4, kGoesOn},
    {{0xAA}, flags_in(0x70), {.a = 0x3F, .flags = 0x00}, 4, kGoesOn},
    {{0xAB}, flags_in(0x70), {.a = 0x38, .flags = 0x00}, 4, kGoesOn},
    {{0xAC}, flags_in(0x70), {.a = 0xFD, .flags = 0x00}, 4, kGoesOn},
    {{0xAD}, flags_in(0x70), {.a = 0x3C, .flags = 0x00}, 4, kGoesOn},
    {{0xAE}, flags_in(0x70), {.a = 0x66, .flags = 0x00}, 8, kGoesOn, kHlRead},
    {{0xAF}, flags_in(0x70), {.a = 0x00, .flags = 0x80}, 4, kGoesOn},
    {{0xB0}, flags_in(0x70), {.a = 0x3D, .flags = 0x00}, 4, kGoesOn},
    {{0xB1}, flags_in(0x70), {.a = 0x3E, .flags = 0x00}, 4, kGoesOn},
    {{0xB2}, flags_in(0x70), {.a = 0x3F, .flags = 0x00}, 4, kGoesOn},
    {{0xB3}, flags_in(0x70), {.a = 0x3C, .flags = 0x00}, 4, kGoesOn},
    {{0xB4}, flags_in(0x70), {.a = 0xFD, .flags = 0x00}, 4, kGoesOn},
    {{0xB5}, flags_in(0x70), {.a = 0x3C, .flags = 0x00}, 4, kGoesOn},
    {{0xB6}, flags_in(0x70), {.a = 0x7E, .flags = 0x00}, 8, kGoesOn, kHlRead},
    {{0xB7}, flags_in(0x70), {.a = 0x3C, .flags = 0x00}, 4, kGoesOn},
    {{0xB8}, {}, {.flags = 0x40}, 4, kGoesOn},
    {{0xB9}, {}, {.flags = 0x40}, 4, kGoesOn},
    {{0xBA}, {}, {.flags = 0x40}, 4, kGoesOn},
    {{0xBB}, {}, {.flags = 0x40}, 4, kGoesOn},
    {{0xBC}, {}, {.flags = 0x50}, 4, kGoesOn},
    {{0xBD}, {}, {.flags = 0x40}, 4, kGoesOn},
    {{0xBE}, {}, {.flags = 0x50}, 8, kGoesOn, kHlRead},
    {{0xBF}, {}, {.flags = 0xC0}, 4, kGoesOn},

    {{0xC0}, flags_in(0x00), kReturned, 20, kEnds, kRetCcBus},
    {{0xC0}, flags_in(0x80), {}, 8, kGoesOn, {}},
    {{0xC1}, {}, {.b = 0x12, .c = 0x34, .sp = 0xDFF2}, 12, kGoesOn, kPopBus},
    {{0xC2, 0x34, 0x12}, flags_in(0x00), {.pc = 0x1234}, 16, kEnds, kImm16Bus},
    {{0xC2, 0x34, 0x12}, flags_in(0x80), {}, 12, kGoesOn, kImm16Bus},
    {{0xC3, 0x34, 0x12}, {}, {.pc = 0x1234}, 16, kEnds, kImm16Bus},
    {{0xC4, 0x34, 0x12}, flags_in(0x00), kCalled, 24, kEnds, kCallBus},
    {{0xC4, 0x34, 0x12}, flags_in(0x80), {}, 12, kGoesOn, kImm16Bus},
    {{0xC5}, {}, {.sp = 0xDFEE, .mem = {{0xDFEF, 0x01}, {0xDFEE, 0x02}}}, 16, kGoesOn, kPushBus},
    {{0xC6, 0x0F}, {}, {.a = 0x4B, .flags = 0x20}, 8, kGoesOn},
    {{0xC7}, {}, rst(0x00), 16, kEnds, kPushBus},
    {{0xC8}, flags_in(0x80), kReturned, 20, kEnds, kRetCcBus},
    {{0xC8}, flags_in(0x00), {}, 8, kGoesOn, {}},
    {{0xC9}, {}, kReturned, 16, kEnds, kPopBus},
    {{0xCA, 0x34, 0x12}, flags_in(0x80), {.pc = 0x1234}, 16, kEnds, kImm16Bus},
    {{0xCA, 0x34, 0x12}, flags_in(0x00), {}, 12, kGoesOn, kImm16Bus},
    {{0xCC, 0x34, 0x12}, flags_in(0x80), kCalled, 24, kEnds, kCallBus},
    {{0xCC, 0x34, 0x12}, flags_in(0x00), {}, 12, kGoesOn, kImm16Bus},
    {{0xCD, 0x34, 0x12}, {}, kCalled, 24, kEnds, kCallBus},
    {{0xCE, 0xC3}, flags_in(0x10), {.a = 0x00, .flags = 0xB0}, 8, kGoesOn},
    {{0xCF}, {}, rst(0x08), 16, kEnds, kPushBus},
    {{0xD0}, flags_in(0x00), kReturned, 20, kEnds, kRetCcBus},
    {{0xD0}, flags_in(0x10), {}, 8, kGoesOn, {}},
    {{0xD1}, {}, {.d = 0x12, .e = 0x34, .sp = 0xDFF2}, 12, kGoesOn, kPopBus},
    {{0xD2, 0x34, 0x12}, flags_in(0x00), {.pc = 0x1234}, 16, kEnds, kImm16Bus},
    {{0xD2, 0x34, 0x12}, flags_in(0x10), {}, 12, kGoesOn, kImm16Bus},
    {{0xD3}, {}, {}, 4, kGoesOn},
    {{0xD4, 0x34, 0x12}, flags_in(0x00), kCalled, 24, kEnds, kCallBus},
    {{0xD4, 0x34, 0x12}, flags_in(0x10), {}, 12, kGoesOn, kImm16Bus},
    {{0xD5}, {}, {.sp = 0xDFEE, .mem = {{0xDFEF, 0x03}, {0xDFEE, 0x04}}}, 16, kGoesOn, kPushBus},
    {{0xD6, 0x3C}, {}, {.a = 0x00, .flags = 0xC0}, 8, kGoesOn},
    {{0xD7}, {}, rst(0x10), 16, kEnds, kPushBus},
    {{0xD8}, flags_in(0x10), kReturned, 20, kEnds, kRetCcBus},
    {{0xD8}, flags_in(0x00), {}, 8, kGoesOn, {}},
    {{0xD9}, {.ime = 0}, {.sp = 0xDFF2, .ime = 1, .pc = 0x1234}, 16, kEnds, kPopBus},
    {{0xDA, 0x34, 0x12}, flags_in(0x10), {.pc = 0x1234}, 16, kEnds, kImm16Bus},
    {{0xDA, 0x34, 0x12}, flags_in(0x00), {}, 12, kGoesOn, kImm16Bus},
    {{0xDB}, {}, {}, 4, kGoesOn},
    {{0xDC, 0x34, 0x12}, flags_in(0x10), kCalled, 24, kEnds, kCallBus},
    {{0xDC, 0x34, 0x12}, flags_in(0x00), {}, 12, kGoesOn, kImm16Bus},
    {{0xDD}, {}, {}, 4, kGoesOn},
    {{0xDE, 0x3B}, flags_in(0x10), {.a = 0x00, .flags = 0xC0}, 8, kGoesOn},
    {{0xDF}, {}, rst(0x18), 16, kEnds, kPushBus},
    {{0xE0, 0x80}, {}, {.mem = {{0xFF80, 0x3C}}}, 12, kGoesOn, {{11, 0xFF80, W}}},
    {{0xE1}, {}, {.h = 0x12, .l = 0x34, .sp = 0xDFF2}, 12, kGoesOn, kPopBus},
    {{0xE2}, {.c = 0x82}, {.mem = {{0xFF82, 0x3C}}}, 8, kGoesOn, {{7, 0xFF82, W}}},
    {{0xE3}, {}, {}, 4, kGoesOn},
    {{0xE4}, {}, {}, 4, kGoesOn},
    {{0xE5}, {}, {.sp = 0xDFEE, .mem = {{0xDFEF, 0xC1}, {0xDFEE, 0x00}}}, 16, kGoesOn, kPushBus},
    {{0xE6, 0x0F}, {}, {.a = 0x0C, .flags = 0x20}, 8, kGoesOn},
    {{0xE7}, {}, rst(0x20), 16, kEnds, kPushBus},
    {{0xE8, 0xFF}, {}, {.sp = 0xDFEF, .flags = 0x10}, 16, kGoesOn, {{7, kBase + 1, R}}},
    {{0xE9}, {}, {.pc = 0xC100}, 4, kEnds},
    {{0xEA, 0x00, 0xC4}, {}, {.mem = {{0xC400, 0x3C}}}, 16, kGoesOn, {{15, 0xC400, W}}},
    {{0xEB}, {}, {}, 4, kGoesOn},
    {{0xEC}, {}, {}, 4, kGoesOn},
    {{0xED}, {}, {}, 4, kGoesOn},
    {{0xEE, 0xFF}, {}, {.a = 0xC3, .flags = 0x00}, 8, kGoesOn},
    {{0xEF}, {}, rst(0x28), 16, kEnds, kPushBus},
    {{0xF0, 0x81}, {.mem = {{0xFF81, 0x42}}}, {.a = 0x42}, 12, kGoesOn, {{11, 0xFF81, R}}},
    {{0xF1}, {.mem = {{0xDFF0, 0xFF}, {0xDFF1, 0x12}}}, {.a = 0x12, .sp = 0xDFF2, .flags = 0xF0}, 12, kGoesOn, kPopBus},
    {{0xF2}, {.c = 0x83, .mem = {{0xFF83, 0x43}}}, {.a = 0x43}, 8, kGoesOn, {{7, 0xFF83, R}}},
    {{0xF3}, {.ime = 1}, {.ime = 0}, 4, kGoesOn},
    {{0xF4}, {}, {}, 4, kGoesOn},
    {{0xF5}, flags_in(0xB0), {.sp = 0xDFEE, .mem = {{0xDFEF, 0x3C}, {0xDFEE, 0xB0}}}, 16, kGoesOn, kPushBus},
    {{0xF6, 0x41}, {}, {.a = 0x7D, .flags = 0x00}, 8, kGoesOn},
    {{0xF7}, {}, rst(0x30), 16, kEnds, kPushBus},
    {{0xF8, 0x10}, {}, {.h = 0xE0, .l = 0x00, .flags = 0x10}, 12, kGoesOn, {{7, kBase + 1, R}}},
    {{0xF9}, {}, {.sp = 0xC100}, 8, kGoesOn},
    {{0xFA, 0x00, 0xC4}, {.mem = {{0xC400, 0x44}}}, {.a = 0x44}, 16, kGoesOn, {{15, 0xC400, R}}},
    {{0xFB}, {.ime = 0}, {.ime = 1}, 4, kGoesOn},
    {{0xFC}, {}, {}, 4, kGoesOn},
    {{0xFD}, {}, {}, 4, kGoesOn},
    {{0xFE, 0x3D}, {}, {.flags = 0x70}, 8, kGoesOn},
    {{0xFF}, {}, rst(0x38), 16, kEnds, kPushBus},

    // CB register forms.
    {{0xCB, 0x00}, {}, {.b = 0x02, .flags = 0x00}, 8, kGoesOn},
    {{0xCB, 0x09}, {}, {.c = 0x01, .flags = 0x00}, 8, kGoesOn},
    {{0xCB, 0x12}, flags_in(0x10), {.d = 0x07, .flags = 0x00}, 8, kGoesOn},
    {{0xCB, 0x1B}, {}, {.e = 0x02, .flags = 0x00}, 8, kGoesOn},
    {{0xCB, 0x24}, {}, {.h = 0x82, .flags = 0x10}, 8, kGoesOn},
    {{0xCB, 0x2D}, {}, {.l = 0x00, .flags = 0x80}, 8, kGoesOn},
    {{0xCB, 0x37}, {}, {.a = 0xC3, .flags = 0x00}, 8, kGoesOn},
    {{0xCB, 0x38}, {}, {.b = 0x00, .flags = 0x90}, 8, kGoesOn},
    {{0xCB, 0x40}, {}, {.flags = 0x20}, 8, kGoesOn},
    {{0xCB, 0x48}, {}, {.flags = 0xA0}, 8, kGoesOn},
    {{0xCB, 0x7C}, {}, {.flags = 0x20}, 8, kGoesOn},
    {{0xCB, 0x89}, {}, {.c = 0x00}, 8, kGoesOn},
    {{0xCB, 0xB4}, {}, {.h = 0x81}, 8, kGoesOn},
    {{0xCB, 0xCD}, {}, {.l = 0x02}, 8, kGoesOn},
    {{0xCB, 0xFF}, {}, {.a = 0xBC}, 8, kGoesOn},
    // CB (HL) forms.
    {{0xCB, 0x06}, at_hl(0x85), at_hl(0x0B, 0x10), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x0E}, at_hl(0x84, 0x10), at_hl(0x42, 0x00), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x16}, at_hl(0x5A, 0x10), at_hl(0xB5, 0x00), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x1E}, at_hl(0x5A, 0x10), at_hl(0xAD, 0x00), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x26}, at_hl(0x85), at_hl(0x0A, 0x10), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x2E}, at_hl(0x85), at_hl(0xC2, 0x10), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x36}, at_hl(0x5A, 0x10), at_hl(0xA5, 0x00), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x3E}, at_hl(0x85), at_hl(0x42, 0x10), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x46}, at_hl(0x5A, 0x10), {.flags = 0xB0}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x4E}, at_hl(0x5A, 0x10), {.flags = 0x30}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x56}, at_hl(0x5A, 0x10), {.flags = 0xB0}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x5E}, at_hl(0x5A, 0x10), {.flags = 0x30}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x66}, at_hl(0x5A, 0x10), {.flags = 0x30}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x6E}, at_hl(0x5A, 0x10), {.flags = 0xB0}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x76}, at_hl(0x5A, 0x10), {.flags = 0x30}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x7E}, at_hl(0x5A, 0x10), {.flags = 0xB0}, 12, kGoesOn, kCbRead},
    {{0xCB, 0x86}, at_hl(0xFF), at_hl(0xFE), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x8E}, at_hl(0xFF), at_hl(0xFD), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x96}, at_hl(0xFF), at_hl(0xFB), 16, kGoesOn, kCbRmw},
    {{0xCB, 0x9E}, at_hl(0xFF), at_hl(0xF7), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xA6}, at_hl(0xFF), at_hl(0xEF), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xAE}, at_hl(0xFF), at_hl(0xDF), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xB6}, at_hl(0xFF), at_hl(0xBF), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xBE}, at_hl(0xFF), at_hl(0x7F), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xC6}, at_hl(0x00), at_hl(0x01), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xCE}, at_hl(0x00), at_hl(0x02), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xD6}, at_hl(0x00), at_hl(0x04), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xDE}, at_hl(0x00), at_hl(0x08), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xE6}, at_hl(0x00), at_hl(0x10), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xEE}, at_hl(0x00), at_hl(0x20), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xF6}, at_hl(0x00), at_hl(0x40), 16, kGoesOn, kCbRmw},
    {{0xCB, 0xFE}, at_hl(0x00), at_hl(0x80), 16, kGoesOn, kCbRmw},
};

// Zero counts as a given value; just the negative marker selects the fallback.
int pick(int value, int fallback) { return value >= 0 ? value : fallback; }

// Packs the four separate flag bytes into the layout of F. Z and C set give 0x80 | 0x10 = 0x90.
int flags_of(const GBContext* ctx) {
    return (ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0);
}

// The inverse of flags_of: 0xB0 sets Z, H and C and clears N. Bits 3-0 are ignored.
void set_flags(GBContext* ctx, int flags) {
    ctx->f_z = (flags >> 7) & 1;
    ctx->f_n = (flags >> 6) & 1;
    ctx->f_h = (flags >> 5) & 1;
    ctx->f_c = (flags >> 4) & 1;
}

// A context whose ROM holds code at kBase, in the default state of the table.
ContextPtr rom_context(const std::vector<uint8_t>& code, const Regs& in = {}) {
    // The ROM image has to exist before the context, so the code is fixed here. RAM and registers
    // can still be changed by the caller afterwards.
    ContextPtr ctx = make_context_with_rom(RomBuilder().place(0, kBase, code).build());
    GBContext* c = ctx.get();
    // From here on each register takes the case's value or the default that the table's expected
    // results were worked out with; changing a default means reworking those rows.
    c->a = uint8_t(pick(in.a, 0x3C));
    c->b = uint8_t(pick(in.b, 0x01));
    c->c = uint8_t(pick(in.c, 0x02));
    c->d = uint8_t(pick(in.d, 0x03));
    c->e = uint8_t(pick(in.e, 0x04));
    c->h = uint8_t(pick(in.h, 0xC1));
    c->l = uint8_t(pick(in.l, 0x00));
    c->sp = uint16_t(pick(in.sp, 0xDFF0));
    set_flags(c, pick(in.flags, 0x00));
    c->ime = uint8_t(pick(in.ime, 0));
    // With no interrupt enabled, HALT really halts and no request can cut a run short. Tests that
    // want an interrupt set IE after this function returns.
    c->io[GB_IO_IE] = 0x00;
    // A context with stopped set would return from the interpreter before its first instruction.
    c->stopped = 0;
    // The default bytes are written before the case's own, so that a case can replace them: POP AF
    // puts FF at DFF0 over this 34.
    gb_write8(c, 0xC100, 0x5A);
    gb_write8(c, 0xDFF0, 0x34);
    gb_write8(c, 0xDFF1, 0x12);
    for (const Mem& m : in.mem) {
        // Skips the unused slots, which are zero-initialised.
        if (m.address) gb_write8(c, m.address, m.value);
    }
    return ctx;
}

// Names a case in failure messages, for example "CB 7C ". The buffer fits two digits, a space and
// the terminating zero.
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// Each case gets its own context, so no state carries over. The instruction runs followed by a JR
// to itself, and the outcome is split into cycles, registers, flags, memory and data accesses.
TEST(Interpreter, ExecutesEveryOpcodeWithItsCyclesAccessesAndEnd) {
    SwitchGuard guard;
    for (const OpCase& k : kCases) {
        SCOPED_TRACE(hex_bytes(k.code));
        std::vector<uint8_t> code = k.code;
        // Gives instructions that do not transfer control a definite place to stop, right behind
        // their last byte.
        code.insert(code.end(), std::begin(kSpin), std::end(kSpin));
        ContextPtr ctx = rom_context(code, k.in);
        GBContext* c = ctx.get();
        // A full copy taken before the run; fields the case does not name are compared with it.
        const GBContext before = *c;
        const uint32_t start = c->cycles;
        std::vector<Access> data;
        {
            // The recorder lives only in this block, so the memory reads made by the checks
            // further down happen after it is gone.
            BusRecorder recorder(c);
            testing::internal::CaptureStderr();  // the unused opcodes report themselves
            gb_interpret(c, kBase);
            testing::internal::GetCapturedStderr();
            for (const BusAccess& a : recorder.accesses()) {
                // Drops reads at cycle 0, which are opcode and untimed operand fetches, and
                // anything from k.cycles on, which belongs to the JR. Writes at cycle 0 are kept:
                // LD (nn),SP has both of its writes there.
                if ((a.cycle == 0 && !a.is_write) || a.cycle >= k.cycles) continue;
                data.push_back({a.cycle, a.address, a.is_write});
            }
        }

        // For NOP that is 4 + 12 = 16 cycles, and for a taken JP just its own 16.
        EXPECT_EQ(c->cycles - start, k.cycles + (k.ends ? 0 : kSpinCycles));
        // Without this check, an ending case that forgot its pc would be compared with the address
        // after the instruction.
        ASSERT_TRUE(!k.ends || k.out.pc >= 0);
        // A run that goes on ends with pc on the JR, which is the address right after the
        // instruction: 0202 for a two-byte opcode.
        EXPECT_EQ(c->pc, pick(k.out.pc, kBase + int(k.code.size())));
        EXPECT_EQ(c->a, pick(k.out.a, before.a));
        EXPECT_EQ(c->b, pick(k.out.b, before.b));
        EXPECT_EQ(c->c, pick(k.out.c, before.c));
        EXPECT_EQ(c->d, pick(k.out.d, before.d));
        EXPECT_EQ(c->e, pick(k.out.e, before.e));
        EXPECT_EQ(c->h, pick(k.out.h, before.h));
        EXPECT_EQ(c->l, pick(k.out.l, before.l));
        EXPECT_EQ(c->sp, pick(k.out.sp, before.sp));
        // Goes through the separate flag bytes on both sides. A case without expected flags thus
        // requires them unchanged, as for LD or INC BC.
        EXPECT_EQ(flags_of(c), pick(k.out.flags, flags_of(&before)));
        EXPECT_EQ(c->ime, pick(k.out.ime, before.ime));
        // These two default to 0 and not to the snapshot, so an instruction that halts or stops
        // without saying so in its case fails.
        EXPECT_EQ(c->halted, pick(k.out.halted, 0));
        EXPECT_EQ(c->stopped, pick(k.out.stopped, 0));
        for (const Mem& m : k.out.mem) {
            if (m.address == 0) continue;
            // Read through the bus after the run, so a byte counts as stored if the program itself
            // could read it back.
            EXPECT_EQ(gb_read8(c, m.address), m.value) << std::hex << m.address;
        }
        // An empty list cannot tell "no accesses" from "not stated", so it is taken as not stated.
        if (!k.bus.empty()) {
            EXPECT_EQ(data, k.bus);
        }
    }
}

// The instant pc changes inside a transfer, seen from a serial transfer that
// completes after exactly `cycle` cycles.
struct PcMoment {
    std::vector<uint8_t> code;
    // Counted from the start of the run, the same way as the cycles in the table.
    uint32_t cycle;
    // The pc expected at that cycle: the address after the instruction while the transfer is under
    // way, then its target.
    uint16_t pc;
};

// Global because the callback is a lambda without captures and has no other way to hand the value
// back to the test.
uint16_t g_observed_pc;

// Each transfer is sampled one cycle before its end and at its end. JP costs 16 cycles, so at 15
// the pc is still 0203 and at 16 it is 1234. Code that runs during the final tick, such as a
// callback, depends on this.
TEST(Interpreter, TransfersMovePcOnTheirLastCycle) {
    const PcMoment moments[] = {
        {{0xC3, 0x34, 0x12}, 15, kBase + 3}, {{0xC3, 0x34, 0x12}, 16, 0x1234},
        {{0xCA, 0x34, 0x12}, 15, kBase + 3}, {{0xCA, 0x34, 0x12}, 16, 0x1234},
        {{0xCD, 0x34, 0x12}, 23, kBase + 3}, {{0xCD, 0x34, 0x12}, 24, 0x1234},
        {{0xE9}, 3, kBase + 1},              {{0xE9}, 4, 0xC100},
    };
    for (const PcMoment& m : moments) {
        SCOPED_TRACE(hex_bytes(m.code) + "at " + std::to_string(m.cycle));
        // Z is set so that the JP Z rows are taken; the other rows do not depend on flags. No JR
        // is appended, since each of these instructions ends the run.
        ContextPtr ctx = rom_context(m.code, {.flags = 0x80});
        // No row expects 0, so a callback that is not called shows up as a failure instead of
        // leaving the value of the previous row.
        g_observed_pc = 0;
        ctx->callbacks.serial_byte = [](GBContext* c, uint8_t) { g_observed_pc = c->pc; };
        ctx->serial_active = 1;
        // The transfer's end is the probe: its callback fires in the middle of the clock advance
        // and sees pc as it stands at that moment.
        ctx->serial_cycles_remaining = m.cycle;
        gb_interpret(ctx.get(), kBase);
        EXPECT_EQ(g_observed_pc, m.pc);
    }
}

// What a single run added to the context's running totals.
struct RunResult {
    uint32_t cycles;
    uint64_t entries, instructions;
};

// The context keeps cumulative counters, so the differences are taken here and a test can
// interpret several times on one context. The unsigned cycle difference stays right even if the
// counter wraps.
RunResult interpret(GBContext* ctx, uint16_t pc) {
    const uint32_t start = ctx->cycles;
    const uint64_t entries = ctx->interpreter_entries;
    const uint64_t instructions = ctx->interpreter_instructions;
    gb_interpret(ctx, pc);
    return {ctx->cycles - start, ctx->interpreter_entries - entries, ctx->interpreter_instructions - instructions};
}

// The entry is counted and gets a hotspot even though nothing is executed, which matches how the
// fallback tests count runs on a stopped context.
TEST(Interpreter, EntryWithStoppedSetRunsNothingButIsNoted) {
    ContextPtr ctx = rom_context({0x3C, 0x3C});
    ctx->stopped = 1;
    const RunResult run = interpret(ctx.get(), kBase);
    EXPECT_EQ(run.cycles, 0u);
    EXPECT_EQ(run.entries, 1u);
    EXPECT_EQ(run.instructions, 0u);
    EXPECT_EQ(ctx->pc, kBase);
    EXPECT_EQ(ctx->a, 0x3C);
    EXPECT_EQ(ctx->interpreter_hotspots[0].address, kBase);
    EXPECT_EQ(ctx->interpreter_hotspots[0].entries, 1u);
}

TEST(Interpreter, HaltBugRepeatsTheByteAfterHalt) {
    // HALT with IME off and an interrupt pending does not halt; INC A then runs twice.
    ContextPtr ctx = rom_context({0x76, 0x3C, 0x18, 0xFE});
    // Set after rom_context, which clears IE. The same bit in IE and IF makes an interrupt
    // pending, and IME is still 0.
    ctx->io[GB_IO_IE] = 0x01;
    ctx->io[GB_IO_IF] = 0x01;
    // This run covers HALT alone. It ends with halt_bug set and pc on the INC A behind it.
    interpret(ctx.get(), kBase);
    ASSERT_EQ(ctx->halt_bug, 1);
    EXPECT_EQ(ctx->halted, 0);
    // pc fails to advance past the first opcode fetched, so INC A runs from the same address
    // twice: 3C, 3D, 3E. The JR is the third instruction.
    const RunResult run = interpret(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->a, 0x3E);
    // The effect is used up by one fetch; if it stayed set, the JR would be disturbed as well.
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(run.instructions, 3u);
    EXPECT_EQ(run.cycles, 4u + 4u + 12u);
    // The JR sits at kBase + 2 and jumps to itself.
    EXPECT_EQ(ctx->pc, kBase + 2);
}

// Covers the two-byte case: the operand fetch lands on the opcode's own address, and the real
// operand is then left to run as an opcode.
TEST(Interpreter, HaltBugReadsTheOperandFromTheOpcodeByte) {
    // 3E 12: A = 3E, then the byte 12 (LD (DE),A) is the next instruction.
    ContextPtr ctx = rom_context({0x3E, 0x12, 0x18, 0xFE}, {.d = 0xC3, .e = 0x00});
    // Set directly, without running a HALT first, because just the fetch after it matters here.
    ctx->halt_bug = 1;
    const RunResult run = interpret(ctx.get(), kBase);
    EXPECT_EQ(ctx->a, 0x3E);
    // The store through DE shows that the byte 12 was executed, and its value shows what A held by
    // then.
    EXPECT_EQ(gb_read8(ctx.get(), 0xC300), 0x3E);
    EXPECT_EQ(run.instructions, 3u);
    // LD A,n and LD (DE),A at 8 cycles each, then the JR at 12.
    EXPECT_EQ(run.cycles, 8u + 8u + 12u);
}

// The table runs the same opcode 40 without setting the switch and expects a plain 4-cycle
// instruction that goes on.
TEST(Interpreter, LdBBIsABreakpointOnlyWithTheSwitch) {
    SwitchGuard guard;
    vexo_test_breakpoint_enabled = 1;
    ContextPtr ctx = rom_context({0x40, 0x3C, 0x18, 0xFE});
    const RunResult run = interpret(ctx.get(), kBase);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(run.cycles, 4u);
    EXPECT_EQ(run.instructions, 1u);
    // Stops behind the breakpoint instruction, so a caller that clears stopped can go on from pc.
    EXPECT_EQ(ctx->pc, kBase + 1);
    // Still the default value, so the INC A after the breakpoint did not run.
    EXPECT_EQ(ctx->a, 0x3C);
}

// The low four bits of F do not exist on the CPU, so popping FF gives F0 and pushing must not
// bring them back.
TEST(Interpreter, PopAndPushAfKeepOnlyTheFlagNibble) {
    ContextPtr ctx = rom_context({0xF1, 0xF5}, {.mem = {{0xDFF0, 0xFF}, {0xDFF1, 0x12}}});
    // Each gb_interpret call then runs one instruction, which lets the test change state between
    // the POP and the PUSH.
    ctx->single_step = 1;
    gb_interpret(ctx.get(), kBase);
    EXPECT_EQ(ctx->a, 0x12);
    EXPECT_EQ(ctx->f, 0xF0);
    EXPECT_EQ(flags_of(ctx.get()), 0xF0);
    ctx->f = 0x0F;  // PUSH AF composes F from the flag bytes
    gb_interpret(ctx.get(), kBase + 1);
    // The POP raised SP to DFF2 and the PUSH brings it back, so the pushed bytes land on the ones
    // popped.
    EXPECT_EQ(ctx->sp, 0xDFF0);
    // FF was here before, and f was changed to 0F in between. F0 can thus come from neither of
    // them, just from the flag bytes.
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFF0), 0xF0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFF1), 0x12);
}

TEST(Interpreter, EiEnablesInterruptsAfterTheNextInstruction) {
    // With an interrupt requested, EI's own tick does not stop the run; the NOP's does.
    ContextPtr ctx = rom_context({0xFB, 0x00, 0x00, 0x18, 0xFE});
    // The request is pending from the start but has no effect while IME is 0, so the run can reach
    // EI at all.
    ctx->io[GB_IO_IE] = 0x01;
    ctx->io[GB_IO_IF] = 0x01;
    const RunResult run = interpret(ctx.get(), kBase);
    // EI and one NOP; the second NOP and the JR are not reached.
    EXPECT_EQ(run.instructions, 2u);
    EXPECT_EQ(run.cycles, 8u);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->stopped, 1);
    // pc is behind the first NOP and not at an interrupt vector: the run just stops, and the
    // interrupt is not entered here.
    EXPECT_EQ(ctx->pc, kBase + 2);
}

// An unused opcode costs 4 cycles like a NOP, leaves a message with its address and value, and
// execution goes on with the next byte.
TEST(Interpreter, UnusedOpcodeIsReportedAndSkipped) {
    // In WRAM: the RAM stub declines D3 and RST, so both reach the interpreter.
    ContextPtr ctx = rom_context({});
    gb_write8(ctx.get(), 0xC123, 0xD3);
    // RST 38 ends the run, so no JR is needed after the unused opcode.
    gb_write8(ctx.get(), 0xC124, 0xFF);
    testing::internal::CaptureStderr();
    const RunResult run = interpret(ctx.get(), 0xC123);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[GB] Interpreter (0xC123): Executed unused opcode 0xD3\n");
    EXPECT_EQ(run.cycles, 4u + 16u);
    EXPECT_EQ(run.instructions, 2u);
    EXPECT_EQ(ctx->pc, 0x0038);
    // The low byte of the return address C125, one past the RST at C124. It proves that the unused
    // opcode was taken as one byte long.
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFEE), 0x25);
}

// Covers three places to execute from: ROM, work RAM and high RAM. In the last one a whole
// recognised routine counts as a single step.
TEST(Interpreter, SingleStepRunsOneInstructionOrOneStub) {
    struct Step {
        uint16_t pc;
        uint32_t cycles;
    };
    // The delay routine loads A with 28 hex, 40 decimal. LD takes 8, 40 DECs take 160, 39 taken
    // jumps take 468 and the last one 8, together 644. RET adds 16.
    for (const Step s : {Step{kBase, 4}, Step{0xC000, 4}, Step{0xFF80, 644 + 16}}) {
        SCOPED_TRACE(s.pc);
        ContextPtr ctx = rom_context({0x3C, 0x3C, 0x3C});
        // Three INC A in a row, so that a step that went too far would show in both the
        // instruction and the cycle count.
        for (uint16_t i = 0; i < 3; ++i) gb_write8(ctx.get(), 0xC000 + i, 0x3C);
        // LD A,28; DEC A; JR NZ back to the DEC; RET.
        const uint8_t delay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
        for (uint16_t i = 0; i < sizeof delay; ++i) gb_write8(ctx.get(), 0xFF80 + i, delay[i]);
        ctx->single_step = 1;
        const RunResult run = interpret(ctx.get(), s.pc);
        // One for all three places, even though the delay routine executes more than 80
        // instructions on the CPU.
        EXPECT_EQ(run.instructions, 1u);
        EXPECT_EQ(run.cycles, s.cycles);
    }
}

// A CALL in ROM ends the run, as the table shows. Handled by the stub it does not, so the caller
// gets control back just at the RST.
TEST(Interpreter, StubTransferInTheMiddleDoesNotEndTheRun) {
    // CALL C100 runs in the RAM stub; the run goes on at C100 and ends at RST 38.
    ContextPtr ctx = rom_context({});
    const uint8_t call[] = {0xCD, 0x00, 0xC1};
    for (uint16_t i = 0; i < 3; ++i) gb_write8(ctx.get(), 0xC000 + i, call[i]);
    // RST 38 at the call target gives the run a definite end.
    gb_write8(ctx.get(), 0xC100, 0xFF);
    const RunResult run = interpret(ctx.get(), 0xC000);
    EXPECT_EQ(run.instructions, 2u);
    // CALL costs 24 and RST 16.
    EXPECT_EQ(run.cycles, 24u + 16u);
    EXPECT_EQ(ctx->pc, 0x0038);
    // Two return addresses were pushed: DFF0 - 2 - 2.
    EXPECT_EQ(ctx->sp, 0xDFEC);
}

// A line is written before its instruction runs, so the first one still shows A=3C and the second
// one shows the result of INC A.
TEST(Interpreter, RegisterTraceLinePerInstruction) {
    SwitchGuard guard;
    vexo_trace_enabled = 1;
    // The JP ends the run, which keeps the captured output short. It is the instruction that the
    // second line is written for.
    ContextPtr ctx = rom_context({0x3C, 0xC3, 0x00, 0x30});
    testing::internal::CaptureStderr();
    gb_interpret(ctx.get(), kBase);
    const std::string err = testing::internal::GetCapturedStderr();
    // Switched off before the context goes, so that nothing later in this test is traced.
    vexo_trace_enabled = 0;
    // The clock's own trace lines may come in between.
    const size_t first =
        err.find("[GB] Interpreter (0x0200): Regs A=3C B=01 C=02 D=03 E=04 H=C1 L=00 SP=DFF0 HL=C100\n");
    const size_t second =
        err.find("[GB] Interpreter (0x0201): Regs A=3D B=01 C=02 D=03 E=04 H=C1 L=00 SP=DFF0 HL=C100\n");
    // Checked before the order is compared, since npos would make the comparison meaningless. The
    // captured text is printed to show what came instead.
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_NE(second, std::string::npos) << err;
    EXPECT_LT(first, second);
}

// A line is written on entry and for a taken jump's target. The target 0204 is thus listed twice:
// once by the JR that jumps there and once by the next run that enters there.
TEST(Interpreter, EntryTraceListsEntryAndTakenTargetsOnly) {
    // JR Z not taken, JR +0; JP 4000 (only there the switchable bank is named); RET writes no line.
    ContextPtr ctx = rom_context({0x28, 0x10, 0x18, 0x00, 0xC3, 0x00, 0x40, 0xC9}, {.flags = 0x00});
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Set by hand rather than through a trace file name, so that the output can be read back from
    // a temporary file.
    ctx->entry_trace_file = file;
    ctx->entry_trace_enabled = 1;
    // Three runs: 0200 up to the JR, 0204 for the JP and 0207 for the RET. The casts are needed
    // because kBase + 4 is an int and the list must have a single type.
    for (uint16_t pc : {kBase, uint16_t(kBase + 4), uint16_t(kBase + 7)}) gb_interpret(ctx.get(), pc);
    std::fflush(file);
    std::rewind(file);
    char text[128] = {};
    // Reads at most one byte less than the array holds, and the length is passed on explicitly
    // when the string is built.
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    EXPECT_EQ(std::string(text, n), "0:0200\n0:0204\n0:0204\n1:4000\n0:0207\n");
}

// A limit of 0 means none, but the count still goes up: 7 plus two NOPs and the JR is 10.
TEST(Interpreter, InstructionCountAdvancesWithoutALimit) {
    SwitchGuard guard;
    vexo_instruction_limit = 0;
    vexo_instruction_count = 7;
    ContextPtr ctx = rom_context({0x00, 0x00, 0x18, 0xFE});
    gb_interpret(ctx.get(), kBase);
    EXPECT_EQ(vexo_instruction_count, 10u);
}

// Writes to stderr because the death test matches that stream, which also shows that the callback
// runs after the limit message.
void report_limit() { std::fputs("limit-callback\n", stderr); }

// The limit is checked before an instruction is executed. With the count already at 5, the process
// ends without running the first NOP.
TEST(InterpreterDeathTest, InstructionLimitEndsTheProcessBeforeTheNextInstruction) {
    // In this style the child process runs the test again from its start and does not go on from a
    // fork, so the setup here must not depend on earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SwitchGuard guard;
    ContextPtr ctx = rom_context({0x00, 0x18, 0xFE});
    vexo_instruction_limit = 5;
    // Equal to the limit, so the first check already trips it.
    vexo_instruction_count = 5;
    vexo_instruction_limit_callback = report_limit;
    // Reaching the limit is a normal end, hence exit code 0. The brackets are escaped because the
    // text is a regular expression.
    EXPECT_EXIT(gb_interpret(ctx.get(), kBase), testing::ExitedWithCode(0),
                "\\[LIMIT\\] Reached instruction limit 5\nlimit-callback\n");
    // The exit took place in the child. The parent goes on with the callback still set, so it is
    // cleared here for the tests that follow.
    vexo_instruction_limit_callback = nullptr;
}

}  // namespace
