// Sound output: a single-producer, single-consumer ring of stereo frames
// between the emulation thread (which produces one sample at a time) and
// SDL's audio thread (which pulls blocks), and the SDL device it feeds.
// Everything here runs on the main thread except sdl_audio_callback.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tinplate/context.h"

constexpr uint32_t GB_AUDIO_RING_FRAMES = 16384;  // one frame stays free
constexpr uint32_t GB_AUDIO_BATCH_FRAMES = 32;
constexpr int GB_AUDIO_SAMPLE_RATE = 44100;

extern std::string g_audio_active_device_name;  // "System Default", a device name, or empty when closed
extern std::vector<std::string> g_audio_output_devices;

// The context's audio-sample callback (slot 1): the ring's producer.
void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
void publish_audio_write_batch();
// SDL's pull callback; `length` in bytes. Takes no lock and allocates nothing.
void sdl_audio_callback(void* userdata, Uint8* stream, int length);

// A device is open, output is switched on, not benchmark mode, not suspended,
// and the effective speed is exactly 100 % without fast forward or max speed.
bool audio_output_should_run();
void refresh_audio_device_pause_state();

bool open_audio_output_device(const char* name, bool preserve_counters);  // null or empty: system default
void close_audio_output_device();
void reopen_audio_output_device(bool preserve_counters);
void refresh_audio_output_devices();
void reset_audio_output_buffer(bool preserve_counters);
void update_audio_stats_from_ring();
// The ring's positions and the underruns counted so far, for display; each read once.
struct GBAudioRingFigures {
    uint32_t write_pos, read_pos;
    uint64_t underruns;
};
GBAudioRingFigures audio_output_ring_figures();
// The latency setting changed: new start threshold and low-water mark from
// the open device's figures, then an empty ring.
void apply_audio_latency_change();

// What the settings menu shows of the ring and the open device.
struct GBAudioOutputFigures {
    uint32_t write_pos, read_pos;
    int sample_rate;
    uint32_t buffer_samples, start_threshold, low_watermark;
};
GBAudioOutputFigures audio_output_figures();

// Frames the device must have buffered before playback starts: the larger of
// the device buffer (512 when unknown) and the latency at the rate (44,100
// when unknown), at most 8,192. The low-water mark is half of it, at least 1.
uint32_t audio_start_threshold(uint32_t latency_ms, int sample_rate, uint32_t buffer_samples);
uint32_t audio_low_watermark(uint32_t start_threshold);

// Pacing does not wait while this holds: playback runs and the ring is below
// its low-water mark.
bool audio_output_below_low_water();

// SDL_AUDIODEVICEADDED and SDL_AUDIODEVICEREMOVED; true when the event was one of those.
bool handle_audio_device_event(const SDL_Event* event);
