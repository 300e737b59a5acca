// The settings menu's controls without pixels: the latency rule, the speed
// lines, the device choice, the slot buttons' status messages, what is stored
// in the preferences file, the reset buttons and quit.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "audio_output.h"
#include "cartridge/rom_builder.h"
#include "input_bindings.h"
#include "persistence_files.h"
#include "platform.h"
#include "platform/fake_audio_device.h"
#include "platform_testing.h"
#include "presentation_state.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "savestate_slots.h"
#include "settings_actions.h"
#include "support/prefs_home.h"
#include "support/test_context.h"

namespace fs = std::filesystem;

namespace {

// A fake audio device, a preferences file and a save folder of the test's own.
class SettingsActions : public ::testing::Test {
protected:
    // Speed, slot and status are globals shared by the whole test program, so they are set here
    // instead of being trusted from the test before. The random folder name keeps test processes
    // running at the same time out of each other's saves.
    void SetUp() override {
        default_audio_output_settings();
        std::random_device random;
        saves_ = fs::temp_directory_path() / ("tinplate-menu-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(saves_);
        ASSERT_TRUE(gb_platform_set_persistence_dir(saves_.c_str()));
        g_savestate_slot = 0;
        g_savestate_status[0] = '\0';
        g_speed_percent = 100;
        g_fast_forward_active = 0;
        g_max_speed_mode = 0;
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the device is closed while the fake
        // audio is still in place.
        close_audio_output_device();
        // The slot test registers a context held by a local variable, which has ended by now, so
        // the global must not keep pointing at it.
        g_registered_ctx = nullptr;
        g_speed_percent = 100;
        g_fast_forward_active = 0;
        g_max_speed_mode = 0;
        gb_platform_set_persistence_dir(nullptr);
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up does not fail the
        // test.
        fs::remove_all(saves_, ignored);
    }

    ScratchPrefsHome prefs_;
    FakeAudioScope audio_;
    fs::path saves_;
};

// The start threshold is rate times latency, rounded up, then held between the device buffer and
// 8,192; low water is half of it, rounded down. At 44,100 Hz, 21 ms is 926.1 samples, so 927 and
// 463. 20 ms is 882, raised to a 2,048 buffer, and 250 ms is 11,025, cut to 8,192. A typed 1000 is
// first limited to 250, which is also what gets stored.
TEST_F(SettingsActions, LatencySetsTheStartThresholdAndLowWaterFromTheOpenDevice) {
    struct Case {
        const char* what;
        int rate, buffer, latency_ms;
        uint32_t threshold, low_water, stored_ms;
    };
    const Case cases[] = {
        {"20 ms is below a 2,048 buffer", 44100, 2048, 20, 2048, 1024, 20},
        {"250 ms is cut to 8,192", 44100, 2048, 250, 8192, 4096, 250},
        {"latency above the buffer, rounded up", 44100, 256, 21, 927, 463, 21},
        {"rate and buffer unknown: 44,100 and 512", 0, 0, 20, 882, 441, 20},
        {"typed value past the slider", 44100, 512, 1000, 8192, 4096, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fake_audio.rate = c.rate;
        g_fake_audio.buffer_samples = c.buffer;
        // The fake's new rate and buffer count only once the device is opened again. The lock
        // count is read after this, so that the reopening cannot pass for the emptying of the
        // ring.
        reopen_audio_output_device(true);
        const int locks_before = g_fake_audio.locks;
        menu_set_target_audio_latency(c.latency_ms);
        const GBAudioOutputFigures figures = audio_output_figures();
        EXPECT_EQ(figures.start_threshold, c.threshold);
        EXPECT_EQ(figures.low_watermark, c.low_water);
        EXPECT_GT(g_fake_audio.locks, locks_before) << "the ring was not emptied";
        // Spoils the value in memory, so that the right one can only come back from the file.
        g_audio_latency_ms = 0;
        load_runtime_preferences();
        EXPECT_EQ(g_audio_latency_ms, c.stored_ms) << "not stored";
    }
}

// Fast forward lifts the speed to at least 250 and max speed sets 500, whatever the slider says.
// With both active the speed is 500, but the hint names fast forward. Audio pauses at any of the
// listed speeds other than 100, the slow one included.
TEST_F(SettingsActions, EffectiveSpeedHintsAndAudioPause) {
    struct Case {
        const char* what;
        int slider;
        bool fast_forward, max_speed;
        int effective;
        const char* hint;  // null: no hint line
        bool audio_paused;
    };
    const Case cases[] = {
        {"normal", 100, false, false, 100, nullptr, false},
        {"slow", 50, false, false, 50, nullptr, true},
        {"fast forward raises 150 to 250", 150, true, false, 250, "Fast forward shortcut is active.", true},
        {"fast forward keeps 300", 300, true, false, 300, "Fast forward shortcut is active.", true},
        {"max speed whatever the slider", 40, false, true, 500, "Max speed shortcut is active.", true},
        {"fast forward named first", 100, true, true, 500, "Fast forward shortcut is active.", true},
        {"typed value past the slider", 900, false, false, 500, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menu_set_speed_percent(c.slider);
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(effective_speed_percent(), c.effective);
        const char* hint = menu_speed_shortcut_hint();
        // A null hint is turned into a word on both sides, so that a missing hint compares as text
        // like the others.
        EXPECT_STREQ(hint ? hint : "(none)", c.hint ? c.hint : "(none)");
        EXPECT_EQ(menu_audio_paused_by_speed(), c.audio_paused);
    }
    g_fast_forward_active = 0;
    g_max_speed_mode = 1;
    // The last row typed 900, so the speed is still off 100 here and the reset has both that and
    // max speed to undo.
    menu_reset_speed();
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_FALSE(menu_audio_paused_by_speed());
}

TEST_F(SettingsActions, SpeedBackTo100LetsAudioPlayAgain) {
    // With a device already open, the speed is the only thing that differs between the two checks.
    reopen_audio_output_device(true);
    menu_set_speed_percent(150);
    EXPECT_FALSE(audio_output_should_run());
    menu_set_speed_percent(100);
    EXPECT_TRUE(audio_output_should_run());
}

TEST_F(SettingsActions, DeviceChoiceIsStoredReopenedAndFlaggedWhenMissing) {
    refresh_audio_output_devices();
    menu_select_output_device("USB Headset");
    EXPECT_EQ(g_fake_audio.opened.back(), "USB Headset");
    EXPECT_EQ(g_audio_active_device_name, "USB Headset");
    g_audio_target_device_name.clear();
    load_runtime_preferences();
    EXPECT_EQ(g_audio_target_device_name, "USB Headset");
    // Null asks for the default device: the fake sees an empty name, while the active name shown
    // to the user is System Default.
    menu_select_output_device(nullptr);
    EXPECT_EQ(g_fake_audio.opened.back(), "");
    EXPECT_EQ(g_audio_active_device_name, "System Default");

    struct Case {
        const char* what;
        std::vector<std::string> list;
        std::string requested;
        bool unavailable;
    };
    const Case cases[] = {
        {"none requested", {"Speakers"}, "", false},
        {"listed", {"Speakers", "USB Headset"}, "USB Headset", false},
        {"not listed", {"Speakers"}, "USB Headset", true},
        {"same start, longer name", {"Speakers"}, "Speakers 2", true},
        {"empty list", {}, "Speakers", true},
    };
    // The list and the wanted name are set directly, so no device is opened. Names must match in
    // full, so Speakers 2 is missing although Speakers is listed, but an empty request is never
    // reported missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_audio_output_devices = c.list;
        g_audio_target_device_name = c.requested;
        EXPECT_EQ(menu_requested_device_unavailable(), c.unavailable);
    }
}

TEST_F(SettingsActions, AudioSwitchesAreStoredAndResetAudioRestoresTheDefaults) {
    g_fake_audio.outputs = {"Speakers"};
    menu_set_audio_output_enabled(false);
    menu_set_muted(true);
    menu_set_master_volume(350);  // typed past the slider
    menu_select_output_device("Speakers");
    menu_set_target_audio_latency(200);
    // The globals are set to other values before the load, so the checks below see what the menu
    // stored and not what it left in memory.
    g_audio_output_enabled = 1;
    g_audio_muted = 0;
    g_audio_volume_percent = 100;
    load_runtime_preferences();
    EXPECT_EQ(g_audio_output_enabled, 0);
    EXPECT_EQ(g_audio_muted.load(), 1);
    EXPECT_EQ(g_audio_volume_percent.load(), 200u);
    EXPECT_EQ(g_audio_target_device_name, "Speakers");

    // The second device appears only after the list was last read, so a size of 2 proves that the
    // reset asked again.
    g_fake_audio.outputs = {"Speakers", "Plugged In Later"};
    menu_reset_audio();
    EXPECT_EQ(g_audio_output_devices.size(), 2u) << "the list was not refreshed";
    EXPECT_EQ(g_fake_audio.opened.back(), "") << "not back on the default device";
    EXPECT_EQ(audio_output_figures().start_threshold, 3528u) << "80 ms at 44,100 Hz";
    // Both are moved off their defaults so that the load has to restore them from what the reset
    // wrote.
    g_audio_output_enabled = 0;
    g_audio_latency_ms = 1;
    load_runtime_preferences();
    EXPECT_EQ(g_audio_output_enabled, 1);
    EXPECT_EQ(g_audio_muted.load(), 0);
    EXPECT_EQ(g_audio_volume_percent.load(), 100u);
    EXPECT_EQ(g_audio_latency_ms, 80u);
    EXPECT_EQ(g_audio_target_device_name, "");
}

// The menu counts slots from 1 and the global from 0, so 3 is stored as 2, and 12 is limited to
// the tenth slot, stored as 9. The order of the later steps matters: deleting fails before the
// first save, loading needs that save, and the final delete clears the path for the directory.
TEST_F(SettingsActions, SlotButtonsReportThroughTheStatusLine) {
    menu_set_active_slot(3);
    EXPECT_EQ(g_savestate_slot, 2);
    g_savestate_slot = 0;
    load_runtime_preferences();
    EXPECT_EQ(g_savestate_slot, 2) << "slot not stored";
    menu_set_active_slot(12);
    EXPECT_EQ(g_savestate_slot, 9);
    menu_set_active_slot(1);

    // Without a game every button says so.
    for (void (*button)() : {menu_save_slot, menu_load_slot, menu_delete_slot}) {
        // Emptied before each button, so that a message left by the one before cannot satisfy the
        // check.
        g_savestate_status[0] = '\0';
        button();
        EXPECT_NE(std::string(g_savestate_status).find("failed: No active game context"), std::string::npos)
            << g_savestate_status;
    }
    EXPECT_EQ(menu_slot_file_text(), "(unavailable)");
    EXPECT_STREQ(menu_slot_status_text(), "Empty");

    RomBuilder rom;
    rom.title("MENUSLOTS");
    ContextPtr ctx = make_context_with_rom(rom.build());
    g_registered_ctx = ctx.get();
    const std::string path = menu_slot_file_text();
    EXPECT_EQ(fs::path(path).filename(), "MENUSLOTS.state1");

    menu_delete_slot();
    EXPECT_STREQ(g_savestate_status, "Delete slot 1 failed: Slot file does not exist");
    EXPECT_STREQ(menu_slot_status_text(), "Empty");

    menu_save_slot();
    EXPECT_EQ(std::string(g_savestate_status), "Save slot 1 succeeded: " + path);
    EXPECT_STREQ(menu_slot_status_text(), "Present");
    menu_load_slot();
    EXPECT_EQ(std::string(g_savestate_status), "Load slot 1 succeeded: " + path);

    menu_delete_slot();
    EXPECT_EQ(std::string(g_savestate_status), "Delete slot 1 succeeded: " + path);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_STREQ(menu_slot_status_text(), "Empty");

    // Something that is not a file keeps its place and the failure names the path.
    fs::create_directory(path);
    // Deleting must refuse a directory even when it is empty. The status still says Present,
    // because it reports that something exists at the path.
    menu_delete_slot();
    EXPECT_EQ(std::string(g_savestate_status), "Delete slot 1 failed: " + path);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_STREQ(menu_slot_status_text(), "Present");
}

TEST_F(SettingsActions, ResetControlsStoresTheDefaultsAndCancelEndsACapture) {
    set_default_input_bindings();
    const GBInputBinding default_a = g_keyboard_bindings[GB_INPUT_A][0];
    assign_binding_slot(GB_BINDING_CAPTURE_KEYBOARD, GB_INPUT_A, 0, {GB_BINDING_KEY, 5});
    // Puts key 5 in the file first. If the reset changed only the globals, the later load would
    // bring 5 back and the comparison with default_a would fail.
    save_runtime_preferences();
    menu_reset_controls();
    g_keyboard_bindings[GB_INPUT_A][0] = {GB_BINDING_NONE, 0};
    load_runtime_preferences();
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].kind, default_a.kind);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].code, default_a.code);

    g_binding_capture_active = 1;
    g_binding_capture_device = GB_BINDING_CAPTURE_CONTROLLER;
    g_binding_capture_slot = 1;
    // Cancelling must clear the device and the slot along with the active flag, so the three are
    // set to values other than their resting ones first.
    menu_cancel_capture();
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_BINDING_CAPTURE_NONE);
    EXPECT_EQ(g_binding_capture_slot, 0u);
}

TEST_F(SettingsActions, InterpreterSectionOnlyForAContextThatUsedTheInterpreter) {
    ContextPtr ctx = make_context_with_rom(RomBuilder().build());
    EXPECT_FALSE(menu_interpreter_section_shown(nullptr));
    EXPECT_FALSE(menu_interpreter_section_shown(ctx.get()));
    struct Case {
        const char* what;
        void (*mark)(GBContext*);
    };
    const Case cases[] = {
        {"fallbacks", [](GBContext* c) { c->total_fallbacks = 1; }},
        {"entries", [](GBContext* c) { c->interpreter_entries = 1; }},
        {"coverage gap", [](GBContext* c) { c->coverage_gap_seen = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new context for each row keeps the marks apart, which shows that any one of the three
        // is enough by itself.
        ContextPtr used = make_context_with_rom(RomBuilder().build());
        c.mark(used.get());
        EXPECT_TRUE(menu_interpreter_section_shown(used.get()));
    }
}

// Without a window only the settings change; audio settings other than the ring stay.
TEST_F(SettingsActions, ResetDisplayWithoutAWindowTouchesNoAudioSetting) {
    reopen_audio_output_device(true);
    g_scale = 2;
    g_speed_percent = 300;
    g_palette_idx = 2;
    g_vsync = true;
    g_show_overlay = 1;
    g_max_speed_mode = 1;
    g_render_scaling_mode = 3;
    g_render_filter_mode = 1;
    g_fullscreen = 1;
    gb_platform_set_smooth_lcd_transitions(false);
    menu_set_master_volume(150);
    menu_set_muted(true);
    // Counted after the volume and mute calls, so that only locks taken by the reset itself can
    // raise the number.
    const int locks_before = g_fake_audio.locks;
    menu_reset_display();
    EXPECT_EQ(g_scale, 5);
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_EQ(g_palette_idx, 0);
    EXPECT_FALSE(g_vsync);
    EXPECT_FALSE(g_show_overlay);
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_EQ(g_render_scaling_mode, 0);
    EXPECT_EQ(g_render_filter_mode, 0);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
    EXPECT_EQ(g_audio_volume_percent.load(), 150u);
    EXPECT_EQ(g_audio_muted.load(), 1);
    EXPECT_GT(g_fake_audio.locks, locks_before) << "the ring was not emptied";
}

// Runs outside the fixture, on SDL's dummy drivers instead of the fake audio device. The scratch
// preference home is made before the platform starts, which keeps the user's own preferences out
// of it. The first poll returning true shows that it is the quit request that ends the second.
TEST(SettingsQuit, QuitEndsTheNextEventPoll) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("TINPLATE_BENCHMARK");
    gb_platform_set_benchmark_mode(0);
    ScratchPrefsHome prefs;
    ASSERT_TRUE(gb_platform_init(1));
    EXPECT_TRUE(gb_platform_poll_events());
    menu_quit();
    EXPECT_FALSE(gb_platform_poll_events());
    gb_platform_shutdown();
}

}  // namespace
