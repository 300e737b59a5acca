// Code copied to RAM: the HRAM routine, and where copies in WRAM jump back
// into ROM.
#include "analysis_internal.h"

namespace analysis_detail {

namespace {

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

}  // namespace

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

}  // namespace analysis_detail
