// Game recursion thousands of calls deep through compiled code: transfers are
// tail calls and returns go back to the dispatch loop, so the native stack
// stands at the same depth at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "generated_roms.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

// Emitted by the generator under the prefix made from the title "RECURSION".
const GBConfig* RECURSION_default_config(void);
void RECURSION_init_with_rom(GBContext* ctx, const uint8_t* rom, uint64_t size);

namespace {

using namespace recursion;

struct StackProbe {
    uintptr_t lowest = UINTPTR_MAX;
    uintptr_t highest = 0;
    unsigned levels = 0;
};
StackProbe g_probe;

// Every level writes its depth to SB through the bus; note where the native stack is.
void observe(GBContext*, uint16_t address, uint8_t, bool is_write) {
    if (!is_write || address != kMarker) return;
    volatile uint8_t here = 0;
    const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    g_probe.lowest = std::min(g_probe.lowest, sp);
    g_probe.highest = std::max(g_probe.highest, sp);
    ++g_probe.levels;
}

TEST(GeneratedRecursion, TenThousandCallsDeepLeaveTheNativeStackWhereItWas) {
    const std::vector<uint8_t> rom = build_recursion_rom();
    GBConfig config = *RECURSION_default_config();
    ContextPtr ctx(gb_context_create(&config));
    ASSERT_TRUE(ctx);
    RECURSION_init_with_rom(ctx.get(), rom.data(), rom.size());

    g_probe = {};
    gb_bus_observer = observe;
    const uint8_t& done = ctx->hram[kDoneFlag - 0xFF80];
    for (int frame = 0; frame < 200 && done != 1; ++frame) {
        gb_reset_frame(ctx.get());
        ctx->stopped = 0;
        gb_run_cycles(ctx.get(), 70224);
    }
    gb_bus_observer = nullptr;

    ASSERT_EQ(done, 1) << "the recursion did not finish";
    EXPECT_EQ(g_probe.levels, kAlternatingCalls / 2 + kSelfCalls);
    EXPECT_EQ(g_probe.highest - g_probe.lowest, 0u) << "native stack moved between levels";
    EXPECT_EQ(ctx->bc, 0);
}

}  // namespace
