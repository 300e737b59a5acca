/*
 * Finds the code reachable in a Game Boy ROM by following control flow from the vectors, the
 * cartridge entry and the profile's entries, then groups it into routine bodies. Each address
 * space keeps its own pending addresses and decoded instructions; draining one decodes an address
 * and follows its flow, which may seed that space, another space, or lists settled later. The
 * passes repeat until none finds new work. Only then are the bodies built, indexed by address and
 * linked, since linking looks its targets up in that index.
 */
#include "analysis.h"

#include "analysis_internal.h"

namespace analysis_detail {

// The entry mark is set even on an address already decoded, because code first reached by running
// on may later prove to be a call target. Addresses outside the space are dropped.
void Analyzer::seed(Space& s, uint32_t address, bool entry) {
    if (!s.contains(address)) return;
    s.touch();
    size_t offset = address - s.lo;
    if (entry) s.entry[offset] = 1;
    if (s.slot[offset] == kUnseen) s.pending.push_back(static_cast<uint16_t>(address));
}

// Returns true if at least one address was tried, even if it failed to decode. An address can be
// queued more than once, since its slot stays unseen until it is popped; later copies are skipped.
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
        // Taken before the push, the size is the index the new instruction will have.
        s.slot[offset] = static_cast<int32_t>(s.decoded.size());
        s.decoded.push_back(d);
        follow(s, d);
    }
    return worked;
}

void Analyzer::follow(Space& s, const DecodedInstruction& d) {
    // Held in 32 bits so that an instruction ending at 0xFFFF gives 0x10000, which lies outside
    // every space, and not address 0.
    const uint32_t next = uint32_t{d.address} + d.length;
    auto fall = [&] {
        // 0xFF is also the opcode of RST 38h, so the byte alone does not end the path; is_fill has
        // to agree.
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
    // This comes on top of the instruction's own flow below. A later return would go to the pushed
    // address, and the ret case follows nothing.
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
            // Order matters: an inline call that skips bytes or carries a target gets its own
            // handling, and one with neither simply runs on. For other calls the bytes after the
            // call are followed only if the callee neither pops its return address nor fails to
            // return.
            if (std::optional<InlineCall> call = inline_call(s, d.target); call && (call->skipped || call->target_at)) {
                follow_inline_call(s, d, *call);
            } else if (call || (!pops_return_address(s, d.target) && !never_returns(s, d.target))) {
                fall();
            }
            break;
        case FlowKind::jump_hl: jump_table(s, d); break;
        case FlowKind::ret:
        case FlowKind::reti: break;
    }
}

void Analyzer::transfer(Space& s, const DecodedInstruction& d) { transfer(s, d.target, d.address); }

// A target below kFixedEnd means the same code from any space. One in the switchable area stays in
// the bank that jumps to it, but from fixed or HRAM code the bank is unknown here, so the site is
// kept for process_far_sites.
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
    // An HRAM target has already passed the test above, so it is recorded there too. Until an HRAM
    // routine is loaded it waits in hram_targets_.
    if (target >= kHramStart && target <= kHramEnd) {
        if (hram_.count != 0) {
            seed(hram_, target, true);
        } else {
            hram_targets_.push_back(target);
        }
    }
}

// Fixed and HRAM entries must name bank 0, switchable ones a bank from 1 to bank_count_ - 1. With
// four banks, an entry in bank 4 is counted as ignored. HRAM entries are held back because their
// routine has not been found yet.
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

void Analyzer::build_bodies(const Space& s, std::vector<RoutineBody>* out) const {
    std::vector<const DecodedInstruction*> ordered;
    for (const DecodedInstruction& d : s.decoded) ordered.push_back(&d);
    // Decoding order follows the pending stack, not the addresses. The size rule below compares
    // neighbours, and find_instruction searches by halves, so both need this order.
    std::sort(ordered.begin(), ordered.end(), [](auto* x, auto* y) { return x->address < y->address; });

    RoutineBody body;
    auto close = [&] {
        if (body.instructions.empty()) return;
        for (const CompiledInstruction& ci : body.instructions)
            if (s.entry[ci.decoded.address - s.lo]) body.entries.push_back(ci.decoded.address);
        // The dispatchers need one entry function per body.
        if (body.entries.empty()) body.entries.push_back(body.instructions.front().decoded.address);
        // A moved-from body has no dependable contents, so it is replaced before reuse.
        out->push_back(std::move(body));
        body = RoutineBody{};
    };
    for (const DecodedInstruction* d : ordered) {
        if (!body.instructions.empty()) {
            const DecodedInstruction& prev = body.instructions.back().decoded;
            const bool falls = uint32_t{prev.address} + prev.length == d->address && falls_natively(prev);
            const size_t size = body.instructions.size();
            // Past the soft limit a body ends at the first place where control does not run on; at
            // the hard limit it ends anywhere. With limits of 100 and 200, an unbroken run of 150
            // stays whole and one of 250 is split after 200. Smaller bodies may span gaps between
            // addresses.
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

// Needs the finished bodies and a filled dispatch table, because body_holding reads both.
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
            // Running on is allowed only inside the same body, so a run split at the hard limit
            // does not continue here. The store EA 00 20 writes to 0x2000, below kSwitchableEnd,
            // so from a switchable bank it ends the run as well. The 0xFFFF test keeps the cast
            // from wrapping to address 0.
            ci.continues = falls_natively(d) && !selects_bank && next <= 0xFFFF &&
                           find_instruction(body, static_cast<uint16_t>(next)) != nullptr;
            // Whether a pointer store reaches the controller is known only when it runs.
            ci.checks_bank = ci.continues && body.space == SpaceKind::switchable && stores_through_pointer(d);
            if (!has_static_target(d.flow)) continue;
            // Stands unless a body is found below, so targets with no resolved space or no decoded
            // instruction keep it.
            ci.link.kind = LinkKind::leave;
            const Space* target_space = resolve(own, d.target);
            if (target_space == nullptr) continue;
            // The space is compared first because the same address can hold different code in
            // several banks.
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
        // HRAM instructions are counted above, but their addresses are not ROM offsets and must
        // not mark coverage.
        if (body.space == SpaceKind::hram) continue;
        if (body.space == SpaceKind::switchable) bank_has_code[body.bank] = 1;
        for (const CompiledInstruction& ci : body.instructions) {
            // Turns a CPU address into a file offset: bank 2 has base 0x4000, so address 0x4100
            // marks byte 0x8100. Bytes shared by overlapping instructions count once.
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
        // The call stands left of the || so that it runs even when earlier work was found; the
        // other way round it would be skipped.
        if (hram_.count != 0) worked = drain(hram_) || worked;
        worked = process_far_sites() || worked;
        for (size_t b = 1; b < bank_count_; ++b) worked = drain(banks_[b]) || worked;
        // RAM copies are examined only after a pass without work, and the HRAM search comes last
        // and runs at most once. Success in either starts another pass to decode what it added.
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

    // One list for each 16-bit address, since several banks can hold code at the same one. The
    // lists store body indices, so the bodies must not be reordered afterwards.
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

}  // namespace analysis_detail

using analysis_detail::Analyzer;

// Whole banks only; a trailing partial bank is not counted.
size_t mapped_bank_count(const RomImage& rom) { return rom.bytes.size() / kRomBankSize; }

Analysis analyse_rom(const RomImage& rom, const AnalysisOptions& options) { return Analyzer(rom, options).run(); }

// The result is an index into analysis.bodies. The address must be the first byte of a decoded
// instruction, as only those are entered in the table.
std::optional<uint32_t> body_holding(const Analysis& analysis, SpaceKind space, uint16_t bank, uint16_t address) {
    if (address >= analysis.dispatch.size()) return std::nullopt;
    for (const DispatchVariant& v : analysis.dispatch[address])
        if (v.bank == bank && analysis.bodies[v.body].space == space) return v.body;
    return std::nullopt;
}

// Needs instructions sorted by address. An address inside an instruction gives null, and the
// pointer lasts only while the body's instruction vector is unchanged.
const CompiledInstruction* find_instruction(const RoutineBody& body, uint16_t address) {
    auto it = std::lower_bound(body.instructions.begin(), body.instructions.end(), address,
                               [](const CompiledInstruction& ci, uint16_t a) { return ci.decoded.address < a; });
    return it != body.instructions.end() && it->decoded.address == address ? &*it : nullptr;
}

// Counts entries, not bodies: a body with three entry points adds three.
size_t routine_count(const Analysis& analysis) {
    size_t entries = 0;
    for (const RoutineBody& body : analysis.bodies) entries += body.entries.size();
    return entries;
}
