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

// The "TINPLATE_BENCHMARK" rule: true only for the exact switch-on spellings.
bool benchmark_env_value_enabled(const char* value);
