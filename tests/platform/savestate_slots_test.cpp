// Save-state slots: their file names, the status line, and a load that
// restarts the audio ring and the presentation's counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_output.h"
#include "cartridge/rom_builder.h"
#include "persistence_files.h"
#include "platform.h"
#include "platform/fake_audio_device.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "savestate_slots.h"
#include "support/save_state_fixture.h"
#include "support/scratch_persistence_dir.h"
#include "support/test_context.h"
#include "tinplate/run_loop.h"

namespace fs = std::filesystem;

namespace {

// Checks save-state slots from file name to restored machine. The fixture picks SDL's dummy
// drivers and a scratch persistence folder, and the tests then call the slot functions directly
// and read the outcome from the shared status text. Slots count from 0 in calls and from 1 in file
// names and messages, so slot 3 is state4 on disk. The load test needs a strict order: save, play
// on until machine, audio ring and presentation have all moved, then load and compare with the
// values noted at the save.
class SaveStateSlots : public ScratchPersistenceDir {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("TINPLATE_BENCHMARK");
        // The override replaces the base version, so the scratch folder exists only because of
        // this explicit call.
        ScratchPersistenceDir::SetUp();
    }
};

std::string slot_path(const GBContext* ctx, int slot) {
    char buffer[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(buffer, ctx, slot);
    return buffer;
}

ContextPtr titled(const std::string& title) {
    RomBuilder rom;
    rom.title(title);
    return make_context_with_rom(rom.build());
}

}  // namespace

// Two contexts share the title ABCDEF, and the one with a save identifier shows that it wins over
// the title, with its folder part dropped. Slots are clamped to 0 through 9: 12 gives state10 and
// -3 gives state1.
TEST_F(SaveStateSlots, NamesComeFromTheSaveIdentifierOrThePrintableTitle) {
    ContextPtr abc = titled("ABCDEF");
    ContextPtr control = titled("\x01XYZ");
    ContextPtr named = titled("ABCDEF");
    std::strcpy(named->save_id, "saves/Brackenfold");
    struct Case {
        const char* what;
        const GBContext* ctx;
        int slot;
        std::string file;
    };
    const Case cases[] = {
        {"title", abc.get(), 0, "ABCDEF.state1"},
        {"last slot", abc.get(), 9, "ABCDEF.state10"},
        {"slot past the last", abc.get(), 12, "ABCDEF.state10"},
        {"negative slot", abc.get(), -3, "ABCDEF.state1"},
        {"title starting with a control byte", control.get(), 0, "game.state1"},
        {"save identifier, last component only", named.get(), 1, "Brackenfold.state2"},
        {"no context", nullptr, 4, "game.state5"},
    };
    for (const Case& c : cases) EXPECT_EQ(slot_path(c.ctx, c.slot), in_dir(c.file)) << c.what;

    // The message adds one to the slot but does not clamp it, so 12 reads as 13 here although its
    // path above ends in state10.
    set_savestate_status("Save", 12, false, "");
    EXPECT_STREQ(g_savestate_status, "Save slot 13 failed");
}

TEST_F(SaveStateSlots, ALoadedSlotRestoresTheMachineAndRestartsAudioAndPresentation) {
    // Has to come before the platform starts, so that the audio device opened there is the fake
    // one.
    FakeAudioScope fake_audio;
    gb_platform_set_benchmark_mode(0);
    ASSERT_TRUE(gb_platform_init(1));
    ContextOptions options;
    options.model = GB_MODEL_CGB;
    options.audio = 1;
    ContextPtr ctx = make_context_with_rom(save_state_fixture_rom(), options);
    gb_platform_register_context(ctx.get());
    for (int frame = 0; frame < 3; ++frame) {
        gb_reset_frame(ctx.get());
        while (!ctx->frame_done) gb_run_cycles(ctx.get(), 70224);
    }
    const std::string path = in_dir("SAVESTATE.state4");
    save_savestate_slot(ctx.get(), 3);
    EXPECT_EQ(g_savestate_status, "Save slot 4 succeeded: " + path);
    ASSERT_TRUE(fs::exists(path));
    const uint16_t pc = ctx->pc;
    const uint64_t frames = ctx->completed_frames;

    // Play on, present a frame and fill some of the ring; the load takes all of it back.
    for (int frame = 0; frame < 2; ++frame) {
        gb_reset_frame(ctx.get());
        while (!ctx->frame_done) gb_run_cycles(ctx.get(), 70224);
    }
    gb_platform_render_frame(gb_get_framebuffer(ctx.get()));
    for (int i = 0; i < 64; ++i) on_audio_sample(ctx.get(), 100, -100);
    // These two checks make sure there is something to undo; with an empty ring or no presented
    // frame, the checks after the load would prove nothing.
    ASSERT_NE(audio_output_testing_state().fill, 0u);
    ASSERT_EQ(gb_platform_testing_state().last_guest_framebuffer_valid, 1);

    load_savestate_slot(ctx.get(), 3);
    EXPECT_EQ(g_savestate_status, "Load slot 4 succeeded: " + path);
    EXPECT_EQ(ctx->pc, pc);
    EXPECT_EQ(ctx->completed_frames, frames);
    EXPECT_EQ(audio_output_testing_state().fill, 0u);
    // The presentation's counter is set from the restored machine's frame count, so it drops the
    // frames played after the save.
    EXPECT_EQ(gb_platform_testing_state().present_count, frames);
    EXPECT_EQ(gb_platform_testing_state().last_guest_framebuffer_valid, 0);

    // An empty slot fails through the status line only, and the machine stays.
    load_savestate_slot(ctx.get(), 6);
    EXPECT_EQ(g_savestate_status, "Load slot 7 failed: " + in_dir("SAVESTATE.state7"));
    EXPECT_EQ(ctx->pc, pc);
    load_savestate_slot(nullptr, 6);
    EXPECT_STREQ(g_savestate_status, "Load slot 7 failed: No active game context");
    gb_platform_shutdown();
}
