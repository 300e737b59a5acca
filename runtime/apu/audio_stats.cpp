/*
 * Keeps one global record of audio counters and turns it into a measured sample rate, console
 * lines and a short summary text. audio_stats_init clears the record and sets the enabled flag the
 * tick depends on. Once at least 1000 ms have passed, the tick works out the rate, copies the
 * counters to their last_ fields and starts again from zero. Printing and the summary take rate
 * and drops from that closed interval, but the buffer figures from the latest
 * audio_stats_update_buffer call.
 */
#include "tinplate/audio_stats.h"

#include <cstdio>

GBAudioStats g_audio_stats = {};

namespace {
char g_stats_buffer[512];
}

void audio_stats_init(void) {
    g_audio_stats = GBAudioStats{};
    g_audio_stats.enabled = true;
}

void audio_stats_set_log_to_console(bool on) { g_audio_stats.log_to_console = on; }

void audio_stats_tick(uint64_t now_ms) {
    GBAudioStats& s = g_audio_stats;
    if (!s.enabled) return;
    // A start of 0 means no interval is open yet, so the first tick only notes the time.
    if (s.interval_start_ms == 0) {
        s.interval_start_ms = now_ms;
        return;
    }
    const uint64_t elapsed = now_ms - s.interval_start_ms;
    // If the clock went backwards the unsigned difference wraps to a huge number, so the start is
    // compared as well.
    if (now_ms < s.interval_start_ms || elapsed < 1000) return;
    // 66150 samples in 1500 ms come out as 44100 Hz.
    s.measured_rate_hz = static_cast<float>(s.generated_samples) * 1000.0f / static_cast<float>(elapsed);
    s.last_generated = s.generated_samples;
    s.last_queued = s.queued_samples;
    s.last_dropped = s.dropped_samples;
    // Must stay ahead of the resets: the report prints the live underrun count, which is cleared
    // below.
    if (s.log_to_console) audio_stats_print();
    s.generated_samples = 0;
    s.queued_samples = 0;
    s.dropped_samples = 0;
    s.underruns = 0;
    s.interval_start_ms = now_ms;
}

void audio_stats_print(void) {
    const GBAudioStats& s = g_audio_stats;
    std::printf(
        "[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | Buffer: %u/%u samples "
        "(%.1f ms) | Underruns: %u\n",
        static_cast<double>(s.measured_rate_hz), s.last_generated, s.last_queued, s.last_dropped, s.buffer_fill,
        s.buffer_capacity, static_cast<double>(s.buffered_ms), s.underruns);
    if (s.last_dropped != 0) {
        // The added 1 keeps the divisor above zero when nothing was generated.
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n",
                    static_cast<double>(s.last_dropped) * 100.0 / (static_cast<double>(s.last_generated) + 1.0));
    }
    if (s.buffered_ms < 10.0f) {
        std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n", static_cast<double>(s.buffered_ms));
    }
}

void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t sample_rate) {
    GBAudioStats& s = g_audio_stats;
    s.buffer_fill = fill;
    s.buffer_capacity = capacity;
    s.device_sample_rate = sample_rate;
    // A rate of 0 keeps the previous duration. 2205 samples at 44100 Hz are 50 ms.
    if (sample_rate != 0) s.buffered_ms = static_cast<float>(fill) * 1000.0f / static_cast<float>(sample_rate);
    if (fill > s.buffer_peak) s.buffer_peak = fill;
}

const char* audio_stats_get_summary(void) {
    const GBAudioStats& s = g_audio_stats;
    const double drop_rate =
        s.last_generated != 0 ? static_cast<double>(s.last_dropped) * 100.0 / static_cast<double>(s.last_generated) : 0.0;
    // The first match wins, so drops hide underruns and underruns hide a low buffer.
    const char* status = s.last_dropped != 0     ? "DROPS!"
                         : s.underruns != 0      ? "XRUN"
                         : s.buffered_ms < 15.0f ? "LOW BUF"
                                                 : "OK";
    std::snprintf(g_stats_buffer, sizeof g_stats_buffer,
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
                  static_cast<double>(s.measured_rate_hz), static_cast<double>(s.buffered_ms), s.buffer_fill,
                  s.buffer_capacity, status, static_cast<unsigned long long>(s.total_dropped),
                  static_cast<unsigned long long>(s.total_underruns), drop_rate);
    // The text lives in one shared buffer, so the next call overwrites it.
    return g_stats_buffer;
}
