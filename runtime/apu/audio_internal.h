// What the audio unit's files share: the duty table, the advance of the
// channels and the output stage, and the debug hooks of the capture and trace.
#pragma once

#include <cstdint>

#include "apu/audio.h"

inline constexpr uint8_t kAudioDutyTable[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

inline bool audio_powered(const GBAudio* apu) { return (apu->nr52 & 0x80) != 0; }

// A square channel's duty output at its current position (duty code in bits 6-7).
inline bool audio_duty_high(uint8_t duty_register, uint32_t position) {
    return kAudioDutyTable[duty_register >> 6][position & 7] != 0;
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

// Output stage (audio_output.cpp): plays system cycles, producing every sample due.
void audio_advance(GBContext* ctx, GBAudio* apu, uint32_t system_cycles);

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
void audio_debug_trace_write(const GBContext* ctx, uint16_t address, uint8_t value);
// One produced sample: the clamped pair, the unclamped filter outputs and the
// four channel levels.
void audio_debug_sample(const GBContext* ctx, const GBAudio* apu, int16_t left, int16_t right, int32_t out_left,
                        int32_t out_right, const int32_t levels[4]);
