// The audio unit's register interface through the bus: what reads answer
// after reset and after power-off, and what each kind of write changes.
#include <gtest/gtest.h>

#include <vector>

#include "apu/audio.h"
#include "support/test_context.h"

namespace {

struct ReadRow {
    uint16_t address;
    uint8_t after_reset;
    uint8_t after_power_off;
};

// FF30-FF3F hold 0 after reset and after the power-off clear.
const ReadRow kReads[] = {
    {0xFF10, 0x80, 0x80}, {0xFF11, 0xBF, 0x3F}, {0xFF12, 0xF3, 0x00}, {0xFF13, 0xFF, 0xFF}, {0xFF14, 0xBF, 0xBF},
    {0xFF15, 0xFF, 0xFF}, {0xFF16, 0x3F, 0x3F}, {0xFF17, 0x00, 0x00}, {0xFF18, 0xFF, 0xFF}, {0xFF19, 0xBF, 0xBF},
    {0xFF1A, 0x7F, 0x7F}, {0xFF1B, 0xFF, 0xFF}, {0xFF1C, 0x9F, 0x9F}, {0xFF1D, 0xFF, 0xFF}, {0xFF1E, 0xBF, 0xBF},
    {0xFF1F, 0xFF, 0xFF}, {0xFF20, 0xFF, 0xFF}, {0xFF21, 0x00, 0x00}, {0xFF22, 0x00, 0x00}, {0xFF23, 0xBF, 0xBF},
    {0xFF24, 0x77, 0x00}, {0xFF25, 0xF3, 0x00}, {0xFF26, 0xF0, 0x70}, {0xFF27, 0xFF, 0xFF}, {0xFF2F, 0xFF, 0xFF},
    {0xFF30, 0x00, 0x00}, {0xFF3F, 0x00, 0x00},
};

class AudioRegisters : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_context({.model = GB_MODEL_CGB, .audio = 1});
        ASSERT_TRUE(ctx_ && ctx_->apu);
        c = ctx_.get();
        a = c->apu;
    }
    void write(uint16_t address, uint8_t value) { gb_write8(c, address, value); }
    uint8_t read(uint16_t address) { return gb_read8(c, address); }

    ContextPtr ctx_;
    GBContext* c = nullptr;
    GBAudio* a = nullptr;
};

TEST_F(AudioRegisters, ReadsAfterResetAndAfterPowerOff) {
    for (const ReadRow& row : kReads) EXPECT_EQ(read(row.address), row.after_reset) << std::hex << row.address;
    for (uint16_t address = 0xFF30; address <= 0xFF3F; ++address) write(address, 0xA5);
    write(0xFF26, 0x00);
    for (const ReadRow& row : kReads) EXPECT_EQ(read(row.address), row.after_power_off) << std::hex << row.address;
    // The clear reached every register and channel field below NR52, and the whole wave RAM.
    const auto* bytes = reinterpret_cast<const uint8_t*>(a);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(a->frame_seq_step, 7);
}

TEST(AudioAbsent, ReadsFFAndPcmZeroInCgbMode) {
    ContextPtr ctx = make_context({.model = GB_MODEL_CGB, .audio = 0});
    ASSERT_TRUE(ctx && !ctx->apu);
    for (uint16_t address = 0xFF10; address <= 0xFF3F; ++address) {
        gb_write8(ctx.get(), address, 0x00);
        EXPECT_EQ(gb_read8(ctx.get(), address), 0xFF) << std::hex << address;
    }
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF76), 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF77), 0x00);
}

TEST_F(AudioRegisters, PoweredOffOnlyNr52AndWaveRamTakeWrites) {
    write(0xFF26, 0x00);
    write(0xFF12, 0xF0);
    write(0xFF24, 0x12);
    write(0xFF30, 0x5A);
    EXPECT_EQ(read(0xFF12), 0x00);
    EXPECT_EQ(read(0xFF24), 0x00);
    EXPECT_EQ(read(0xFF30), 0x5A);
    write(0xFF26, 0x80);
    write(0xFF12, 0xF0);
    EXPECT_EQ(read(0xFF12), 0xF0);
    EXPECT_EQ(a->frame_seq_step, 7);

    // Powering on while on keeps the sequencer and the output phase where they stood.
    a->frame_seq_step = 3;
    a->sample_phase = 12345;
    write(0xFF26, 0xFF);
    EXPECT_EQ(a->frame_seq_step, 3);
    EXPECT_EQ(a->sample_phase, 12345u);
    EXPECT_EQ(a->nr52, 0x81);  // bits 4-6 of the write are not kept, bits 0-3 stay
}

// One write sequence from reset and the channel state it must leave.
struct WriteCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint8_t nr52_read;  // FF26 afterwards: the channels' enabled bits
    int channel;        // 1-4: whose length counter and volume are checked
    int32_t length;
    int32_t volume;
};

const WriteCase kWrites[] = {
    {"envelope_up_from_zero_enables_silent", {{0xFF12, 0x08}, {0xFF14, 0x80}}, 0xF1, 1, 64, 0},
    {"envelope_zero_disables_at_once", {{0xFF12, 0xF0}, {0xFF14, 0x80}, {0xFF12, 0x00}}, 0xF0, 1, 64, 15},
    {"envelope_below_8_trigger_stays_off", {{0xFF17, 0x07}, {0xFF19, 0x80}}, 0xF0, 2, 64, 0},
    {"length_load_63_gives_1", {{0xFF11, 0x3F}}, 0xF0, 1, 1, 0},
    {"trigger_keeps_a_loaded_length", {{0xFF16, 0x30}, {0xFF17, 0xA0}, {0xFF19, 0x80}}, 0xF2, 2, 16, 10},
    {"wave_length_0_gives_256", {{0xFF1B, 0x00}}, 0xF0, 3, 256, 0},
    {"wave_trigger_with_dac_off_stays_off", {{0xFF1A, 0x00}, {0xFF1E, 0x80}}, 0xF0, 3, 256, 0},
    {"wave_dac_off_disables_playing", {{0xFF1A, 0x80}, {0xFF1E, 0x80}, {0xFF1A, 0x00}}, 0xF0, 3, 256, 0},
    {"noise_trigger", {{0xFF21, 0x5F}, {0xFF20, 0x3E}, {0xFF23, 0x80}}, 0xF8, 4, 2, 5},
    // Frequency 0x7FF with shift 1 adding: the check at trigger overflows.
    {"sweep_overflow_on_trigger", {{0xFF10, 0x01}, {0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}}, 0xF0, 1, 64, 15},
    {"subtracting_sweep_does_not_overflow", {{0xFF10, 0x09}, {0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}}, 0xF1, 1,
     64, 15},
};

TEST_F(AudioRegisters, WritesAndTriggers) {
    for (const WriteCase& wc : kWrites) {
        SCOPED_TRACE(wc.name);
        gb_context_reset(c, true);
        // Post-boot channel 1 length counter is 0; triggers make it 64.
        for (const auto& [address, value] : wc.writes) write(address, value);
        EXPECT_EQ(read(0xFF26), wc.nr52_read);
        const int32_t lengths[] = {a->ch1_length_counter, a->ch2_length_counter, a->ch3_length_counter,
                                   a->ch4_length_counter};
        const int32_t volumes[] = {a->ch1_volume, a->ch2_volume, 0, a->ch4_volume};
        EXPECT_EQ(lengths[wc.channel - 1], wc.length);
        EXPECT_EQ(volumes[wc.channel - 1], wc.volume);
    }
}

TEST_F(AudioRegisters, TriggerReloadsTimersPositionsAndSweep) {
    a->ch1_duty_position = 5;
    a->ch1_frequency_timer = 100;
    write(0xFF10, 0x35);  // period 3, add, shift 5
    write(0xFF12, 0x92);  // volume 9, down, period 2
    write(0xFF13, 0x34);
    write(0xFF14, 0xC2);  // trigger, length on, frequency 0x234
    EXPECT_EQ(a->ch1_enabled, 1);
    EXPECT_EQ(a->ch1_length_enabled, 1);
    EXPECT_EQ(a->ch1_duty_position, 0u);
    EXPECT_EQ(a->ch1_frequency_timer, 0u);
    EXPECT_EQ(a->ch1_envelope_timer, 2);
    EXPECT_EQ(a->ch1_sweep_shadow, 0x234);
    EXPECT_EQ(a->ch1_sweep_timer, 3);
    EXPECT_EQ(a->ch1_sweep_enabled, 1);

    write(0xFF21, 0xF0);
    a->ch4_lfsr = 0x1234;
    write(0xFF23, 0x80);
    EXPECT_EQ(a->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(a->ch4_envelope_timer, 8);  // period 0 counts as 8
    // A later write without bit 7 changes only the length enable.
    write(0xFF14, 0x02);
    EXPECT_EQ(a->ch1_length_enabled, 0);
    EXPECT_EQ(a->ch1_enabled, 1);
}

TEST_F(AudioRegisters, WaveRamWhileChannel3PlaysAnswersTheCurrentByte) {
    for (uint8_t i = 0; i < 16; ++i) write(0xFF30 + i, static_cast<uint8_t>(i * 0x11));
    write(0xFF1A, 0x80);
    write(0xFF1E, 0x80);
    a->ch3_sample_position = 9;  // byte 4
    for (uint16_t address = 0xFF30; address <= 0xFF3F; ++address) EXPECT_EQ(read(address), 0x44);
    write(0xFF32, 0xEE);  // dropped while playing
    write(0xFF1A, 0x00);
    EXPECT_EQ(read(0xFF32), 0x22);
    EXPECT_EQ(read(0xFF34), 0x44);
}

TEST_F(AudioRegisters, PcmRegistersShowTheChannelAmplitudes) {
    write(0xFF11, 0x80);  // duty 50 %: high at position 0
    write(0xFF12, 0xA0);
    write(0xFF14, 0x80);
    write(0xFF16, 0x00);  // duty 12.5 %: low at position 0
    write(0xFF17, 0x70);
    write(0xFF19, 0x80);
    EXPECT_EQ(read(0xFF76), 0x0A);
    a->ch2_duty_position = 7;
    EXPECT_EQ(read(0xFF76), 0x7A);

    write(0xFF30, 0xC3);
    write(0xFF1A, 0x80);
    write(0xFF1C, 0x40);  // level code 2: half
    write(0xFF1E, 0x80);
    write(0xFF21, 0x90);
    write(0xFF23, 0x80);  // LFSR 0x7FFF: bit 0 set, amplitude 0
    EXPECT_EQ(read(0xFF77), 0x06);
    a->ch4_lfsr = 0x7FFE;
    a->ch3_sample_position = 1;  // low nibble 3, halved
    EXPECT_EQ(read(0xFF77), 0x91);
    write(0xFF26, 0x00);
    EXPECT_EQ(read(0xFF76), 0x00);
    EXPECT_EQ(read(0xFF77), 0x00);

    ContextPtr dmg = make_context({.model = GB_MODEL_DMG, .audio = 1});
    EXPECT_EQ(gb_read8(dmg.get(), 0xFF76), 0xFF);
}

}  // namespace
