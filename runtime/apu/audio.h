// Audio unit: state record (192 bytes, stored raw in save states) and the
// operations the core calls.
#pragma once

#include <cstdint>

struct GBContext;

// Layout is filled in with the audio unit; the size is already fixed.
struct GBAudio {
    uint8_t bytes[192];
};
static_assert(sizeof(GBAudio) == 192);

GBAudio* gb_audio_create(void);
void gb_audio_destroy(GBAudio* apu);
void gb_audio_reset(GBAudio* apu);
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(const GBAudio* apu);
uint8_t gb_audio_read_pcm34(const GBAudio* apu);
// System cycles until the next output sample (at least 1), or all ones when
// there is no unit or it is powered off.
uint32_t gb_audio_cycles_until_sample(const GBAudio* apu);
void gb_audio_step_timed(GBContext* ctx, uint16_t div_start, uint32_t cpu_cycles, bool double_speed, uint8_t phase);
void gb_audio_div_reset(GBAudio* apu, uint16_t old_div, bool double_speed);
void audio_stats_init(void);
