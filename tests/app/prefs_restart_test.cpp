// The player's settings outlive the game: the next-slot key pressed in a real
// window on Xvfb rewrites the preferences file, and the next start of the
// game reads it back. SDL's preference directory lies under a scratch
// XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_main.h"
#include "app_test_support.h"
#include "platform_testing.h"
#include "window_run.h"
#include "xvfb_display.h"

extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

constexpr uint16_t kNextSlotKey = 64;  // F7

bool file_has_line(const std::string& path, const std::string& line) {
    return ("\n" + read_file(path)).find("\n" + line + "\n") != std::string::npos;
}

// Runs the fixture game in a window on a display of its own (the server ends
// with its last client), presses the next-slot key `presses`
// times (each time waiting until the file holds the slot it should), then
// closes the window. True when every slot reached the file.
bool run_pressing_next_slot(const std::string& save_dir, const std::string& prefs, int first_slot, int presses,
                            int* status) {
    XvfbDisplay xvfb;
    std::string error;
    if (!xvfb.start(find_program("Xvfb"), &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    bool all_seen = true;
    *status = run_in_window(&AppFixture_game_descriptor, {"app_fixture", "--rom", kSerialRom, "--save-dir", save_dir},
                            [&](const std::atomic<bool>& run_over) {
                                using namespace std::chrono_literals;
                                for (int p = 1; p <= presses; ++p) {
                                    push_key(kNextSlotKey, true);
                                    push_key(kNextSlotKey, false);
                                    const std::string line = "savestate.slot=" + std::to_string(first_slot + p);
                                    bool seen = false;
                                    for (int i = 0; i < 500 && !run_over && !seen; ++i) {
                                        seen = file_has_line(prefs, line);
                                        if (!seen) std::this_thread::sleep_for(10ms);
                                    }
                                    all_seen = all_seen && seen;
                                }
                            });
    return all_seen;
}

TEST(PrefsRestart, TheSlotChosenWithAKeyIsThereAfterARestart) {
    if (find_program("Xvfb").empty()) {
        if (in_ci()) FAIL() << "CI needs Xvfb (xvfb) on PATH";
        GTEST_SKIP() << "Xvfb is not installed";
    }
    ScratchDir dir;
    EnvSetting data_home("XDG_DATA_HOME", dir.path());
    const std::string prefs = dir.file("tinplate/runtime/runtime_prefs.ini");

    int status = -1;
    EXPECT_TRUE(run_pressing_next_slot(dir.path(), prefs, 0, 2, &status)) << read_file(prefs);
    EXPECT_EQ(status, 0);
    // One more press after the restart moves on from the stored slot, not from the first.
    EXPECT_TRUE(run_pressing_next_slot(dir.path(), prefs, 2, 1, &status)) << read_file(prefs);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(file_has_line(prefs, "keyboard.next_state_slot.0=key:64"));
}

// Without a usable preference directory the game still runs, and says so once.
TEST(PrefsRestart, AnUnusablePreferenceDirectoryLeavesTheGameRunning) {
    ScratchDir dir;
    const std::string blocker = dir.file("not-a-directory");
    {
        std::FILE* f = std::fopen(blocker.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EnvSetting data_home("XDG_DATA_HOME", blocker + "/data");
    EnvSetting home("HOME", blocker);
    const ProcessResult run = run_game({"--rom", kSerialRom, "--headless", "--limit-frames", "5"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_occurrences(run.err, "[SDL] No per-user preference directory ("), 1u) << run.err;
    EXPECT_EQ(last_line(run.err), "[LIMIT] Reached frame limit 5") << run.err;
}

// A preference directory on a read-only mount: the game runs, one line says
// changes will not be kept, and the file stays as it was. The mount is made
// in a private namespace, so nothing outside the test sees it.
TEST(PrefsRestart, AReadOnlyPreferenceDirectoryLeavesTheGameRunning) {
    const ProcessResult probe =
        run_program("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs probe /mnt"});
    if (probe.exit_code != 0) {
        if (in_ci()) FAIL() << "a private mount namespace (unshare -m, as root) is needed";
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    }
    ScratchDir dir;
    const std::string prefs_dir = dir.file("tinplate/runtime");
    const std::string prefs = prefs_dir + "/runtime_prefs.ini";
    std::filesystem::create_directories(prefs_dir);
    {
        std::FILE* f = std::fopen(prefs.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("savestate.slot=4\n", f);
        std::fclose(f);
    }
    EnvSetting data_home("XDG_DATA_HOME", dir.path());
    const std::string script = "set -e\nmount --bind \"$1\" \"$1\"\nmount -o remount,bind,ro \"$1\"\nshift\nexec \"$@\"\n";
    const ProcessResult run = run_program(
        "/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", script, "sh", prefs_dir, kFixtureGame, "--rom",
                             kSerialRom, "--headless", "--limit-frames", "5"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_occurrences(run.err, "[SDL] Preferences directory '" + prefs_dir + "' is not writable ("), 1u)
        << run.err;
    EXPECT_EQ(last_line(run.err), "[LIMIT] Reached frame limit 5") << run.err;
    EXPECT_EQ(read_file(prefs), "savestate.slot=4\n");
}

}  // namespace
