// Finding the game's code: recursive descent from the cartridge entry and the
// vectors through every static transfer, bank by bank, plus the routine games
// copy into HRAM. The result is plain data (bodies, entries, links, dispatch
// variants) that the emitter only prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode.h"
#include "entries.h"
#include "rom.h"

inline constexpr uint16_t kHramStart = 0xFF80;
inline constexpr uint16_t kHramEnd = 0xFFFE;

// Where a body's code lives: the fixed area 0000-3FFF (bank 0), one
// switchable bank at 4000-7FFF, or the routine copied into HRAM (bank 0).
enum class SpaceKind : uint8_t { fixed, switchable, hram };

enum class LinkKind : uint8_t {
    none,       // not a static transfer
    same_body,  // goes on at the target's code in the same body
    enter,      // tail-calls the entry of the body that holds the target
    leave,      // returns to the dispatch loop with pc at the target
};

struct TransferLink {
    LinkKind kind = LinkKind::none;
    uint32_t body = 0;  // for enter: index into Analysis::bodies
};

struct CompiledInstruction {
    DecodedInstruction decoded;
    TransferLink link;       // the taken branch of JP, JR, CALL, RST and their conditional forms
    bool continues = false;  // execution goes on natively at the next address, which this body holds
    // A store through a pointer in a switchable bank: it may select another
    // bank, so the body leaves unless its own bank is still mapped.
    bool checks_bank = false;
};

struct RoutineBody {
    SpaceKind space = SpaceKind::fixed;
    uint16_t bank = 0;
    std::vector<CompiledInstruction> instructions;  // address order, one per address
    std::vector<uint16_t> entries;                  // ascending; each the address of one of the instructions
};

enum class HramSource : uint8_t { none, copy_loop, byte_pattern };

struct HramRoutine {
    HramSource source = HramSource::none;
    uint16_t start = 0;          // first HRAM address the image occupies
    std::vector<uint8_t> image;  // the bytes HRAM must hold for the compiled routine to run
    uint16_t source_bank = 0;    // where the bytes were found in the image
    uint16_t source_address = 0;
};

struct DispatchVariant {
    uint16_t bank;
    uint32_t body;
    bool operator==(const DispatchVariant&) const = default;
};

struct AnalysisStats {
    size_t instructions = 0;
    size_t undecoded_bytes = 0;   // image bytes that no compiled instruction covers
    size_t decode_stops = 0;      // paths ended at an unused opcode or bytes outside their space
    size_t fill_stops = 0;        // paths not taken into padding (a run of equal bytes)
    size_t ignored_entries = 0;   // profile entries naming no code space
    size_t banks_with_code = 0;   // switchable banks holding at least one body
};

struct AnalysisOptions {
    std::vector<EntryPoint> entries;  // from a profile (the entry trace)
    // A body closes at the first point past the soft limit where control does
    // not fall through, and at the hard limit in any case.
    size_t body_soft_limit = 1024;
    size_t body_hard_limit = 4096;
};

struct Analysis {
    std::vector<RoutineBody> bodies;  // (bank, address) order; the HRAM routine follows the fixed area
    HramRoutine hram;
    bool bank1_bound = false;  // no controller: 4000-7FFF always maps bank 1
    // Indexed by CPU address: the bodies that hold an instruction there, by ascending bank.
    std::vector<std::vector<DispatchVariant>> dispatch;
    AnalysisStats stats;
};

Analysis analyse_rom(const RomImage& rom, const AnalysisOptions& options = {});

// Banks the controller can map at 4000-7FFF: whole 16 KiB banks of the image.
size_t mapped_bank_count(const RomImage& rom);

// The body of `space`/`bank` that holds an instruction at `address`.
std::optional<uint32_t> body_holding(const Analysis& analysis, SpaceKind space, uint16_t bank, uint16_t address);
const CompiledInstruction* find_instruction(const RoutineBody& body, uint16_t address);
// Entry functions over all bodies.
size_t routine_count(const Analysis& analysis);
