// The audio unit is not built yet: the record exists, the registers are plain
// I/O bytes and no sample is ever produced.
#include <cstdlib>

#include "apu/audio.h"
#include "apu/audio_debug.h"
#include "tinplate/context.h"

// calloc zero-fills the record and gives null when memory runs out. The caller owns it and hands
// it back to gb_audio_destroy, whose free matches this calloc.
GBAudio* gb_audio_create(void) { return static_cast<GBAudio*>(std::calloc(1, sizeof(GBAudio))); }

void gb_audio_destroy(GBAudio* apu) { std::free(apu); }

void gb_audio_reset(GBAudio* apu) {
    if (apu) *apu = GBAudio{};
}

// The record is just a gate here: without one a read gives 0xFF and a write is dropped. The byte
// itself lives in ctx->io, so 0xFF26 is io[0x26].
uint8_t gb_audio_read(GBContext* ctx, uint16_t address) {
    if (!ctx || !ctx->apu || address < 0xFF10 || address > 0xFF3F) return 0xFF;
    return ctx->io[address - 0xFF00];
}

void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx || !ctx->apu || address < 0xFF10 || address > 0xFF3F) return;
    ctx->io[address - 0xFF00] = value;
}

uint8_t gb_audio_read_pcm12(const GBAudio*) { return 0; }
uint8_t gb_audio_read_pcm34(const GBAudio*) { return 0; }

// The largest 32-bit count, so a caller sees no sample coming up.
uint32_t gb_audio_cycles_until_sample(const GBAudio*) { return 0xFFFFFFFFu; }

void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, bool, uint8_t) {}

void gb_audio_div_reset(GBAudio*, uint16_t, bool) {}


size_t gb_audio_state_size(void) { return sizeof(GBAudio); }
// Saving and loading both report failure and touch no memory, even though the size above is not
// zero.
bool gb_audio_save_state(const GBAudio*, void*, size_t) { return false; }
bool gb_audio_load_state(GBAudio*, const void*, size_t) { return false; }
void gb_audio_get_samples(const GBAudio*, int16_t* left, int16_t* right) {
    if (left) *left = 0;
    if (right) *right = 0;
}
void gb_audio_set_debug(bool) {}
void gb_audio_set_debug_trace(bool) {}
void gb_audio_set_debug_capture_seconds(uint32_t) {}
