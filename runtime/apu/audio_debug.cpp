// Audio debug capture ("debug_audio.raw": the first N stereo frames, 16-bit
// little-endian, no header) and trace ("debug_audio_trace.log": register
// writes, state lines, the first audible sample, one summary per second).
#include "apu/audio_debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "apu/audio_internal.h"
#include "tinplate/context.h"

bool g_audio_debug_enabled = false;
bool g_audio_debug_trace_enabled = false;
// Ten seconds at 44,100 frames each.
int32_t g_debug_capture_limit_samples = 441000;
// Counts frames accepted, including those still waiting in the buffer.
int32_t g_debug_sample_count = 0;

namespace {

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kBufferFrames = 2048;
constexpr const char* kCaptureName = "debug_audio.raw";

FILE* g_debug_audio_file = nullptr;
int16_t g_debug_audio_buffer[kBufferFrames][2];
int32_t g_debug_audio_buffer_count = 0;
FILE* g_debug_audio_trace_file = nullptr;
bool g_debug_trace_first_nonzero_logged = false;
uint64_t g_debug_trace_total_samples = 0;
uint32_t g_debug_trace_window_samples = 0;
uint32_t g_debug_trace_window_nonzero = 0;
uint32_t g_debug_trace_window_channel_nonzero[4] = {};
int32_t g_debug_trace_window_peak = 0;

// The table starts at 0xFF10: 0xFF12 gives index 2, NR12. Gaps and addresses past the table fall
// through to WAVE, as do lower addresses, whose unsigned difference wraps to a huge index.
const char* register_name(uint16_t address) {
    static const char* const kNames[] = {"NR10", "NR11", "NR12", "NR13", "NR14", nullptr, "NR21", "NR22",
                                         "NR23", "NR24", "NR30", "NR31", "NR32", "NR33", "NR34", nullptr,
                                         "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52"};
    const unsigned index = address - 0xFF10u;
    if (index < sizeof kNames / sizeof kNames[0] && kNames[index]) return kNames[index];
    return "WAVE";
}

// Frames out little-endian whatever the host order.
void write_buffer(void) {
    // Without an open file the count is left as it is, which is why the reset clears it itself.
    if (!g_debug_audio_file || g_debug_audio_buffer_count == 0) return;
    static unsigned char bytes[kBufferFrames * 4];
    for (int32_t i = 0; i < g_debug_audio_buffer_count; ++i) {
        for (int side = 0; side < 2; ++side) {
            // The unsigned copy keeps the two's complement bits for the split: -2 is written as FE
            // FF.
            const auto value = static_cast<uint16_t>(g_debug_audio_buffer[i][side]);
            bytes[i * 4 + side * 2] = static_cast<unsigned char>(value);
            bytes[i * 4 + side * 2 + 1] = static_cast<unsigned char>(value >> 8);
        }
    }
    std::fwrite(bytes, 4, static_cast<size_t>(g_debug_audio_buffer_count), g_debug_audio_file);
    // Emptying the buffer here keeps capture_sample's index below kBufferFrames, as it calls this
    // the moment the buffer is full.
    g_debug_audio_buffer_count = 0;
}

void trace_sample(uint32_t cycles, const GBAudio* apu, int16_t left, int16_t right, int32_t out_left,
                  int32_t out_right, const int32_t levels[4]) {
    ++g_debug_trace_total_samples;
    ++g_debug_trace_window_samples;
    // Tested on the filter outputs, while the channel counts below use the levels before the mix.
    // A channel can thus count as active in a silent sample, for example when it is routed to
    // neither side.
    const bool nonzero = out_left != 0 || out_right != 0;
    if (nonzero) ++g_debug_trace_window_nonzero;
    for (int channel = 0; channel < 4; ++channel) {
        if (levels[channel] != 0) ++g_debug_trace_window_channel_nonzero[channel];
    }
    const int32_t peak = std::abs(int32_t{left}) > std::abs(int32_t{right}) ? std::abs(int32_t{left})
                                                                               : std::abs(int32_t{right});
    if (peak > g_debug_trace_window_peak) g_debug_trace_window_peak = peak;

    // Happens once until the next reset. The total has already been incremented, so sample numbers
    // start at 1: sample 441 is reported at 10.00 ms.
    if (nonzero && !g_debug_trace_first_nonzero_logged) {
        g_debug_trace_first_nonzero_logged = true;
        audio_debug_trace_log("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                              static_cast<unsigned long long>(g_debug_trace_total_samples),
                              static_cast<double>(g_debug_trace_total_samples) * 1000.0 / kSampleRate, cycles, left,
                              right, levels[0], levels[1], levels[2], levels[3]);
        audio_debug_dump_state_at(cycles, apu, "first-nonzero");
    }
    // A window closes after 44,100 samples, counted in samples and not in host time. The running
    // total starts at zero together with the window, so the division gives 1, 2, 3 in turn. Only
    // the window's counters are cleared below; the total and the first-nonzero flag carry on.
    if (g_debug_trace_window_samples >= static_cast<uint32_t>(kSampleRate)) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              static_cast<unsigned long long>(g_debug_trace_total_samples / kSampleRate), cycles,
                              g_debug_trace_window_nonzero, g_debug_trace_window_samples, g_debug_trace_window_peak,
                              g_debug_trace_window_channel_nonzero[0], g_debug_trace_window_channel_nonzero[1],
                              g_debug_trace_window_channel_nonzero[2], g_debug_trace_window_channel_nonzero[3]);
        audio_debug_dump_state_at(cycles, apu, "second-summary");
        g_debug_trace_window_samples = 0;
        g_debug_trace_window_nonzero = 0;
        for (uint32_t& count : g_debug_trace_window_channel_nonzero) count = 0;
        g_debug_trace_window_peak = 0;
    }
}

void capture_sample(int16_t left, int16_t right) {
    // Once the limit is reached the count stays there, and this test keeps a later sample from
    // reopening the finished file, which "wb" would truncate.
    if (g_debug_sample_count >= g_debug_capture_limit_samples) return;
    if (!g_debug_audio_file) {
        g_debug_audio_file = std::fopen(kCaptureName, "wb");
        // The sample is dropped uncounted, and the next one tries to open the file again.
        if (!g_debug_audio_file) return;
    }
    g_debug_audio_buffer[g_debug_audio_buffer_count][0] = left;
    g_debug_audio_buffer[g_debug_audio_buffer_count][1] = right;
    ++g_debug_audio_buffer_count;
    ++g_debug_sample_count;
    if (g_debug_audio_buffer_count == kBufferFrames) write_buffer();
    if (g_debug_sample_count == g_debug_capture_limit_samples) {
        // Writes the last partial buffer: 441,000 frames are 215 full buffers and 680 more. If the
        // limit falls on a full buffer, it is already empty and this does nothing.
        write_buffer();
        std::printf("[AUDIO] Debug capture complete. Wrote %d samples to %s\n", g_debug_sample_count, kCaptureName);
        std::fclose(g_debug_audio_file);
        g_debug_audio_file = nullptr;
        g_debug_audio_buffer_count = 0;
    }
}

}  // namespace

void gb_audio_set_debug(bool on) {
    // Setting the same value again must not disturb a running capture, since the reset below
    // closes the files and the next open starts them over.
    if (on == g_audio_debug_enabled) return;
    // The reset writes pending frames before it closes the file, so switching off loses none of
    // them.
    audio_debug_capture_reset();
    g_audio_debug_enabled = on;
    if (on) std::printf("[AUDIO] Debug audio capture enabled\n");
}

void gb_audio_set_debug_trace(bool on) {
    if (on == g_audio_debug_trace_enabled) return;
    // The reset is shared: switching the trace also ends a capture under way and restarts its
    // count.
    audio_debug_capture_reset();
    g_audio_debug_trace_enabled = on;
    if (on) std::printf("[AUDIO] Debug audio trace enabled\n");
}

// Zero restores the ten-second default. The product is taken in 64 bits and capped, which matters
// from 48,696 seconds on; 5 seconds give 220,500 frames.
void gb_audio_set_debug_capture_seconds(uint32_t seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = 441000;
        return;
    }
    const uint64_t frames = static_cast<uint64_t>(seconds) * kSampleRate;
    g_debug_capture_limit_samples = frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
}

void audio_debug_capture_reset(void) {
    // Has to come first, while the file is still open and the count still says how many frames are
    // waiting.
    write_buffer();
    if (g_debug_audio_file) std::fclose(g_debug_audio_file);
    g_debug_audio_file = nullptr;
    g_debug_audio_buffer_count = 0;
    g_debug_sample_count = 0;
    g_debug_trace_total_samples = 0;
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_nonzero = 0;
    for (uint32_t& count : g_debug_trace_window_channel_nonzero) count = 0;
    g_debug_trace_window_peak = 0;
    g_debug_trace_first_nonzero_logged = false;
    if (g_debug_audio_trace_file) std::fclose(g_debug_audio_trace_file);
    g_debug_audio_trace_file = nullptr;
}

// Hands over a partly filled buffer and leaves the file open, so the capture goes on from the same
// count.
void audio_debug_capture_flush(void) {
    if (g_debug_audio_file) write_buffer();
}

void audio_debug_trace_log(const char* format, ...) {
    if (!g_audio_debug_trace_enabled) return;
    // The file is opened by the first line logged, and "w" discards an earlier log. If opening
    // fails the line is lost and the next one tries again.
    if (!g_debug_audio_trace_file) {
        g_debug_audio_trace_file = std::fopen("debug_audio_trace.log", "w");
        if (!g_debug_audio_trace_file) return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(g_debug_audio_trace_file, format, args);
    va_end(args);
    // Flushed after every line, so the log is readable up to its last event even if the process
    // ends abruptly.
    std::fflush(g_debug_audio_trace_file);
}

void audio_debug_dump_state(const GBContext* ctx, const GBAudio* a, const char* reason) {
    // Without a context the line is dated cycle 0. Callers that know a more exact cycle, such as
    // that of a single sample, use the variant below.
    audio_debug_dump_state_at(ctx ? ctx->cycles : 0u, a, reason);
}

void audio_debug_dump_state_at(uint32_t cycles, const GBAudio* a, const char* reason) {
    // Tested here as well as in the log function, because the arguments below read through the
    // pointer.
    if (!g_audio_debug_trace_enabled || !a) return;
    // Frequencies are shown as the 11-bit register value, not in hertz: low bits 3 over 0x83 print
    // as 899. Duty is the code 0 to 3 from the top two bits, and the wave level is the code in
    // NR32 bits 5 and 6.
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | "
        "ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | ch3 en=%d len=%d level=%u freq=%u pos=%d | ch4 en=%d "
        "len=%d vol=%d poly=%02X lfsr=%04X\n",
        cycles, reason ? reason : "-", a->nr50, a->nr51, a->nr52, a->ch1_enabled,
        a->ch1_length_counter, a->ch1_volume, a->nr11 >> 6, ((a->nr14 & 7u) << 8) | a->nr13,
        static_cast<int>(a->ch1_duty_position), a->ch2_enabled, a->ch2_length_counter, a->ch2_volume, a->nr21 >> 6,
        ((a->nr24 & 7u) << 8) | a->nr23, static_cast<int>(a->ch2_duty_position), a->ch3_enabled,
        a->ch3_length_counter, (a->nr32 >> 5) & 3u, ((a->nr34 & 7u) << 8) | a->nr33,
        static_cast<int>(a->ch3_sample_position), a->ch4_enabled, a->ch4_length_counter, a->ch4_volume, a->nr43,
        a->ch4_lfsr);
}

void audio_debug_trace_write(const GBContext* ctx, uint16_t address, uint8_t value) {
    audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx ? ctx->cycles : 0u, address,
                          register_name(address), value);
}

// The switches are independent and both may be on. The capture keeps only the clamped pair; the
// cycle, the filter outputs and the levels serve the trace.
void audio_debug_sample(uint32_t cycles, const GBAudio* apu, int16_t left, int16_t right, int32_t out_left,
                        int32_t out_right, const int32_t levels[4]) {
    if (g_audio_debug_trace_enabled) trace_sample(cycles, apu, left, right, out_left, out_right, levels);
    if (g_audio_debug_enabled) capture_sample(left, right);
}
