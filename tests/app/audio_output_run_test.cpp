// The game with and without sound: an audio driver that cannot start (a
// PulseAudio server that is not there, a driver SDL does not know) costs one
// line and the game plays on to its frame limit; one that starts opens the
// output. In a real window on Xvfb the interactive game opens its device.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app_test_support.h"
#include "window_run.h"
#include "xvfb_display.h"

extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

constexpr const char* kUnavailable = "[SDL] Audio unavailable: ";
constexpr const char* kOpened = "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 "
                                "samples, target latency ";

TEST(AudioOutputRun, AnAudioDriverThatCannotStartLeavesTheGameSilentButRunning) {
    struct Case {
        const char* driver;
        const char* line;     // exactly once
        const char* absent;   // never
    };
    const Case cases[] = {
        {"pulseaudio", kUnavailable, kOpened},
        {"no-such-driver", kUnavailable, kOpened},
        {"dummy", kOpened, kUnavailable},
    };
    ScratchDir dir;
    EnvSetting video("SDL_VIDEODRIVER", "dummy");
    // A server address where nothing listens, so no running or autostarted server can answer.
    EnvSetting pulse("PULSE_SERVER", "unix:" + dir.file("no-pulse-server"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        EnvSetting audio("SDL_AUDIODRIVER", c.driver);
        const ProcessResult r = run_game({"--rom", kSerialRom, "--limit-frames", "20"}, 60000);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count_occurrences(r.err, c.line), 1u) << r.err;
        EXPECT_EQ(count_occurrences(r.err, c.absent), 0u) << r.err;
        EXPECT_EQ(count_occurrences(r.err, "[SDL] Window created."), 1u) << r.err;
        if (c.line == kUnavailable) {
            const size_t at = r.err.find(kUnavailable);
            const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
            EXPECT_TRUE(line.ends_with("; playing without sound")) << line;
        }
    }
}

class AudioOutputWindow : public XvfbTest {};

TEST_F(AudioOutputWindow, TheInteractiveGameOpensItsDevice) {
    std::string err;
    int status = -1;
    {
        CapturedStream captured(2);
        status = run_in_window(&AppFixture_game_descriptor, {"app_fixture", "--rom", kSerialRom},
                               [](const std::atomic<bool>&) {});
        err = captured.text();
    }
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(count_occurrences(err, kOpened), 1u) << err;
    EXPECT_EQ(count_occurrences(err, "[SDL] Window created."), 1u) << err;
}

}  // namespace
