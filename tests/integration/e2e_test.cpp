// The fixture game, generated and compiled in the interpreter-only form, run
// through its own init and the run loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fixture_roms.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

// Emitted by the generator under the prefix made from the title "TINPLATE E2E".
const GBConfig* TINPLATE_E2E_default_config(void);
void TINPLATE_E2E_init_with_rom(GBContext* ctx, const uint8_t* rom, uint64_t size);

namespace {

ContextPtr make_game_context() {
    GBConfig config = *TINPLATE_E2E_default_config();
    return ContextPtr(gb_context_create(&config));
}

// As the application runs frames: reset the frame, clear stopped, run.
void run_for(GBContext* ctx, uint64_t cycles) {
    for (uint64_t elapsed = 0; elapsed < cycles;) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        uint32_t slice = gb_run_cycles(ctx, static_cast<uint32_t>(std::min<uint64_t>(cycles - elapsed, 70224)));
        ASSERT_GT(slice, 0u);
        elapsed += slice;
    }
}

uint8_t wram(const GBContext* ctx, uint16_t address) { return ctx->wram[address - 0xC000]; }

TEST(GeneratedGame, FixtureRunsToItsFinalLoop) {
    SwitchGuard switches;
    vexo_dispatch_fallback_tracking_enabled = 1;
    std::vector<uint8_t> rom = build_e2e_rom();
    ContextPtr ctx = make_game_context();
    ASSERT_TRUE(ctx);
    TINPLATE_E2E_init_with_rom(ctx.get(), rom.data(), rom.size());
    run_for(ctx.get(), 2 * 70224);

    EXPECT_EQ(wram(ctx.get(), kE2eInterruptCount), kE2eInterruptsWanted);
    EXPECT_EQ(wram(ctx.get(), kE2eHramCallCount), 2);
    EXPECT_EQ(wram(ctx.get(), kE2eMarker), kE2eMarkerValue);
    EXPECT_EQ(ctx->pc, kE2eFinalLoop);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->io[GB_IO_IE], 0x04);
    EXPECT_EQ(std::memcmp(ctx->hram, rom.data() + kE2eHramRoutineSource, 8), 0);

    // The cartridge entry went through the game's page dispatcher, which has no code for it.
    bool entry_fell_back = false;
    for (size_t i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& site = ctx->fallback_sites[i];
        if (site.address == 0x0100 && site.bank == 0)
            entry_fell_back = site.reason == GB_FALLBACK_ADDRESS_NOT_COMPILED && site.compiled_bank_variants == 0;
    }
    EXPECT_TRUE(entry_fell_back);
}

TEST(GeneratedGame, DefaultConfigIsTheFixedRecord) {
    GBConfig expected{};
    expected.model = GB_MODEL_DMG;  // the fixture's CGB flag is 00
    expected.audio_enabled = 1;
    expected.serial_enabled = 1;
    expected.reserved_value = 100;
    const GBConfig* config = TINPLATE_E2E_default_config();
    EXPECT_EQ(std::memcmp(config, &expected, sizeof expected), 0);
    EXPECT_EQ(TINPLATE_E2E_default_config(), config);
}

TEST(GeneratedGame, InitTakesControllerTypeOnlyFromTheGivenBytes) {
    // The byte at 0x147 lies past a 0x147-byte image and must not be read.
    std::vector<uint8_t> image = build_e2e_rom();
    image[0x147] = 0x01;
    struct Case {
        uint64_t size;
        bool takes_type;
    };
    for (Case c : {Case{0x147, false}, Case{0x148, true}, Case{image.size(), true}}) {
        SCOPED_TRACE(c.size);
        ContextPtr ctx = make_game_context();
        ASSERT_TRUE(ctx);
        TINPLATE_E2E_init_with_rom(ctx.get(), image.data(), c.size);
        EXPECT_EQ(ctx->mbc_type == 0x01, c.takes_type);
        EXPECT_EQ(ctx->pc, 0x0100);  // reset to the post-boot state in every case
    }
}

}  // namespace
