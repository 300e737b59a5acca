// The preferences file on disk, in SDL's preference directory under a
// scratch XDG_DATA_HOME: every key written and read back, lines the reader
// must skip without losing the rest, device names that try to start a line
// of their own, and a file that cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "input_bindings.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "support/prefs_home.h"

namespace fs = std::filesystem;

namespace {

// Checks the preferences module from both sides: a test either changes the module's globals and
// inspects the text a save puts on disk, or puts text on disk, loads it and inspects the result.
// The fixture joins the two, since loading a text and saving it again yields the full listing of
// settings, which can be compared as one string. The settings live in globals that outlast a test,
// so the tests depend on a load starting from the defaults.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Matches a whole line, not a fragment. The newline put before the text lets the first line match,
// and the one after the line keeps savestate.slot=1 from matching savestate.slot=10. A last line
// without a newline does not count.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Gives each test its own scratch preference home. The members are built before SetUp and
// destroyed after TearDown, so both loads here run while home_ still exists.
class RuntimePrefs : public ::testing::Test {
protected:
    void SetUp() override { load_runtime_preferences(); }  // no file yet: the defaults
    void TearDown() override {
        // The file must go before the reload; otherwise the load would bring back this test's
        // values instead of the defaults.
        fs::remove_all(home_.path() / "tinplate");
        load_runtime_preferences();  // later tests start from the defaults
    }

    void write_prefs(const std::string& text) {
        fs::create_directories(file_.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the next load sees the whole text. Binary mode keeps carriage returns and NUL bytes as
        // given.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
    }
    // Everything the module holds, as the file it writes.
    std::string saved_state() {
        save_runtime_preferences();
        return read_text(file_);
    }
    // Passes text through the module and back. A rejected value shows up as the key's default, so
    // savestate.slot=10 comes back as savestate.slot=0. The save replaces the text that was
    // written.
    std::string state_after_loading(const std::string& text) {
        write_prefs(text);
        load_runtime_preferences();
        return saved_state();
    }

    // Must stay above file_: members are initialised in declaration order, and file_ asks home_
    // for its path.
    ScratchPrefsHome home_;
    const fs::path file_ = home_.file();
};

TEST_F(RuntimePrefs, TheFileLiesInSdlsPreferenceDirectory) {
    EXPECT_EQ(runtime_preferences_path(), file_.string());
    EXPECT_TRUE(fs::is_directory(file_.parent_path()));
}

TEST_F(RuntimePrefs, EveryKeyRoundTrips) {
    struct Case {
        const char* line;  // as written
        std::function<void()> change;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"audio.enabled=0", [] { g_audio_output_enabled = 0; }, [] { return g_audio_output_enabled == 0; }},
        {"audio.muted=1", [] { g_audio_muted = 1; }, [] { return g_audio_muted == 1; }},
        {"audio.latency_ms=123", [] { g_audio_latency_ms = 123; }, [] { return g_audio_latency_ms == 123; }},
        {"audio.volume_percent=0", [] { g_audio_volume_percent = 0; }, [] { return g_audio_volume_percent == 0; }},
        {"audio.volume_percent=200", [] { g_audio_volume_percent = 200; },
         [] { return g_audio_volume_percent == 200; }},
        {"audio.device_name=USB Audio = Left/Right #2", [] { g_audio_target_device_name = "USB Audio = Left/Right #2"; },
         [] { return g_audio_target_device_name == "USB Audio = Left/Right #2"; }},
        {"savestate.slot=9", [] { g_savestate_slot = 9; }, [] { return g_savestate_slot == 9; }},
        {"keyboard.start.1=key:511", [] { g_keyboard_bindings[GB_INPUT_START][1] = {GB_BINDING_KEY, 511}; },
         [] { return g_keyboard_bindings[GB_INPUT_START][1].kind == GB_BINDING_KEY &&
                     g_keyboard_bindings[GB_INPUT_START][1].code == 511; }},
        {"keyboard.right.0=none", [] { g_keyboard_bindings[GB_INPUT_RIGHT][0] = {GB_BINDING_NONE, 0}; },
         [] { return g_keyboard_bindings[GB_INPUT_RIGHT][0].kind == GB_BINDING_NONE; }},
        {"controller.toggle_port_ui.1=button:20",
         [] { g_controller_bindings[GB_INPUT_TOGGLE_PORT_UI][1] = {GB_BINDING_BUTTON, 20}; },
         [] { return g_controller_bindings[GB_INPUT_TOGGLE_PORT_UI][1].kind == GB_BINDING_BUTTON &&
                     g_controller_bindings[GB_INPUT_TOGGLE_PORT_UI][1].code == 20; }},
        {"controller.up.1=axis:5:+", [] { g_controller_bindings[GB_INPUT_UP][1] = {GB_BINDING_AXIS_POSITIVE, 5}; },
         [] { return g_controller_bindings[GB_INPUT_UP][1].kind == GB_BINDING_AXIS_POSITIVE &&
                     g_controller_bindings[GB_INPUT_UP][1].code == 5; }},
        {"controller.a.0=axis:0:-", [] { g_controller_bindings[GB_INPUT_A][0] = {GB_BINDING_AXIS_NEGATIVE, 0}; },
         [] { return g_controller_bindings[GB_INPUT_A][0].kind == GB_BINDING_AXIS_NEGATIVE &&
                     g_controller_bindings[GB_INPUT_A][0].code == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        load_runtime_preferences();
        // Without this check, a row whose value equals the default would pass even if the load
        // ignored its line.
        EXPECT_FALSE(c.holds()) << "the change is not a default";
        c.change();
        const std::string written = saved_state();
        EXPECT_TRUE(has_line(written, c.line)) << written;
        load_runtime_preferences();
        EXPECT_TRUE(c.holds());
        // Comparing the whole text of a second save catches a key that disturbs another one, which
        // the check on a single global would miss.
        EXPECT_EQ(saved_state(), written) << "nothing else changed on the way";
        // The next row opens with a load, which must find no file so that it starts from the
        // defaults.
        fs::remove(file_);
    }
}

TEST_F(RuntimePrefs, TheFileHoldsEveryKeyInOrder) {
    const std::string text = saved_state();
    std::string expected =
        "audio.enabled=1\naudio.muted=0\naudio.latency_ms=80\naudio.volume_percent=100\naudio.device_name=\n"
        "savestate.slot=0\n";
    char value[GB_BINDING_VALUE_SIZE];
    for (const char* device : {"keyboard", "controller"}) {
        for (uint32_t action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
            for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
                const GBInputBinding& b = device[0] == 'k' ? g_keyboard_bindings[action][slot]
                                                           : g_controller_bindings[action][slot];
                binding_to_config_value(b, value);
                expected += std::string(device) + "." + input_action_config_name(action) + "." +
                            std::to_string(slot) + "=" + value + "\n";
            }
        }
    }
    EXPECT_EQ(text, expected);
    // The loop builds its names and values with the program's own converters, so a renamed action
    // would change both sides alike. This literal pins one line independently of them.
    EXPECT_TRUE(has_line(text, "keyboard.next_state_slot.0=key:64"));
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp-v1"));
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        EXPECT_EQ(entry.path(), file_) << "a stage was left behind";
}

// Covers input that is taken, adjusted or replaced by a default. Volume 250 is cut to 200, while
// -1 falls back to 100. Slot index 2 is dropped and leaves keyboard.a.0 at key:29, yet index x is
// read as 0, so key:4 lands there. On controller.toggle_menu.1, button:8 becomes none by itself
// but is kept when the file also binds toggle_port_ui.
TEST_F(RuntimePrefs, AcceptedLinesAreReadAsTheyAreMeant) {
    struct Case {
        const char* text;
        const char* saved_line;  // what the module then writes
    };
    const Case cases[] = {
        {"audio.volume_percent=250", "audio.volume_percent=200"},
        {"audio.volume_percent=-1", "audio.volume_percent=100"},
        {"audio.latency_ms=0", "audio.latency_ms=80"},
        {"audio.latency_ms=-5", "audio.latency_ms=80"},
        {"audio.latency_ms=120ms", "audio.latency_ms=120"},
        {"audio.latency_ms=99999999999999999999", "audio.latency_ms=80"},
        {"audio.enabled=", "audio.enabled=1"},
        {"audio.enabled=0", "audio.enabled=0"},
        {"audio.muted=yes", "audio.muted=1"},
        {"  audio.device_name =  Headset  ", "audio.device_name=Headset"},
        {"savestate.slot=10", "savestate.slot=0"},
        {"savestate.slot=9", "savestate.slot=9"},
        {"savestate.slot=2\nsavestate.slot=4", "savestate.slot=4"},
        {"keyboard.start.1=key:41", "keyboard.start.1=key:41"},
        {"keyboard.a.0=button:1", "keyboard.a.0=key:29"},
        {"controller.a.0=key:29", "controller.a.0=button:1"},
        {"controller.left.1=axis:0:x", "controller.left.1=axis:0:-"},
        {"controller.left.1=axis:0", "controller.left.1=none"},
        {"keyboard.jump.0=key:4", "keyboard.a.0=key:29"},
        {"keyboard.a.2=key:4", "keyboard.a.0=key:29"},
        {"keyboard.a.x=key:4", "keyboard.a.0=key:4"},
        {"controller.toggle_menu.1=button:8", "controller.toggle_menu.1=none"},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:8", "controller.toggle_menu.1=button:8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows share one fixture and need the load to reset first: 120ms leaves a latency of
        // 120 behind, and the next row, whose number is too large, still expects 80.
        const std::string state = state_after_loading(std::string(c.text) + "\n");
        EXPECT_TRUE(has_line(state, c.saved_line)) << state;
    }
}

// The state from the valid lines alone is the yardstick. A bad line placed between them must give
// the same text, which shows that it had no effect and that the lines after it were still read.
TEST_F(RuntimePrefs, ABadLineIsSkippedAndNothingElseIsLost) {
    const std::string before = "savestate.slot=3\ncontroller.b.1=axis:2:+\n";
    const std::string after = "\naudio.volume_percent=50\nkeyboard.select.1=key:7\n";
    const std::string good = state_after_loading(before + after);
    ASSERT_TRUE(has_line(good, "savestate.slot=3") && has_line(good, "audio.volume_percent=50") &&
                has_line(good, "keyboard.select.1=key:7"))
        << good;
    // A line of exactly the longest length is still read.
    const std::string longest = "audio.device_name=" + std::string(GB_PREFS_MAX_LINE - 18, 'n');
    // The key and its equals sign take 18 characters, so the name fills the line to exactly
    // GB_PREFS_MAX_LINE, newline not counted.
    EXPECT_TRUE(has_line(state_after_loading(longest + "\n"), longest));

    // In the two rows sized by GB_PREFS_MAX_LINE, savestate.slot=5 begins exactly that many
    // characters in. A reader that took the rest of a cut line as a new one would end with slot 5,
    // not the 3 set before it.
    const std::string bad_lines[] = {
        "keyboard.a.0=ke",                                  // truncated
        "keyboard.a.0=key:",                                // truncated after the prefix
        "keyboard.a.0=key:0", "keyboard.a.0=key:512", "keyboard.a.0=key:4x", "keyboard.a.0=key:-4",
        "controller.a.0=button:21", "controller.a.0=button:", "controller.a.0=axis:6:+", "controller.a.0=axis:x:+",
        "controller.a.0=trigger:1", "controller.a=button:3", "gamepad.a.0=button:3",
        "=key:4", "savestate.slot", "# savestate.slot=5", "savestate.slot=five",
        "Savestate.slot=5",                                 // keys are case-sensitive
        std::string("savestate.slot=5\0", 17) + "savestate.slot=6",  // a NUL marks a corrupt line
        // Over-long: the tail past the buffer must not be read as a line of its own.
        "audio.device_name=" + std::string(GB_PREFS_MAX_LINE - 18, 'x') + "savestate.slot=5",
        std::string(GB_PREFS_MAX_LINE, '#') + "savestate.slot=5",
        std::string(100000, 'z'),
    };
    for (const std::string& bad : bad_lines) {
        SCOPED_TRACE(bad.substr(0, 60));
        EXPECT_EQ(state_after_loading(before + bad + after), good);
    }
    // A file cut off inside its last line keeps everything before it.
    EXPECT_TRUE(has_line(state_after_loading(before + "audio.volume_percent=50\nkeyboard.select.1=key:"),
                         "savestate.slot=3"));
}

// Written as they stand, these names would be split, cut or changed on the way back; even the
// padded one, because the reader trims blanks around a value. The save must write an empty name
// instead, and the reload must still find slot 0 and key 29 for A.
TEST_F(RuntimePrefs, ADeviceNameCannotStartALineOfItsOwn) {
    const std::string attempts[] = {
        "Speaker\nsavestate.slot=7",
        "Speaker\r\nkeyboard.a.0=key:99",
        "Speaker\rsavestate.slot=7",
        std::string("Speaker\0savestate.slot=7", 24),
        "Speaker " + std::string(GB_PREFS_MAX_LINE, 'x') + "savestate.slot=7",
        " padded ",
    };
    for (const std::string& name : attempts) {
        SCOPED_TRACE(name.substr(0, 40));
        load_runtime_preferences();
        g_audio_target_device_name = name;
        testing::internal::CaptureStderr();
        const std::string text = saved_state();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has_line(text, "audio.device_name=")) << text;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one warning line: " << err;
        load_runtime_preferences();
        EXPECT_EQ(g_savestate_slot, 0);
        EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].code, 29);
        EXPECT_EQ(g_audio_target_device_name, "");
    }
}

TEST_F(RuntimePrefs, TheSlotAndMuteActionsAndANewBindingRewriteTheFile) {
    load_runtime_preferences();
    g_keyboard_binding_pressed[GB_INPUT_NEXT_STATE_SLOT][0] = 1;
    // The pressed flag stands in for a keyboard event, and the null context shows that these
    // actions need no running game.
    update_runtime_action_state(nullptr);
    EXPECT_TRUE(has_line(read_text(file_), "savestate.slot=1"));
    g_keyboard_binding_pressed[GB_INPUT_NEXT_STATE_SLOT][0] = 0;
    g_keyboard_binding_pressed[GB_INPUT_TOGGLE_MUTE][0] = 1;
    update_runtime_action_state(nullptr);
    EXPECT_TRUE(has_line(read_text(file_), "audio.muted=1"));
    g_keyboard_binding_pressed[GB_INPUT_TOGGLE_MUTE][0] = 0;
    update_runtime_action_state(nullptr);
    // No save is called here: assigning a binding has to write the file itself.
    assign_binding_slot(GB_BINDING_CAPTURE_CONTROLLER, GB_INPUT_B, 1, {GB_BINDING_AXIS_NEGATIVE, 3});
    EXPECT_TRUE(has_line(read_text(file_), "controller.b.1=axis:3:-"));
}

TEST_F(RuntimePrefs, AFileThatCannotBeWrittenIsReportedOnOneLine) {
    fs::create_directories(file_);  // a directory where the file should be
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Failed to save runtime prefs to " + file_.string() + "\n");
    EXPECT_TRUE(fs::is_directory(file_));
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        EXPECT_EQ(entry.path(), file_) << "a stage was left behind";
}

TEST_F(RuntimePrefs, NoPreferenceDirectoryFallsBackToTheWorkingDirectoryWithAWarning) {
    // A plain file in the middle of the path makes creating a directory below it fail, even for
    // root, whom permission bits would not stop.
    const fs::path blocker = home_.path() / "plain-file";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", (blocker / "data").c_str(), 1);
    const fs::path old_cwd = fs::current_path();
    // The fallback file name is relative, so the working directory moves into the scratch home to
    // keep the test out of the directory it was started from.
    fs::current_path(home_.path());
    std::ofstream("runtime_prefs.ini") << "savestate.slot=6\n";
    testing::internal::CaptureStderr();
    load_runtime_preferences();
    const std::string err = testing::internal::GetCapturedStderr();
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the fixture removes files.
    fs::current_path(old_cwd);
    EXPECT_EQ(g_savestate_slot, 6);
    EXPECT_EQ(err.rfind("[SDL] No per-user preference directory (", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
