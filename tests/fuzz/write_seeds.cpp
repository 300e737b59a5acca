// Writes the seed corpus: valid states of the save-state fixture cartridge at
// power-on, mid-frame after a few frames, and halfway through an OAM DMA.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/save_state_fixture.h"
#include "tinplate/bus.h"
#include "tinplate/run_loop.h"
#include "tinplate/save_state.h"
#include "tinplate/tinplate.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::vector<uint8_t> rom = save_state_fixture_rom();
    GBConfig config{};
    config.model = GB_MODEL_CGB;
    config.audio_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    auto save = [&](const char* name) {
        const std::string path = std::string(argv[1]) + "/" + name;
        if (!gb_context_save_state_file(ctx, path.c_str())) std::exit(1);
    };
    save("power-on.state");
    for (int frame = 0; frame < 5; ++frame) {
        gb_reset_frame(ctx);
        while (!ctx->frame_done) gb_run_cycles(ctx, 70224);
    }
    gb_reset_frame(ctx);
    gb_run_cycles(ctx, 31337);
    save("mid-frame.state");
    gb_write8(ctx, 0xFF46, 0xC0);
    gb_run_cycles(ctx, 300);
    save("oam-dma.state");
    gb_context_destroy(ctx);
    return 0;
}
