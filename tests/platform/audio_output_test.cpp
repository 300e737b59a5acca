// The sound output ring between the emulation thread and SDL's audio thread:
// capacity and drops, publication in batches, the start threshold, volume and
// mute, underruns, when output runs at all, the device's thresholds, reopening
// and SDL's disk driver writing what the callback produced.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "platform_modes.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "platform/fake_audio_device.h"
#include "tinplate/audio_stats.h"

namespace {

// Runs from 1 to 32000 and then starts over, so a produced frame is never mistaken for silence and
// its negative still fits int16_t.
int16_t sample_value(uint32_t seq) { return static_cast<int16_t>(1 + seq % 32000); }

// The fake device open at its defaults; the test itself plays SDL's audio thread.
class AudioRing : public ::testing::Test {
protected:
    // The settings come first because opening derives the start threshold from the latency in
    // force.
    void SetUp() override {
        default_audio_output_settings();
        ASSERT_TRUE(open_audio_output_device(nullptr, false));
    }
    // The reset with false also clears the counters, so the next test starts counting from zero.
    void TearDown() override {
        close_audio_output_device();
        reset_audio_output_buffer(false);
    }

    // Frames numbered from where the last call stopped: left n, right -n.
    void produce(uint32_t frames) {
        // seq_ carries on across calls, so a test can check the order of frames produced in
        // several goes.
        for (uint32_t i = 0; i < frames; ++i, ++seq_) on_audio_sample(nullptr, sample_value(seq_), -sample_value(seq_));
    }
    void produce_constant(uint32_t frames, int16_t left, int16_t right) {
        for (uint32_t i = 0; i < frames; ++i) on_audio_sample(nullptr, left, right);
    }
    // One callback asking for `frames`; the stream starts as garbage.
    std::vector<int16_t> pull(uint32_t frames) {
        // The fill value is not zero, so a sample the callback failed to write would show up where
        // silence is expected.
        std::vector<int16_t> out(frames * 2, 0x5A5A);
        // The callback takes its length in bytes: a stereo frame of two int16_t is 4.
        sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), static_cast<int>(frames * 4));
        return out;
    }
    // True when `out` holds frames first, first+1, ... from its start for `count` frames.
    static ::testing::AssertionResult holds_sequence(const std::vector<int16_t>& out, uint32_t first, uint32_t count,
                                                     size_t from = 0) {
        // `first` and `count` are in frames, while `from` indexes single values, two to a frame.
        for (uint32_t i = 0; i < count; ++i) {
            const int16_t want = sample_value(first + i);
            if (out[from + i * 2] != want || out[from + i * 2 + 1] != -want)
                return ::testing::AssertionFailure() << "frame " << i << " is " << out[from + i * 2] << ","
                                                     << out[from + i * 2 + 1] << ", not " << want;
        }
        return ::testing::AssertionSuccess();
    }
    // `from` counts values here too: silence after 100 frames starts at 200.
    static bool silent_from(const std::vector<int16_t>& out, size_t from) {
        for (size_t i = from; i < out.size(); ++i)
            if (out[i] != 0) return false;
        return true;
    }

    // As a member it is constructed before SetUp opens the device and destroyed after TearDown has
    // closed it.
    FakeAudioScope fake_;
    uint32_t seq_ = 0;
};

TEST_F(AudioRing, HoldsOneFrameLessThanItsSizeAndCountsEachDrop) {
    // 16,383 frames are 511 whole batches of 32, or 16,352, plus 31 still waiting for their batch
    // to fill.
    produce(GB_AUDIO_RING_FRAMES - 1);
    EXPECT_EQ(audio_output_testing_state().fill, 16352u);
    EXPECT_EQ(audio_output_testing_state().pending_frames, 31u);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);

    // 16,383 is no whole number of batches: the full ring publishes the last 31 itself.
    produce(10);
    // The ring was already at its limit, so each of the ten extra frames is dropped and none of
    // the kept ones is overwritten.
    const GBAudioOutputTestState full = audio_output_testing_state();
    EXPECT_EQ(full.fill, 16383u);
    EXPECT_EQ(full.pending_frames, 0u);
    EXPECT_EQ(g_audio_stats.dropped_samples, 10u);
    EXPECT_EQ(g_audio_stats.total_dropped, 10u);
    EXPECT_EQ(g_audio_stats.total_queued, 16383u);

    // The consumer gets the kept frames in order, then the ring wraps round its end.
    EXPECT_TRUE(holds_sequence(pull(16383), 0, 16383));
    EXPECT_EQ(audio_output_testing_state().underruns, 0u);
    // The jump in numbering tells the new frames from those the first lap left in the same slots,
    // which were numbered from 0.
    seq_ = 20000;
    produce(3 * GB_AUDIO_BATCH_FRAMES);
    // Writing stopped at slot 16,383; 96 frames on is 16,479, less the 16,384 slots of the ring
    // gives 95.
    EXPECT_EQ(audio_output_testing_state().write_pos, 95u);
    EXPECT_TRUE(holds_sequence(pull(96), 20000, 96));
}

TEST_F(AudioRing, AShortBatchStaysInvisibleUntilPublished) {
    produce(GB_AUDIO_BATCH_FRAMES - 1);
    EXPECT_EQ(audio_output_testing_state().fill, 0u);
    EXPECT_EQ(audio_output_testing_state().pending_frames, 31u);
    // The 31 pending frames do not soften the underrun: the callback sees an empty ring and counts
    // all 64 frames it was asked for.
    EXPECT_TRUE(silent_from(pull(64), 0));
    EXPECT_EQ(audio_output_testing_state().underruns, 64u);

    // The 32nd frame completes the batch. The earlier underrun took nothing from it, so the pull
    // below still begins with frame 0.
    produce(1);
    EXPECT_EQ(audio_output_testing_state().fill, 32u);
    EXPECT_TRUE(holds_sequence(pull(32), 0, 32));
}

TEST_F(AudioRing, PlaybackStartsOnThePublicationThatReachesTheThreshold) {
    // 80 ms at 44,100 Hz is 3,528 frames, which falls between 110 and 111 batches.
    ASSERT_EQ(audio_output_testing_state().start_threshold, 3528u);
    produce(110 * GB_AUDIO_BATCH_FRAMES);  // 3,520 frames
    EXPECT_FALSE(audio_output_testing_state().started);
    EXPECT_EQ(g_fake_audio.paused, 1);
    // Now 3,551 frames are written but only 3,520 published. Were pending frames counted, playback
    // would start here, 23 frames past the threshold.
    produce(GB_AUDIO_BATCH_FRAMES - 1);
    EXPECT_FALSE(audio_output_testing_state().started);
    produce(1);  // the 111th batch: 3,552 frames
    EXPECT_TRUE(audio_output_testing_state().started);
    EXPECT_EQ(g_fake_audio.paused, 0);

    // An empty ring does not stop playback; emptying it does.
    pull(4096);
    EXPECT_TRUE(audio_output_testing_state().started);
    // Keeping the counters does not keep playback going: the device is paused again, to wait for a
    // fresh threshold's worth.
    reset_audio_output_buffer(true);
    EXPECT_FALSE(audio_output_testing_state().started);
    EXPECT_EQ(g_fake_audio.paused, 1);
}

TEST_F(AudioRing, VolumeScalesWithTruncationAndClampsAndMuteStillConsumes) {
    struct Case {
        uint32_t volume;
        bool muted;
        int16_t in, out;
    };
    // Division truncates toward zero: -3 at 50 % is -1, not -2, and 7 at 33 % is 231 / 100 = 2.
    // Out of range values stick at the limits: 20000 at 200 % gives 32767, not a wrapped 40000.
    const Case cases[] = {
        {50, false, -3, -1},          {50, false, 3, 1},          {200, false, 20000, 32767},
        {200, false, -20000, -32768}, {150, false, -32768, -32768}, {33, false, 7, 2},
        {33, false, -7, -2},          {100, false, -12345, -12345}, {0, false, 12345, 0},
        {100, true, 12345, 0},        {200, true, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volume << (c.muted ? " muted " : " ") << c.in);
        g_audio_volume_percent = c.volume;
        g_audio_muted = c.muted ? 1 : 0;
        // The right channel gets half the left one's value, so mixing up the channels would show
        // in most rows.
        produce_constant(GB_AUDIO_BATCH_FRAMES, c.in, static_cast<int16_t>(c.in / 2));
        const std::vector<int16_t> out = pull(GB_AUDIO_BATCH_FRAMES);
        // The volume is cast to a signed type because multiplying a negative sample by a uint32_t
        // would wrap it. For -3 at 50 %, the half is -1 and -50 / 100 truncates to 0.
        const int16_t half_out = static_cast<int16_t>(
            c.muted || c.volume == 0 ? 0 : std::clamp(c.in / 2 * static_cast<int32_t>(c.volume) / 100, -32768, 32767));
        for (uint32_t i = 0; i < GB_AUDIO_BATCH_FRAMES; ++i) {
            ASSERT_EQ(out[i * 2], c.out) << "frame " << i;
            ASSERT_EQ(out[i * 2 + 1], half_out) << "frame " << i;
        }
        // Muted rows drain the ring as well, so old sound does not pile up to be heard on
        // unmuting.
        EXPECT_EQ(audio_output_testing_state().fill, 0u);
        EXPECT_EQ(audio_output_testing_state().underruns, 0u);
    }
}

TEST_F(AudioRing, AnEmptyRingPlaysSilenceAndCountsTheMissingFrames) {
    produce(100);  // three batches and 4 frames pending
    // The 4 frames past the third batch would stay invisible without this call, and the pull would
    // find only 96.
    publish_audio_write_batch();
    const std::vector<int16_t> out = pull(2048);
    EXPECT_TRUE(holds_sequence(out, 0, 100));
    EXPECT_TRUE(silent_from(out, 200));
    // 2,048 frames asked for less the 100 in the ring leaves 1,948.
    EXPECT_EQ(audio_output_testing_state().underruns, 1948u);

    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.underruns, 1948u);
    EXPECT_EQ(g_audio_stats.total_underruns, 1948u);
    // This mark remembers how much of the ring's running count has gone into the statistics, so a
    // second update adds only the difference, here 0.
    EXPECT_EQ(audio_output_testing_state().reported_underruns, 1948u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 16384u);
    update_audio_stats_from_ring();  // reported once only
    EXPECT_EQ(g_audio_stats.total_underruns, 1948u);

    // Emptying keeps the counters when asked to; start-up's reset clears them.
    reset_audio_output_buffer(true);
    EXPECT_EQ(audio_output_testing_state().underruns, 1948u);
    reset_audio_output_buffer(false);
    EXPECT_EQ(audio_output_testing_state().underruns, 0u);
    EXPECT_EQ(audio_output_testing_state().reported_underruns, 0u);
}

TEST_F(AudioRing, NothingReachesTheRingUnlessOutputRunsAtExactlyFullSpeed) {
    struct Case {
        const char* name;
        int32_t speed;
        uint8_t fast_forward, max_speed, enabled, suspended, benchmark;
        bool runs;
    };
    // Zero and negative speeds count as full speed, while 99 and 101 do not: one percent off is
    // enough to keep samples out.
    const Case cases[] = {
        {"100 %", 100, 0, 0, 1, 0, 0, true},         {"slider 0", 0, 0, 0, 1, 0, 0, true},
        {"slider -5", -5, 0, 0, 1, 0, 0, true},      {"99 %", 99, 0, 0, 1, 0, 0, false},
        {"101 %", 101, 0, 0, 1, 0, 0, false},        {"fast forward", 100, 1, 0, 1, 0, 0, false},
        {"max speed", 100, 0, 1, 1, 0, 0, false},    {"output off", 100, 0, 0, 0, 0, 0, false},
        {"suspended", 100, 0, 0, 1, 1, 0, false},    {"benchmark", 100, 0, 0, 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from default switches and cleared counters; otherwise one row's setting
        // would decide the next and the totals would add up.
        default_audio_output_settings();
        reset_audio_output_buffer(false);
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        g_audio_output_enabled = c.enabled;
        g_app_suspended = c.suspended;
        g_benchmark_mode = c.benchmark;
        EXPECT_EQ(audio_output_should_run(), c.runs);
        // 16,484 frames against room for 16,383 leaves 101 dropped. When output does not run, the
        // frames count neither as queued nor as dropped.
        produce(GB_AUDIO_RING_FRAMES + 100);
        const GBAudioOutputTestState state = audio_output_testing_state();
        EXPECT_EQ(state.fill, c.runs ? 16383u : 0u);
        EXPECT_EQ(state.pending_frames, 0u);
        EXPECT_EQ(g_audio_stats.total_queued, c.runs ? 16383u : 0u);
        EXPECT_EQ(g_audio_stats.total_dropped, c.runs ? 101u : 0u);
    }
    // The last row left benchmark mode on, so the defaults come back first; only then does the
    // false below come from the closed device.
    default_audio_output_settings();
    close_audio_output_device();
    EXPECT_FALSE(audio_output_should_run());  // no device
}

TEST_F(AudioRing, ThresholdsFollowLatencyRateAndDeviceBuffer) {
    struct Case {
        uint32_t latency_ms;
        int rate, buffer;
        uint32_t threshold, low_water;
    };
    // The threshold is the latency in frames, rounded up: 3 ms at 44,100 Hz is 132.3, so 133. It
    // is raised to the device's buffer (20 ms is 882, so 2048) or to 512 when the buffer is 0, and
    // stops at 8192. The low watermark is half of it, rounded down but at least 1.
    const Case cases[] = {
        {80, 44100, 2048, 3528, 1764}, {20, 44100, 2048, 2048, 1024}, {10000, 44100, 2048, 8192, 4096},
        {1, 44100, 0, 512, 256},       {80, 48000, 1024, 3840, 1920}, {3, 44100, 64, 133, 66},
        {1, 1000, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.latency_ms << " ms at " << c.rate << ", buffer " << c.buffer);
        g_audio_latency_ms = c.latency_ms;
        g_fake_audio.rate = c.rate;
        g_fake_audio.buffer_samples = c.buffer;
        // The fake's rate and buffer reach the thresholds only through an open, so they are set
        // before this call.
        reopen_audio_output_device(true);
        const GBAudioOutputTestState state = audio_output_testing_state();
        EXPECT_EQ(state.sample_rate, c.rate);
        EXPECT_EQ(state.start_threshold, c.threshold);
        EXPECT_EQ(state.low_watermark, c.low_water);
    }
    // A device that reports no rate counts as 44,100 Hz.
    EXPECT_EQ(audio_start_threshold(80, 0, 2048), 3528u);

    // The latency setting changes the thresholds of the open device and empties the ring.
    g_fake_audio.rate = 44100;
    g_fake_audio.buffer_samples = 2048;
    g_audio_latency_ms = 80;
    reopen_audio_output_device(true);
    // Puts 32 frames in the ring, so that the fill of 0 further down shows the latency change
    // emptied it.
    produce(GB_AUDIO_BATCH_FRAMES);
    g_audio_latency_ms = 20;
    apply_audio_latency_change();
    EXPECT_EQ(audio_output_testing_state().start_threshold, 2048u);
    EXPECT_EQ(audio_output_testing_state().fill, 0u);

    close_audio_output_device();
    const GBAudioOutputTestState closed = audio_output_testing_state();
    EXPECT_EQ(closed.device, 0u);
    EXPECT_EQ(closed.start_threshold, 0u);
    EXPECT_EQ(closed.sample_rate, 44100);
    EXPECT_EQ(g_audio_active_device_name, "");
}

TEST_F(AudioRing, ReopeningTriesTheRequestedDeviceThenTheDefault) {
    g_audio_target_device_name = "USB Headset";
    reopen_audio_output_device(true);
    EXPECT_EQ(g_fake_audio.opened.back(), "USB Headset");
    EXPECT_EQ(g_audio_active_device_name, "USB Headset");

    g_audio_target_device_name = "Gone";
    ::testing::internal::CaptureStderr();
    // The requested device fails and the default is opened in the same call, so the output ends up
    // open and both messages land in one capture.
    reopen_audio_output_device(true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SDL] Failed to open requested audio device 'Gone': No such device. Falling back to default "
                       "output.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 samples, "
                       "target latency 80 ms\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_audio_active_device_name, "System Default");

    // Without an audio subsystem reopening does nothing at all; the list is empty.
    g_fake_audio.ready = false;
    const size_t opens = g_fake_audio.opened.size();
    reopen_audio_output_device(true);
    EXPECT_EQ(g_fake_audio.opened.size(), opens);
    // The device opened before is still there: without the subsystem, reopening gives up before it
    // closes anything.
    EXPECT_NE(audio_output_testing_state().device, 0u);
    refresh_audio_output_devices();
    EXPECT_TRUE(g_audio_output_devices.empty());
}

// SDL's disk driver writes every buffer it plays to a file, and silence while
// the device is paused: the file is whole buffers of that silence, then the
// produced frames, then the callback's own silence, one frame per underrun.
TEST(AudioDiskDriver, TheFileHoldsWhatTheCallbackProduced) {
    // The process id keeps test runs going on at the same time out of each other's file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tinplate-disk-audio-" + std::to_string(getpid()) + ".raw");
    // SDL picks its driver when the subsystem starts, so both variables have to be set before
    // that.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    default_audio_output_settings();
    ASSERT_TRUE(open_audio_output_device(nullptr, false));
    // The checks on the file count in buffers of 2,048 frames, so another size ends the test here.
    ASSERT_EQ(audio_output_testing_state().buffer_samples, 2048u);

    // 5,120 frames are two and a half buffers, so the callback that takes the last of them has to
    // add silence of its own.
    constexpr uint32_t kFrames = 160 * GB_AUDIO_BATCH_FRAMES;  // past the 3,528-frame start, no drops
    for (uint32_t seq = 0; seq < kFrames; ++seq) on_audio_sample(nullptr, sample_value(seq), -sample_value(seq));
    ASSERT_TRUE(audio_output_testing_state().started);
    // Waits up to five seconds for the ring to run dry and for an underrun to be counted, which
    // shows that silence has followed the last frame.
    for (int i = 0; i < 500 && !(audio_output_testing_state().fill == 0 && audio_output_testing_state().underruns > 0);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close_audio_output_device();  // waits for SDL's thread, whose last buffer is then in the file
    // Read after the close, when SDL's thread can no longer add to it, and before the reset that
    // clears it.
    const uint64_t underruns = audio_output_testing_state().underruns;
    reset_audio_output_buffer(false);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    ASSERT_EQ(bytes.size() % 4, 0u);
    std::vector<int16_t> values(bytes.size() / 2);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    const size_t frames = values.size() / 2;
    EXPECT_EQ(frames % 2048, 0u);

    // No produced sample is 0, so the first frame that is not silent is frame 0 of the sequence.
    size_t first = 0;
    while (first < frames && values[first * 2] == 0 && values[first * 2 + 1] == 0) ++first;
    ASSERT_LT(first, frames) << "nothing but silence";
    EXPECT_EQ(first % 2048, 0u) << "playback starts at a buffer of its own";
    // Also keeps the unsigned subtraction for the tail below from wrapping.
    ASSERT_GE(frames - first, kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(values[(first + i) * 2], sample_value(i)) << "frame " << i;
        ASSERT_EQ(values[(first + i) * 2 + 1], -sample_value(i)) << "frame " << i;
    }
    const size_t tail = frames - first - kFrames;
    EXPECT_GT(tail, 0u);
    // Silence after the sound comes from the callback, one counted frame each; the silence before
    // it was written while paused and is in no count. With a third buffer as the last, the tail is
    // 6,144 - 5,120 = 1,024 frames.
    EXPECT_EQ(tail, underruns);
    for (size_t i = (first + kFrames) * 2; i < values.size(); ++i) ASSERT_EQ(values[i], 0) << "value " << i;
}

}  // namespace
