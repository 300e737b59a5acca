// Data among the code: return addresses taken as pointers, constants pushed
// as return addresses, callees that never come back.
#include "analysis_internal.h"

namespace analysis_detail {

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


namespace {

struct SymWord {
    Sym high, low;
};

constexpr size_t kInlineCallSteps = 64;
constexpr size_t kInlineCallMaxSkip = 16;
constexpr int kInlineCallHooks = 2;

// The return address plus `offset` in a pair, or nothing.
std::optional<uint16_t> return_offset(const SymWord& w) {
    if (w.high.kind != Sym::return_high || w.low.kind != Sym::return_low || w.high.value != w.low.value)
        return std::nullopt;
    return w.low.value;
}

SymWord return_plus(uint16_t offset) { return {{Sym::return_high, offset}, {Sym::return_low, offset}}; }

std::optional<uint16_t> constant_word(const SymWord& w) {
    if (w.high.kind != Sym::constant || w.low.kind != Sym::constant) return std::nullopt;
    return static_cast<uint16_t>(w.high.value << 8 | w.low.value);
}

SymWord constant_pair(uint16_t v) { return {{Sym::constant, static_cast<uint16_t>(v >> 8)}, {Sym::constant, static_cast<uint16_t>(v & 0xFF)}}; }

}  // namespace

// Runs the callee on symbolic values, from its entry with the return address
// on the stack, through straight code and unconditional jumps, until it goes
// back past the bytes after the call site (RET or JP HL to the return address
// plus n) and, on the way, perhaps enters a code address read from those
// bytes, with the bank written to the controller before. Anything it cannot
// follow exactly (a conditional branch, stack arithmetic, a pop of the
// caller's stack, a run too long) gives no summary, and the caller keeps the
// plainer rules.
std::optional<InlineCall> Analyzer::inline_call(const Space& from, uint16_t callee) {
    const Space* start = resolve(from, callee);
    if (start == nullptr || start->kind == SpaceKind::hram) return std::nullopt;
    const std::pair<const Space*, uint16_t> key{start, callee};
    if (auto it = inline_calls_.find(key); it != inline_calls_.end()) return it->second;
    inline_calls_[key] = std::nullopt;  // a callee that reaches itself gets no summary

    std::array<Sym, 8> reg{};  // SM83 register indices; 6 unused
    std::vector<SymWord> stack = {return_plus(0)};
    InlineCall call;
    const Space* s = start;
    uint32_t address = callee;
    int hooks = 0;
    auto pair = [&](unsigned high) { return SymWord{reg[high], reg[high + 1]}; };
    auto set_pair = [&](unsigned high, SymWord w) {
        reg[high] = w.high;
        reg[high + 1] = w.low;
    };
    // The byte at the address a pair holds.
    auto load = [&](const SymWord& at) -> Sym {
        if (std::optional<uint16_t> k = return_offset(at)) return {Sym::inline_byte, *k};
        return {};
    };
    auto step_pair = [&](const SymWord& w, int delta) -> SymWord {
        if (std::optional<uint16_t> k = return_offset(w)) {
            if (delta < 0 && *k == 0) return {};
            return return_plus(static_cast<uint16_t>(*k + delta));
        }
        if (std::optional<uint16_t> v = constant_word(w)) return constant_pair(static_cast<uint16_t>(*v + delta));
        return {};
    };
    auto note_store = [&](std::optional<uint16_t> target, Sym value) {
        if (!target) {
            call.bank_unknown = true;  // a store anywhere may be the bank write
            return;
        }
        if (*target >= kSwitchableEnd) return;
        const int kind = bank_register(*target);
        if (kind < 0) {
            call.bank_unknown = true;
        } else if (kind == 1) {
            call.bank = value;
            call.bank_unknown = value.kind != Sym::constant && value.kind != Sym::inline_byte;
        }
    };
    // Where control goes when the code returns with `top` popped: the
    // summary is complete, or it goes on at a constant address.
    auto go_back = [&](const SymWord& top) -> bool {
        if (std::optional<uint16_t> k = return_offset(top)) {
            if (*k > kInlineCallMaxSkip) return false;
            call.skipped = *k;
            call.complete = true;
            return true;
        }
        std::optional<uint16_t> to = constant_word(top);
        if (!to || ++hooks > kInlineCallHooks) return false;
        s = resolve(*s, *to);
        address = *to;
        return true;
    };

    for (size_t steps = 0; steps < kInlineCallSteps && !call.complete; ++steps) {
        if (s == nullptr || s->kind == SpaceKind::hram || !s->contains(address)) break;
        const DecodedInstruction d = s->decode(static_cast<uint16_t>(address));
        if (d.status != DecodeStatus::ok) break;
        const uint8_t op = d.bytes[0];
        const unsigned dst = (op >> 3) & 7, src = op & 7;
        const uint16_t immediate = static_cast<uint16_t>(d.bytes[1] | d.bytes[2] << 8);
        address += d.length;
        bool handled = true;
        if (op >= 0x40 && op < 0x80 && op != 0x76) {
            if (dst == 6) {
                note_store(constant_word(pair(kRegH)), src == 6 ? Sym{} : reg[src]);
            } else {
                reg[dst] = src == 6 ? load(pair(kRegH)) : reg[src];
            }
        } else if (op < 0x40 && (op & 7) == 6) {
            if (dst == 6) {
                note_store(constant_word(pair(kRegH)), {Sym::constant, d.bytes[1]});
            } else {
                reg[dst] = {Sym::constant, d.bytes[1]};
            }
        } else {
            switch (op) {
                case 0x00: break;
                case 0x01: case 0x11: case 0x21: set_pair(op >> 3 & 6, constant_pair(immediate)); break;
                case 0x03: case 0x13: case 0x23: set_pair(op >> 3 & 6, step_pair(pair(op >> 3 & 6), 1)); break;
                case 0x0B: case 0x1B: case 0x2B: set_pair(op >> 3 & 6, step_pair(pair(op >> 3 & 6), -1)); break;
                case 0x0A: case 0x1A: reg[kRegA] = load(pair(op >> 3 & 6)); break;
                case 0x2A: case 0x3A:
                    reg[kRegA] = load(pair(kRegH));
                    set_pair(kRegH, step_pair(pair(kRegH), op == 0x2A ? 1 : -1));
                    break;
                case 0x02: case 0x12: note_store(constant_word(pair(op >> 3 & 6)), reg[kRegA]); break;
                case 0x22: case 0x32:
                    note_store(constant_word(pair(kRegH)), reg[kRegA]);
                    set_pair(kRegH, step_pair(pair(kRegH), op == 0x22 ? 1 : -1));
                    break;
                case 0xEA: note_store(immediate, reg[kRegA]); break;
                case 0xE0: case 0xE2: break;  // I/O and HRAM: no bank register
                case 0xAF: reg[kRegA] = {Sym::constant, 0}; break;
                case 0xC5: case 0xD5: case 0xE5: stack.push_back(pair(op >> 3 & 6)); break;
                case 0xF5: stack.push_back({reg[kRegA], {}}); break;
                case 0xC1: case 0xD1: case 0xE1: case 0xF1:
                    if (stack.empty()) return std::nullopt;  // the caller's stack
                    if (op == 0xF1) {
                        reg[kRegA] = stack.back().high;
                    } else {
                        set_pair(op >> 3 & 6, stack.back());
                    }
                    stack.pop_back();
                    break;
                case 0xC3: case 0x18:
                    s = resolve(*s, d.target);
                    address = d.target;
                    break;
                case 0xC9:
                    if (stack.empty() || !go_back(stack.back())) return std::nullopt;
                    stack.pop_back();
                    break;
                case 0xE9: {
                    const SymWord hl = pair(kRegH);
                    if (return_offset(hl) || constant_word(hl)) {
                        if (!go_back(hl)) return std::nullopt;
                        break;
                    }
                    // A code address among the inline bytes: entered as a call
                    // that returns to what the stack holds.
                    if (hl.low.kind != Sym::inline_byte || hl.high.kind != Sym::inline_byte ||
                        hl.high.value != hl.low.value + 1 || call.target_at || stack.empty())
                        return std::nullopt;
                    call.target_at = hl.low.value;
                    call.target_bank = call.bank;
                    call.target_bank_unknown = call.bank_unknown;
                    const SymWord top = stack.back();
                    stack.pop_back();
                    reg.fill(Sym{});
                    if (!go_back(top)) return std::nullopt;
                    break;
                }
                default: handled = false;
            }
        }
        if (handled) continue;
        // Anything else that writes the stack pointer or leaves the straight line ends the summary.
        if (d.flow != FlowKind::none || modifies_sp(op) || op == 0xF8 || op == 0x08) return std::nullopt;
        const uint8_t written = written_registers(d);
        for (unsigned r = 0; r < 8; ++r)
            if (written & bit(r)) reg[r] = Sym{};
    }
    if (!call.complete) return std::nullopt;
    inline_calls_[key] = call;
    return call;
}

// The call's own bytes name where it goes back to and what it enters:
// "CALL far; dw target; db bank; db 0".
void Analyzer::follow_inline_call(Space& s, const DecodedInstruction& d, const InlineCall& call) {
    const uint32_t data = uint32_t{d.address} + d.length;
    auto byte_at = [&](uint32_t offset) -> std::optional<uint8_t> {
        if (!s.contains(data + offset)) return std::nullopt;
        return s.bytes[data + offset - s.lo];
    };
    if (call.target_at) {
        std::optional<uint8_t> low = byte_at(*call.target_at), high = byte_at(*call.target_at + 1u);
        if (low && high) {
            const uint16_t target = static_cast<uint16_t>(*high << 8 | *low);
            const Sym& bank = call.target_bank;
            std::optional<uint8_t> value;
            if (bank.kind == Sym::constant) value = static_cast<uint8_t>(bank.value);
            if (bank.kind == Sym::inline_byte) value = byte_at(bank.value);
            if (target < kFixedEnd || target >= kSwitchableEnd ||
                (bank.kind == Sym::unknown && !call.target_bank_unknown)) {
                transfer(s, target, d.address);  // no bank written: as if the call went there itself
            } else if (value) {
                std::optional<uint16_t> selected = bank_of_register_value(*value);
                if (selected && *selected >= 1 && *selected < bank_count_) seed_switchable(*selected, target);
            } else {
                for (size_t b = 1; b < bank_count_; ++b) seed_guessed_bank(b, target);
            }
        }
    }
    if (s.contains(data + call.skipped) && (call.skipped == 0 || byte_at(call.skipped - 1u))) seed(s, data + call.skipped, true);
}

}  // namespace analysis_detail
