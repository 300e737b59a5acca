// Facts read off single instructions and bytes: how control leaves them,
// which registers they write, the constants they load, padding.
#include "analysis_internal.h"

namespace analysis_detail {

// HALT, CALL and RST answer false even though code may follow them, so a caller that needs the
// address after them must handle those kinds itself.
bool falls_natively(const DecodedInstruction& d) {
    switch (d.flow) {
        case FlowKind::none:
        case FlowKind::jump_conditional:
        case FlowKind::call_conditional:
        case FlowKind::ret_conditional: return true;
        default: return false;
    }
}

// Returns and jumps through HL are left out, as their target is known only at run time.
bool has_static_target(FlowKind flow) {
    return flow == FlowKind::jump || flow == FlowKind::jump_conditional || flow == FlowKind::call ||
           flow == FlowKind::call_conditional || flow == FlowKind::rst;
}

// POP, CALL and RET move the stack pointer too but are not listed: callers catch pops with is_pop
// or their own cases, and the others by their flow kind.
bool modifies_sp(uint8_t op) {
    switch (op) {
        case 0xC5: case 0xD5: case 0xE5: case 0xF5: case 0x31: case 0xF9: case 0x33: case 0x3B: case 0xE8:
            return true;
        default: return false;
    }
}

// Stores whose address is part of the instruction, such as LD (a16),A, do not count. 0x76 sits
// among the LD (HL),r opcodes but is HALT.
bool stores_through_pointer(const DecodedInstruction& d) {
    const uint8_t op = d.bytes[0];
    if (op == 0xCB) return (d.bytes[1] & 7) == 6 && (d.bytes[1] < 0x40 || d.bytes[1] >= 0x80);  // BIT only reads
    switch (op) {
        case 0x02: case 0x12: case 0x22: case 0x32: case 0x34: case 0x35: case 0x36: return true;
        default: return op >= 0x70 && op < 0x78 && op != 0x76;
    }
}

bool is_pop(uint8_t op) { return op == 0xC1 || op == 0xD1 || op == 0xE1 || op == 0xF1; }

// Flags are not tracked and bit 6 stands for no register. An instruction that writes only memory,
// flags or the stack pointer gives 0.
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
        // The low digit picks out INC r, DEC r and LD r,d8; 0x0D, for instance, has dst 1 and so
        // writes C. With dst 6 the operand is memory at HL.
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
        // An opcode not listed counts as writing every register, so no constant is carried past it
        // by mistake.
        default: return 0xFF;
    }
}

// Nothing means the value is unknown, not that the register is untouched. Immediates are
// little-endian: LD HL,$2000 gives 0x20 for H from bytes[2] and 0x00 for L from bytes[1].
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

// The nearest writer decides, even when its value is unknown: after LD A,5 then INC A the answer
// is nothing, as looking further back would yield a stale 5.
std::optional<uint8_t> constant_before(const Chain& chain, size_t from, unsigned reg) {
    for (size_t i = from; i < chain.size(); ++i)
        if (written_registers(*chain[i]) & bit(reg)) return constant_written(*chain[i], reg);
    return std::nullopt;
}

// The halves may come from different instructions, so LD H,$20 and LD L,$00 together give 0x2000.
// The low register must have the index after the high one.
std::optional<uint16_t> pair_before(const Chain& chain, size_t from, unsigned high) {
    std::optional<uint8_t> h = constant_before(chain, from, high);
    std::optional<uint8_t> l = constant_before(chain, from, high + 1);
    if (!h || !l) return std::nullopt;
    return static_cast<uint16_t>(*h << 8 | *l);
}

bool is_fill(const Space& s, uint32_t address) {
    if (!s.contains(address)) return false;
    const size_t at = address - s.lo;
    const uint8_t value = s.bytes[at];
    // Both scans stop once the run is long enough. With ten equal bytes before the address, five
    // more after it make 16; a run is not followed past the edge of the space.
    size_t first = at;
    while (first > 0 && at - first < kFillRun && s.bytes[first - 1] == value) --first;
    size_t end = at + 1;
    while (end < s.count && end - first < kFillRun && s.bytes[end] == value) ++end;
    return end - first >= kFillRun;
}

// Decoded straight-line instructions that run into `address`, nearest first.
Chain Analyzer::linear_predecessors(const Space& s, uint32_t address, size_t steps) const {
    Chain chain;
    uint32_t pos = address;
    while (chain.size() < steps) {
        const DecodedInstruction* found = nullptr;
        // Bytes cannot be decoded backwards with certainty, so only instructions already decoded
        // that end exactly at pos qualify, the longest first. Requiring plain flow ends the chain
        // at any transfer, call or HALT.
        for (uint32_t length = 3; length >= 1 && found == nullptr; --length) {
            if (pos < s.lo + length) continue;
            const DecodedInstruction* d = s.at(pos - length);
            if (d != nullptr && d->length == length && d->flow == FlowKind::none) found = d;
        }
        if (found == nullptr) break;
        chain.push_back(found);
        pos -= found->length;
    }
    // The pointers refer into the space's decoded vector, so the chain must be used before more
    // instructions are added there.
    return chain;
}

}  // namespace analysis_detail
