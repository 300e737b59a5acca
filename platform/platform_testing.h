// Test-only view of the platform module's state; the application never includes it.
#pragma once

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
