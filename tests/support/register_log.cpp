/*
 * Collects the register accesses of two machines through the global observer hook and reports
 * where their logs part. Construction installs the hook and destruction removes it; in between,
 * each access is filed under the machine whose context made it.
 */
#include "support/register_log.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

RegisterLog* RegisterLog::active_ = nullptr;

RegisterLog::RegisterLog(GBContext* generated, GBContext* interpreter) : machines_{generated, interpreter} {
    // Throwing before anything is assigned leaves the log already recording untouched.
    if (active_ != nullptr) throw std::logic_error("a register log is already recording");
    active_ = this;
    gb_register_observer = &RegisterLog::observe;
}

RegisterLog::~RegisterLog() {
    gb_register_observer = nullptr;
    active_ = nullptr;
}

void RegisterLog::clear() {
    accesses_[0].clear();
    accesses_[1].clear();
}

// The hook carries no object pointer, so the log is reached through active_; accesses from other
// contexts are dropped.
void RegisterLog::observe(GBContext* ctx, uint16_t address, uint8_t value, bool is_write) {
    for (int m = 0; m < 2; ++m)
        if (ctx == active_->machines_[m]) active_->accesses_[m].push_back({ctx->cycles, address, value, is_write});
}

namespace {

// The unary plus makes the byte print as a number instead of a character.
void describe(std::ostringstream& out, const char* who, const RegisterAccess& a) {
    out << " " << who << (a.is_write ? " wrote " : " read ") << "0x" << std::hex << +a.value << (a.is_write ? " to " : " from ")
        << "0x" << a.address << std::dec << " on cycle " << a.cycle;
}

}  // namespace

std::string RegisterLog::first_difference() const {
    const std::vector<RegisterAccess>& g = accesses_[0];
    const std::vector<RegisterAccess>& i = accesses_[1];
    // Runs to the longer length, so extra accesses at the end of one log count as a difference.
    for (size_t k = 0; k < std::max(g.size(), i.size()); ++k) {
        if (k < g.size() && k < i.size() && g[k] == i[k]) continue;
        std::ostringstream out;
        out << "register access " << k << " differs:";
        if (k < g.size()) describe(out, "generated", g[k]);
        else out << " generated made no more";
        if (k < i.size()) describe(out, "interpreter", i[k]);
        else out << " interpreter made no more";
        return out.str();
    }
    return "";
}
