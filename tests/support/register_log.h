// A log of register accesses (I/O, IE, the cartridge's registers and RAM) of
// two machines run side by side, with the cycle of each, so that an access on
// another cycle shows even when it leaves the same state behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tinplate/tinplate.h"

struct RegisterAccess {
    uint32_t cycle;
    uint16_t address;
    uint8_t value;
    bool is_write;
    bool operator==(const RegisterAccess&) const = default;
};

// Records while alive; one at a time.
class RegisterLog {
public:
    RegisterLog(GBContext* generated, GBContext* interpreter);
    ~RegisterLog();
    RegisterLog(const RegisterLog&) = delete;
    RegisterLog& operator=(const RegisterLog&) = delete;

    const std::vector<RegisterAccess>& generated() const { return accesses_[0]; }
    const std::vector<RegisterAccess>& interpreter() const { return accesses_[1]; }
    void clear();
    // The first entry in which the two logs differ, described, or "".
    std::string first_difference() const;

private:
    static void observe(GBContext* ctx, uint16_t address, uint8_t value, bool is_write);
    GBContext* machines_[2];
    std::vector<RegisterAccess> accesses_[2];
    static RegisterLog* active_;
};
