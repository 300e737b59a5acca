// The presentation's settings and entry points that the settings menu and the
// overlay read and change. Main thread only; defined in platform_sdl.cpp.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "tinplate/context.h"

extern int32_t g_scale;                // window size preset, 1..8
extern SDL_Rect g_game_viewport;       // where the picture goes in the window
extern int32_t g_render_scaling_mode;  // index into g_render_scaling_mode_names
extern int32_t g_render_filter_mode;   // 0 nearest, 1 linear
extern double g_timing_render_total;   // sum of every drawn present's render time
extern uint8_t g_fullscreen;
extern bool g_vsync;
extern int32_t g_palette_idx;
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern GBContext* g_registered_ctx;

void update_game_viewport();
void update_render_filter();
void set_fullscreen_enabled(bool enabled);
// Window back to the preset's size, centred (only when not fullscreen).
void apply_window_scale_preset();
void set_vsync_enabled(bool enabled);
