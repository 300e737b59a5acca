// Bank resolution: which bank code at 4000-7FFF is taken from.
#include "analysis_internal.h"

namespace analysis_detail {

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

}  // namespace analysis_detail
