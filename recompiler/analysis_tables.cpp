// Jump tables: a JP HL whose HL the code just before it computed from a
// constant table address and an index, either straight into a row of jumps
// ("LD HL,table; ADD HL,BC; ADD HL,BC; ADD HL,BC; JP HL" onto JP nn rows) or
// through a table of 16-bit addresses ("... ADD HL,DE; LD A,(HL+); LD H,(HL);
// LD L,A; JP HL").
#include "analysis_internal.h"

namespace analysis_detail {

namespace {

constexpr size_t kTableChainSteps = 12;
constexpr size_t kCodeTableRows = 256;
constexpr size_t kAddressTableRows = 64;

// base + stride * index, with one index unknown at analysis time; stride 0
// is a constant. A byte of a table row is base + stride * index read from
// memory. Values past 16 bits wrap as the CPU's do.
struct Affine {
    enum Kind : uint8_t { unknown, linear, table_byte };
    Kind kind = unknown;
    uint32_t base = 0;
    uint32_t stride = 0;
    uint32_t index = 0;  // which unknown: registers at the start of the chain, or a load
    bool operator==(const Affine&) const = default;
};

Affine constant(uint32_t v) { return {Affine::linear, v, 0, 0}; }

// Sum of two linear values over the same index (or a constant).
Affine add(const Affine& a, const Affine& b) {
    if (a.kind != Affine::linear || b.kind != Affine::linear) return {};
    if (a.stride != 0 && b.stride != 0 && a.index != b.index) return {};
    return {Affine::linear, (a.base + b.base) & 0xFFFF, a.stride + b.stride, a.stride != 0 ? a.index : b.index};
}

}  // namespace

void Analyzer::jump_table(Space& s, const DecodedInstruction& jump) {
    Chain chain = linear_predecessors(s, jump.address, kTableChainSteps);
    // 8-bit registers by SM83 index, as linear values of their own; pairs are
    // kept whole in `pairs` once arithmetic made them (indexed by high register).
    std::array<Affine, 8> reg;
    uint32_t next_index = 1;
    for (unsigned r = 0; r < 8; ++r) reg[r] = {Affine::linear, 0, 1, next_index++};
    std::array<std::optional<Affine>, 8> pairs;  // BC at 0, DE at 2, HL at 4
    auto fresh = [&] { return Affine{Affine::linear, 0, 1, next_index++}; };
    auto get_pair = [&](unsigned high) -> Affine {
        if (pairs[high]) return *pairs[high];
        const Affine& h = reg[high];
        const Affine& l = reg[high + 1];
        if (h.kind == Affine::linear && h.stride == 0 && l.kind == Affine::linear)
            return {Affine::linear, (h.base << 8) + l.base, l.stride, l.index};
        if (h.kind == Affine::table_byte && l.kind == Affine::table_byte && h.stride == l.stride &&
            h.index == l.index && h.base == ((l.base + 1) & 0xFFFF))
            return {Affine::table_byte, l.base, l.stride, 0};  // a whole row: the address it holds
        return fresh();  // a value of its own
    };
    auto set_pair = [&](unsigned high, Affine v) {
        pairs[high] = v;
        reg[high] = reg[high + 1] = Affine{Affine::unknown};
    };
    auto set_reg = [&](unsigned r, Affine v) {
        if (r < 6 && pairs[r & 6]) {
            // The other half keeps its part of the pair.
            const Affine whole = *pairs[r & 6];
            const bool known = whole.kind == Affine::linear && whole.stride == 0;
            reg[r & 6] = known ? constant(whole.base >> 8 & 0xFF) : fresh();
            reg[(r & 6) + 1] = known ? constant(whole.base & 0xFF) : fresh();
            pairs[r & 6].reset();
        }
        reg[r] = v;
    };
    auto read_at = [&](const Affine& at) -> Affine {
        if (at.kind == Affine::linear && at.stride >= 2) return {Affine::table_byte, at.base, at.stride, at.index};
        return fresh();
    };
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const DecodedInstruction& d = **it;
        const uint8_t op = d.bytes[0];
        const unsigned dst = (op >> 3) & 7, src = op & 7;
        const unsigned p = (op >> 3) & 6;
        if (op >= 0x40 && op < 0x80 && dst != 6) {
            set_reg(dst, src == 6 ? read_at(get_pair(kRegH)) : reg[src]);
            continue;
        }
        if (op < 0x40 && (op & 7) == 6 && dst != 6) {
            set_reg(dst, constant(d.bytes[1]));
            continue;
        }
        switch (op) {
            case 0x01: case 0x11: case 0x21: set_pair(p, constant(d.bytes[1] | d.bytes[2] << 8)); continue;
            case 0x09: case 0x19: case 0x29: set_pair(kRegH, add(get_pair(kRegH), get_pair(p))); continue;
            case 0x03: case 0x13: case 0x23: set_pair(p, add(get_pair(p), constant(1))); continue;
            case 0x2A: {
                const Affine hl = get_pair(kRegH);
                set_reg(kRegA, read_at(hl));
                set_pair(kRegH, add(hl, constant(1)));
                continue;
            }
            case 0x87: {  // ADD A,A: the index doubled
                const Affine a = reg[kRegA];
                set_reg(kRegA, a.kind == Affine::linear ? Affine{Affine::linear, (a.base * 2) & 0xFF, a.stride * 2, a.index}
                                                        : fresh());
                continue;
            }
            case 0xAF: set_reg(kRegA, constant(0)); continue;
            case 0x00: continue;
            default: break;
        }
        // Anything else: the registers it writes are values of their own.
        const uint8_t written = written_registers(d);
        for (unsigned r = 0; r < 8; ++r)
            if (written & bit(r)) set_reg(r, fresh());
    }

    const Affine hl = get_pair(kRegH);
    if (hl.kind == Affine::table_byte && hl.stride == 2) {
        address_table(s, hl.base);
    } else if (hl.kind == Affine::linear && (hl.stride == 2 || hl.stride == 3) && hl.base < kSwitchableEnd) {
        // Rows of JR (two bytes) or JP (three bytes), run while the opcode holds.
        Space* rows = const_cast<Space*>(resolve(s, hl.base));
        const uint8_t row_op = hl.stride == 3 ? 0xC3 : 0x18;
        for (size_t i = 0; rows != nullptr && i < kCodeTableRows; ++i) {
            const uint32_t at = hl.base + i * hl.stride;
            if (!rows->contains(at) || rows->bytes[at - rows->lo] != row_op) break;
            seed(*rows, at, true);
        }
    }
}

// A table of code addresses at `base`: rows are taken while they name code
// this bank can reach, stop at the first that does not, and at code the
// table's own rows lead to (tables end where the code begins).
void Analyzer::address_table(Space& s, uint32_t base) {
    Space* table = base < kSwitchableEnd ? const_cast<Space*>(resolve(s, base)) : nullptr;
    if (table == nullptr) return;
    std::vector<uint32_t> targets;
    for (size_t i = 0; i < kAddressTableRows; ++i) {
        const uint32_t at = base + 2 * i;
        if (!table->contains(at) || !table->contains(at + 1)) break;
        if (std::find(targets.begin(), targets.end(), at) != targets.end() ||
            std::find(targets.begin(), targets.end(), at + 1) != targets.end())
            break;
        const uint16_t target = static_cast<uint16_t>(table->bytes[at - table->lo] | table->bytes[at + 1 - table->lo] << 8);
        Space* code = target < kSwitchableEnd ? const_cast<Space*>(resolve(s, target)) : nullptr;
        if (code == nullptr || !code->contains(target) || is_fill(*code, target) ||
            code->decode(target).status != DecodeStatus::ok)
            break;
        targets.push_back(target);
        seed(*code, target, true);
    }
}

}  // namespace analysis_detail
