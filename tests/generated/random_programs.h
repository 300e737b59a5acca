// Random SM83 programs in one cartridge (MBC5 with RAM), for running each in
// the compiled game and in the interpreter and comparing. A program sets up
// the timer, interrupts and registers, runs random straight code, bounded
// loops, forward branches, calls, RSTs, stack and SP arithmetic, HALTs that
// always wake, reads and writes of timer, interrupt, LCD, serial and cartridge
// registers and of WRAM, HRAM and cartridge RAM, then turns interrupts off,
// writes its marker and spins on a JR to itself. The vectors' handlers count,
// sample a register and call a random routine of the mapped bank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace random_programs {
inline constexpr uint16_t kMarker = 0xC0FE;  // the program's number, low byte first, once it ends
inline constexpr uint16_t kScratch = 0xC100;  // C100-C1FF, D000-D0FF, FF90-FFBF, A000-A0FF
inline constexpr uint16_t kScratchSize = 0x100;
inline constexpr uint16_t kHramScratch = 0xFF90;
inline constexpr uint16_t kHramScratchSize = 0x30;
inline constexpr uint16_t kRamOrigin = 0xC200;  // where a program copied to WRAM starts
}  // namespace random_programs

// The set the build compiles: its seed and size come from the configuration.
inline constexpr uint64_t kRandomProgramSeed = TINPLATE_RANDOM_PROGRAM_SEED;
inline constexpr size_t kRandomProgramCount = TINPLATE_RANDOM_PROGRAMS;

struct RandomProgram {
    uint32_t number;
    uint64_t seed;
    uint16_t bank;
    uint16_t entry;
    uint16_t stop;  // the JR to itself
    uint16_t end;   // one past its last byte (its subroutines included)
};

struct RandomProgramSet {
    std::vector<uint8_t> rom;
    std::vector<RandomProgram> programs;
    std::vector<std::pair<uint16_t, uint16_t>> jump_targets;  // bank, address: reached through JP HL
};

// Deterministic for a seed and count on every build and host.
RandomProgramSet build_random_programs(uint64_t seed, size_t count);

// The same program laid out from kRamOrigin, to be copied to WRAM and run
// there (the compiled game runs it through its code-in-RAM paths); `placed`
// gets its entry, end and stop there.
std::vector<uint8_t> random_program_in_ram(const RandomProgram& p, RandomProgram* placed);

// The programs' entries as `bank:address` lines.
std::string random_program_entries(const RandomProgramSet& set);
