// The differential run reads only the picture-unit rows a step can have drawn.
// Held here against the whole comparison on games that draw a lot: every byte
// a step changes lies in its scope, and a difference that appears on one side
// is reported by both comparisons at the same step with the same message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "differential/diff_scope.h"
#include "ppu/ppu.h"
#include "support/test_context.h"
#include "support/test_roms.h"
#include "tinplate/differential.h"

namespace {

struct Game {
    const char* name;
    const char* path;
    uint32_t model;
    uint64_t frames;
};

const Game kGames[] = {
    {"DmgAcid2", "acid2/dmg-acid2/dmg-acid2.gb", GB_MODEL_DMG, 6},
    {"CgbAcid2", "acid2/cgb-acid2/cgb-acid2.gbc", GB_MODEL_CGB, 6},
    {"Rebound", "homebrew/rebound/Rebound.gbc", GB_MODEL_CGB, 30},
    {"Tobudx", "homebrew/tobutobugirl-dx/tobudx.gb", GB_MODEL_CGB, 30},
    {"SpriteTiming", "mooneye/acceptance/ppu/intr_2_mode0_timing_sprites.gb", GB_MODEL_DMG, 10},
};

bool load(const Game& game, std::vector<uint8_t>* rom) {
    std::ifstream in(rom_root() / game.path, std::ios::binary);
    if (!in) return false;
    rom->assign(std::istreambuf_iterator<char>(in), {});
    return !rom->empty();
}

struct Buffers {
    std::vector<uint8_t> bytes;
    void take(const GBPPU* ppu) {
        bytes.resize(sizeof ppu->framebuffer + sizeof ppu->color_framebuffer + sizeof ppu->rgb_framebuffer);
        uint8_t* at = bytes.data();
        std::memcpy(at, ppu->framebuffer, sizeof ppu->framebuffer);
        std::memcpy(at += sizeof ppu->framebuffer, ppu->color_framebuffer, sizeof ppu->color_framebuffer);
        std::memcpy(at + sizeof ppu->color_framebuffer, ppu->rgb_framebuffer, sizeof ppu->rgb_framebuffer);
    }
};

bool row_in(const GBDiffScope& scope, int row) {
    if (scope.whole) return true;
    for (int k = 0; k < scope.spans; ++k)
        if (row >= scope.first_row[k] && row <= scope.last_row[k]) return true;
    return false;
}

// The first row or buffer a step changed outside its scope, as text; empty when none.
std::string outside(const GBPPU* ppu, const Buffers& before, const GBDiffScope& scope) {
    if (scope.whole) return "";
    const uint8_t* shades = before.bytes.data();
    const uint8_t* colours = shades + sizeof ppu->framebuffer;
    const uint8_t* argb = colours + sizeof ppu->color_framebuffer;
    constexpr size_t kColourRow = GB_SCREEN_WIDTH * sizeof ppu->color_framebuffer[0];
    for (int row = 0; row < GB_SCREEN_HEIGHT; ++row) {
        if (row_in(scope, row)) continue;
        if (std::memcmp(shades + row * GB_SCREEN_WIDTH, ppu->framebuffer + row * GB_SCREEN_WIDTH, GB_SCREEN_WIDTH))
            return "shade row " + std::to_string(row);
        if (std::memcmp(colours + row * kColourRow, ppu->color_framebuffer + row * GB_SCREEN_WIDTH, kColourRow))
            return "colour row " + std::to_string(row);
    }
    if (!scope.rgb && std::memcmp(argb, ppu->rgb_framebuffer, sizeof ppu->rgb_framebuffer)) return "ARGB buffer";
    return "";
}

class Scope : public testing::TestWithParam<Game> {};

TEST_P(Scope, CoversEveryChangeAndFindsTheSameFirstDifference) {
    const Game& game = GetParam();
    std::vector<uint8_t> rom;
    if (!load(game, &rom)) {
        if (running_in_ci()) FAIL() << "missing test ROM " << game.path;
        GTEST_SKIP() << "missing test ROM " << game.path;
    }
    SwitchGuard guard;
    ContextOptions options;
    options.model = game.model;
    ContextPtr g = make_context_with_rom(rom, options);
    ContextPtr i = make_context_with_rom(rom, options);
    ASSERT_TRUE(g && i);

    // Late in the run one side gets a pixel of its own at the end of the row being drawn: both
    // comparisons must report it at that step, at its offset in the whole buffer.
    const uint64_t tamper_frame = game.frames - 2;
    bool tampered = false, mismatched = false;
    uint64_t frames = 0, steps = 0, rows_compared = 0;
    Buffers before;
    char whole[256], scoped[256];
    for (uint64_t n = 1; frames < game.frames; ++n, ++steps) {
        const GBDiffStepStart start = gb_diff_step_start(g.get(), n == 1);
        before.take(g->ppu);
        gb_debug_step(g.get(), 1);
        gb_debug_step(i.get(), 1);
        if (!tampered && frames == tamper_frame && i->ppu->mode == GB_PPU_MODE_TRANSFER && i->ppu->ly > 20 &&
            i->ppu->ly < 120) {
            i->ppu->framebuffer[i->ppu->ly * GB_SCREEN_WIDTH + GB_SCREEN_WIDTH - 1] ^= 0x03;
            tampered = true;
        }
        const bool whole_equal = gb_diff_compare(g.get(), i.get(), true, whole);
        const bool scoped_equal = gb_diff_compare_scoped(g.get(), i.get(), true, start, scoped);
        ASSERT_EQ(whole_equal, scoped_equal) << "step " << n << ": " << (whole_equal ? scoped : whole);
        if (!whole_equal) {
            EXPECT_TRUE(tampered) << "step " << n << ": " << whole;
            EXPECT_STREQ(scoped, whole) << "step " << n;
            EXPECT_NE(std::string(whole).find("PPU framebuffer mismatch at offset"), std::string::npos) << whole;
            mismatched = true;
            break;
        }
        const GBDiffScope scope = gb_diff_step_scope(start, g.get());
        for (int k = 0; k < scope.spans; ++k) rows_compared += scope.last_row[k] + 1u - scope.first_row[k];
        const std::string missed = outside(g->ppu, before, scope);
        ASSERT_EQ(missed, "") << "step " << n << " (LY " << int(start.ly) << " to " << int(g->ppu->ly) << ")";
        if (g->frame_done) {
            gb_reset_frame(g.get());
            gb_reset_frame(i.get());
            ++frames;
        }
    }
    // The pixel was seen, the run drew whole frames first, and the scope stayed small.
    EXPECT_TRUE(mismatched);
    EXPECT_EQ(frames, tamper_frame);
    EXPECT_LT(rows_compared, steps * 2) << "rows compared per step";
}

INSTANTIATE_TEST_SUITE_P(Games, Scope, testing::ValuesIn(kGames),
                         [](const testing::TestParamInfo<Game>& info) { return std::string(info.param.name); });

}  // namespace
