// Shared fixtures: owned contexts, ROM-loaded contexts, a bus-access recorder
// and a guard that restores the process-wide switches.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tinplate/tinplate.h"

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

struct ContextOptions {
    uint32_t model = GB_MODEL_DMG;
    uint8_t compatibility = 0;
    uint8_t audio = 0;
    uint8_t serial = 1;
};

ContextPtr make_context(const ContextOptions& options = {});
// Loads the image and resets with power-on, as the per-game init does.
ContextPtr make_context_with_rom(const std::vector<uint8_t>& rom, const ContextOptions& options = {});

struct BusAccess {
    uint32_t cycle;  // system cycles since the recorder started
    uint16_t address;
    uint8_t value;
    bool is_write;
    bool operator==(const BusAccess&) const = default;
};

// Records every bus access of one context while alive.
class BusRecorder {
public:
    explicit BusRecorder(GBContext* ctx);
    ~BusRecorder();
    BusRecorder(const BusRecorder&) = delete;
    BusRecorder& operator=(const BusRecorder&) = delete;

    const std::vector<BusAccess>& accesses() const { return accesses_; }
    void clear();

private:
    static void observe(GBContext* ctx, uint16_t address, uint8_t value, bool is_write);
    GBContext* ctx_;
    uint32_t start_;
    std::vector<BusAccess> accesses_;
    static BusRecorder* active_;
};

// Restores every process-wide switch on scope exit.
class SwitchGuard {
public:
    SwitchGuard();
    ~SwitchGuard();

private:
    uint64_t limit_, count_;
    uint8_t trace_, breakpoint_, fast_tick_, rgb_, scalar_timer_, eager_audio_, fallback_tracking_;
};
