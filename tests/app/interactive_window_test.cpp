// The interactive frame loop with a real window on an Xvfb display: the
// window's size on screen, what it shows while the LCD is off, and that a
// quit event ends the run with status 0 whether or not interim frames are
// presented.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app_main.h"
#include "app_test_support.h"
#include "platform_testing.h"
#include "xvfb_display.h"

// Emitted by the generator for the fixture game.
extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

constexpr uint32_t kLcdOffRgb = 0xE0F8D0;  // the platform's LCD-off colour

uint32_t byte_at(const std::string& data, size_t at) { return static_cast<unsigned char>(data[at]); }

uint32_t be32(const std::string& data, size_t at) {
    return byte_at(data, at) << 24 | byte_at(data, at + 1) << 16 | byte_at(data, at + 2) << 8 | byte_at(data, at + 3);
}

// A pixel of `bytes` bytes in the dump's byte order.
uint32_t pixel_at(const std::string& data, size_t at, uint32_t bytes, bool lsb_first) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t byte = byte_at(data, at + i);
        value |= lsb_first ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
    }
    return value;
}

struct Box {
    int width = 0;
    int height = 0;
};

// Bounding box of the LCD-off colour in an XWD dump of the root window at
// depth 24 (Xvfb stores 24 or 32 bits per pixel).
Box lcd_off_region(const std::string& xwd) {
    if (xwd.size() < 100) return {};
    const uint32_t header_size = be32(xwd, 0), width = be32(xwd, 16), height = be32(xwd, 20);
    const uint32_t byte_order = be32(xwd, 28), bits_per_pixel = be32(xwd, 44), bytes_per_line = be32(xwd, 48);
    const uint32_t colours = be32(xwd, 76);
    const size_t pixels = size_t{header_size} + size_t{colours} * 12;
    const uint32_t pixel_bytes = bits_per_pixel / 8;
    if ((bits_per_pixel != 24 && bits_per_pixel != 32) || size_t{width} * pixel_bytes > bytes_per_line ||
        pixels + size_t{bytes_per_line} * height > xwd.size())
        return {};
    int left = static_cast<int>(width), top = static_cast<int>(height), right = -1, bottom = -1;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = pixels + size_t{y} * bytes_per_line + size_t{x} * pixel_bytes;
            const uint32_t value = pixel_at(xwd, at, pixel_bytes, byte_order == 0);
            if ((value & 0xFFFFFF) != kLcdOffRgb) continue;
            left = std::min(left, static_cast<int>(x));
            right = std::max(right, static_cast<int>(x));
            top = std::min(top, static_cast<int>(y));
            bottom = std::max(bottom, static_cast<int>(y));
        }
    }
    if (right < 0) return {};
    return {right - left + 1, bottom - top + 1};
}

class InteractiveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string xvfb = find_program("Xvfb");
        xwd_ = find_program("xwd");
        if (xvfb.empty() || xwd_.empty()) {
            if (in_ci()) FAIL() << "CI needs Xvfb (xvfb) and xwd (x11-apps) on PATH";
            GTEST_SKIP() << "Xvfb or xwd is not installed";
        }
        std::string error;
        ASSERT_TRUE(xvfb_.start(xvfb, &error)) << error;
        display_ = xvfb_.display();
    }

    std::string screenshot() {
        ScratchDir dir;
        const std::string file = dir.file("root.xwd");
        run_program(xwd_, {"-root", "-silent", "-display", display_, "-out", file});
        return read_file(file);
    }

    // Runs the game in this process while a helper thread waits for its
    // window, looks at the screen and pushes a quit event; the run's status.
    int run_until_quit(const std::vector<std::string>& options, bool wait_for_lcd_off_picture) {
        std::vector<std::string> args = {"app_fixture", "--rom", kLcdOffRom};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::atomic<bool> run_over{false};
        std::thread helper([&] {
            using namespace std::chrono_literals;
            // Generous bounds: only there so a broken run cannot keep the helper forever.
            for (int i = 0; i < 3000 && !run_over && !gb_platform_testing_state().has_window; ++i)
                std::this_thread::sleep_for(20ms);
            for (int i = 0; i < 300 && !run_over && wait_for_lcd_off_picture; ++i) {
                lcd_off_box_ = lcd_off_region(screenshot());
                if (lcd_off_box_.width == 800 && lcd_off_box_.height == 720) break;
                std::this_thread::sleep_for(50ms);
            }
            if (!wait_for_lcd_off_picture) lcd_off_box_ = lcd_off_region(screenshot());
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
#if defined(__SANITIZE_ADDRESS__)
        // The desktop stack (D-Bus, the GL driver SDL loads and unloads) keeps
        // allocations past SDL_Quit. The game executables' headless runs check
        // the application's own memory for leaks.
        __lsan::ScopedDisabler desktop_stack_allocations;
#endif
        int status = tinplate_app_main(static_cast<int>(args.size()), argv.data(), &AppFixture_game_descriptor);
        run_over = true;
        helper.join();
        return status;
    }

    std::string xwd_;
    XvfbDisplay xvfb_;
    std::string display_;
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
