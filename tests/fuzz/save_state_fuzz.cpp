// The save-state loader fed arbitrary bytes: it must refuse them or take them,
// and a taken state must then run without reaching outside any record. Built
// as a libFuzzer target (TINPLATE_FUZZ) and, with a main of its own, as the
// driver that replays the kept corpus in every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/save_state_fixture.h"
#include "tinplate/context.h"
#include "tinplate/run_loop.h"
#include "tinplate/save_state.h"
#include "tinplate/tinplate.h"

namespace {

GBContext* fixture_context(const std::vector<uint8_t>& rom) {
    GBConfig config{};
    config.model = GB_MODEL_CGB;
    config.audio_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) std::abort();
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    return ctx;
}

// True when the state was taken.
bool run_input(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> rom = save_state_fixture_rom();
    GBContext* ctx = fixture_context(rom);
    const bool loaded = vexo_load_state_bytes(ctx, data, size, "fuzz");
    if (loaded) {
        // A frame and a half in slices, as the frame loop runs them.
        for (int slice = 0; slice < 3; ++slice) {
            if (ctx->frame_done) gb_reset_frame(ctx);
            gb_run_cycles(ctx, 35112);
        }
    }
    gb_context_destroy(ctx);
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run_input(data, size);
    return 0;
}

#ifdef TINPLATE_FUZZ_REPLAY
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Replays every file of the given directories; a crash or a sanitizer report
// fails the run, and so does a seed (a .state file) that is refused.
int main(int argc, char** argv) {
    size_t files = 0, refused_seeds = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            if (!run_input(bytes.data(), bytes.size()) && entry.path().extension() == ".state") {
                std::fprintf(stderr, "Seed refused: %s\n", entry.path().c_str());
                ++refused_seeds;
            }
            ++files;
        }
    }
    std::printf("Replayed %zu inputs\n", files);
    return files == 0 || refused_seeds != 0 ? 1 : 0;
}
#endif
