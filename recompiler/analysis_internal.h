// The analyser's parts, shared by its files: the code spaces it decodes, the
// facts it reads off single instructions, and the analyser itself. One concern
// per file: discovery of routines (analysis.cpp), bank resolution
// (analysis_banks.cpp), data among the code (analysis_data.cpp), code copied
// to RAM (analysis_ram.cpp), jump tables (analysis_tables.cpp), facts of single
// instructions (analysis_facts.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "analysis.h"
#include "tinplate/cartridge_types.h"

namespace analysis_detail {

constexpr uint32_t kFixedEnd = 0x4000;
constexpr uint32_t kSwitchableEnd = 0x8000;
constexpr uint16_t kCartridgeEntry = 0x0100;
constexpr uint32_t kWramStart = 0xC000;
constexpr uint16_t kVectors[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60};
// How far the local pattern searches look back or ahead, in instructions.
constexpr size_t kScanSteps = 8;
constexpr size_t kCopierScanSteps = 12;
// How far the search for a callee that never returns walks, and how deep into
// its own calls.
constexpr size_t kNoReturnSteps = 32;
constexpr int kNoReturnDepth = 3;
// This many equal bytes in a row are padding or data, not code.
constexpr size_t kFillRun = 16;

constexpr int32_t kUnseen = -1;
constexpr int32_t kFailed = -2;

// SM83 register indices, as in the opcode map.
constexpr unsigned kRegB = 0, kRegC = 1, kRegD = 2, kRegE = 3, kRegH = 4, kRegL = 5, kRegA = 7;

using Controller = GBControllerFamily;

bool falls_natively(const DecodedInstruction& d);
bool has_static_target(FlowKind flow);
bool modifies_sp(uint8_t op);
// LD (HL),r/n, LD (HL+/-),A, LD (BC/DE),A, INC/DEC (HL) and the CB writes to (HL).
bool stores_through_pointer(const DecodedInstruction& d);
bool is_pop(uint8_t op);
inline uint8_t bit(unsigned reg) { return static_cast<uint8_t>(1u << reg); }
inline uint8_t pair_bits(unsigned high, unsigned low) { return static_cast<uint8_t>(bit(high) | bit(low)); }
// Registers (as bits of their SM83 index) that a straight-line instruction may write.
uint8_t written_registers(const DecodedInstruction& d);
// The constant an instruction loads into `reg`, when it loads one.
std::optional<uint8_t> constant_written(const DecodedInstruction& d, unsigned reg);

using Chain = std::vector<const DecodedInstruction*>;

// The value `reg` holds when the first instruction of `chain` runs, where
// `chain` lists straight-line predecessors nearest first.
std::optional<uint8_t> constant_before(const Chain& chain, size_t from, unsigned reg);
std::optional<uint16_t> pair_before(const Chain& chain, size_t from, unsigned high);

struct Space {
    SpaceKind kind = SpaceKind::fixed;
    uint16_t bank = 0;
    uint16_t lo = 0;  // CPU address of bytes[0]
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    std::vector<int32_t> slot;    // per address offset: index into decoded, kUnseen or kFailed
    std::vector<uint8_t> entry;   // per address offset: 1 for a routine entry
    std::vector<DecodedInstruction> decoded;
    std::vector<uint16_t> pending;

    bool contains(uint32_t address) const { return address >= lo && address < lo + count; }
    void touch() {
        if (slot.empty()) {
            slot.assign(count, kUnseen);
            entry.assign(count, 0);
        }
    }
    const DecodedInstruction* at(uint32_t address) const {
        if (!contains(address) || slot.empty()) return nullptr;
        int32_t index = slot[address - lo];
        return index >= 0 ? &decoded[static_cast<size_t>(index)] : nullptr;
    }
    DecodedInstruction decode(uint16_t address) const {
        size_t offset = address - lo;
        size_t length = std::min<size_t>(3, count - offset);
        return decode_bytes(std::span<const uint8_t>(bytes + offset, length), address, bank);
    }
};

// `address` lies in a run of at least kFillRun equal bytes.
bool is_fill(const Space& s, uint32_t address);

// A byte as the callee sees it: a constant, one of the bytes after the call
// site (the inline data), a half of the return address plus an offset, or not
// known.
struct Sym {
    enum Kind : uint8_t { unknown, constant, inline_byte, return_low, return_high };
    Kind kind = unknown;
    uint16_t value = 0;  // the constant, or the offset from the return address
    bool operator==(const Sym&) const = default;
};

// What a callee does with the bytes after its call site.
struct InlineCall {
    bool complete = false;  // it was followed to its way back
    uint16_t skipped = 0;   // it goes back to the return address plus this many bytes
    std::optional<uint16_t> target_at;  // it enters the code address at this offset among the bytes
    // The bank it wrote to the controller before entering: `bank` when known
    // (kind unknown: none written), `bank_unknown` when a store may have been it.
    Sym bank;
    bool bank_unknown = false;
    Sym target_bank;
    bool target_bank_unknown = false;
};

class Analyzer {
public:
    Analyzer(const RomImage& rom, const AnalysisOptions& options)
        : rom_(rom), options_(options), controller_(gb_controller_family(read_rom_header(rom).cartridge_type)),
          bank_count_(mapped_bank_count(rom)) {
        bank1_bound_ = controller_ == Controller::None && bank_count_ >= 2;
        const uint8_t* data = rom.bytes.data();
        fixed_.bytes = data;
        fixed_.count = std::min<size_t>(rom.bytes.size(), kFixedEnd);
        banks_.resize(std::max<size_t>(bank_count_, 1));
        for (size_t b = 1; b < bank_count_; ++b) {
            Space& s = banks_[b];
            s.kind = SpaceKind::switchable;
            s.bank = static_cast<uint16_t>(b);
            s.lo = static_cast<uint16_t>(kFixedEnd);
            s.bytes = data + b * kRomBankSize;
            s.count = kRomBankSize;
        }
        hram_.kind = SpaceKind::hram;
    }

    Analysis run();

private:
    struct FarSite {
        uint16_t target;
        uint16_t site;
        bool from_fixed;
    };

    void seed(Space& s, uint32_t address, bool entry);
    bool drain(Space& s);
    void follow(Space& s, const DecodedInstruction& d);
    void transfer(Space& s, const DecodedInstruction& d);
    void transfer(Space& s, uint16_t target, uint16_t site);
    std::optional<InlineCall> inline_call(const Space& from, uint16_t callee);
    void follow_inline_call(Space& s, const DecodedInstruction& d, const InlineCall& call);
    void jump_table(Space& s, const DecodedInstruction& jump);
    void address_table(Space& s, uint32_t base);
    std::optional<uint16_t> pushed_return_address(const Space& s, const DecodedInstruction& d) const;
    bool process_far_sites();
    void seed_switchable(size_t bank, uint16_t target);
    void seed_guessed_bank(size_t bank, uint16_t target);
    void seed_profile_entries();
    const Space* resolve(const Space& from, uint32_t target) const;
    bool pops_return_address(const Space& from, uint16_t target) const;
    bool never_returns(const Space& from, uint16_t target, int depth = kNoReturnDepth) const;
    Chain linear_predecessors(const Space& s, uint32_t address, size_t steps) const;
    std::optional<uint16_t> bank_hint(uint16_t site) const;
    std::optional<uint16_t> bank_of_register_value(uint8_t value) const;
    int bank_register(uint16_t address) const;
    bool find_hram_routine();
    bool follow_ram_copies();
    bool find_copy_loop();
    bool find_dma_pattern();
    void open_hram_space();

    void build_bodies(const Space& s, std::vector<RoutineBody>* out) const;
    void link(Analysis* analysis) const;
    AnalysisStats statistics(const Analysis& analysis) const;

    const RomImage& rom_;
    const AnalysisOptions& options_;
    Controller controller_;
    size_t bank_count_;
    bool bank1_bound_ = false;
    Space fixed_;
    std::vector<Space> banks_;  // index = bank; entry 0 unused
    Space hram_;
    HramRoutine hram_routine_;
    bool hram_searched_ = false;
    std::vector<uint16_t> hram_targets_;    // seen before the HRAM routine was found
    std::vector<uint16_t> ram_targets_;     // static transfers into WRAM and HRAM
    std::vector<EntryPoint> hram_entries_;  // from the profile, likewise
    std::vector<FarSite> far_sites_;
    std::map<std::pair<const Space*, uint16_t>, std::optional<InlineCall>> inline_calls_;
    size_t far_done_ = 0;
    size_t stops_ = 0;
    size_t fill_stops_ = 0;
    size_t ignored_entries_ = 0;
};

}  // namespace analysis_detail
