/*
 * Checks how the platform layer starts, chooses between benchmark and normal mode, counts and
 * presents frames, and shuts down, using SDL's dummy drivers so that no screen or sound device is
 * needed. The fixture controls three environment variables and shuts a running platform down
 * before starting it again. The mode is decided at start-up, so tests set the environment or the
 * forced mode first, then call start() and read a snapshot of the platform's state. A snapshot
 * does not follow later changes and has to be taken again after each step.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "persistence_files.h"
#include "platform.h"
#include "platform_testing.h"
#include "support/test_context.h"
#include "tinplate/bus.h"

namespace {

// Sets (or with nullptr unsets) one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before set() runs, because the pointer from getenv may become
        // invalid once the variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // May be called again within the scope. The saved value is not touched, so the destructor
    // still restores what was there before construction.
    void set(const char* value) {
        if (value) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Without a value when the variable was unset, which the destructor must tell apart from one
    // set to an empty string.
    std::optional<std::string> old_;
};

// A std::string cannot be built from the null that getenv returns for an unset variable.
std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Window, renderer, texture and menu context exist together or not at all.
void expect_video_objects(const GBPlatformTestState& state, bool present) {
    EXPECT_EQ(state.has_window, present);
    EXPECT_EQ(state.has_renderer, present);
    EXPECT_EQ(state.has_texture, present);
    EXPECT_EQ(state.has_menu_context, present);
}

// The environment members outlive TearDown, so the dummy drivers are still selected while the
// platform shuts down.
class PlatformStartup : public ::testing::Test {
protected:
    void SetUp() override { gb_platform_set_benchmark_mode(0); }
    void TearDown() override {
        stop();
        gb_platform_set_benchmark_mode(0);
    }

    bool start(int scale = 5) {
        stop();
        started_ = gb_platform_init(scale);
        return started_;
    }
    // Safe to repeat: after a shutdown or a failed start started_ is false and nothing happens, so
    // a test may stop by hand before TearDown does.
    void stop() {
        if (started_) gb_platform_shutdown();
        started_ = false;
    }

    // Unset at first, so that a value from the caller's shell cannot switch these tests to
    // benchmark mode.
    ScopedEnv benchmark_{"TINPLATE_BENCHMARK", nullptr};
    ScopedEnv video_{"SDL_VIDEODRIVER", "dummy"};
    ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
    bool started_ = false;
};

TEST(PlatformBenchmarkEnv, OnlyExactSpellingsSwitchOn) {
    struct Case {
        const char* value;
        bool on;
    };
    // Words count in all lower or all upper case; mixed case, added spaces and other numbers do
    // not.
    const Case cases[] = {
        {"1", true},    {"true", true},  {"TRUE", true},  {"yes", true},   {"YES", true}, {"ON", true},
        {"on", true},   {"On", false},   {"True", false}, {"Yes", false},  {"oN", false}, {"1 ", false},
        {" 1", false},  {"", false},     {"0", false},    {"2", false},    {"11", false}, {"false", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(benchmark_env_value_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(PlatformStartup, EnvironmentDecidesTheModeAtStartUp) {
    benchmark_.set("on");
    ASSERT_TRUE(start());
    GBPlatformTestState state = gb_platform_testing_state();
    EXPECT_EQ(state.benchmark_mode, 1);
    expect_video_objects(state, false);
    stop();

    // The decision is taken anew at every start-up, not kept from the last one.
    benchmark_.set("On");
    // Drops any forced mode, so that the environment alone decides. "On" is not an accepted
    // spelling, which makes this a normal start with video objects.
    gb_platform_set_benchmark_mode(0);
    ASSERT_TRUE(start());
    EXPECT_EQ(gb_platform_testing_state().benchmark_mode, 0);
    expect_video_objects(gb_platform_testing_state(), true);
}

TEST_F(PlatformStartup, ForcedBenchmarkIgnoresTheEnvironment) {
    benchmark_.set("0");
    // Any nonzero value was meant to force the mode: 7 is reported as 1 below, and the "0" in the
    // environment does not switch it off.
    gb_platform_set_benchmark_mode(7);
    ASSERT_TRUE(start());
    GBPlatformTestState state = gb_platform_testing_state();
    EXPECT_EQ(state.benchmark_mode, 1);
    expect_video_objects(state, false);
}

TEST_F(PlatformStartup, ScaleIsClampedToOneToEight) {
    struct Case {
        int scale, expected;
    };
    const Case cases[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {5, 5}, {8, 8}, {9, 8}, {1000, 8}};
    for (const Case& c : cases) {
        // Benchmark mode opens no window, so the largest scale, 8 times 160 by 144 or 1280 by
        // 1152, needs no screen of that size.
        gb_platform_set_benchmark_mode(1);
        ASSERT_TRUE(start(c.scale));
        GBPlatformTestState state = gb_platform_testing_state();
        EXPECT_EQ(state.scale, c.expected) << c.scale;
        EXPECT_EQ(state.windowed_width, 160 * c.expected) << c.scale;
        EXPECT_EQ(state.windowed_height, 144 * c.expected) << c.scale;
        EXPECT_EQ(state.viewport_x, 0);
        EXPECT_EQ(state.viewport_y, 0);
        EXPECT_EQ(state.viewport_w, 160 * c.expected) << c.scale;
        EXPECT_EQ(state.viewport_h, 144 * c.expected) << c.scale;
        stop();
    }
}

TEST_F(PlatformStartup, BenchmarkModeFillsOnlyUnsetDriverVariables) {
    video_.set(nullptr);
    // No SDL audio driver has this name, yet start-up has to succeed and leave the value alone.
    audio_.set("kept-value");
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(start());
    EXPECT_EQ(env_or_empty("SDL_VIDEODRIVER"), "dummy");
    EXPECT_EQ(env_or_empty("SDL_AUDIODRIVER"), "kept-value");
}

TEST_F(PlatformStartup, BenchmarkModeCountsFramesWithoutPresenting) {
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(start());
    std::vector<uint32_t> frame(160 * 144, 0xFF102030);

    gb_platform_present_framebuffer(nullptr);  // no kept guest frame yet: nothing to show
    gb_platform_render_frame(nullptr);
    EXPECT_EQ(gb_platform_testing_state().present_count, 0u);

    gb_platform_render_lcd_off_frame();
    gb_platform_render_frame(frame.data());
    gb_platform_present_framebuffer(nullptr);  // shows the kept guest frame
    GBPlatformTestState state = gb_platform_testing_state();
    // The screen for a switched-off LCD, the guest frame and its repeat make three presents, but
    // just one of them is a new guest frame.
    EXPECT_EQ(state.frame_count, 1);
    EXPECT_EQ(state.present_count, 3u);
    EXPECT_EQ(state.last_guest_framebuffer_valid, 1);

    gb_platform_vsync(0);
    GBPlatformTimingInfo timing;
    gb_platform_get_timing_info(&timing);
    // One Game Boy frame is 154 lines of 456 cycles, which makes 70224.
    EXPECT_EQ(timing.frame_cycles, 70224u);
    EXPECT_EQ(timing.vsync_ms, 0.0);
    EXPECT_EQ(timing.render_ms, 0.0);
    EXPECT_EQ(timing.upload_ms, 0.0);
    EXPECT_TRUE(gb_platform_poll_events());

    // A new start-up starts counting again.
    stop();
    ASSERT_TRUE(start());
    state = gb_platform_testing_state();
    EXPECT_EQ(state.frame_count, 0);
    EXPECT_EQ(state.present_count, 0u);
    EXPECT_EQ(state.last_guest_framebuffer_valid, 0);
}

TEST_F(PlatformStartup, RegistrationInstallsTheFileCallbacksAndShutdownForgetsTheContext) {
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(start());
    ContextPtr ctx = make_context();
    gb_platform_register_context(ctx.get());
    EXPECT_EQ(gb_platform_testing_state().registered_ctx, ctx.get());
    EXPECT_EQ(ctx->callbacks.load_battery_ram, &sdl_load_battery_ram);
    EXPECT_EQ(ctx->callbacks.save_battery_ram, &sdl_save_battery_ram);
    EXPECT_EQ(ctx->callbacks.load_rtc_data, &sdl_load_rtc_data);
    EXPECT_EQ(ctx->callbacks.save_rtc_data, &sdl_save_rtc_data);
    EXPECT_EQ(ctx->callbacks.serial_byte, nullptr);
    EXPECT_EQ(ctx->callbacks.reserved_slot0, nullptr);
    EXPECT_EQ(ctx->callbacks.reserved_slot2, nullptr);
    // Joypad bits are active low, so 0xFF means that nothing is pressed.
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // The context is still alive here. Shutdown drops the platform's pointer to it, and ContextPtr
    // frees it at the end of the test.
    stop();
    EXPECT_EQ(gb_platform_testing_state().registered_ctx, nullptr);
}

TEST_F(PlatformStartup, NormalModeOnDummyVideoPresentsAndQuits) {
    // Dear ImGui writes this file to the working directory by default. Comparing with the state
    // before the start also works where the file already exists.
    bool had_ini = std::filesystem::exists("imgui.ini");
    ASSERT_TRUE(start(5));
    GBPlatformTestState state = gb_platform_testing_state();
    EXPECT_EQ(state.benchmark_mode, 0);
    expect_video_objects(state, true);
    // Scale 5 gives 5 * 160 = 800 by 5 * 144 = 720.
    EXPECT_EQ(state.viewport_w, 800);
    EXPECT_EQ(state.viewport_h, 720);

    std::vector<uint32_t> frame(160 * 144, 0xFF081820);
    gb_platform_render_frame(frame.data());
    gb_platform_render_lcd_off_frame();
    EXPECT_EQ(gb_platform_testing_state().present_count, 2u);
    EXPECT_TRUE(gb_platform_poll_events());

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // SDL returns 1 when the event was queued; without it the next poll would have no quit request
    // to report.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(gb_platform_poll_events());

    stop();
    expect_video_objects(gb_platform_testing_state(), false);
    EXPECT_EQ(std::filesystem::exists("imgui.ini"), had_ini);
}

TEST(PlatformSettings, SmoothLcdSwitch) {
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
    gb_platform_set_smooth_lcd_transitions(false);
    EXPECT_FALSE(gb_platform_get_smooth_lcd_transitions());
    // The switch is global and the first expectation relies on it being on, so it is turned on
    // again.
    gb_platform_set_smooth_lcd_transitions(true);
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
}

}  // namespace
