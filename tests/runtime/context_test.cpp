/*
 * Checks the state of an emulator context when it is created, reset and destroyed. One
 * parameterised test walks a table of models and titles, builds a ROM for each row, creates a
 * context from it and compares registers and I/O. The other tests cover a null config, a truncated
 * ROM, a reset without power-on, frame bounds read from the environment, and saving at
 * destruction. The last two depend on process-wide state, so they set it again before each round.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/platform_callbacks.h"

namespace {

struct PostBootCase {
    const char* name;
    uint32_t model;
    uint8_t compatibility;
    uint8_t licensee;
    // With compatibility on and licensee 0x01, B is expected to hold the sum of the title bytes:
    // "AB" gives 0x41 + 0x42 = 0x83. Title "C" gives 0x43 with licensee 0x01 but 0 with licensee
    // 0x00.
    const char* title;
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div;
    uint8_t sc, dma, key1, svbk;
};

// Titles chosen so the header bytes 0x134-0x143 sum to the checksum under test.
const PostBootCase kPostBoot[] = {
    {"dmg", GB_MODEL_DMG, 0, 0x01, "", 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC, 0x7E, 0xFF, 0x00, 0x00},
    {"cgb", GB_MODEL_CGB, 0, 0x01, "", 0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000, 0x7F, 0x00, 0x7E, 0xF8},
    {"compat_checksum_43", GB_MODEL_CGB, 1, 0x01, "C", 0x11, 0x80, 0x43, 0x00, 0x00, 0x08, 0x99, 0x1A, 0x0000, 0x7F,
     0x00, 0x7E, 0xF8},
    {"compat_checksum_58", GB_MODEL_CGB, 1, 0x01, "X", 0x11, 0x80, 0x58, 0x00, 0x00, 0x08, 0x99, 0x1A, 0x0000, 0x7F,
     0x00, 0x7E, 0xF8},
    {"compat_other_checksum", GB_MODEL_CGB, 1, 0x01, "AB", 0x11, 0x80, 0x83, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000,
     0x7F, 0x00, 0x7E, 0xF8},
    {"compat_not_nintendo", GB_MODEL_CGB, 1, 0x00, "C", 0x11, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x7C, 0x0000, 0x7F,
     0x00, 0x7E, 0xF8},
    // Model values other than 1 behave as the DMG, and compatibility is forced off.
    {"dmg_with_compat_flag", GB_MODEL_DMG, 1, 0x01, "C", 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC, 0x7E,
     0xFF, 0x00, 0x00},
    {"model_7_is_dmg", 7, 0, 0x01, "", 0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC, 0x7E, 0xFF, 0x00, 0x00},
};

class PostBoot : public ::testing::TestWithParam<PostBootCase> {};

TEST_P(PostBoot, RegistersAndIoMatchTheModel) {
    const PostBootCase& pc = GetParam();
    auto rom = RomBuilder(2).title(pc.title).old_licensee(pc.licensee).build();
    ContextPtr ctx = make_context_with_rom(rom, {.model = pc.model, .compatibility = pc.compatibility});
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    // The dmg_with_compat_flag row passes 1 and still expects 0 in the stored config.
    if (pc.model != GB_MODEL_CGB) {
        EXPECT_EQ(c->config.cgb_compatibility_mode, 0);
    }
    EXPECT_EQ(c->a, pc.a);
    EXPECT_EQ(c->f, pc.f);
    EXPECT_EQ(c->b, pc.b);
    EXPECT_EQ(c->c, pc.c);
    EXPECT_EQ(c->d, pc.d);
    EXPECT_EQ(c->e, pc.e);
    EXPECT_EQ(c->h, pc.h);
    EXPECT_EQ(c->l, pc.l);
    EXPECT_EQ(c->f_z, 1);
    EXPECT_EQ(c->f_n, 0);
    // The separate flag fields must agree with the packed F byte: 0xB0 has bits 5 and 4 set, so
    // both are 1, while 0x80 gives 0 for both.
    EXPECT_EQ(c->f_h, (pc.f >> 5) & 1);
    EXPECT_EQ(c->f_c, (pc.f >> 4) & 1);
    EXPECT_EQ(c->sp, 0xFFFE);
    EXPECT_EQ(c->pc, 0x0100);
    EXPECT_EQ(c->div_counter, pc.div);
    // The I/O register shows only the upper byte of the 16-bit counter, so 0xABCC reads as 0xAB.
    EXPECT_EQ(c->io[0x04], pc.div >> 8);
    EXPECT_EQ(c->io[0x00], 0xCF);
    EXPECT_EQ(c->io[0x02], pc.sc);
    EXPECT_EQ(c->io[0x07], 0xF8);
    EXPECT_EQ(c->io[0x0F], 0xE1);
    EXPECT_EQ(c->io[0x10], 0x80);
    EXPECT_EQ(c->io[0x26], 0xF1);
    EXPECT_EQ(c->io[0x46], pc.dma);
    EXPECT_EQ(c->io[0x4D], pc.key1);
    EXPECT_EQ(c->io[0x70], pc.svbk);
    EXPECT_EQ(c->io[GB_IO_IE], 0x00);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Models, PostBoot, ::testing::ValuesIn(kPostBoot),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContextLifecycle, NullConfigGivesDmgWithAudio) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, GB_MODEL_DMG);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_value, 100u);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_EQ(ctx->af, 0x01B0);
    EXPECT_EQ(ctx->bc, 0x0013);
    EXPECT_EQ(ctx->de, 0x00D8);
    EXPECT_EQ(ctx->hl, 0x014D);
    EXPECT_EQ(ctx->rtc.active, 1);
    gb_context_destroy(ctx);
    gb_context_destroy(nullptr);  // harmless
}

TEST(ContextLifecycle, ShortRomGivesZeroChecksum) {
    // The last index is 0x14A, so the title fits but the old licensee byte at 0x14B does not. The
    // checksum is then 0, not the 0x43 that the title would sum to.
    std::vector<uint8_t> rom(0x14B, 0x00);
    rom[0x134] = 'C';
    ContextPtr ctx = make_context_with_rom(rom, {.model = GB_MODEL_CGB, .compatibility = 1});
    EXPECT_EQ(gb_title_checksum(ctx.get()), 0);
    EXPECT_EQ(ctx->hl, 0x007C);
}

TEST(ContextLifecycle, ResetWithoutPowerOnKeepsMachineStateButClearsControl) {
    ContextPtr ctx = make_context_with_rom(RomBuilder(4, 0x13, 0x03).build());
    GBContext* c = ctx.get();
    // The values seeded here differ from what a reset would leave, so both survival and clearing
    // show up in the checks below.
    c->a = 0x42;
    c->sp = 0xC000;
    c->div_counter = 0x1234;
    c->cycles = 999;
    c->total_cycles = 12345;
    c->rtc.h = 7;
    c->rom_bank = 3;
    c->rom_bank_lower = 3;
    c->wram_bank = 5;
    c->ram_enabled = 1;
    c->dma.active = 1;
    c->serial_active = 1;
    c->total_fallbacks = 9;
    c->ime = 1;
    c->io[0x42] = 0x55;
    gb_context_reset(c, false);
    EXPECT_EQ(c->a, 0x42);
    EXPECT_EQ(c->sp, 0xC000);
    EXPECT_EQ(c->div_counter, 0x1234);
    EXPECT_EQ(c->cycles, 999u);
    EXPECT_EQ(c->total_cycles, 12345u);
    EXPECT_EQ(c->rtc.h, 7);
    EXPECT_EQ(c->mbc_type, 0x13);
    EXPECT_EQ(c->rom_bank, 1);
    EXPECT_EQ(c->rom_bank_lower, 1);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->ram_enabled, 0);
    EXPECT_EQ(c->dma.active, 0);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->total_fallbacks, 0u);
    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->last_joypad, 0xFF);
    EXPECT_EQ(c->io[0x00], 0x00);  // I/O cleared, no post-boot values without power-on
    EXPECT_EQ(c->io[0x42], 0x00);
}

TEST(ContextLifecycle, PpuTraceFrameWindowFromEnvironment) {
    struct Case {
        const char* text;
        uint64_t start, end;
    } cases[] = {{"120", 120, 120}, {"10-20", 10, 20}, {"-5", 0, 5}, {"7-", 7, 0}, {"3x-9", 3, 9}};
    for (const Case& tc : cases) {
        // The trace settings are globals that outlive a context. Clearing the loaded flag and both
        // bounds before each creation keeps the previous case from carrying over.
        vexo_ppu_trace_config_loaded = 0;
        vexo_ppu_trace_start_frame = vexo_ppu_trace_end_frame = 0;
        setenv("VEXO_PPU_TRACE_FRAMES", tc.text, 1);
        ContextPtr ctx = make_context();
        EXPECT_EQ(vexo_ppu_trace_start_frame, tc.start) << tc.text;
        EXPECT_EQ(vexo_ppu_trace_end_frame, tc.end) << tc.text;
    }
    unsetenv("VEXO_PPU_TRACE_FRAMES");
    vexo_ppu_trace_start_frame = vexo_ppu_trace_end_frame = 0;
}

// A global because the callback is a plain function and cannot capture a local counter.
int g_saves = 0;
bool counting_save(GBContext*, const char*, const uint8_t*, size_t) {
    ++g_saves;
    return true;
}

TEST(ContextLifecycle, RejectedPersistenceSuppressesTheSaveAtDestruction) {
    GBPlatformCallbacks callbacks{};
    callbacks.save_battery_ram = counting_save;
    callbacks.save_rtc_data = counting_save;
    for (uint8_t rejected : {0, 1}) {
        g_saves = 0;
        ContextPtr ctx = make_context_with_rom(RomBuilder(2, 0x03, 0x02).build());
        gb_set_platform_callbacks(ctx.get(), &callbacks);
        ctx->persistence_rejected = rejected;
        // Capture has to start before the context is destroyed, since destruction is what prints
        // the message.
        testing::internal::CaptureStderr();
        ctx.reset();
        std::string err = testing::internal::GetCapturedStderr();
        bool suppressed = err.find("[VEXO] Automatic persistence save suppressed because persisted data was "
                                   "rejected during load\n") != std::string::npos;
        EXPECT_EQ(suppressed, rejected == 1);
        // Both callbacks share the counter, so exactly 1 also proves that no second save, such as
        // one for the clock, took place.
        EXPECT_EQ(g_saves, rejected ? 0 : 1);
    }
}

}  // namespace
