// Audio unit: the state record (192 bytes, stored byte for byte in save
// states, so every offset below is part of that file format) and the
// operations the core and the bus call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tinplate/clock.h"

struct GBContext;

struct GBAudio {
    uint8_t nr10, nr11, nr12, nr13, nr14;
    uint8_t pad0[3];
    int32_t ch1_length_counter;
    uint8_t ch1_length_enabled;
    uint8_t pad1[3];
    int32_t ch1_volume;
    int32_t ch1_envelope_timer;
    uint8_t ch1_enabled;
    uint8_t pad2[3];
    int32_t ch1_sweep_timer;
    uint16_t ch1_sweep_shadow;
    uint8_t ch1_sweep_enabled;
    uint8_t pad3;
    uint32_t ch1_frequency_timer;
    uint32_t ch1_duty_position;

    uint8_t nr21, nr22, nr23, nr24;
    uint8_t pad4[4];
    int32_t ch2_length_counter;
    uint8_t ch2_length_enabled;
    uint8_t pad5[3];
    int32_t ch2_volume;
    int32_t ch2_envelope_timer;
    uint8_t ch2_enabled;
    uint8_t pad6[3];
    uint32_t ch2_frequency_timer;
    uint32_t ch2_duty_position;

    uint8_t nr30, nr31, nr32, nr33, nr34;
    uint8_t wave_ram[16];
    uint8_t pad7[3];
    int32_t ch3_length_counter;
    uint8_t ch3_length_enabled;
    uint8_t ch3_enabled;
    uint8_t pad8[2];
    uint32_t ch3_sample_position;
    uint32_t ch3_frequency_timer;

    uint8_t nr41, nr42, nr43, nr44;
    int32_t ch4_length_counter;
    uint8_t ch4_length_enabled;
    uint8_t pad9[3];
    int32_t ch4_volume;
    int32_t ch4_envelope_timer;
    uint16_t ch4_lfsr;
    uint8_t ch4_enabled;
    uint8_t pad10;
    uint32_t ch4_frequency_timer;

    uint8_t nr50, nr51, nr52;
    uint8_t pad11;
    uint32_t reserved0;
    int32_t frame_seq_step;
    uint32_t elapsed_cycles;
    uint32_t reserved1;
    uint32_t sample_phase;
    int32_t hp_prev_in_left;
    int32_t hp_prev_in_right;
    int32_t hp_prev_out_left;
    int32_t hp_prev_out_right;
    int16_t last_left;
    int16_t last_right;
};

static_assert(sizeof(GBAudio) == 192);
static_assert(offsetof(GBAudio, nr10) == 0x00 && offsetof(GBAudio, nr14) == 0x04);
static_assert(offsetof(GBAudio, ch1_length_counter) == 0x08 && offsetof(GBAudio, ch1_length_enabled) == 0x0c);
static_assert(offsetof(GBAudio, ch1_volume) == 0x10 && offsetof(GBAudio, ch1_envelope_timer) == 0x14);
static_assert(offsetof(GBAudio, ch1_enabled) == 0x18 && offsetof(GBAudio, ch1_sweep_timer) == 0x1c);
static_assert(offsetof(GBAudio, ch1_sweep_shadow) == 0x20 && offsetof(GBAudio, ch1_sweep_enabled) == 0x22);
static_assert(offsetof(GBAudio, ch1_frequency_timer) == 0x24 && offsetof(GBAudio, ch1_duty_position) == 0x28);
static_assert(offsetof(GBAudio, nr21) == 0x2c && offsetof(GBAudio, nr24) == 0x2f);
static_assert(offsetof(GBAudio, ch2_length_counter) == 0x34 && offsetof(GBAudio, ch2_length_enabled) == 0x38);
static_assert(offsetof(GBAudio, ch2_volume) == 0x3c && offsetof(GBAudio, ch2_envelope_timer) == 0x40);
static_assert(offsetof(GBAudio, ch2_enabled) == 0x44 && offsetof(GBAudio, ch2_frequency_timer) == 0x48);
static_assert(offsetof(GBAudio, ch2_duty_position) == 0x4c);
static_assert(offsetof(GBAudio, nr30) == 0x50 && offsetof(GBAudio, nr34) == 0x54);
static_assert(offsetof(GBAudio, wave_ram) == 0x55 && offsetof(GBAudio, ch3_length_counter) == 0x68);
static_assert(offsetof(GBAudio, ch3_length_enabled) == 0x6c && offsetof(GBAudio, ch3_enabled) == 0x6d);
static_assert(offsetof(GBAudio, ch3_sample_position) == 0x70 && offsetof(GBAudio, ch3_frequency_timer) == 0x74);
static_assert(offsetof(GBAudio, nr41) == 0x78 && offsetof(GBAudio, nr44) == 0x7b);
static_assert(offsetof(GBAudio, ch4_length_counter) == 0x7c && offsetof(GBAudio, ch4_length_enabled) == 0x80);
static_assert(offsetof(GBAudio, ch4_volume) == 0x84 && offsetof(GBAudio, ch4_envelope_timer) == 0x88);
static_assert(offsetof(GBAudio, ch4_lfsr) == 0x8c && offsetof(GBAudio, ch4_enabled) == 0x8e);
static_assert(offsetof(GBAudio, ch4_frequency_timer) == 0x90);
static_assert(offsetof(GBAudio, nr52) == kGBAudioNr52Offset);
static_assert(offsetof(GBAudio, nr50) == 0x94 && offsetof(GBAudio, nr51) == 0x95 && offsetof(GBAudio, nr52) == 0x96);
static_assert(offsetof(GBAudio, reserved0) == 0x98 && offsetof(GBAudio, frame_seq_step) == 0x9c);
static_assert(offsetof(GBAudio, elapsed_cycles) == 0xa0 && offsetof(GBAudio, reserved1) == 0xa4);
static_assert(offsetof(GBAudio, sample_phase) == 0xa8 && offsetof(GBAudio, hp_prev_in_left) == 0xac);
static_assert(offsetof(GBAudio, hp_prev_in_right) == 0xb0 && offsetof(GBAudio, hp_prev_out_left) == 0xb4);
static_assert(offsetof(GBAudio, hp_prev_out_right) == 0xb8);
static_assert(offsetof(GBAudio, last_left) == 0xbc && offsetof(GBAudio, last_right) == 0xbe);

// Life cycle and registers (FF10-FF3F, PCM12/PCM34).
GBAudio* gb_audio_create(void);
void gb_audio_destroy(GBAudio* apu);
void gb_audio_reset(GBAudio* apu);
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(const GBAudio* apu);
uint8_t gb_audio_read_pcm34(const GBAudio* apu);

// Raw record copy for save states. Loading refuses a record whose positions,
// counters or timers lie outside what the unit itself can reach.
size_t gb_audio_state_size(void);
bool gb_audio_save_state(const GBAudio* apu, void* destination, size_t size);
bool gb_audio_load_state(GBAudio* apu, const void* source, size_t size);

// Time: spans of CPU cycles from the core, DIV writes. A span ends at
// GBContext.cycles, or `lag` system cycles before it; the debug trace dates
// each sample from that end.
void gb_audio_step_timed(GBContext* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed, uint8_t phase);
void gb_audio_step_span(GBContext* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed, uint8_t phase,
                        uint32_t lag);
void gb_audio_div_reset(GBAudio* apu, uint16_t old_div, bool double_speed);

// Output: system cycles until the next sample (at least 1), or all ones when
// there is no unit or it is powered off; the last sample produced.
inline constexpr uint32_t kGBAudioSampleRate = 44100;
inline constexpr uint32_t kGBAudioSystemClock = 4194304;
// The system clock plus one sample step less one: rounds the wait up.
inline constexpr uint32_t kGBAudioPhaseCeiling = kGBAudioSystemClock + kGBAudioSampleRate - 1;
// System cycles until the count-th sample from now has fallen due (at least 1;
// count at most kGBAudioMaxSamplesAhead), all ones as above. The phase adds
// 44,100 a cycle, so that sample falls where it first reaches count times the
// clock; a phase already at or past the clock makes the first one fall at once.
// Inline: the core asks at the start of every lazy span.
inline constexpr uint32_t kGBAudioMaxSamplesAhead = 512;
inline uint32_t gb_audio_cycles_until_samples(const GBAudio* apu, uint32_t count) {
    if (!apu || !(apu->nr52 & 0x80)) return UINT32_MAX;
    const uint32_t wait = count * kGBAudioSystemClock + (kGBAudioSampleRate - 1) - apu->sample_phase;
    return wait < kGBAudioSampleRate ? 1 : wait / kGBAudioSampleRate;
}
static_assert(uint64_t{kGBAudioMaxSamplesAhead} * kGBAudioSystemClock + kGBAudioSampleRate < UINT32_MAX);
inline uint32_t gb_audio_cycles_until_sample(const GBAudio* apu) { return gb_audio_cycles_until_samples(apu, 1); }
void gb_audio_get_samples(const GBAudio* apu, int16_t* left, int16_t* right);
