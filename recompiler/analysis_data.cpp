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

}  // namespace analysis_detail
