/*
 * Collects speed, timing and sound-ring figures into one struct, turns that struct into lines of
 * text, and draws the lines in a small Dear ImGui window. Reading the globals is kept apart from
 * wording the text, so the text depends only on the figures passed in and on the context they
 * point to. Drawing refreshes the audio statistics first, because the snapshot takes their summary
 * string.
 */
#include "stats_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "audio_output.h"
#include "frame_pacing.h"
#include "imgui_adapter.h"
#include "presentation.h"
#include "presentation_state.h"
#include "tinplate/audio_stats.h"

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length the full text would need, so a 300-character result is cut to the
// 255 that fit, and a negative error result becomes an empty string.
std::string format(const char* pattern, ...) {
    char line[256];
    va_list args;
    va_start(args, pattern);
    const int length = std::vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    return std::string(line, static_cast<size_t>(std::clamp<int>(length, 0, sizeof line - 1)));
}

const char* scaling_mode_name(int32_t mode) {
    return mode >= 0 && mode < kScalingModeCount ? g_render_scaling_mode_names[mode] : "Unknown";
}

// Both positions must be below GB_AUDIO_RING_FRAMES. When the writer has wrapped, the unsigned
// difference underflows and adding the ring size brings it back: write 10 and read 100 give the
// ring size less 90. Equal positions count as empty.
uint32_t ring_fill(uint32_t write, uint32_t read) {
    return write >= read ? write - read : write - read + GB_AUDIO_RING_FRAMES;
}

}  // namespace

OverlayFigures overlay_figures_now() {
    const GBAudioRingFigures ring = audio_output_ring_figures();
    // The values fill the struct by position, so their order must match the fields of
    // OverlayFigures. GetIO needs a live Dear ImGui context, hence the check before the frame
    // rate.
    return OverlayFigures{
        ImGui::GetCurrentContext() ? ImGui::GetIO().Framerate : 0.0f,
        g_game_viewport,
        g_render_scaling_mode,
        g_timing_render_total,
        g_timing_vsync_total,
        g_timing_frame_count,
        g_last_timing.upload_ms,
        g_last_timing.compose_ms,
        g_last_timing.present_ms,
        ring.write_pos,
        ring.read_pos,
        ring.underruns,
        gb_platform_get_smooth_lcd_transitions(),
        audio_stats_get_summary(),
        g_registered_ctx,
    };
}

OverlayText overlay_lines(const OverlayFigures& f) {
    OverlayText text;
    std::vector<std::string>& lines = text.lines;
    lines.push_back(format("FPS: %.1f", static_cast<double>(f.framerate)));
    lines.push_back("Press ESC for Menu");
    lines.push_back("Use F1 or a shortcut binding for Overlay");
    lines.push_back(format("Viewport: %d x %d (%s)", f.viewport.w, f.viewport.h, scaling_mode_name(f.scaling_mode)));
    // The averages below divide by this count. At zero the audio and interpreter lines are left
    // out as well.
    if (f.paced_frames == 0) return text;

    const double frames = f.paced_frames;
    // These are averages over the paced frames, so 830 ms over 50 frames prints 16.6ms, while the
    // line after shows the last timing alone.
    lines.push_back(format("Render: %.1fms, VSync: %.1fms", static_cast<double>(static_cast<float>(f.render_total_ms / frames)),
                           static_cast<double>(static_cast<float>(f.vsync_total_ms / frames))));
    lines.push_back(format("Upload: %.2f Compose: %.2f Present: %.2f", static_cast<double>(static_cast<float>(f.upload_ms)),
                           static_cast<double>(static_cast<float>(f.compose_ms)),
                           static_cast<double>(static_cast<float>(f.present_ms))));
    // The 64-bit count is held at the 32-bit maximum to suit %u, instead of wrapping back to a
    // small number.
    const unsigned underruns = static_cast<unsigned>(std::min<uint64_t>(f.underruns, UINT32_MAX));
    lines.push_back(format("AudioBuf: %u/%u, Underruns:%u", ring_fill(f.ring_write_pos, f.ring_read_pos),
                           GB_AUDIO_RING_FRAMES, underruns));
    lines.push_back(format("Smooth Slow Frames: %s", f.smooth_lcd_transitions ? "On" : "Off"));
    lines.push_back(f.audio_summary);

    const GBContext* ctx = f.ctx;
    // A coverage gap alone is enough to show the interpreter lines, even with both totals at zero.
    if (!ctx || (ctx->total_fallbacks == 0 && ctx->interpreter_entries == 0 && !ctx->coverage_gap_seen)) return text;
    text.interpreter_lines.push_back(format("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                                            static_cast<unsigned long long>(ctx->total_fallbacks),
                                            static_cast<unsigned long long>(ctx->interpreter_entries)));
    const GBInterpreterHotspot& hot = ctx->interpreter_hotspots[0];
    if (hot.used && hot.entries != 0)
        text.interpreter_lines.push_back(format("Hotspot: %03X:%04X (%llu hits)", hot.bank, hot.address,
                                                static_cast<unsigned long long>(hot.entries)));
    return text;
}

void render_overlay() {
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    if (ImGui::Begin("Overlay", nullptr, imgui_adapter_overlay_window_flags())) {
        update_audio_stats_from_ring();
        const OverlayText text = overlay_lines(overlay_figures_now());
        // Unformatted: the audio summary may hold a '%'.
        for (const std::string& line : text.lines) ImGui::TextUnformatted(line.c_str());
        if (!text.interpreter_lines.empty()) {
            ImGui::Separator();
            for (const std::string& line : text.interpreter_lines) ImGui::TextUnformatted(line.c_str());
        }
    }
    // Dear ImGui requires End after Begin even when Begin returned false.
    ImGui::End();
}
