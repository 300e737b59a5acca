// Runs a console-text test ROM that reports its verdict only on screen. Its
// console writes ASCII codes straight into the background tile map, so the
// verdict can be read from VRAM before the picture unit draws anything.
//
//   <runner> ROM FRAMES [auto|dmg|cgb]
//
// Prints the first tile map's text and a "Passed" or "Failed" line when the map
// holds one; exits 1 only when the ROM cannot be read or the context not made.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tinplate/tinplate.h"

// Emitted by the generator for every game built with PREFIX ConformanceGame.
const GBConfig* ConformanceGame_default_config(void);
void ConformanceGame_init_with_rom(GBContext* ctx, const uint8_t* rom, uint64_t size);

namespace {

constexpr size_t kMapOffsets[2] = {0x1800, 0x1C00};  // 9800 and 9C00 in VRAM bank 0
constexpr size_t kMapBytes = 32 * 32;
// The frame loop runs each frame in slices of at most one frame's cycles; the
// verdict is read from the same path a player's run takes.
constexpr uint32_t kFrameLoopSlice = 70224;

bool map_holds(const GBContext* ctx, const char* word) {
    const size_t length = std::strlen(word);
    for (size_t offset : kMapOffsets) {
        const uint8_t* map = ctx->vram + offset;
        for (size_t i = 0; i + length <= kMapBytes; ++i)
            if (std::memcmp(map + i, word, length) == 0) return true;
    }
    return false;
}

void print_map(const GBContext* ctx) {
    const uint8_t* map = ctx->vram + kMapOffsets[(ctx->io[0x40] & 0x08) ? 1 : 0];
    for (size_t row = 0; row < 32; ++row) {
        std::string line;
        for (size_t col = 0; col < 32; ++col) {
            const uint8_t code = map[row * 32 + col];
            line += (code >= 0x20 && code < 0x7F) ? static_cast<char>(code) : ' ';
        }
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) std::printf("| %s\n", line.c_str());
    }
}

bool apply_model(GBConfig* config, const char* model) {
    if (std::strcmp(model, "auto") == 0) {
        config->model = config->rom_supports_cgb;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(model, "dmg") == 0) {
        if (config->rom_requires_cgb) return false;
        config->model = GB_MODEL_DMG;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(model, "cgb") == 0) {
        config->model = GB_MODEL_CGB;
        config->cgb_compatibility_mode = config->rom_supports_cgb ? 0 : 1;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROM FRAMES [auto|dmg|cgb]\n", argv[0]);
        return 1;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<uint8_t> rom((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (rom.empty()) {
        std::fprintf(stderr, "cannot read ROM %s\n", argv[1]);
        return 1;
    }
    const unsigned long long frames = std::strtoull(argv[2], nullptr, 10);
    GBConfig config = *ConformanceGame_default_config();
    if (!apply_model(&config, argc > 3 ? argv[3] : "auto")) {
        std::fprintf(stderr, "model refused\n");
        return 1;
    }
    vexo_dispatch_fallback_tracking_enabled = 1;  // for the table: where the interpreter was entered
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "cannot create the context\n");
        return 1;
    }
    ConformanceGame_init_with_rom(ctx, rom.data(), rom.size());

    const char* verdict = nullptr;
    unsigned long long frame = 0;
    while (frame < frames && !verdict) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx, kFrameLoopSlice);
        ++frame;
        if (map_holds(ctx, "Passed")) verdict = "Passed";
        if (map_holds(ctx, "Failed")) verdict = "Failed";  // a failure outranks a pass seen on the same frame
    }
    print_map(ctx);
    std::printf("frames %llu\n%s\n", frame, verdict ? verdict : "no verdict");
    // For the table's share of generated execution.
    std::printf("interpreter_instructions %llu\n", static_cast<unsigned long long>(ctx->interpreter_instructions));
    for (unsigned i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& site = ctx->fallback_sites[i];
        std::printf("[INTERP] Fallback site #%u %03X:%04X instructions=%llu\n", i + 1, site.bank, site.address,
                    static_cast<unsigned long long>(site.instructions));
    }
    gb_context_destroy(ctx);
    return 0;
}
