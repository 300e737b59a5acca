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
#include "corpus_replay.h"

int main(int argc, char** argv) {
    return replay_corpus(argc, argv, ".state", [](const uint8_t* data, size_t size) -> const char* {
        return run_input(data, size) ? nullptr : "not loaded";
    });
}
#endif
