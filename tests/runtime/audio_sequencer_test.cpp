// Audio time: where the frame sequencer clocks fall in a span and at DIV
// writes, and what its length, sweep and envelope clocks and the channels'
// frequency timers do.
#include <gtest/gtest.h>

#include "apu/audio_internal.h"
#include "support/test_context.h"
#include "tinplate/clock.h"

namespace {

class AudioSequencer : public testing::Test {
protected:
    void SetUp() override { start(GB_MODEL_DMG); }
    void start(uint32_t model) {
        ctx_ = make_context({.model = model, .audio = 1});
        ASSERT_TRUE(ctx_ && ctx_->apu);
        c = ctx_.get();
        a = c->apu;
    }
    void write(uint16_t address, uint8_t value) { gb_write8(c, address, value); }
    void clock(int times) {
        for (int i = 0; i < times; ++i) audio_clock_frame_sequencer(a);
    }
    // Sequencer clocks since reset (fewer than 8), read from the step.
    int clocks() const { return (a->frame_seq_step + 1) & 7; }

    SwitchGuard guard_;
    ContextPtr ctx_;
    GBContext* c = nullptr;
    GBAudio* a = nullptr;
};

struct SpanRow {
    const char* name;
    uint16_t divider;
    uint32_t cycles;
    bool double_speed;
    uint8_t phase;
    int clocks;
    uint32_t system_cycles;
};

const SpanRow kSpans[] = {
    {"distance_1_clocks_first", 0x1FFF, 1, false, 0, 1, 1},
    {"span_of_the_distance_clocks_and_ends", 0x1FF0, 0x10, false, 0, 1, 0x10},
    {"one_short_of_the_edge", 0x1FF0, 0x0F, false, 0, 0, 0x0F},
    {"eight_edges_at_normal_speed", 0x0000, 7 * 0x2000 + 1, false, 0, 7, 7 * 0x2000 + 1},
    {"double_speed_watches_bit_13", 0x1FFF, 2, true, 0, 0, 1},
    {"double_speed_edge", 0x3FFF, 1, true, 1, 1, 1},
    {"double_speed_still_every_8192_system_cycles", 0x0000, 3 * 0x4000, true, 0, 3, 3 * 0x2000},
    {"three_cpu_cycles_with_phase_1", 0x0100, 3, true, 1, 0, 2},
    {"three_cpu_cycles_with_phase_0", 0x0100, 3, true, 0, 0, 1},
};

TEST_F(AudioSequencer, SpanClocksAtTheDividerEdges) {
    for (const SpanRow& row : kSpans) {
        SCOPED_TRACE(row.name);
        gb_audio_reset(a);
        gb_audio_step_timed(c, row.divider, row.cycles, row.double_speed, row.phase);
        EXPECT_EQ(clocks(), row.clocks);
        EXPECT_EQ(a->elapsed_cycles, row.system_cycles);
    }
    // Powered off, a span plays nothing, the sequencer included.
    write(0xFF26, 0x00);
    gb_audio_step_timed(c, 0x1FFF, 0x10000, false, 0);
    EXPECT_EQ(a->frame_seq_step, 7);
    EXPECT_EQ(a->elapsed_cycles, 0u);
}

// A sample that falls on the cycle reaching the edge already hears the clock:
// here channel 2's length running out.
TEST_F(AudioSequencer, SampleOnTheEdgeCycleSeesTheSequencerClock) {
    for (const bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed);
        gb_audio_reset(a);
        write(0xFF25, 0x22);
        write(0xFF17, 0xF0);
        write(0xFF16, 0x3F);  // length 1
        write(0xFF19, 0xC0);
        a->sample_phase = 4194304 - 44100;  // the next sample one cycle away
        gb_audio_step_timed(c, double_speed ? 0x3FFF : 0x1FFF, double_speed ? 2 : 1, double_speed, 0);
        EXPECT_EQ(a->ch2_enabled, 0);
        int16_t left = 1, right = 1;
        gb_audio_get_samples(a, &left, &right);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(right, 0);
    }
}

// The same edges through the machine: the core's lazy span and the eager
// catch-up must put them on the same cycles, at both speeds and across DIV writes.
struct MachineRow {
    const char* name;
    bool double_speed;
    uint16_t divider;
    int ticks_before_div_write;  // 4-cycle ticks; -1: no DIV write
    int ticks;
    int clocks;
};

const MachineRow kMachine[] = {
    {"edge_after_16_cycles", false, 0x1FF0, -1, 4, 1},
    {"no_edge_in_12_cycles", false, 0x1FF0, -1, 3, 0},
    {"double_speed_edge_after_16_cpu_cycles", true, 0x3FF0, -1, 4, 1},
    {"double_speed_ignores_bit_12", true, 0x1FF0, -1, 4, 0},
    {"div_write_with_bit_12_set_clocks", false, 0x1000, 0, 4, 1},
    {"div_write_with_bit_12_clear_does_not", false, 0x0FFF, 0, 4, 0},
    {"div_write_after_crossing_clocks_twice", false, 0x1FF0, 1029, 1029, 2},  // ends at 0x3004
    {"double_speed_div_write_needs_bit_13", true, 0x1000, 0, 4, 0},
    {"double_speed_div_write_with_bit_13", true, 0x2000, 0, 4, 1},
};

TEST_F(AudioSequencer, MachineTicksPlaceTheEdgesLikeTheSpan) {
    for (const uint8_t eager : {0, 1}) {
        for (const MachineRow& row : kMachine) {
            SCOPED_TRACE(std::string(row.name) + (eager ? " eager" : " lazy"));
            start(GB_MODEL_CGB);
            vexo_force_eager_audio = eager;
            c->cgb_double_speed = row.double_speed ? 1 : 0;
            c->div_counter = row.divider;
            for (int i = 0; i < row.ticks; ++i) {
                if (i == row.ticks_before_div_write) write(0xFF04, 0);
                gb_tick(c, 4);
            }
            if (row.ticks_before_div_write == row.ticks) write(0xFF04, 0);
            vexo_audio_sync(c);
            EXPECT_EQ(clocks(), row.clocks);
        }
    }
}

TEST_F(AudioSequencer, LengthsCountOnEvenStepsOnlyWhenEnabled) {
    write(0xFF12, 0xF0);
    write(0xFF11, 0x3F);   // length 1
    write(0xFF14, 0xC0);   // trigger, length on
    write(0xFF17, 0xF0);
    write(0xFF16, 0x3F);
    write(0xFF19, 0x80);   // trigger, length off
    clock(1);              // step 0
    EXPECT_EQ(a->ch1_enabled, 0);
    EXPECT_EQ(a->ch1_length_counter, 0);
    EXPECT_EQ(a->ch2_enabled, 1);
    EXPECT_EQ(a->ch2_length_counter, 1);
    write(0xFF1A, 0x80);
    write(0xFF1B, 0xFE);   // length 2
    write(0xFF1E, 0xC0);
    clock(1);              // step 1: no length clock
    EXPECT_EQ(a->ch3_length_counter, 2);
    clock(3);              // steps 2 and 4
    EXPECT_EQ(a->ch3_enabled, 0);

    // After a power cycle the first clock is step 0, a length step.
    write(0xFF26, 0x00);
    write(0xFF26, 0x80);
    write(0xFF12, 0xF0);
    write(0xFF11, 0x3F);
    write(0xFF14, 0xC0);
    clock(1);
    EXPECT_EQ(a->frame_seq_step, 0);
    EXPECT_EQ(a->ch1_enabled, 0);
}

struct SweepRow {
    const char* name;
    uint8_t nr10_at_trigger;
    uint8_t nr10_after;
    uint16_t frequency;
    int clocks;  // sequencer clocks from reset (sweep on steps 2 and 6)
    uint16_t frequency_after;
    uint8_t enabled;
};

const SweepRow kSweeps[] = {
    {"adds_once_per_period", 0x11, 0x11, 0x100, 3, 0x180, 1},
    {"subtracts", 0x19, 0x19, 0x7FF, 3, 0x400, 1},
    {"subtracting_never_overflows", 0x19, 0x19, 0x7FF, 64, 0x001, 1},  // 1 - (1 >> 1) stays 1
    {"period_0_never_changes", 0x01, 0x01, 0x100, 64, 0x100, 1},
    {"shift_0_never_updates_or_checks", 0x10, 0x10, 0x7FF, 64, 0x7FF, 1},
    {"overflow_leaves_the_frequency", 0x10, 0x11, 0x600, 3, 0x600, 0},
    {"second_check_overflows_after_storing", 0x11, 0x11, 0x500, 3, 0x780, 0},
    {"period_2_waits_two_sweep_clocks", 0x21, 0x21, 0x100, 3, 0x100, 1},
};

TEST_F(AudioSequencer, SweepUpdatesAndOverflow) {
    for (const SweepRow& row : kSweeps) {
        SCOPED_TRACE(row.name);
        gb_audio_reset(a);
        write(0xFF10, row.nr10_at_trigger);
        write(0xFF12, 0xF0);
        write(0xFF13, static_cast<uint8_t>(row.frequency));
        write(0xFF14, static_cast<uint8_t>(0x80 | (row.frequency >> 8)));
        ASSERT_EQ(a->ch1_enabled, 1);
        write(0xFF10, row.nr10_after);
        clock(row.clocks);
        EXPECT_EQ(((a->nr14 & 7) << 8) | a->nr13, row.frequency_after);
        EXPECT_EQ(a->ch1_enabled, row.enabled);
    }
}

struct EnvelopeRow {
    const char* name;
    uint8_t nr12;
    int envelope_clocks;
    int32_t volume;
};

const EnvelopeRow kEnvelopes[] = {
    {"period_0_never_changes", 0x50, 8, 5},
    {"up_stops_at_15", 0xD9, 8, 15},
    {"down_stops_at_0", 0x21, 8, 0},
    {"up_from_0_every_second_clock", 0x0A, 7, 3},
    {"down_period_3", 0xF3, 6, 13},
};

TEST_F(AudioSequencer, EnvelopeStepsOnStep7WithinBounds) {
    for (const EnvelopeRow& row : kEnvelopes) {
        SCOPED_TRACE(row.name);
        gb_audio_reset(a);
        write(0xFF12, row.nr12);
        write(0xFF14, 0x80);
        clock(8 * row.envelope_clocks);
        EXPECT_EQ(a->ch1_volume, row.volume);
    }
}

TEST_F(AudioSequencer, FrequencyTimersMoveTheWaveforms) {
    write(0xFF12, 0xF0);
    write(0xFF13, 0x00);
    write(0xFF14, 0x87);   // frequency 0x700: period 1024
    audio_advance_channels(a, 3000);
    EXPECT_EQ(a->ch1_duty_position, 2u);
    EXPECT_EQ(a->ch1_frequency_timer, 952u);
    audio_advance_channels(a, 6 * 1024 + 72);
    EXPECT_EQ(a->ch1_duty_position, 1u);  // wraps modulo 8
    EXPECT_EQ(a->ch1_frequency_timer, 0u);

    write(0xFF1A, 0x80);
    write(0xFF1D, 0xFF);
    write(0xFF1E, 0x87);   // frequency 0x7FF: period 2
    audio_advance_channels(a, 65);
    EXPECT_EQ(a->ch3_sample_position, 0u);  // 32 steps wrap
    EXPECT_EQ(a->ch3_frequency_timer, 1u);
}

TEST_F(AudioSequencer, NoiseClocksTheShiftRegisterByDivision) {
    struct Row {
        uint8_t nr43;
        uint32_t cycles;
        uint16_t lfsr;
        uint32_t timer;
    };
    // After a trigger the register is 0x7FFF; its first clock feeds back 0.
    const Row rows[] = {
        {0x00, 8, 0x3FFF, 0},    // divisor 8: one clock
        {0x08, 8, 0x3FBF, 0},    // seven-bit mode also clears bit 6
        {0x11, 100, 0x0FFF, 4},  // divisor 16 << 1 = 32: three clocks
        {0xE7, 100, 0x7FFF, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nr43);
        write(0xFF21, 0xF0);
        write(0xFF22, row.nr43);
        write(0xFF23, 0x80);
        audio_advance_channels(a, row.cycles);
        EXPECT_EQ(a->ch4_lfsr, row.lfsr);
        EXPECT_EQ(a->ch4_frequency_timer, row.timer);
    }
}

// However the cycles are cut, the noise register ends the same: one cycle at
// a time against pieces of up to 200 cycles (25 clocks of the fastest divisor).
TEST_F(AudioSequencer, NoiseDoesNotDependOnHowCyclesAreCut) {
    for (const uint8_t nr43 : {0x00, 0x08, 0x01, 0x19}) {
        SCOPED_TRACE(nr43);
        ContextPtr other = make_context({.model = GB_MODEL_DMG, .audio = 1});
        for (GBContext* ctx : {c, other.get()}) {
            gb_write8(ctx, 0xFF21, 0xF0);
            gb_write8(ctx, 0xFF22, nr43);
            gb_write8(ctx, 0xFF23, 0x80);
        }
        uint32_t seed = 12345;
        for (int round = 0; round < 400; ++round) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t piece = (seed >> 16) % 200 + 1;
            audio_advance_channels(other->apu, piece);
            for (uint32_t i = 0; i < piece; ++i) audio_advance_channels(a, 1);
            ASSERT_EQ(a->ch4_lfsr, other->apu->ch4_lfsr) << round;
            ASSERT_EQ(a->ch4_frequency_timer, other->apu->ch4_frequency_timer);
        }
    }
}

}  // namespace
