// The player's keys recorded in a real window on Xvfb, then replayed with
// --input from the recording: the game, which shows its joypad reading on
// screen, must draw the same frames. Built once with generated code and once
// interpreter-only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_main.h"
#include "app_test_support.h"
#include "fixture_roms.h"
#include "platform.h"
#include "platform_testing.h"
#include "support/prefs_home.h"
#include "window_run.h"
#include "xvfb_display.h"

extern const GBGameDescriptor TINPLATE_REPLAY_GAME_DESCRIPTOR;

namespace {

const GBGameDescriptor* const kGame = &TINPLATE_REPLAY_GAME_DESCRIPTOR;
const std::string kJoypadRom = kRomDir + "/joypad_screen.gb";
constexpr uint16_t kRight = 79, kUp = 82, kZ = 29, kReturn = 40;  // Right, Up, A, Start
constexpr int kFrames = 240;

// Every second frame up to 200: the dump list holds 100.
std::string dumped_frames() {
    std::string list;
    for (int frame = 2; frame <= 200; frame += 2) list += (list.empty() ? "" : ",") + std::to_string(frame);
    return list;
}

std::vector<std::string> dump_paths(const std::string& prefix) {
    std::vector<std::string> paths;
    for (int frame = 2; frame <= 200; frame += 2) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%05d.ppm", frame);
        paths.push_back(prefix + suffix);
    }
    return paths;
}

// The game's last joypad reading, or -1 before its first.
int seen_joypad() {
    GBContext* ctx = gb_platform_testing_state().registered_ctx;
    if (!ctx || !ctx->wram) return -1;
    const volatile uint8_t* wram = ctx->wram;
    return wram[kJoypadReady - 0xC000] == kJoypadReadyValue ? wram[kJoypadSeen - 0xC000] : -1;
}

// Bounded: false when the reading never came.
bool wait_for_joypad(int value, const std::atomic<bool>& run_over) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 300 && !run_over; ++i) {
        if (seen_joypad() == value) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The game in this process without a window.
int run_here(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return tinplate_app_main(static_cast<int>(args.size()), argv.data(), kGame);
}

class InputReplay : public XvfbTest {
protected:
    void SetUp() override {
        // Earlier runs in this process leave their script and dump list installed.
        gb_platform_set_input_script(nullptr);
        gb_platform_set_dump_frames("");
        XvfbTest::SetUp();
    }
    void TearDown() override {
        gb_platform_set_input_script(nullptr);
        XvfbTest::TearDown();
    }

    std::vector<std::string> args(std::vector<std::string> extra) const {
        std::vector<std::string> all = {"joypad", "--rom", kJoypadRom, "--save-dir", dir_.path(), "--no-audio"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    ScratchPrefsHome prefs_;
    ScratchDir dir_;
};

TEST_F(InputReplay, ARecordingMadeWithKeysReplaysToTheSameFrames) {
    const std::string recording = dir_.file("keys.txt");
    bool driven = true;
    const int recorded = run_in_window(
        kGame,
        args({"--record-input", recording, "--limit-frames", std::to_string(kFrames), "--dump-frames",
              dumped_frames(), "--screenshot-prefix", dir_.file("live")}),
        [&](const std::atomic<bool>& run_over) {
            using namespace std::chrono_literals;
            auto hold = [&](std::vector<uint16_t> keys, int joypad) {
                for (uint16_t key : keys) push_key(key, true);
                driven = driven && wait_for_joypad(joypad, run_over);
                std::this_thread::sleep_for(150ms);
            };
            auto release = [&](std::vector<uint16_t> keys) {
                for (uint16_t key : keys) push_key(key, false);
                driven = driven && wait_for_joypad(0xFF, run_over);
                std::this_thread::sleep_for(100ms);
            };
            driven = wait_for_joypad(0xFF, run_over);
            hold({kRight}, 0xFE);
            release({kRight});
            hold({kZ, kUp}, 0xEB);
            release({kZ, kUp});
            // Still held when the frame limit ends the run: the open segment must reach the file.
            hold({kReturn}, 0x7F);
            while (!run_over) std::this_thread::sleep_for(10ms);
        });
    ASSERT_EQ(recorded, 0);
    ASSERT_TRUE(driven) << "the game never read one of the keys";

    std::string script = read_file(recording);
    ASSERT_FALSE(script.empty());
    ASSERT_EQ(script.back(), '\n');
    script.pop_back();
    EXPECT_NE(script.find('R'), std::string::npos) << script;
    EXPECT_NE(script.find('A'), std::string::npos) << script;
    EXPECT_EQ(script.substr(script.rfind(':') - 1, 1), "S") << "Start, held at the end, is missing: " << script;
    EXPECT_EQ(script.find(' '), std::string::npos) << script;

    ASSERT_EQ(run_here(args({"--headless", "--input", script, "--limit-frames", std::to_string(kFrames),
                             "--dump-frames", dumped_frames(), "--screenshot-prefix", dir_.file("replay")})),
              0);

    const std::vector<std::string> live = dump_paths(dir_.file("live"));
    const std::vector<std::string> replay = dump_paths(dir_.file("replay"));
    std::set<std::string> pictures;
    for (size_t i = 0; i < live.size(); ++i) {
        const std::string picture = read_file(live[i]);
        ASSERT_FALSE(picture.empty()) << live[i];
        pictures.insert(picture);
        EXPECT_TRUE(picture == read_file(replay[i])) << "frame " << (i + 1) * 2 << " differs; script " << script;
    }
    // Idle, Right, A with Up and Start each drew their own picture.
    EXPECT_GE(pictures.size(), 4u);
}

// The instruction limit ends the process from inside the run; the held key still reaches the file.
TEST_F(InputReplay, AnInstructionLimitStillCompletesTheRecording) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string recording = dir_.file("limit.txt");
    EXPECT_EXIT(
        {
            run_in_window(kGame, args({"--record-input", recording, "--limit", "4000000"}),
                          [&](const std::atomic<bool>& run_over) {
                              using namespace std::chrono_literals;
                              if (!wait_for_joypad(0xFF, run_over)) return;
                              push_key(kZ, true);
                              // The process ends under this thread; it touches nothing more.
                              for (int i = 0; i < 6000 && !run_over; ++i) std::this_thread::sleep_for(10ms);
                          });
            std::exit(3);  // the limit was never reached
        },
        ::testing::ExitedWithCode(0), "");
    const std::string script = read_file(recording);
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.back(), '\n');
    EXPECT_EQ(script.find(','), std::string::npos) << script;
    EXPECT_NE(script.find(":A:"), std::string::npos) << script;
}

// A recording that cannot be made is one line, and the run goes on to its limit.
TEST(InputRecordingFailures, AreReportedOnceAndTheRunGoesOn) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {"NoDirectory", dir.file("none/keys.txt"), "[AUTO] Failed to open input record file '" +
                                                       dir.file("none/keys.txt") + "'"},
        {"Directory", dir.path(), "[AUTO] Failed to open input record file '" + dir.path() + "'"},
        {"FullDevice", "/dev/full", "[AUTO] Failed to write input record file '/dev/full': No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run = run_game({"--rom", kJoypadRom, "--save-dir", dir.path(), "--headless", "--limit-frames",
                                      "3", "--record-input", c.path},
                                     30000);
        EXPECT_EQ(count_occurrences(run.err, c.line + "\n"), 1u) << run.err;
        EXPECT_EQ(count_occurrences(run.err, "input record file"), 1u) << run.err;
        EXPECT_NE(run.err.find("[LIMIT] Reached frame limit 3"), std::string::npos) << run.err;
        EXPECT_EQ(run.exit_code, 1) << "a lost recording is not a success";
    }
}

// A replayed script drives the game headless, cycle windows and frame windows alike.
TEST(ScriptedInput, PressesReachTheGameHeadless) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* script;  // holds its input over frames 20 and 40
    };
    ProcessResult idle = run_game({"--rom", kJoypadRom, "--save-dir", dir.path(), "--headless", "--limit-frames", "41",
                                   "--dump-frames", "20,40", "--screenshot-prefix", dir.file("idle")},
                                  30000);
    ASSERT_EQ(idle.exit_code, 0) << idle.err;
    const Case cases[] = {
        {"Frames", "10:A:40"},
        {"Cycles", "c100000:R:5000000"},
        {"Periodic", "P1053360-2500000/1404480:B:702240"},  // frames 15 to 25 and 35 to 45
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run = run_game({"--rom", kJoypadRom, "--save-dir", dir.path(), "--headless", "--limit-frames",
                                      "41", "--dump-frames", "20,40", "--screenshot-prefix", dir.file(c.name),
                                      "--input", c.script},
                                     30000);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("[AUTO] Installed 1 input entries"), std::string::npos) << run.out;
        for (const char* frame : {"_00020.ppm", "_00040.ppm"}) {
            EXPECT_FALSE(read_file(dir.file(c.name) + frame) == read_file(dir.file("idle") + frame)) << frame;
        }
    }
}

}  // namespace
