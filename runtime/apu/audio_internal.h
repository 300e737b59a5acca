// What the audio unit's files share: the duty table, the advance of the
// channels and the output stage, and the debug hooks of the capture and trace.
#pragma once

#include <cstdint>

#include "apu/audio.h"

// The duty patterns, bit i for position i: 12.5 %, 25 %, 50 %, 75 %.
inline constexpr uint8_t kAudioDutyPatterns[4] = {0b10000000, 0b10000001, 0b11100001, 0b01111110};

inline bool audio_powered(const GBAudio* apu) { return (apu->nr52 & 0x80) != 0; }

// A square channel's duty output at its current position (duty code in bits 6-7).
inline bool audio_duty_high(uint8_t duty_register, uint32_t position) {
    return ((kAudioDutyPatterns[duty_register >> 6] >> (position & 7)) & 1) != 0;
}

// The wave channel's current 4-bit sample.
inline uint8_t audio_wave_nibble(const GBAudio* apu) {
    const uint8_t byte = apu->wave_ram[(apu->ch3_sample_position >> 1) & 15];
    return (apu->ch3_sample_position & 1) ? (byte & 0x0F) : (byte >> 4);
}

// The wave sample after the NR32 output level (0 mutes, 1 full, 2 half, 3 quarter).
inline uint8_t audio_wave_shifted(const GBAudio* apu, uint8_t muted_value) {
    const uint8_t nibble = audio_wave_nibble(apu);
    switch ((apu->nr32 >> 5) & 3) {
    case 0: return muted_value;
    case 1: return nibble;
    case 2: return nibble >> 1;
    default: return nibble >> 2;
    }
}

// The sweep's next frequency from the shadow, as a 16-bit value.
inline uint16_t audio_sweep_next(const GBAudio* apu) {
    const uint16_t shadow = apu->ch1_sweep_shadow;
    const uint16_t delta = static_cast<uint16_t>(shadow >> (apu->nr10 & 7));
    return static_cast<uint16_t>((apu->nr10 & 0x08) ? shadow - delta : shadow + delta);
}

// Channels and sequencer (audio_channels.cpp).
void audio_clock_frame_sequencer(GBAudio* apu);
void audio_advance_channels(GBAudio* apu, uint32_t system_cycles);
void audio_clock_noise(GBAudio* apu, uint32_t clocks);

// The channels' periods in system cycles, 0 for a channel that does not move.
// Only register writes and the sequencer change them, never the cycles
// between, so one computation serves all pieces of an advance.
struct AudioPeriods {
    uint32_t square1, square2, wave, noise;
};
AudioPeriods audio_channel_periods(const GBAudio* apu);

// Square and wave: most pieces are shorter than the period and pass at most
// one step; a high note takes several, counted by one division.
inline void audio_step_position(uint32_t* timer, uint32_t* position, uint32_t period, uint32_t mask, uint32_t cycles) {
    uint32_t t = *timer + cycles;
    if (t < period) {
        *timer = t;
        return;
    }
    t -= period;
    uint32_t steps = 1;
    if (t >= period) {
        const uint32_t more = t / period;
        t -= more * period;
        steps += more;
    }
    *timer = t;
    *position = (*position + steps) & mask;
}

inline void audio_step_channels(GBAudio* apu, const AudioPeriods& p, uint32_t s) {
    if (p.square1) audio_step_position(&apu->ch1_frequency_timer, &apu->ch1_duty_position, p.square1, 7, s);
    if (p.square2) audio_step_position(&apu->ch2_frequency_timer, &apu->ch2_duty_position, p.square2, 7, s);
    if (p.wave) audio_step_position(&apu->ch3_frequency_timer, &apu->ch3_sample_position, p.wave, 31, s);
    if (p.noise) {
        // The noise channel takes its clock count by one division.
        const uint32_t t = apu->ch4_frequency_timer + s;
        if (t < p.noise) {
            apu->ch4_frequency_timer = t;
        } else {
            const uint32_t clocks = t / p.noise;
            apu->ch4_frequency_timer = t - clocks * p.noise;
            audio_clock_noise(apu, clocks);
        }
    }
}

// Output stage (audio_output.cpp): plays system cycles, producing every sample due.
void audio_advance(GBContext* ctx, GBAudio* apu, uint32_t system_cycles);
// System cycles of the span under way that follow the current advance; a
// sample falls that many (and the rest of its advance) before GBContext.cycles.
// Only the debug trace reads it.
extern uint32_t g_audio_span_after;

// Debug capture and trace (audio_debug.cpp). The switches are read on the hot
// path; the functions behind them only while one is on.
extern bool g_audio_debug_enabled;
extern bool g_audio_debug_trace_enabled;
extern int32_t g_debug_capture_limit_samples;
extern int32_t g_debug_sample_count;

void audio_debug_capture_reset(void);
void audio_debug_capture_flush(void);
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audio_debug_dump_state(const GBContext* ctx, const GBAudio* apu, const char* reason);
void audio_debug_dump_state_at(uint32_t cycles, const GBAudio* apu, const char* reason);
void audio_debug_trace_write(const GBContext* ctx, uint16_t address, uint8_t value);
// One produced sample at the cycle it fell on: the clamped pair, the unclamped
// filter outputs and the four channel levels.
void audio_debug_sample(uint32_t cycles, const GBAudio* apu, int16_t left, int16_t right, int32_t out_left,
                        int32_t out_right, const int32_t levels[4]);
