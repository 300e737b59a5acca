// The interactive frame loop with a real window on an Xvfb display: the
// window's size on screen, what it shows while the LCD is off, and that a
// quit event ends the run with status 0 whether or not interim frames are
// presented.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_main.h"
#include "app_test_support.h"
#include "platform_testing.h"
#include "window_run.h"
#include "xvfb_display.h"

// Emitted by the generator for the fixture game.
extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

constexpr uint32_t kLcdOffRgb = 0xE0F8D0;  // the platform's LCD-off colour

struct Box {
    int width = 0;
    int height = 0;
};

// Bounding box of the LCD-off colour on the screen.
Box lcd_off_region(const ScreenImage& screen) {
    int left = screen.width, top = screen.height, right = -1, bottom = -1;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            if (screen.at(x, y) != kLcdOffRgb) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    return {right - left + 1, bottom - top + 1};
}

class InteractiveWindow : public XvfbTest {
protected:
    // Runs the game in a window, looks at the screen once it exists and
    // quits; the run's status.
    int run_until_quit(const std::vector<std::string>& options, bool wait_for_lcd_off_picture) {
        std::vector<std::string> args = {"app_fixture", "--rom", kLcdOffRom};
        args.insert(args.end(), options.begin(), options.end());
        return run_in_window(&AppFixture_game_descriptor, args, [&](const std::atomic<bool>& run_over) {
            using namespace std::chrono_literals;
            // A generous bound: only there so a broken run cannot keep the helper forever.
            for (int i = 0; i < 300 && !run_over && wait_for_lcd_off_picture; ++i) {
                lcd_off_box_ = lcd_off_region(screen());
                if (lcd_off_box_.width == 800 && lcd_off_box_.height == 720) break;
                std::this_thread::sleep_for(50ms);
            }
            if (!wait_for_lcd_off_picture) lcd_off_box_ = lcd_off_region(screen());
        });
    }

    Box lcd_off_box_;
};

TEST_F(InteractiveWindow, OpensAtFiveTimesScaleShowsTheLcdOffPictureAndQuits) {
    EXPECT_EQ(run_until_quit({}, true), 0);
    EXPECT_EQ(lcd_off_box_.width, 800);
    EXPECT_EQ(lcd_off_box_.height, 720);
    GBPlatformTestState state = gb_platform_testing_state();
    EXPECT_EQ(state.windowed_width, 800);
    EXPECT_EQ(state.windowed_height, 720);
    EXPECT_GT(state.present_count, 0u);  // interim frames: no frame ever ends
    EXPECT_EQ(state.frame_count, 0);
}

// With smooth transitions off, a frame the LCD never ends is still run in
// bounded slices with polling in between, so quit is seen; nothing is shown.
TEST_F(InteractiveWindow, QuitIsSeenWhileTheLcdIsOffWithoutSmoothing) {
    EXPECT_EQ(run_until_quit({"--no-smooth-lcd-transitions"}, false), 0);
    EXPECT_EQ(lcd_off_box_.width, 0);
    EXPECT_EQ(gb_platform_testing_state().present_count, 0u);
}

}  // namespace
