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

// What a sample's mix reads that no piece of an advance changes (only register
// writes and the sequencer do, never inside one): the heard channels' volumes
// (0 for one not heard), the duty patterns, the wave shift, the routing and
// the master volumes.
struct Mix {
    int32_t square1, square2, noise;
    uint8_t duty1, duty2;
    bool wave;
    uint8_t wave_shift;
    int32_t left_route[4], right_route[4];  // all ones for a channel on that side
    int32_t left_gain, right_gain;
};

Mix mix_setup(const GBAudio* apu) {
    Mix m{};
    if (apu->ch1_enabled && apu->nr12 >= 0x10) m.square1 = apu->ch1_volume;
    if (apu->ch2_enabled && apu->nr22 >= 0x10) m.square2 = apu->ch2_volume;
    if (apu->ch4_enabled && apu->nr42 >= 0x10) m.noise = apu->ch4_volume;
    m.duty1 = kAudioDutyPatterns[apu->nr11 >> 6];
    m.duty2 = kAudioDutyPatterns[apu->nr21 >> 6];
    // Output level 0 plays 8, level 0 after the offset: as good as not heard.
    const uint8_t level = (apu->nr32 >> 5) & 3;
    m.wave = apu->ch3_enabled && (apu->nr30 & 0x80) && level != 0;
    m.wave_shift = level != 0 ? static_cast<uint8_t>(level - 1) : 0;
    for (int channel = 0; channel < 4; ++channel) {
        m.left_route[channel] = (apu->nr51 & (0x10 << channel)) ? -1 : 0;
        m.right_route[channel] = (apu->nr51 & (0x01 << channel)) ? -1 : 0;
    }
    m.left_gain = (((apu->nr50 >> 4) & 7) + 1) * 64;
    m.right_gain = ((apu->nr50 & 7) + 1) * 64;
    return m;
}

inline int32_t signed_level(bool high, int32_t volume) { return high ? volume : -volume; }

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
void produce_sample(GBContext* ctx, GBAudio* apu, const Mix& m, uint32_t later) {
    if (g_audio_stats.enabled) {
        ++g_audio_stats.generated_samples;
        ++g_audio_stats.total_generated;
    }
    int32_t levels[4];
    levels[0] = signed_level(((m.duty1 >> (apu->ch1_duty_position & 7)) & 1) != 0, m.square1);
    levels[1] = signed_level(((m.duty2 >> (apu->ch2_duty_position & 7)) & 1) != 0, m.square2);
    levels[2] = m.wave ? (audio_wave_nibble(apu) >> m.wave_shift) - 8 : 0;
    levels[3] = signed_level((apu->ch4_lfsr & 1) == 0, m.noise);

    int32_t left_sum = 0;
    int32_t right_sum = 0;
    for (int channel = 0; channel < 4; ++channel) {
        left_sum += levels[channel] & m.left_route[channel];
        right_sum += levels[channel] & m.right_route[channel];
    }
    const int32_t left_in = left_sum * m.left_gain;
    const int32_t right_in = right_sum * m.right_gain;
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
    const Mix mix = mix_setup(apu);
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
            produce_sample(ctx, apu, mix, remaining - piece);
        }
        remaining -= piece;
    }
}

void gb_audio_get_samples(const GBAudio* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
