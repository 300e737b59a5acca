// The platform layer's interface to the application: start-up and shutdown,
// events, presentation, pacing and the files the runtime asks for.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

struct GBPlatformTimingInfo {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_ms;
    uint32_t frame_cycles;
};

void gb_platform_set_benchmark_mode(int enabled);
bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
void gb_platform_shutdown(void);

bool gb_platform_poll_events(void);  // false ends the run
void gb_platform_render_frame(const uint32_t* framebuffer);
void gb_platform_present_framebuffer(const uint32_t* framebuffer);
void gb_platform_render_lcd_off_frame(void);
void gb_platform_get_timing_info(GBPlatformTimingInfo* out);
void gb_platform_vsync(uint32_t cycles);
void gb_platform_set_smooth_lcd_transitions(bool enabled);
bool gb_platform_get_smooth_lcd_transitions(void);

bool gb_platform_set_persistence_dir(const char* path);
bool gb_platform_set_input_script(const char* text);
void gb_platform_set_input_record_file(const char* path);
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);
