// The overlay: a small translucent window of speed, timing and audio figures
// in the picture's top-left corner, drawn while g_show_overlay is set and the
// menu is closed. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tinplate/context.h"

// What one present's overlay shows, read from the presentation, pacing, the
// sound ring and the registered context.
struct OverlayFigures {
    float framerate;
    SDL_Rect viewport;
    int32_t scaling_mode;
    double render_total_ms;
    double vsync_total_ms;
    uint32_t paced_frames;
    double upload_ms, compose_ms, present_ms;
    uint32_t ring_write_pos, ring_read_pos;
    uint64_t underruns;
    bool smooth_lcd_transitions;
    std::string audio_summary;   // two lines of its own
    const GBContext* ctx;        // null without a registered context
};

struct OverlayText {
    std::vector<std::string> lines;
    std::vector<std::string> interpreter_lines;  // drawn below a separator; empty when the interpreter is unused
};

// The figures as they stand now (the audio statistics as last folded in).
OverlayFigures overlay_figures_now();
OverlayText overlay_lines(const OverlayFigures& figures);

// Draws the overlay inside the present's Dear ImGui frame.
void render_overlay();
