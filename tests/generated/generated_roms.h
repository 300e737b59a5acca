// Cartridge images built as compiled games for the tests of the generated code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The lockstep fixture (MBC5, four banks): a loop that runs every unprefixed
// instruction in bank 0, every CB instruction in bank 2, transfers and a
// same-body loop in bank 3, RST handlers, a jump table after RST $28, an
// inline argument after a CALL, a far call whose target and bank follow the
// call, a switch through rows of JP, the OAM-DMA routine in HRAM, HALT and a
// timer interrupt, and a HALT entered through a RET with IME off and the timer
// pending (the HALT bug). Apart from the main loop, three programs that arm the
// HALT bug on every pass, entered only by setting pc; and a program in bank 1
// that selects banks through HL, entered the same way.
namespace lockstep {
inline constexpr uint16_t kMainLoop = 0x0180;
inline constexpr uint16_t kCallBlock = kMainLoop;          // CALL $1000
inline constexpr uint16_t kBlock = 0x1000;
inline constexpr uint16_t kBankLoopJump = 0x4006;          // bank 3: JR NZ back into the body
inline constexpr uint16_t kBankLoopTarget = 0x4002;
inline constexpr uint16_t kOperandByte = 0x0152;           // the low byte of LD SP,$DFF0 at 0151
inline constexpr uint16_t kSwitchableEntry = 0x4000;       // compiled in banks 2 and 3 only
inline constexpr uint16_t kEndsAtUnusedOpcode = 0x03A0;    // INC A, then an unused opcode
inline constexpr uint16_t kTableTargets[2] = {0x0380, 0x0390};  // after RST $28
inline constexpr uint16_t kAfterInlineArgument = 0x01A9;        // where the routine at 0360 jumps back to
inline constexpr uint16_t kTimerCount = 0xC0F0;
// DI; LD SP,$DFF0; loop: LD A,$04; LDH ($0F),A; LD A,$05; LDH ($FF),A; HALT;
// then INC A; INC B, or INC BC, or INC A; INC BC; JR loop.
inline constexpr uint16_t kHaltBugPrograms[3] = {0x0500, 0x0520, 0x0540};
inline constexpr uint16_t kLoopCount = 0xC0F1;
// Bank 1: LD HL,$2000; LD (HL),1 (its own bank); INC B; LD (HL),2. From 5008
// bank 1 holds INC B x4; LD A,1 and bank 2 INC C x4; LD A,2; then both store A
// at the marker and HALT.
inline constexpr uint16_t kBankStore = 0x5000;
inline constexpr uint16_t kAfterBankStore = 0x5008;
inline constexpr uint16_t kBankStoreMarker = 0xC0F4;
}  // namespace lockstep

std::vector<uint8_t> build_lockstep_rom();
// The profile the entry trace would give for the lockstep fixture: the
// targets reached only through HL.
std::string lockstep_entries();

// No controller, two banks: a routine in bank 0 and one in bank 1 call each
// other 5,000 times each, then a routine calls itself 10,000 times; every
// level writes its depth to SB (FF01) through the bus. HRAM FF90 is 1 at the end.
namespace recursion {
inline constexpr uint16_t kMarker = 0xFF01;
inline constexpr uint16_t kDoneFlag = 0xFF90;
inline constexpr unsigned kAlternatingCalls = 10000;
inline constexpr unsigned kSelfCalls = 10000;
}  // namespace recursion

std::vector<uint8_t> build_recursion_rom();

// `banks` banks (MBC5) filled with decodable code, all of it reachable.
std::vector<uint8_t> build_dense_rom(size_t banks);

// Two bytes replaced by a data overlay in each kind of operand: at 0150 DI;
// LD SP,$D000; LD A,$11 (d8 at 0155); LD B,A; LD A,($0300) (a data byte,
// $33); LD C,A; ADD SP,$02 (e at 015C); LD HL,SP+$01 (e at 015E); JR $.
namespace operand_overlay {
inline constexpr uint16_t kImmediate = 0x0155;
inline constexpr uint16_t kData = 0x0300;
inline constexpr uint16_t kAddSpOffset = 0x015C;
inline constexpr uint16_t kLdHlSpOffset = 0x015E;
}  // namespace operand_overlay

std::vector<uint8_t> build_operand_rom();
