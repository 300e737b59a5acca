// The audio output stage: when samples fall due, the mix, the DC-blocking
// filter with its rounding, and the clamp.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "apu/audio_internal.h"
#include "support/test_context.h"
#include "tinplate/audio_stats.h"

namespace {

// Left and right pairs in the order they were delivered; tests clear it whenever they need to
// count or index from zero.
std::vector<std::pair<int16_t, int16_t>> g_samples;

void collect(GBContext*, int16_t left, int16_t right) { g_samples.emplace_back(left, right); }

class AudioOutput : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_context({.model = GB_MODEL_DMG, .audio = 1});
        ASSERT_TRUE(ctx_ && ctx_->apu);
        c = ctx_.get();
        a = c->apu;
        c->callbacks.audio_sample = collect;
        g_samples.clear();
    }
    void write(uint16_t address, uint8_t value) { gb_write8(c, address, value); }
    // Plays until exactly `count` more samples have been produced.
    void samples(size_t count) {
        // The unit must be powered on: when it is off no sample ever arrives and this loop would
        // not end.
        const size_t target = g_samples.size() + count;
        while (g_samples.size() < target) audio_advance(c, a, gb_audio_cycles_until_sample(a));
    }

    // Owns the context; c and a are plain pointers into it, valid for the length of one test.
    ContextPtr ctx_;
    GBContext* c = nullptr;
    GBAudio* a = nullptr;
};

TEST_F(AudioOutput, SamplesFall44100TimesPerSystemSecond) {
    // The phase gains 44,100 per cycle and a sample falls when it reaches 4,194,304. 95 cycles
    // reach only 4,189,500; 96 reach 4,233,600, and the 39,296 left over carries into the next
    // wait.
    EXPECT_EQ(gb_audio_cycles_until_sample(a), 96u);
    audio_advance(c, a, 95);
    EXPECT_TRUE(g_samples.empty());
    EXPECT_EQ(gb_audio_cycles_until_sample(a), 1u);
    audio_advance(c, a, 1);
    EXPECT_EQ(g_samples.size(), 1u);
    EXPECT_EQ(a->sample_phase, 39296u);

    // One system second from phase 0: exactly 44,100 samples, 95 or 96 cycles apart.
    gb_audio_reset(a);
    g_samples.clear();
    uint32_t played = 0;
    while (played < 4194304) {
        const uint32_t until = gb_audio_cycles_until_sample(a);
        EXPECT_TRUE(until == 95 || until == 96) << until;
        audio_advance(c, a, until);
        played += until;
    }
    // Played cycles and phase both come out even: 4,194,304 x 44,100 is exactly 44,100 sample
    // thresholds, so no remainder is left.
    EXPECT_EQ(played, 4194304u);
    EXPECT_EQ(g_samples.size(), 44100u);
    EXPECT_EQ(a->sample_phase, 0u);

    // One short of the threshold still costs a whole cycle.
    a->sample_phase = 4194303;
    EXPECT_EQ(gb_audio_cycles_until_sample(a), 1u);
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), UINT32_MAX);
}

// The core's lazy span waits for several samples at once: the wait ends on
// the cycle the last of them falls on, from any phase the unit can hold.
TEST_F(AudioOutput, WaitForSeveralSamplesEndsOnTheLastOfThem) {
    // The last phase is already past the threshold, so its first sample is due on the very next
    // cycle.
    for (const uint32_t phase : {0u, 39296u, 4194303u, 4194304u + 44099u}) {
        for (const uint32_t count : {1u, 2u, 32u, kGBAudioMaxSamplesAhead}) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << ", " << count << " samples");
            a->sample_phase = phase;
            g_samples.clear();
            const uint32_t until = gb_audio_cycles_until_samples(a, count);
            // A wait of 1 leaves nothing to play before the final cycle, so the advance is skipped
            // instead of being called with zero.
            if (until > 1) audio_advance(c, a, until - 1);
            EXPECT_EQ(g_samples.size(), count - 1);
            audio_advance(c, a, 1);
            EXPECT_EQ(g_samples.size(), count);
        }
    }
    write(0xFF26, 0x00);
    EXPECT_EQ(gb_audio_cycles_until_samples(a, 32), UINT32_MAX);
}

TEST_F(AudioOutput, PoweredOffProducesNothing) {
    write(0xFF26, 0x00);
    EXPECT_EQ(gb_audio_cycles_until_sample(a), UINT32_MAX);
    // Time is passed in directly, then through the machine's own ticks, whose 4,000 cycles would
    // hold about 42 samples. The sync settles cycles still owed, so a late sample could not be
    // missed.
    gb_audio_step_timed(c, 0, 1000000, false, 0);
    for (int i = 0; i < 1000; ++i) gb_tick(c, 4);
    vexo_audio_sync(c);
    EXPECT_TRUE(g_samples.empty());
}

TEST_F(AudioOutput, FilterRemovesAConstantInput) {
    // Channel 3 at half level playing zero wave RAM: level -8 on both sides.
    write(0xFF1A, 0x80);
    write(0xFF1C, 0x40);
    write(0xFF1E, 0x80);
    write(0xFF25, 0xFF);
    write(0xFF24, 0x77);
    samples(600);
    // The input is -8 x 8 x 64 = -4096, and the first sample passes it whole. From then on the
    // input stands still and the output shrinks by 1/256 each time: -4096 x 255 / 256 = -4080.
    EXPECT_EQ(g_samples[0], std::make_pair(int16_t{-4096}, int16_t{-4096}));
    EXPECT_EQ(g_samples[1], std::make_pair(int16_t{-4080}, int16_t{-4080}));
    for (size_t i = 1; i < g_samples.size(); ++i) {
        EXPECT_GE(g_samples[i].first, g_samples[i - 1].first);
        EXPECT_LE(g_samples[i].first, 0);
    }
    // The bound is not zero because rounding down halts the decay: -255 x 255 / 256 is just below
    // -254 and rounds back to -255.
    EXPECT_GT(g_samples.back().first, -4096 / 8);
}

TEST_F(AudioOutput, FullSwingClampsWhileTheFilterKeepsItsOutput) {
    // Every channel at +15 (+7 for the wave channel): left sum 52, input 26,624.
    a->nr50 = 0x77;
    a->nr51 = 0xFF;
    a->nr11 = a->nr21 = 0x80;  // 50 % duty, high at position 0
    a->nr12 = a->nr22 = a->nr42 = 0xF0;
    a->ch1_enabled = a->ch2_enabled = a->ch3_enabled = a->ch4_enabled = 1;
    a->ch1_volume = a->ch2_volume = a->ch4_volume = 15;
    a->nr30 = 0x80;
    // Full wave volume: the first nibble of wave RAM is 15, and 15 - 8 gives the +7.
    a->nr32 = 0x20;
    a->wave_ram[0] = 0xF0;
    a->nr43 = 0xF7;  // the noise register does not move within a sample
    // Bit 0 is clear, which puts the noise output at its high level.
    a->ch4_lfsr = 0x7FFE;
    a->hp_prev_in_left = a->hp_prev_in_right = -27136;  // the whole swing from the lowest input
    samples(1);
    EXPECT_EQ(g_samples[0], std::make_pair(int16_t{32767}, int16_t{32767}));
    // 26,624 - (-27,136) = 53,760 stays in the filter state unclamped, and the limit of 32,767
    // applies only to what is delivered. Clamping the state as well would change the samples that
    // follow.
    EXPECT_EQ(a->hp_prev_out_left, 53760);
    EXPECT_EQ(a->hp_prev_in_left, 26624);
    EXPECT_EQ(a->last_left, 32767);
    int16_t left = 0, right = 0;
    gb_audio_get_samples(a, &left, &right);
    EXPECT_EQ(left, 32767);
    EXPECT_EQ(right, 32767);
}

TEST_F(AudioOutput, FilterRoundsTowardMinusInfinity) {
    struct Row {
        int32_t previous_output;
        int16_t first, second;
    };
    // Each output is the previous one x 255 / 256, rounded down. -300 gives -298.8 and so -299,
    // while 300 gives 298.8 and so 298. Hence -1 never decays, but 1 drops to 0 at once.
    const Row rows[] = {{-1, -1, -1}, {1, 0, 0}, {-300, -299, -298}, {300, 298, 296}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.previous_output);
        g_samples.clear();
        // The input is silent here, so with its previous value at zero only the old output feeds
        // the result.
        a->hp_prev_in_left = a->hp_prev_in_right = 0;
        a->hp_prev_out_left = a->hp_prev_out_right = row.previous_output;
        samples(2);
        EXPECT_EQ(g_samples[0], std::make_pair(row.first, row.first));
        EXPECT_EQ(g_samples[1], std::make_pair(row.second, row.second));
    }
}

TEST_F(AudioOutput, SilentChannelsAndRoutingStayOutOfTheMix) {
    write(0xFF25, 0xFF);
    write(0xFF12, 0x09);  // volume 0 rising every envelope clock
    write(0xFF14, 0x80);
    // The envelope is clocked once in eight sequencer steps, so 32 steps raise the volume from 0
    // to 4.
    for (int i = 0; i < 32; ++i) audio_clock_frame_sequencer(a);
    ASSERT_EQ(a->ch1_volume, 4);
    samples(200);
    for (const auto& sample : g_samples) EXPECT_EQ(sample, std::make_pair(int16_t{0}, int16_t{0}));

    // Channels 2 and 3 are started but routed to neither side. The output was zero before, so no
    // filter tail can hide a leak.
    write(0xFF25, 0x00);
    write(0xFF17, 0xF0);
    write(0xFF19, 0x80);
    write(0xFF1A, 0x80);
    write(0xFF1E, 0x80);
    samples(200);
    for (const auto& sample : g_samples) EXPECT_EQ(sample, std::make_pair(int16_t{0}, int16_t{0}));
    gb_audio_get_samples(nullptr, nullptr, nullptr);
    // Starting from 1 shows that a null unit makes the call write zeros rather than leave the
    // outputs alone.
    int16_t left = 1, right = 1;
    gb_audio_get_samples(nullptr, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

TEST_F(AudioOutput, StatisticsCountSamplesOnlyWhileEnabled) {
    // The statistics are global, so they are copied here and restored at the end for other tests.
    const GBAudioStats saved = g_audio_stats;
    g_audio_stats = GBAudioStats{};
    samples(10);
    EXPECT_EQ(g_audio_stats.generated_samples, 0u);
    g_audio_stats.enabled = true;
    samples(10);
    // Only the second ten are counted; the ten played while disabled are not added later.
    EXPECT_EQ(g_audio_stats.generated_samples, 10u);
    EXPECT_EQ(g_audio_stats.total_generated, 10u);
    g_audio_stats = saved;
}

}  // namespace
