// Frame pacing against a clock of the test's own: each counter read costs a
// microsecond and each sleep (coarse or fine) moves time on by what it asked, so periods,
// carried fractions, speeds, resynchronisation and the audio exception show
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio_output.h"
#include "platform.h"
#include "platform_modes.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "platform/fake_audio_device.h"
#include "tinplate/audio_stats.h"

namespace {

using u128 = unsigned __int128;
constexpr uint64_t kGigahertz = 1000000000;
constexpr uint64_t kCyclesPerSecond = 4194304;

struct FakeClock {
    uint64_t now = 5000;
    uint64_t frequency = kGigahertz;
    uint64_t read_step = 1000;
    std::vector<uint32_t> sleeps;       // milliseconds
    std::vector<uint32_t> fine_sleeps;  // microseconds
    uint64_t reads_since_sleep = 0;
};
FakeClock g_clock;

uint64_t counter() {
    ++g_clock.reads_since_sleep;
    return g_clock.now += g_clock.read_step;
}
uint64_t frequency() { return g_clock.frequency; }
void sleep_ms(uint32_t ms) {
    g_clock.sleeps.push_back(ms);
    g_clock.reads_since_sleep = 0;
    g_clock.now += static_cast<uint64_t>(static_cast<u128>(ms) * g_clock.frequency / 1000);
}
void sleep_us(uint32_t us) {
    g_clock.fine_sleeps.push_back(us);
    g_clock.reads_since_sleep = 0;
    g_clock.now += static_cast<uint64_t>(static_cast<u128>(us) * g_clock.frequency / 1000000);
}
uint64_t ticks_ms() { return static_cast<uint64_t>(static_cast<u128>(g_clock.now) * 1000 / g_clock.frequency); }
constexpr GBPacingClock kFakeClock = {counter, frequency, sleep_ms, sleep_us, ticks_ms};

// The period pacing owes for `cycles` at `speed` percent, without the carry.
uint64_t exact_period(uint64_t cycles, uint64_t speed) {
    return static_cast<uint64_t>(static_cast<u128>(cycles) * g_clock.frequency * 100 / (speed * kCyclesPerSecond));
}

uint64_t deadline() { return frame_pacing_testing_state().next_frame_time; }

class FramePacing : public ::testing::Test {
protected:
    void SetUp() override {
        g_clock = FakeClock{};
        frame_pacing_testing_set_clock(&kFakeClock);
        frame_pacing_testing_reset();
        default_audio_output_settings();
    }
    void TearDown() override {
        frame_pacing_testing_set_clock(nullptr);
        frame_pacing_testing_reset();
        default_audio_output_settings();
    }
};

TEST_F(FramePacing, PeriodsCarryTheFractionAndSumToTheExactTime) {
    const uint32_t frames_before = frame_pacing_testing_state().frame_count;
    gb_platform_vsync(0);
    const uint64_t first = deadline();
    const uint64_t base = exact_period(70224, 100);
    EXPECT_EQ(base, 16742706u);  // 16.74 ms of a 1 GHz counter
    uint64_t previous = first;
    uint64_t shortest = UINT64_MAX, longest = 0;
    constexpr int kFrames = 600;
    for (int i = 1; i < kFrames; ++i) {
        gb_platform_vsync(0);
        const uint64_t period = deadline() - previous;
        shortest = std::min(shortest, period);
        longest = std::max(longest, period);
        previous = deadline();
        ASSERT_GE(g_clock.now, previous) << "frame " << i << " ended before its deadline";
    }
    EXPECT_EQ(shortest, base);
    EXPECT_EQ(longest, base + 1);
    // Frames 2..600 together take exactly 599 frames of wall time, up to the first frame's fraction.
    const u128 whole = static_cast<u128>(70224) * kGigahertz * 100;
    const uint64_t divisor = 100 * kCyclesPerSecond;
    EXPECT_EQ(previous - first, static_cast<uint64_t>(whole * kFrames / divisor - whole / divisor));

    GBPlatformTimingInfo timing = {};
    gb_platform_get_timing_info(&timing);
    EXPECT_EQ(timing.frame_cycles, 70224u);
    EXPECT_NEAR(timing.vsync_ms, 16.74, 0.05);
    EXPECT_EQ(frame_pacing_testing_state().frame_count - frames_before, static_cast<uint32_t>(kFrames));
}

// Coarse sleeps leave about 2 ms, fine sleeps leave 100 us, and only those
// are spun: a wait of any length costs at most about 100 us of busy time.
TEST_F(FramePacing, TheWaitSleepsUntilAbout100MicrosecondsRemainThenSpins) {
    struct Case {
        const char* name;
        uint32_t cycles;  // at 100 %, about 238 ns each
        size_t coarse_sleeps, fine_sleeps;
    };
    const Case cases[] = {
        {"a frame", 70224, 1, 1},
        {"3 ms", 12583, 0, 1},
        {"1 ms", 4194, 0, 1},
        {"150 us", 629, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_pacing_testing_reset();
        g_clock.sleeps.clear();
        g_clock.fine_sleeps.clear();
        g_clock.reads_since_sleep = 0;
        gb_platform_vsync(c.cycles);
        EXPECT_GE(g_clock.now, deadline());
        EXPECT_LT(g_clock.now - deadline(), 3 * g_clock.read_step) << "the wait ends on its deadline";
        EXPECT_EQ(g_clock.sleeps.size(), c.coarse_sleeps);
        EXPECT_EQ(g_clock.fine_sleeps.size(), c.fine_sleeps);
        // The spin: the counter reads after the last sleep, each a microsecond (a few belong to the bookkeeping after it).
        EXPECT_LE(g_clock.reads_since_sleep * g_clock.read_step, 160000u);
        if (c.fine_sleeps == 0) continue;
        EXPECT_GE(g_clock.reads_since_sleep * g_clock.read_step, 90000u) << "the fine sleep leaves 100 us";
    }
}

TEST_F(FramePacing, TheEffectiveSpeedSetsThePeriod) {
    struct Case {
        const char* name;
        int32_t slider;
        uint8_t fast_forward, max_speed;
        uint64_t percent;
    };
    const Case cases[] = {
        {"slider 100", 100, 0, 0, 100},        {"slider 0", 0, 0, 0, 100},
        {"slider -5", -5, 0, 0, 100},          {"slider 75", 75, 0, 0, 75},
        {"300 with fast forward", 300, 1, 0, 300}, {"50 with fast forward", 50, 1, 0, 250},
        {"max speed", 100, 0, 1, 500},         {"max speed over 50 and fast forward", 50, 1, 1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame_pacing_testing_reset();
        g_speed_percent = c.slider;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        gb_platform_vsync(70224);
        const uint64_t first = deadline();
        gb_platform_vsync(70224);
        const uint64_t period = deadline() - first;
        EXPECT_GE(period, exact_period(70224, c.percent));
        EXPECT_LE(period, exact_period(70224, c.percent) + 1);
    }
}

TEST_F(FramePacing, FallingMoreThanThreePeriodsBehindStartsAFreshDeadline) {
    const uint64_t period = exact_period(70224, 100);
    struct Case {
        uint64_t late_periods;
        bool resync;
    };
    for (const Case& c : {Case{2, false}, Case{4, true}}) {
        SCOPED_TRACE(c.late_periods);
        frame_pacing_testing_reset();
        for (int i = 0; i < 3; ++i) gb_platform_vsync(0);
        const uint64_t before = deadline();
        g_clock.now = before + period + c.late_periods * period;  // the next frame comes this late
        g_clock.sleeps.clear();
        gb_platform_vsync(0);
        EXPECT_TRUE(g_clock.sleeps.empty());
        if (c.resync) {
            EXPECT_GE(deadline(), before + 5 * period);
            EXPECT_LE(deadline(), g_clock.now);
            EXPECT_EQ(frame_pacing_testing_state().frame_remainder, 0u);
            // No burst: the frame after waits a whole period again.
            const uint64_t fresh = deadline();
            gb_platform_vsync(0);
            EXPECT_FALSE(g_clock.sleeps.empty());
            EXPECT_LE(deadline() - fresh, period + 1);
        } else {
            // Still on the old deadlines: the next frames catch up without waiting.
            EXPECT_LE(deadline() - before, period + 1);
            gb_platform_vsync(0);
            EXPECT_TRUE(g_clock.sleeps.empty());
        }
    }
}

TEST_F(FramePacing, BenchmarkModeAndSuspensionNeverWait) {
    for (const bool benchmark : {true, false}) {
        SCOPED_TRACE(benchmark ? "benchmark" : "suspended");
        gb_platform_vsync(0);
        g_benchmark_mode = benchmark;
        g_app_suspended = !benchmark;
        const GBPacingTestState before = frame_pacing_testing_state();
        const uint64_t now = g_clock.now;
        gb_platform_vsync(1234);
        GBPlatformTimingInfo timing = {};
        gb_platform_get_timing_info(&timing);
        EXPECT_EQ(timing.vsync_ms, 0.0);
        EXPECT_EQ(timing.frame_cycles, 1234u);
        EXPECT_EQ(g_clock.now, now);
        EXPECT_EQ(frame_pacing_testing_state().next_frame_time, before.next_frame_time);
        EXPECT_EQ(frame_pacing_testing_state().frame_count, before.frame_count);
        g_benchmark_mode = 0;
        g_app_suspended = 0;
    }
}

TEST_F(FramePacing, ARunningOutputBelowItsLowWaterMarkSkipsTheWait) {
    FakeAudioScope fake;
    ASSERT_TRUE(open_audio_output_device(nullptr, false));
    for (uint32_t i = 0; i < 111 * GB_AUDIO_BATCH_FRAMES; ++i) on_audio_sample(nullptr, 1, 1);
    ASSERT_TRUE(audio_output_testing_state().started);
    std::vector<int16_t> block(2 * 2000);
    sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(block.data()), 2000 * 4);
    ASSERT_EQ(audio_output_testing_state().fill, 1552u);  // below 1,764

    gb_platform_vsync(0);
    g_clock.sleeps.clear();
    const uint64_t now = g_clock.now;
    gb_platform_vsync(0);
    EXPECT_TRUE(g_clock.sleeps.empty());
    EXPECT_LT(g_clock.now - now, 100000u) << "no spinning either";
    // The statistics heard of the ring on the way.
    EXPECT_EQ(g_audio_stats.buffer_fill, 1552u);
    EXPECT_EQ(g_audio_stats.device_sample_rate, 44100u);

    // At other speeds the output does not run, so pacing waits as ever.
    g_speed_percent = 99;
    gb_platform_vsync(0);
    EXPECT_FALSE(g_clock.sleeps.empty());
    g_speed_percent = 100;

    // Above the mark it waits too.
    g_clock.sleeps.clear();
    for (uint32_t i = 0; i < 8 * GB_AUDIO_BATCH_FRAMES; ++i) on_audio_sample(nullptr, 1, 1);
    ASSERT_GE(audio_output_testing_state().fill, 1764u);
    frame_pacing_testing_reset();
    gb_platform_vsync(0);
    EXPECT_FALSE(g_clock.sleeps.empty());

    close_audio_output_device();
    reset_audio_output_buffer(false);
}

TEST_F(FramePacing, TheStatisticsIntervalFollowsTheTickCount) {
    gb_platform_vsync(0);
    const uint64_t started = g_audio_stats.interval_start_ms;
    EXPECT_NE(started, 0u);
    g_audio_stats.generated_samples = 44100;
    while (ticks_ms() < started + 1000) gb_platform_vsync(0);
    gb_platform_vsync(0);
    EXPECT_EQ(g_audio_stats.last_generated, 44100u);
    EXPECT_GE(g_audio_stats.interval_start_ms, started + 1000);
}

TEST_F(FramePacing, AHugeCycleCountOnAGigahertzCounterKeepsEveryDigit) {
    g_speed_percent = 1;
    const uint64_t before = g_clock.now;
    gb_platform_vsync(UINT32_MAX);
    const u128 numerator = static_cast<u128>(UINT32_MAX) * kGigahertz * 100;  // past 64 bits
    ASSERT_GT(numerator >> 64, 0u);
    const uint64_t divisor = kCyclesPerSecond;
    const uint64_t period = static_cast<uint64_t>(numerator / divisor);
    EXPECT_EQ(deadline(), before + g_clock.read_step + period);
    EXPECT_EQ(frame_pacing_testing_state().frame_remainder, static_cast<uint64_t>(numerator % divisor));
    // The wait slept all of it but the last milliseconds, in one long sleep, and ended on time.
    ASSERT_FALSE(g_clock.sleeps.empty());
    EXPECT_EQ(g_clock.sleeps.front(), period / 1000000 - 2);
    EXPECT_GE(g_clock.now, deadline());
    EXPECT_LT(g_clock.now - deadline(), 4 * g_clock.read_step);  // the spin's last read and two after it
}

}  // namespace
