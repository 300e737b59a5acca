// The audio debug capture and trace: their lengths, file contents and lines,
// written into a scratch working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apu/audio_debug.h"
#include "apu/audio_internal.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// Samples as the callback received them, left and right alternating, which is also the order in
// the capture file. SetUp empties it for each test.
std::vector<int16_t> g_delivered;

void collect(GBContext*, int16_t left, int16_t right) {
    g_delivered.push_back(left);
    g_delivered.push_back(right);
}

// Binary mode keeps the sample bytes unchanged. A file that cannot be opened reads as an empty
// string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AudioDebug : public testing::Test {
protected:
    // The scratch directory becomes current before the context exists, because the debug files are
    // found there under relative names. The process id keeps test processes running at the same
    // time apart.
    void SetUp() override {
        home_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("audio-debug-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
        ctx_ = make_context({.model = GB_MODEL_DMG, .audio = 1});
        ASSERT_TRUE(ctx_ && ctx_->apu);
        c = ctx_.get();
        a = c->apu;
        c->callbacks.audio_sample = collect;
        g_delivered.clear();
    }
    void TearDown() override {
        // The debug switches and the capture length are global rather than part of the context, so
        // they are put back for the next test.
        gb_audio_set_debug(false);
        gb_audio_set_debug_trace(false);
        gb_audio_set_debug_capture_seconds(10);
        ctx_.reset();
        // The working directory moves back before the scratch directory is deleted, so the process
        // is not left in a removed directory.
        fs::current_path(home_);
        fs::remove_all(dir_);
    }
    void play_samples(int count) {
        // Each step ends on the cycle where the next sample falls, so one pass gives one sample
        // while the unit is powered. This drives the audio unit directly and leaves c->cycles
        // alone, which is why the trace stamps below stay at fixed values.
        for (int i = 0; i < count; ++i) audio_advance(c, a, gb_audio_cycles_until_sample(a));
    }
    std::string trace() const { return read_text(dir_ / "debug_audio_trace.log"); }

    fs::path home_, dir_;
    ContextPtr ctx_;
    GBContext* c = nullptr;
    GBAudio* a = nullptr;
};

TEST_F(AudioDebug, CaptureLengthFromSeconds) {
    // The limit is seconds x 44,100, with 0 standing for ten seconds. 48,695 seconds give
    // 2,147,449,500, which still fits; one more would give 2,147,493,600, past INT32_MAX, so the
    // limit is held there.
    const std::pair<uint32_t, int32_t> rows[] = {
        {0, 441000}, {2, 88200}, {10, 441000}, {48695, 2147449500}, {48696, INT32_MAX}, {UINT32_MAX, INT32_MAX}};
    for (const auto& [seconds, frames] : rows) {
        gb_audio_set_debug_capture_seconds(seconds);
        EXPECT_EQ(g_debug_capture_limit_samples, frames) << seconds;
    }
}

TEST_F(AudioDebug, CaptureHoldsExactlyTheLimitAsProduced) {
    gb_audio_set_debug_capture_seconds(1);
    // Redirection has to start before the switch is set, since setting it prints the first
    // expected message.
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    gb_audio_reset(a);  // the capture starts with the unit's reset, as at ROM loading
    // Something to hear: channel 2 square wave, both sides.
    gb_write8(c, 0xFF17, 0xF0);
    // The two frequency writes give 0x640 = 1600, so the tone is 131072 / (2048 - 1600), about 293
    // Hz. The second write also triggers the channel.
    gb_write8(c, 0xFF18, 0x40);
    gb_write8(c, 0xFF19, 0x86);
    // The 500 samples past the limit show that the capture stops by itself.
    play_samples(44100 + 500);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AUDIO] Debug audio capture enabled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"), std::string::npos)
        << out;
    const std::string raw = read_text(dir_ / "debug_audio.raw");
    // Each sample is a left and right pair of 16-bit values, four bytes in all.
    ASSERT_EQ(raw.size(), 44100u * 4);
    for (size_t i = 0; i < 2 * 44100; ++i) {
        // The file is little-endian. Going through uint8_t first stops a negative char from
        // spreading its sign into the upper byte.
        const auto value = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
        ASSERT_EQ(value, g_delivered[i]) << "value " << i;
    }
    // At least one value must differ from zero; otherwise two silent streams would pass the
    // comparison above.
    EXPECT_NE(std::count(g_delivered.begin(), g_delivered.end(), 0), static_cast<long>(g_delivered.size()));

    // Setting the same switch again resets nothing; a reset starts a new, shorter capture.
    gb_audio_set_debug(true);
    EXPECT_EQ(g_debug_sample_count, 44100);
    gb_audio_reset(a);
    // 3,000 samples stay below the 44,100 limit, so the capture does not complete by itself and
    // the rest is only in the file once the unit is destroyed.
    play_samples(3000);
    gb_audio_destroy(c->apu);  // writes out what is buffered
    // Cleared so that the context does not keep a pointer to the destroyed unit when TearDown
    // releases it.
    c->apu = nullptr;
    EXPECT_EQ(fs::file_size(dir_ / "debug_audio.raw"), 3000u * 4);
}

TEST_F(AudioDebug, TraceLogsWritesStatesAndSeconds) {
    gb_audio_set_debug_trace(true);
    gb_audio_reset(a);
    // Set after the reset, whose state line is therefore stamped 0, while all later lines carry
    // 1234.
    c->cycles = 1234;
    gb_write8(c, 0xFF27, 0x12);
    gb_write8(c, 0xFF11, 0x80);
    gb_write8(c, 0xFF26, 0x00);
    gb_write8(c, 0xFF26, 0x80);
    play_samples(44100);  // a silent second
    std::string log = trace();
    // With a start position of 0, rfind can only match at the beginning, so this state line must
    // open the log.
    EXPECT_EQ(log.rfind("[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 "
                        "| ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | ch4 en=0 "
                        "len=0 vol=0 poly=00 lfsr=0000\n",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("[WRITE] cyc=1234 addr=FF27 WAVE <= 12\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[WRITE] cyc=1234 addr=FF11 NR11 <= 80\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[STATE] cyc=1234 reason=nr52-power-off nr50=00 nr51=00 nr52=01 |"), std::string::npos) << log;
    EXPECT_NE(log.find("[STATE] cyc=1234 reason=nr52-power-on nr50=00 nr51=00 nr52=81 |"), std::string::npos) << log;
    EXPECT_NE(log.find("[SECOND 1] cyc=1234 nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("reason=second-summary"), std::string::npos);
    EXPECT_EQ(log.find("[FIRST-NONZERO]"), std::string::npos);

    // The power cycle cleared the routing and volume registers, so both are written again before
    // the channel can be heard.
    gb_write8(c, 0xFF25, 0x22);  // channel 2 on both sides
    gb_write8(c, 0xFF24, 0x77);
    gb_write8(c, 0xFF17, 0xF0);
    gb_write8(c, 0xFF19, 0x80);
    play_samples(1);
    log = trace();
    // Duty 12.5 % at position 0 is low: level -15, input -15 x 8 x 64.
    EXPECT_NE(log.find("[STATE] cyc=1234 reason=trigger-ch2 "), std::string::npos) << log;
    // The silent second took samples 1 to 44,100, so this is number 44,101, at 44,101 / 44.1 =
    // 1000.02 ms.
    EXPECT_NE(log.find("[FIRST-NONZERO] sample=44101 time_ms=1000.02 cyc=1234 left=-7680 right=-7680 ch=[0,-15,0,0]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("reason=first-nonzero"), std::string::npos);
}

// A span is played after it ends, in one piece or cut at sequencer edges; the
// trace dates its first audible sample by the cycle on which it fell: 96
// system cycles into each span here, which ends at cycle 5,000 (or `lag`
// cycles before it).
TEST_F(AudioDebug, TraceDatesASampleByTheCycleItFellOn) {
    // The expected cycle is 5000 - lag - span length + 96, in system cycles. 300 cycles without
    // lag start at 4700 and give 4796; a lag of 40 gives 4756. At double speed two CPU cycles make
    // one system cycle and phase carries the odd one, so 601 with phase 0 and 600 with phase 1
    // both last 300.
    struct Row {
        const char* name;
        uint16_t divider;
        uint32_t cpu_cycles;
        bool double_speed;
        uint8_t phase;
        uint32_t lag;
        uint32_t fell_on;
    };
    const Row rows[] = {
        {"normal_speed", 0, 300, false, 0, 0, 4796},
        {"cut_at_a_sequencer_edge", 0x1FC0, 300, false, 0, 0, 4796},
        {"double_speed", 0, 601, true, 0, 0, 4796},
        {"double_speed_carried_half", 0x3F00, 600, true, 1, 0, 4796},
        {"ended_before_the_tick", 0, 300, false, 0, 40, 4756},
    };
    gb_audio_set_debug_trace(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gb_audio_reset(a);  // a new trace, phase 0
        gb_write8(c, 0xFF25, 0x22);
        gb_write8(c, 0xFF17, 0xF0);
        gb_write8(c, 0xFF19, 0x80);
        // The span is handed over after it has ended, so the clock already shows its end.
        c->cycles = 5000;
        gb_audio_step_span(c, row.divider, row.cpu_cycles, row.double_speed, row.phase, row.lag);
        // The closing space makes the cycle match as a whole number.
        const std::string expected = "[FIRST-NONZERO] sample=1 time_ms=0.02 cyc=" + std::to_string(row.fell_on) + " ";
        EXPECT_NE(trace().find(expected), std::string::npos) << trace();
        EXPECT_NE(trace().find("[STATE] cyc=" + std::to_string(row.fell_on) + " reason=first-nonzero"),
                  std::string::npos);
    }
}

}  // namespace
