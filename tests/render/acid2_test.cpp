// The acid2 rendering tests: each ROM runs as the frame loop runs it until the
// frame in which its LD B,B breakpoint passes; that frame must then equal the
// suite's reference image pixel for pixel, colours converted by the suite's
// rule (DMG by shade, CGB by 5-bit channel).
//
// Built once against the interpreter and once per ROM against that ROM's
// generated code: TINPLATE_ACID2_ROM then keeps only that ROM's cases and
// TINPLATE_ACID2_INIT names the game's loader.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "support/test_context.h"
#include "support/test_roms.h"
#include "tinplate/tinplate.h"

#ifdef TINPLATE_ACID2_INIT
void TINPLATE_ACID2_INIT(GBContext* ctx, const uint8_t* rom, uint64_t size);
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kFrameLimit = 120;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// RGB bytes of a 160x144 PNG, empty when it cannot be read.
std::vector<uint8_t> read_png(const fs::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = image.width == GB_SCREEN_WIDTH && image.height == GB_SCREEN_HEIGHT &&
                    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_image_free(&image);
    return ok ? pixels : std::vector<uint8_t>{};
}

void write_png(const fs::path& path, const std::vector<uint8_t>& rgb) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = GB_SCREEN_WIDTH;
    image.height = GB_SCREEN_HEIGHT;
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

uint8_t widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// The frame in the suite's colours: DMG shades as greys, CGB colours widened per channel.
std::vector<uint8_t> frame_as_rgb(const GBContext* ctx) {
    static constexpr uint8_t kGreys[4] = {0xFF, 0xAA, 0x55, 0x00};
    const bool dmg = ctx->config.model == GB_MODEL_DMG;
    std::vector<uint8_t> rgb;
    rgb.reserve(GB_SCREEN_PIXELS * 3);
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        if (dmg) {
            const uint8_t grey = kGreys[ctx->ppu->framebuffer[i] & 3];
            rgb.insert(rgb.end(), {grey, grey, grey});
        } else {
            const uint16_t c = ctx->ppu->color_framebuffer[i];
            rgb.insert(rgb.end(), {widen5(c & 0x1F), widen5((c >> 5) & 0x1F), widen5((c >> 10) & 0x1F)});
        }
    }
    return rgb;
}

// The ROM as the test's game expects it: loaded as its generated init does,
// or loaded and reset as the interpreter build's game does.
ContextPtr load_game(const std::vector<uint8_t>& rom, const ContextOptions& options) {
#ifdef TINPLATE_ACID2_INIT
    ContextPtr ctx = make_context(options);
    if (ctx) TINPLATE_ACID2_INIT(ctx.get(), rom.data(), rom.size());
    return ctx;
#else
    return make_context_with_rom(rom, options);
#endif
}

// One cycle budget of the frame loop's slices.
constexpr uint32_t kSliceCycles = 70224;

// Runs whole frames as the game's frame loop does, in bounded slices until
// frame_done, and stops after the frame in which an LD B,B passed the test
// breakpoint: that frame is the picture a player sees at the exit point.
bool run_to_breakpoint(GBContext* ctx) {
    vexo_test_breakpoints_passed = 0;
    for (int frame = 0; frame < kFrameLimit; ++frame) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx, kSliceCycles);
        if (vexo_test_breakpoints_passed != 0) return true;
    }
    return false;
}

#ifdef TINPLATE_ACID2_INIT
// Instructions of the game's first steps that compiled code ran (compiled code
// returns after each instruction in single step); 0 when all fell back.
uint64_t compiled_steps(GBContext* ctx, int steps) {
    uint64_t compiled = 0;
    for (int i = 0; i < steps; ++i) {
        const bool was_halted = ctx->halted;
        const uint64_t interpreted = ctx->interpreter_instructions;
        gb_debug_step(ctx, 0);
        if (!was_halted && ctx->interpreter_instructions == interpreted) ++compiled;
    }
    return compiled;
}
#endif

struct Acid {
    const char* name;
    const char* rom;
    const char* reference;
    uint32_t model;
    uint8_t compatibility;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Acid& acid, std::ostream* os) { *os << acid.name; }

class Acid2 : public ::testing::TestWithParam<Acid> {};

TEST_P(Acid2, FrameMatchesTheReference) {
    const Acid& acid = GetParam();
    const fs::path rom_path = rom_root() / acid.rom;
    const fs::path reference_path = rom_root() / acid.reference;
    if (!fs::exists(rom_path) || !fs::exists(reference_path)) {
        if (running_in_ci()) FAIL() << "missing " << rom_path << " or " << reference_path;
        GTEST_SKIP() << "test ROMs not found under " << rom_root();
    }
    const std::vector<uint8_t> rom = read_file(rom_path);
    const std::vector<uint8_t> reference = read_png(reference_path);
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(reference.size(), size_t{GB_SCREEN_PIXELS} * 3) << "unreadable " << reference_path;

    SwitchGuard switches;
    vexo_test_breakpoint_enabled = 1;
    ContextOptions options;
    options.model = acid.model;
    options.compatibility = acid.compatibility;
#ifdef TINPLATE_ACID2_INIT
    {
        ContextPtr first = load_game(rom, options);
        ASSERT_TRUE(first);
        EXPECT_GT(compiled_steps(first.get(), 1000), 0u)
            << "the generated code never ran; everything fell back to the interpreter";
    }
#endif
    ContextPtr ctx = load_game(rom, options);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(run_to_breakpoint(ctx.get())) << "no LD B,B within " << kFrameLimit << " frames";

    const std::vector<uint8_t> frame = frame_as_rgb(ctx.get());
    int differing = 0;
    int left = GB_SCREEN_WIDTH, right = -1, top = GB_SCREEN_HEIGHT, bottom = -1;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        if (std::memcmp(&frame[i * 3], &reference[i * 3], 3) == 0) continue;
        ++differing;
        const int x = i % GB_SCREEN_WIDTH, y = i / GB_SCREEN_WIDTH;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    if (differing) {
#ifdef TINPLATE_ACID2_INIT
        const char* build = "-generated";
#else
        const char* build = "";
#endif
        const fs::path actual = fs::temp_directory_path() / (std::string(acid.name) + build + "-actual.png");
        write_png(actual, frame);
        ADD_FAILURE() << differing << " pixels differ from " << reference_path << " within x " << left << "-" << right
                      << ", y " << top << "-" << bottom << "; frame written to " << actual;
    }
}

const Acid kAcids[] = {
    {"dmg_acid2_on_dmg", "acid2/dmg-acid2/dmg-acid2.gb", "acid2/dmg-acid2/img/reference-dmg.png", GB_MODEL_DMG, 0},
    {"dmg_acid2_in_compatibility_mode", "acid2/dmg-acid2/dmg-acid2.gb", "acid2/dmg-acid2/img/reference-cgb.png",
     GB_MODEL_CGB, 1},
    {"cgb_acid2", "acid2/cgb-acid2/cgb-acid2.gbc", "acid2/cgb-acid2/img/reference.png", GB_MODEL_CGB, 0},
};

// All cases, or in a game's build those of the ROM its code was generated from.
std::vector<Acid> selected_acids() {
    std::vector<Acid> selected;
    for (const Acid& acid : kAcids) {
#ifdef TINPLATE_ACID2_ROM
        if (std::strcmp(acid.rom, TINPLATE_ACID2_ROM) != 0) continue;
#endif
        selected.push_back(acid);
    }
    return selected;
}

INSTANTIATE_TEST_SUITE_P(Roms, Acid2, ::testing::ValuesIn(selected_acids()),
                         [](const ::testing::TestParamInfo<Acid>& info) { return std::string(info.param.name); });

}  // namespace
