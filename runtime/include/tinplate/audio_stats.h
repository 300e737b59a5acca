// Process-wide audio statistics, one-second intervals of wall-clock time: fed
// by the audio unit and the platform's output ring, closed by frame pacing.
// Main thread only.
#pragma once

#include <cstdint>

struct GBAudioStats {
    uint32_t generated_samples;
    uint32_t queued_samples;
    uint32_t dropped_samples;
    uint32_t buffer_fill;
    uint32_t buffer_capacity;
    uint32_t buffer_peak;
    float buffered_ms;
    uint32_t device_sample_rate;
    uint64_t interval_start_ms;
    float measured_rate_hz;
    uint32_t last_generated;
    uint32_t last_queued;
    uint32_t last_dropped;
    uint32_t underruns;
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    bool enabled;
    bool log_to_console;
};

extern GBAudioStats g_audio_stats;

void audio_stats_init(void);
void audio_stats_set_log_to_console(bool on);
void audio_stats_tick(uint64_t now_ms);
void audio_stats_print(void);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t sample_rate);
const char* audio_stats_get_summary(void);
