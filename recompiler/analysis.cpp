#include "analysis.h"

#include <algorithm>
#include <array>
#include <span>

#include "tinplate/cartridge_types.h"

namespace {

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

bool falls_natively(const DecodedInstruction& d) {
    switch (d.flow) {
        case FlowKind::none:
        case FlowKind::jump_conditional:
        case FlowKind::call_conditional:
        case FlowKind::ret_conditional: return true;
        default: return false;
    }
}

bool has_static_target(FlowKind flow) {
    return flow == FlowKind::jump || flow == FlowKind::jump_conditional || flow == FlowKind::call ||
           flow == FlowKind::call_conditional || flow == FlowKind::rst;
}

bool modifies_sp(uint8_t op) {
    switch (op) {
        case 0xC5: case 0xD5: case 0xE5: case 0xF5: case 0x31: case 0xF9: case 0x33: case 0x3B: case 0xE8:
            return true;
        default: return false;
    }
}

bool is_pop(uint8_t op) { return op == 0xC1 || op == 0xD1 || op == 0xE1 || op == 0xF1; }

uint8_t bit(unsigned reg) { return static_cast<uint8_t>(1u << reg); }
uint8_t pair_bits(unsigned high, unsigned low) { return static_cast<uint8_t>(bit(high) | bit(low)); }

// Registers (as bits of their SM83 index) that a straight-line instruction may write.
uint8_t written_registers(const DecodedInstruction& d) {
    const uint8_t op = d.bytes[0];
    const unsigned dst = (op >> 3) & 7;
    if (op == 0xCB) {
        const uint8_t cb = d.bytes[1];
        const bool bit_test = cb >= 0x40 && cb < 0x80;
        return (cb & 7) == 6 || bit_test ? 0 : bit(cb & 7);
    }
    if (op >= 0x40 && op < 0x80) return dst == 6 ? 0 : bit(dst);
    if (op >= 0x80 && op < 0xB8) return bit(kRegA);
    if (op >= 0xB8 && op < 0xC0) return 0;
    if (op < 0x40) {
        switch (op & 0x0F) {
            case 0x04: case 0x05: case 0x06: case 0x0C: case 0x0D: case 0x0E: return dst == 6 ? 0 : bit(dst);
            default: break;
        }
    }
    switch (op) {
        case 0x01: case 0x03: case 0x0B: return pair_bits(kRegB, kRegC);
        case 0x11: case 0x13: case 0x1B: return pair_bits(kRegD, kRegE);
        case 0x21: case 0x23: case 0x2B: case 0x09: case 0x19: case 0x29: case 0x39:
        case 0x22: case 0x32: case 0xE1: case 0xF8: return pair_bits(kRegH, kRegL);
        case 0x2A: case 0x3A: return static_cast<uint8_t>(pair_bits(kRegH, kRegL) | bit(kRegA));
        case 0x0A: case 0x1A: case 0x07: case 0x0F: case 0x17: case 0x1F: case 0x27: case 0x2F:
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6:
        case 0xF0: case 0xF1: case 0xF2: case 0xFA: return bit(kRegA);
        case 0xC1: return pair_bits(kRegB, kRegC);
        case 0xD1: return pair_bits(kRegD, kRegE);
        case 0x00: case 0x02: case 0x12: case 0x08: case 0x31: case 0x33: case 0x3B: case 0x34: case 0x35:
        case 0x36: case 0x37: case 0x3F: case 0xC5: case 0xD5: case 0xE5: case 0xF5: case 0xE0: case 0xE2:
        case 0xEA: case 0xE8: case 0xF9: case 0xF3: case 0xFB: case 0xFE: return 0;
        default: return 0xFF;
    }
}

// The constant an instruction loads into `reg`, when it loads one.
std::optional<uint8_t> constant_written(const DecodedInstruction& d, unsigned reg) {
    const uint8_t op = d.bytes[0];
    if (op < 0x40 && (op & 7) == 6 && ((op >> 3) & 7) == reg) return d.bytes[1];
    if (op == 0xAF && reg == kRegA) return 0;
    const std::array<std::pair<uint8_t, unsigned>, 3> pairs = {{{0x01, kRegB}, {0x11, kRegD}, {0x21, kRegH}}};
    for (auto [load, high] : pairs) {
        if (op != load) continue;
        if (reg == high) return d.bytes[2];
        if (reg == high + 1) return d.bytes[1];
    }
    return std::nullopt;
}

using Chain = std::vector<const DecodedInstruction*>;

// The value `reg` holds when the first instruction of `chain` runs, where
// `chain` lists straight-line predecessors nearest first.
std::optional<uint8_t> constant_before(const Chain& chain, size_t from, unsigned reg) {
    for (size_t i = from; i < chain.size(); ++i)
        if (written_registers(*chain[i]) & bit(reg)) return constant_written(*chain[i], reg);
    return std::nullopt;
}

std::optional<uint16_t> pair_before(const Chain& chain, size_t from, unsigned high) {
    std::optional<uint8_t> h = constant_before(chain, from, high);
    std::optional<uint8_t> l = constant_before(chain, from, high + 1);
    if (!h || !l) return std::nullopt;
    return static_cast<uint16_t>(*h << 8 | *l);
}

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
bool is_fill(const Space& s, uint32_t address) {
    if (!s.contains(address)) return false;
    const size_t at = address - s.lo;
    const uint8_t value = s.bytes[at];
    size_t first = at;
    while (first > 0 && at - first < kFillRun && s.bytes[first - 1] == value) --first;
    size_t end = at + 1;
    while (end < s.count && end - first < kFillRun && s.bytes[end] == value) ++end;
    return end - first >= kFillRun;
}

// The copy loops recognised: four instructions then JR NZ back to the first.
struct CopyLoop {
    uint8_t code[4];
    unsigned source_high;  // register pair holding the source
    bool dest_in_c;        // destination FF00+C, else a register pair
    unsigned dest_high;
    unsigned count_reg;
};

constexpr CopyLoop kCopyLoops[] = {
    {{0x2A, 0xE2, 0x0C, 0x05}, kRegH, true, 0, kRegB},    // LD A,(HL+); LD (C),A; INC C; DEC B
    {{0x1A, 0x22, 0x13, 0x05}, kRegD, false, kRegH, kRegB},  // LD A,(DE); LD (HL+),A; INC DE; DEC B
    {{0x1A, 0x22, 0x13, 0x0D}, kRegD, false, kRegH, kRegC},
    {{0x2A, 0x12, 0x13, 0x05}, kRegH, false, kRegD, kRegB},  // LD A,(HL+); LD (DE),A; INC DE; DEC B
    {{0x2A, 0x12, 0x13, 0x0D}, kRegH, false, kRegD, kRegC},
};

// The usual OAM-DMA routine, -1 standing for any byte.
constexpr int kDmaRoutine[] = {0x3E, -1, 0xE0, 0x46, 0x3E, -1, 0x3D, 0x20, 0xFD, 0xC9};
constexpr int kDmaRoutineSavingA[] = {0xF5, 0x3E, -1, 0xE0, 0x46, 0x3E, -1, 0x3D, 0x20, 0xFD, 0xF1, 0xC9};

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
    size_t far_done_ = 0;
    size_t stops_ = 0;
    size_t fill_stops_ = 0;
    size_t ignored_entries_ = 0;
};

void Analyzer::seed(Space& s, uint32_t address, bool entry) {
    if (!s.contains(address)) return;
    s.touch();
    size_t offset = address - s.lo;
    if (entry) s.entry[offset] = 1;
    if (s.slot[offset] == kUnseen) s.pending.push_back(static_cast<uint16_t>(address));
}

bool Analyzer::drain(Space& s) {
    bool worked = false;
    while (!s.pending.empty()) {
        uint16_t address = s.pending.back();
        s.pending.pop_back();
        size_t offset = address - s.lo;
        if (s.slot[offset] != kUnseen) continue;
        worked = true;
        DecodedInstruction d = s.decode(address);
        if (d.status != DecodeStatus::ok) {
            s.slot[offset] = kFailed;
            ++stops_;
            continue;
        }
        s.slot[offset] = static_cast<int32_t>(s.decoded.size());
        s.decoded.push_back(d);
        follow(s, d);
    }
    return worked;
}

void Analyzer::follow(Space& s, const DecodedInstruction& d) {
    const uint32_t next = uint32_t{d.address} + d.length;
    auto fall = [&] {
        if (s.contains(next)) {
            // Running on into the 0xFF fill of the image means the code before ended.
            if (s.bytes[next - s.lo] == 0xFF && is_fill(s, next)) {
                ++fill_stops_;
                return;
            }
            seed(s, next, false);
        } else {
            ++stops_;  // runs off its space: the next bytes belong to no known bank
        }
    };
    if (std::optional<uint16_t> pushed = pushed_return_address(s, d)) transfer(s, *pushed, d.address);
    switch (d.flow) {
        case FlowKind::none:
        case FlowKind::ret_conditional:
        case FlowKind::halt:
        case FlowKind::stop: fall(); break;
        case FlowKind::jump: transfer(s, d); break;
        case FlowKind::jump_conditional:
        case FlowKind::call_conditional:
            transfer(s, d);
            fall();
            break;
        case FlowKind::call:
        case FlowKind::rst:
            transfer(s, d);
            if (!pops_return_address(s, d.target) && !never_returns(s, d.target)) fall();
            break;
        case FlowKind::jump_hl:
        case FlowKind::ret:
        case FlowKind::reti: break;
    }
}

// "LD BC,$4A45; PUSH BC": a constant pushed just after it is loaded is taken
// as a return address into code, which a later RET goes to. Only targets the
// generator can place without guessing a bank are kept.
std::optional<uint16_t> Analyzer::pushed_return_address(const Space& s, const DecodedInstruction& d) const {
    const uint8_t op = d.bytes[0];
    if (op != 0xC5 && op != 0xD5 && op != 0xE5) return std::nullopt;
    const uint8_t load = static_cast<uint8_t>(op - 0xC4);  // 01, 11, 21: LD BC/DE/HL,d16
    const DecodedInstruction* before = d.address >= 3 ? s.at(d.address - 3u) : nullptr;
    if (before == nullptr || before->bytes[0] != load || before->length != 3) return std::nullopt;
    const uint16_t value = static_cast<uint16_t>(before->bytes[1] | before->bytes[2] << 8);
    const Space* target = value < kSwitchableEnd ? resolve(s, value) : nullptr;
    if (target == nullptr || !target->contains(value) || is_fill(*target, value)) return std::nullopt;
    return value;
}

void Analyzer::transfer(Space& s, const DecodedInstruction& d) { transfer(s, d.target, d.address); }

void Analyzer::transfer(Space& s, uint16_t target, uint16_t site) {
    if (target < kFixedEnd) {
        seed(fixed_, target, true);
    } else if (target < kSwitchableEnd) {
        if (s.kind == SpaceKind::switchable) {
            seed(s, target, true);
        } else {
            far_sites_.push_back({target, site, s.kind == SpaceKind::fixed});
        }
    }
    if (target >= kWramStart) ram_targets_.push_back(target);
    if (target >= kHramStart && target <= kHramEnd) {
        if (hram_.count != 0) {
            seed(hram_, target, true);
        } else {
            hram_targets_.push_back(target);
        }
    }
}

void Analyzer::seed_switchable(size_t bank, uint16_t target) {
    Space& s = banks_[bank];
    if (s.decode(target).status == DecodeStatus::ok) seed(s, target, true);
}

void Analyzer::seed_guessed_bank(size_t bank, uint16_t target) {
    // A bank guessed for want of a better idea: its padding is not a target.
    if (is_fill(banks_[bank], target)) {
        ++fill_stops_;
        return;
    }
    seed_switchable(bank, target);
}

// A bank-0 transfer into 4000-7FFF: bank 1 without a controller, else the bank
// a constant register write just before it selects, else every bank where the
// target decodes. The dispatch loop checks the bank at run time in any case.
bool Analyzer::process_far_sites() {
    bool worked = false;
    for (; far_done_ < far_sites_.size(); ++far_done_) {
        worked = true;
        const FarSite site = far_sites_[far_done_];
        if (bank_count_ < 2) continue;
        if (bank1_bound_) {
            seed_switchable(1, site.target);
            continue;
        }
        if (site.from_fixed) {
            if (std::optional<uint16_t> hint = bank_hint(site.site)) {
                if (*hint != 0) seed_switchable(*hint, site.target);
                continue;
            }
        }
        for (size_t b = 1; b < bank_count_; ++b) seed_guessed_bank(b, site.target);
    }
    return worked;
}

void Analyzer::seed_profile_entries() {
    for (const EntryPoint& e : options_.entries) {
        if (e.address < kFixedEnd && e.bank == 0 && fixed_.contains(e.address)) {
            seed(fixed_, e.address, true);
        } else if (e.address >= kFixedEnd && e.address < kSwitchableEnd && e.bank >= 1 && e.bank < bank_count_) {
            seed(banks_[e.bank], e.address, true);
        } else if (e.address >= kHramStart && e.address <= kHramEnd && e.bank == 0) {
            hram_entries_.push_back(e);
        } else {
            ++ignored_entries_;
        }
    }
}

// Where code at `target` runs when reached from `from`, if the generator can know.
const Space* Analyzer::resolve(const Space& from, uint32_t target) const {
    if (target < kFixedEnd) return &fixed_;
    if (target < kSwitchableEnd) {
        if (from.kind == SpaceKind::switchable) return &from;
        return bank1_bound_ ? &banks_[1] : nullptr;
    }
    if (target >= kHramStart && target <= kHramEnd && from.kind == SpaceKind::hram) return &hram_;
    return nullptr;
}

// A routine that pops before it pushes or transfers takes its return address
// as a data pointer (jump tables after RST, inline arguments after CALL), so
// the bytes after the call are not code.
bool Analyzer::pops_return_address(const Space& from, uint16_t target) const {
    const Space* s = resolve(from, target);
    uint32_t address = target;
    for (size_t step = 0; step < kScanSteps; ++step) {
        if (s == nullptr || !s->contains(address)) return false;
        DecodedInstruction d = s->decode(static_cast<uint16_t>(address));
        if (d.status != DecodeStatus::ok) return false;
        const uint8_t op = d.bytes[0];
        if (is_pop(op)) return true;
        if (op == 0xC3 || op == 0x18) {  // vectors often jump straight to the handler
            s = resolve(*s, d.target);
            address = d.target;
            continue;
        }
        if (d.flow != FlowKind::none || modifies_sp(op)) return false;
        address += d.length;
    }
    return false;
}

// A callee that, without a branch, runs into a loop of its own or into a call
// that never returns cannot come back to the return address: the usual case
// is RST $38 on the 0xFF fill, where $38 holds RST $38 again. Code in HRAM is
// left out, as the pushes of a run-away call may rewrite it.
bool Analyzer::never_returns(const Space& from, uint16_t target, int depth) const {
    const Space* s = resolve(from, target);
    uint32_t address = target;
    std::vector<std::pair<const Space*, uint32_t>> path;
    auto on_path = [&](const Space* space, uint32_t at) {
        return std::find(path.begin(), path.end(), std::pair{space, at}) != path.end();
    };
    for (size_t step = 0; step < kNoReturnSteps; ++step) {
        if (s == nullptr || s->kind == SpaceKind::hram || !s->contains(address)) return false;
        if (on_path(s, address)) return true;  // back where it was, with no branch in between
        DecodedInstruction d = s->decode(static_cast<uint16_t>(address));
        if (d.status != DecodeStatus::ok) return false;
        path.push_back({s, address});
        switch (d.flow) {
            case FlowKind::none:
            case FlowKind::halt: address += d.length; break;
            case FlowKind::jump:
                s = resolve(*s, d.target);
                address = d.target;
                break;
            case FlowKind::call:
            case FlowKind::rst: {
                if (on_path(resolve(*s, d.target), d.target)) return true;  // calls itself for ever
                if (depth > 0 && never_returns(*s, d.target, depth - 1)) return true;
                if (pops_return_address(*s, d.target)) return false;
                address += d.length;  // the callee returns, as far as is known
                break;
            }
            default: return false;
        }
    }
    return false;
}

// Decoded straight-line instructions that run into `address`, nearest first.
Chain Analyzer::linear_predecessors(const Space& s, uint32_t address, size_t steps) const {
    Chain chain;
    uint32_t pos = address;
    while (chain.size() < steps) {
        const DecodedInstruction* found = nullptr;
        for (uint32_t length = 3; length >= 1 && found == nullptr; --length) {
            if (pos < s.lo + length) continue;
            const DecodedInstruction* d = s.at(pos - length);
            if (d != nullptr && d->length == length && d->flow == FlowKind::none) found = d;
        }
        if (found == nullptr) break;
        chain.push_back(found);
        pos -= found->length;
    }
    return chain;
}

// 1: the register that selects the bank at 4000-7FFF; 0: another controller
// register, assumed to leave that bank alone; -1: the bank cannot be known.
int Analyzer::bank_register(uint16_t address) const {
    switch (controller_) {
        case Controller::Mbc1:
        case Controller::Mbc3: return address >= 0x2000 && address < 0x4000 ? 1 : 0;
        case Controller::Mbc2: return address < 0x4000 && (address & 0x100) ? 1 : 0;
        case Controller::Mbc5: return address >= 0x2000 && address < 0x3000 ? 1 : 0;
        default: return -1;
    }
}

std::optional<uint16_t> Analyzer::bank_of_register_value(uint8_t value) const {
    uint32_t bank = value;
    switch (controller_) {
        case Controller::Mbc1: bank = (value & 0x1F) ? value & 0x1F : 1; break;
        case Controller::Mbc2: bank = (value & 0x0F) ? value & 0x0F : 1; break;
        case Controller::Mbc3: bank = (value & 0x7F) ? value & 0x7F : 1; break;
        case Controller::Mbc5: break;
        default: return std::nullopt;
    }
    if (bank_count_ == 0) return std::nullopt;
    // The controller's bank lines wrap at the image size, as the cartridge does.
    bank = (bank_count_ & (bank_count_ - 1)) == 0 ? bank & (bank_count_ - 1) : bank % bank_count_;
    return static_cast<uint16_t>(bank);
}

// The bank a constant write just before `site` selects ("LD A,5; LD ($2000),A").
std::optional<uint16_t> Analyzer::bank_hint(uint16_t site) const {
    Chain chain = linear_predecessors(fixed_, site, kScanSteps);
    for (size_t i = 0; i < chain.size(); ++i) {
        const DecodedInstruction& p = *chain[i];
        const uint8_t op = p.bytes[0];
        std::optional<uint16_t> address;
        std::optional<uint8_t> value;
        switch (op) {
            case 0xEA:
                address = static_cast<uint16_t>(p.bytes[1] | p.bytes[2] << 8);
                value = constant_before(chain, i + 1, kRegA);
                break;
            case 0x77: case 0x36:
                address = pair_before(chain, i + 1, kRegH);
                value = op == 0x36 ? std::optional<uint8_t>(p.bytes[1]) : constant_before(chain, i + 1, kRegA);
                break;
            case 0x02: address = pair_before(chain, i + 1, kRegB); value = constant_before(chain, i + 1, kRegA); break;
            case 0x12: address = pair_before(chain, i + 1, kRegD); value = constant_before(chain, i + 1, kRegA); break;
            default: continue;
        }
        if (!address) return std::nullopt;  // a store to an unknown address may be the bank write
        if (*address >= kSwitchableEnd) continue;
        int kind = bank_register(*address);
        if (kind < 0) return std::nullopt;
        if (kind == 0) continue;
        return value ? bank_of_register_value(*value) : std::nullopt;
    }
    return std::nullopt;
}

bool Analyzer::find_copy_loop() {
    std::vector<const Space*> spaces = {&fixed_};
    for (size_t b = 1; b < bank_count_; ++b) spaces.push_back(&banks_[b]);
    for (const Space* s : spaces) {
        std::vector<const DecodedInstruction*> ordered;
        for (const DecodedInstruction& d : s->decoded) ordered.push_back(&d);
        std::sort(ordered.begin(), ordered.end(), [](auto* x, auto* y) { return x->address < y->address; });
        for (const DecodedInstruction* head : ordered) {
            const uint32_t at = head->address;
            if (!s->contains(at + 5)) continue;
            const uint8_t* code = s->bytes + (at - s->lo);
            if (code[4] != 0x20 || code[5] != 0xFA) continue;  // JR NZ back to the loop head
            for (const CopyLoop& loop : kCopyLoops) {
                if (!std::equal(loop.code, loop.code + 4, code)) continue;
                Chain chain = linear_predecessors(*s, at, kCopierScanSteps);
                std::optional<uint16_t> source = pair_before(chain, 0, loop.source_high);
                std::optional<uint8_t> count = constant_before(chain, 0, loop.count_reg);
                std::optional<uint16_t> dest;
                if (loop.dest_in_c) {
                    if (std::optional<uint8_t> c = constant_before(chain, 0, kRegC)) dest = static_cast<uint16_t>(0xFF00 | *c);
                } else {
                    dest = pair_before(chain, 0, loop.dest_high);
                }
                if (!source || !count || !dest || *count == 0) continue;
                const uint32_t end = uint32_t{*dest} + *count;
                if (*dest < kHramStart || end > kHramEnd + 1u) continue;
                const uint32_t source_end = uint32_t{*source} + *count;
                const Space* from = nullptr;
                if (source_end <= kFixedEnd) {
                    from = &fixed_;
                } else if (*source >= kFixedEnd && source_end <= kSwitchableEnd) {
                    from = resolve(*s, *source);
                }
                if (from == nullptr || !from->contains(*source) || !from->contains(source_end - 1)) continue;
                const uint8_t* bytes = from->bytes + (*source - from->lo);
                hram_routine_ = {HramSource::copy_loop, *dest, std::vector<uint8_t>(bytes, bytes + *count), from->bank,
                                 *source};
                return true;
            }
        }
    }
    return false;
}

bool Analyzer::find_dma_pattern() {
    const std::vector<uint8_t>& b = rom_.bytes;
    auto matches = [&](size_t offset, std::span<const int> pattern) {
        if (offset + pattern.size() > b.size()) return false;
        for (size_t i = 0; i < pattern.size(); ++i)
            if (pattern[i] >= 0 && b[offset + i] != pattern[i]) return false;
        return true;
    };
    for (size_t offset = 0; offset < b.size(); ++offset) {
        for (std::span<const int> pattern : {std::span<const int>(kDmaRoutine), std::span<const int>(kDmaRoutineSavingA)}) {
            if (!matches(offset, pattern)) continue;
            const uint16_t bank = static_cast<uint16_t>(offset / kRomBankSize);
            const uint16_t address = static_cast<uint16_t>(bank == 0 ? offset : kFixedEnd + offset % kRomBankSize);
            hram_routine_ = {HramSource::byte_pattern, kHramStart,
                             std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(offset),
                                                  b.begin() + static_cast<std::ptrdiff_t>(offset + pattern.size())),
                             bank, address};
            return true;
        }
    }
    return false;
}

void Analyzer::open_hram_space() {
    hram_.lo = hram_routine_.start;
    hram_.bytes = hram_routine_.image.data();
    hram_.count = hram_routine_.image.size();
    seed(hram_, hram_.lo, true);
    for (uint16_t target : hram_targets_) seed(hram_, target, true);
    for (const EntryPoint& e : hram_entries_) {
        if (hram_.contains(e.address)) {
            seed(hram_, e.address, true);
        } else {
            ++ignored_entries_;
        }
    }
    hram_entries_.clear();
}

// A copy loop in the decoded code tells where the routine goes; failing that,
// the usual OAM-DMA routine anywhere in the image is assumed copied to FF80.
bool Analyzer::find_hram_routine() {
    if (!find_copy_loop() && !find_dma_pattern()) return false;
    open_hram_space();
    return true;
}

// Code copied to RAM and run there is the interpreter's or the stubs', but
// where it jumps back into ROM is code. A call with constant HL, DE and BC,
// one pointer into ROM and the other into RAM (WRAM, its echo or HRAM), is
// taken as a copy of BC bytes (the usual memcpy). A copy that a static
// transfer enters (from ROM code or from another copy) is swept from there to
// its end, and the ROM targets of its transfers are seeded. True when that
// found new code.
bool Analyzer::follow_ram_copies() {
    if (ram_targets_.empty()) return false;
    struct Image {
        uint32_t dest;
        const uint8_t* bytes;
        size_t count;
        std::vector<uint8_t> seen;
    };
    std::vector<Image> images;
    std::vector<const Space*> spaces = {&fixed_};
    for (size_t b = 1; b < bank_count_; ++b) spaces.push_back(&banks_[b]);
    for (const Space* s : spaces) {
        for (const DecodedInstruction& call : s->decoded) {
            if (call.flow != FlowKind::call) continue;
            Chain chain = linear_predecessors(*s, call.address, kCopierScanSteps);
            std::optional<uint16_t> hl = pair_before(chain, 0, kRegH);
            std::optional<uint16_t> de = pair_before(chain, 0, kRegD);
            std::optional<uint16_t> count = pair_before(chain, 0, kRegB);
            if (!hl || !de || !count || *count == 0) continue;
            auto in_ram = [&](uint32_t a) { return a >= kWramStart && a + *count <= kHramEnd + 1u; };
            uint32_t source = *hl, dest = *de;
            if (*de < kSwitchableEnd && in_ram(*hl)) std::swap(source, dest);
            if (source >= kSwitchableEnd || !in_ram(dest)) continue;
            const uint32_t source_end = source + *count;
            const Space* from = source_end <= kFixedEnd                              ? &fixed_
                                : source >= kFixedEnd && source_end <= kSwitchableEnd ? resolve(*s, source)
                                                                                      : nullptr;
            if (from == nullptr || !from->contains(source) || !from->contains(source_end - 1)) continue;
            images.push_back({dest, from->bytes + (source - from->lo), *count, std::vector<uint8_t>(*count, 0)});
        }
    }

    bool seeded = false;
    auto seed_rom = [&](uint32_t target) {
        Space* s = target < kFixedEnd ? &fixed_ : bank1_bound_ && target < kSwitchableEnd ? &banks_[1] : nullptr;
        if (s == nullptr || !s->contains(target)) return;
        // Called with every queue drained, so a push is new code.
        const size_t queued = s->pending.size();
        seed(*s, target, true);
        if (s->pending.size() > queued) seeded = true;
    };
    std::vector<uint32_t> work(ram_targets_.begin(), ram_targets_.end());
    while (!work.empty()) {
        const uint32_t address = work.back();
        work.pop_back();
        for (Image& image : images) {
            const size_t offset = address - image.dest;
            if (address < image.dest || offset >= image.count || image.seen[offset]) continue;
            image.seen[offset] = 1;
            const size_t length = std::min<size_t>(3, image.count - offset);
            const DecodedInstruction d =
                decode_bytes(std::span<const uint8_t>(image.bytes + offset, length), static_cast<uint16_t>(address));
            if (d.status != DecodeStatus::ok) continue;
            std::optional<uint32_t> target;
            if (has_static_target(d.flow)) target = d.target;
            // "LD HL,nn; JP HL"
            if (d.flow == FlowKind::jump_hl && offset >= 3 && image.bytes[offset - 3] == 0x21)
                target = image.bytes[offset - 2] | image.bytes[offset - 1] << 8;
            if (target && *target < kSwitchableEnd) {
                seed_rom(*target);
            } else if (target && *target >= kWramStart) {
                work.push_back(*target);
            }
            // On past jumps and returns too: the code after them is reached
            // from the copy's own computed jumps and returns.
            work.push_back(address + d.length);
        }
    }
    return seeded;
}

void Analyzer::build_bodies(const Space& s, std::vector<RoutineBody>* out) const {
    std::vector<const DecodedInstruction*> ordered;
    for (const DecodedInstruction& d : s.decoded) ordered.push_back(&d);
    std::sort(ordered.begin(), ordered.end(), [](auto* x, auto* y) { return x->address < y->address; });

    RoutineBody body;
    auto close = [&] {
        if (body.instructions.empty()) return;
        for (const CompiledInstruction& ci : body.instructions)
            if (s.entry[ci.decoded.address - s.lo]) body.entries.push_back(ci.decoded.address);
        // The dispatchers need one entry function per body.
        if (body.entries.empty()) body.entries.push_back(body.instructions.front().decoded.address);
        out->push_back(std::move(body));
        body = RoutineBody{};
    };
    for (const DecodedInstruction* d : ordered) {
        if (!body.instructions.empty()) {
            const DecodedInstruction& prev = body.instructions.back().decoded;
            const bool falls = uint32_t{prev.address} + prev.length == d->address && falls_natively(prev);
            const size_t size = body.instructions.size();
            if ((size >= options_.body_soft_limit && !falls) || size >= options_.body_hard_limit) close();
        }
        if (body.instructions.empty()) {
            body.space = s.kind;
            body.bank = s.bank;
        }
        body.instructions.push_back({*d, {}, false});
    }
    close();
}

void Analyzer::link(Analysis* analysis) const {
    for (RoutineBody& body : analysis->bodies) {
        const Space& own = body.space == SpaceKind::fixed ? fixed_
                           : body.space == SpaceKind::hram ? hram_
                                                           : banks_[body.bank];
        for (CompiledInstruction& ci : body.instructions) {
            const DecodedInstruction& d = ci.decoded;
            const uint32_t next = uint32_t{d.address} + d.length;
            // A switchable bank that selects another bank must not run on in its own bytes.
            const bool selects_bank = body.space == SpaceKind::switchable && d.bytes[0] == 0xEA &&
                                      static_cast<uint32_t>(d.bytes[1] | d.bytes[2] << 8) < kSwitchableEnd;
            ci.continues = falls_natively(d) && !selects_bank && next <= 0xFFFF &&
                           find_instruction(body, static_cast<uint16_t>(next)) != nullptr;
            if (!has_static_target(d.flow)) continue;
            ci.link.kind = LinkKind::leave;
            const Space* target_space = resolve(own, d.target);
            if (target_space == nullptr) continue;
            if (target_space == &own && find_instruction(body, d.target) != nullptr) {
                ci.link.kind = LinkKind::same_body;
                continue;
            }
            if (std::optional<uint32_t> holder =
                    body_holding(*analysis, target_space->kind, target_space->bank, d.target)) {
                ci.link = {LinkKind::enter, *holder};
            }
        }
    }
}

AnalysisStats Analyzer::statistics(const Analysis& analysis) const {
    AnalysisStats stats;
    std::vector<uint8_t> covered(rom_.bytes.size(), 0);
    std::vector<uint8_t> bank_has_code(bank_count_ + 1, 0);
    for (const RoutineBody& body : analysis.bodies) {
        stats.instructions += body.instructions.size();
        if (body.space == SpaceKind::hram) continue;
        if (body.space == SpaceKind::switchable) bank_has_code[body.bank] = 1;
        for (const CompiledInstruction& ci : body.instructions) {
            const size_t base = body.space == SpaceKind::fixed ? 0 : size_t{body.bank} * kRomBankSize - kFixedEnd;
            for (size_t i = 0; i < ci.decoded.length; ++i) covered[base + ci.decoded.address + i] = 1;
        }
    }
    stats.undecoded_bytes = static_cast<size_t>(std::count(covered.begin(), covered.end(), 0));
    stats.banks_with_code = static_cast<size_t>(std::count(bank_has_code.begin(), bank_has_code.end(), 1));
    stats.decode_stops = stops_;
    stats.fill_stops = fill_stops_;
    stats.ignored_entries = ignored_entries_;
    return stats;
}

Analysis Analyzer::run() {
    for (uint16_t vector : kVectors) seed(fixed_, vector, true);
    seed(fixed_, kCartridgeEntry, true);
    seed_profile_entries();

    for (;;) {
        bool worked = drain(fixed_);
        if (hram_.count != 0) worked = drain(hram_) || worked;
        worked = process_far_sites() || worked;
        for (size_t b = 1; b < bank_count_; ++b) worked = drain(banks_[b]) || worked;
        if (worked || follow_ram_copies()) continue;
        if (!hram_searched_) {
            hram_searched_ = true;
            if (find_hram_routine()) continue;
        }
        break;
    }
    ignored_entries_ += hram_entries_.size();  // HRAM entries with no routine found

    Analysis analysis;
    analysis.bank1_bound = bank1_bound_;
    analysis.hram = hram_routine_;
    build_bodies(fixed_, &analysis.bodies);
    if (hram_.count != 0) build_bodies(hram_, &analysis.bodies);
    for (size_t b = 1; b < bank_count_; ++b) build_bodies(banks_[b], &analysis.bodies);

    analysis.dispatch.resize(0x10000);
    for (uint32_t i = 0; i < analysis.bodies.size(); ++i) {
        const RoutineBody& body = analysis.bodies[i];
        for (const CompiledInstruction& ci : body.instructions)
            analysis.dispatch[ci.decoded.address].push_back({body.bank, i});
    }
    link(&analysis);
    analysis.stats = statistics(analysis);
    return analysis;
}

}  // namespace

size_t mapped_bank_count(const RomImage& rom) { return rom.bytes.size() / kRomBankSize; }

Analysis analyse_rom(const RomImage& rom, const AnalysisOptions& options) { return Analyzer(rom, options).run(); }

std::optional<uint32_t> body_holding(const Analysis& analysis, SpaceKind space, uint16_t bank, uint16_t address) {
    if (address >= analysis.dispatch.size()) return std::nullopt;
    for (const DispatchVariant& v : analysis.dispatch[address])
        if (v.bank == bank && analysis.bodies[v.body].space == space) return v.body;
    return std::nullopt;
}

const CompiledInstruction* find_instruction(const RoutineBody& body, uint16_t address) {
    auto it = std::lower_bound(body.instructions.begin(), body.instructions.end(), address,
                               [](const CompiledInstruction& ci, uint16_t a) { return ci.decoded.address < a; });
    return it != body.instructions.end() && it->decoded.address == address ? &*it : nullptr;
}

size_t routine_count(const Analysis& analysis) {
    size_t entries = 0;
    for (const RoutineBody& body : analysis.bodies) entries += body.entries.size();
    return entries;
}
