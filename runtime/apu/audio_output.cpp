// Audio output: 44,100 stereo samples per 4,194,304 system cycles from an
// exact phase accumulator, the NR51/NR50 mix, a DC-blocking filter per side
// and the clamp to 16 bits.
#include "apu/audio_internal.h"
#include "tinplate/audio_stats.h"
#include "tinplate/clock.h"
#include "tinplate/context.h"

namespace {

constexpr uint32_t kSampleRate = kGBAudioSampleRate;
constexpr uint32_t kSystemClock = kGBAudioSystemClock;

inline int32_t square_level(uint8_t enabled, uint8_t envelope, uint8_t duty, uint32_t position, int32_t volume) {
    if (!enabled || envelope < 0x10) return 0;
    return audio_duty_high(duty, position) ? volume : -volume;
}

// One side of the filter: the pole 255/256 rounds toward minus infinity. The
// product is taken in 64 bits so that no loaded filter memory can overflow it.
inline int32_t dc_block(int32_t input, int32_t* prev_in, int32_t* prev_out) {
    const int64_t decayed = (static_cast<int64_t>(*prev_out) * 255) >> 8;
    const auto output = static_cast<int32_t>(static_cast<int64_t>(input) - *prev_in + decayed);
    *prev_in = input;
    *prev_out = output;
    return output;
}

inline int16_t clamp16(int32_t value) {
    if (value > 32767) return 32767;
    if (value < -32768) return -32768;
    return static_cast<int16_t>(value);
}

// `later`: the system cycles of the advance that follow the sample.
void produce_sample(GBContext* ctx, GBAudio* apu, uint32_t later) {
    if (g_audio_stats.enabled) {
        ++g_audio_stats.generated_samples;
        ++g_audio_stats.total_generated;
    }
    int32_t levels[4];
    levels[0] = square_level(apu->ch1_enabled, apu->nr12, apu->nr11, apu->ch1_duty_position, apu->ch1_volume);
    levels[1] = square_level(apu->ch2_enabled, apu->nr22, apu->nr21, apu->ch2_duty_position, apu->ch2_volume);
    levels[2] = (apu->ch3_enabled && (apu->nr30 & 0x80)) ? audio_wave_shifted(apu, 8) - 8 : 0;
    levels[3] = 0;
    if (apu->ch4_enabled && apu->nr42 >= 0x10) levels[3] = (apu->ch4_lfsr & 1) ? -apu->ch4_volume : apu->ch4_volume;

    const uint8_t nr51 = apu->nr51;
    int32_t left_sum = 0;
    int32_t right_sum = 0;
    for (int channel = 0; channel < 4; ++channel) {
        if (nr51 & (0x10 << channel)) left_sum += levels[channel];
        if (nr51 & (0x01 << channel)) right_sum += levels[channel];
    }
    const int32_t left_in = left_sum * (((apu->nr50 >> 4) & 7) + 1) * 64;
    const int32_t right_in = right_sum * ((apu->nr50 & 7) + 1) * 64;
    const int32_t left_out = dc_block(left_in, &apu->hp_prev_in_left, &apu->hp_prev_out_left);
    const int32_t right_out = dc_block(right_in, &apu->hp_prev_in_right, &apu->hp_prev_out_right);
    const int16_t left = clamp16(left_out);
    const int16_t right = clamp16(right_out);
    apu->last_left = left;
    apu->last_right = right;

    if (g_audio_debug_enabled | g_audio_debug_trace_enabled) {
        const uint32_t now = ctx ? ctx->cycles : 0;
        audio_debug_sample(now - g_audio_span_after - later, apu, left, right, left_out, right_out, levels);
    }
    gb_audio_callback(ctx, left, right);
}

}  // namespace

uint32_t g_audio_span_after = 0;

void audio_advance(GBContext* ctx, GBAudio* apu, uint32_t system_cycles) {
    const AudioPeriods periods = audio_channel_periods(apu);
    uint32_t remaining = system_cycles;
    while (remaining != 0) {
        const uint32_t wait = kGBAudioPhaseCeiling - apu->sample_phase;
        uint32_t piece = 1;
        if (wait >= kSampleRate) {
            piece = wait / kSampleRate;
            if (piece > remaining) piece = remaining;
        }
        audio_step_channels(apu, periods, piece);
        apu->elapsed_cycles += piece;
        apu->sample_phase += piece * kSampleRate;
        if (apu->sample_phase >= kSystemClock) {
            apu->sample_phase -= kSystemClock;
            produce_sample(ctx, apu, remaining - piece);
        }
        remaining -= piece;
    }
}

void gb_audio_get_samples(const GBAudio* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
