// Test-only view of the platform module's state; the application never includes it.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "tinplate/context.h"

struct GBPlatformTestState {
    uint8_t benchmark_mode;
    int32_t scale;
    int32_t windowed_width;
    int32_t windowed_height;
    int32_t viewport_x, viewport_y, viewport_w, viewport_h;
    int32_t frame_count;
    uint64_t present_count;
    uint8_t last_guest_framebuffer_valid;
    bool has_window;
    bool has_renderer;
    bool has_texture;
    bool has_menu_context;
    GBContext* registered_ctx;
};

GBPlatformTestState gb_platform_testing_state(void);

// The display choices the settings menu makes, and where the window is on screen.
struct GBPlatformDisplayState {
    int32_t scaling_mode;
    int32_t filter_mode;
    int32_t palette;
    bool fullscreen;
    bool vsync;
    uint32_t window_id;  // 0 without a window
    int window_x, window_y, window_w, window_h;
    const uint32_t* last_guest_frame;  // null before the first guest frame
};

GBPlatformDisplayState gb_platform_testing_display_state(void);
// What the menu's controls do; main thread only (from the poll hook).
void gb_platform_testing_set_display(int scaling_mode, int filter_mode, int palette);
void gb_platform_testing_apply_scale_preset(int scale);
void gb_platform_testing_set_fullscreen(bool enabled);
void gb_platform_testing_set_vsync(bool enabled);
// Called on the main thread at the end of every event poll of a windowed run.
using GBPlatformPollHook = void (*)(void* data);
void gb_platform_testing_set_poll_hook(GBPlatformPollHook hook, void* data);

// The "TINPLATE_BENCHMARK" rule: true only for the exact switch-on spellings.
bool benchmark_env_value_enabled(const char* value);

// The SDL calls the audio output makes on its device; tests put a device of
// their own in their place (null restores SDL's).
struct GBAudioDeviceOps {
    bool (*subsystem_ready)();
    SDL_AudioDeviceID (*open)(const char* name, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained);
    void (*close)(SDL_AudioDeviceID device);
    void (*pause)(SDL_AudioDeviceID device, int paused);
    void (*lock)(SDL_AudioDeviceID device);
    void (*unlock)(SDL_AudioDeviceID device);
    int (*output_count)();
    const char* (*output_name)(int index);
};
void audio_output_testing_set_device_ops(const GBAudioDeviceOps* ops);

struct GBAudioOutputTestState {
    uint32_t write_pos, read_pos, producer_write_pos, pending_frames, fill;
    uint64_t underruns, reported_underruns;
    bool started;
    uint32_t start_threshold, low_watermark;
    SDL_AudioDeviceID device;
    int sample_rate;
    uint32_t buffer_samples;
};
GBAudioOutputTestState audio_output_testing_state();

// The clock pacing waits on (null restores SDL's performance counter, delay and ticks).
struct GBPacingClock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*sleep_ms)(uint32_t ms);
    void (*sleep_us)(uint32_t us);  // a fine sleep, for the last stretch before a deadline
    uint64_t (*ticks_ms)();
};
void frame_pacing_testing_set_clock(const GBPacingClock* clock);

struct GBPacingTestState {
    uint64_t next_frame_time;
    uint64_t frame_remainder;
    double vsync_total_ms;
    uint32_t frame_count;
};
GBPacingTestState frame_pacing_testing_state();
// The deadline starts afresh, as at process start.
void frame_pacing_testing_reset();
