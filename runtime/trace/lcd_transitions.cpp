// LCD on/off transitions: the LCD-off span bookkeeping the frame loop relies on,
// and the optional log line per switch.
#include "trace/lcd_transitions.h"

#include <cstdio>

#include "tinplate/clock.h"

namespace {

// Records each switch of the LCD: switching off stores the cycle and frame-cycle counters, and
// switching on subtracts them to get the length of the span. The lcd_off flag links the two calls,
// so a span is counted only if an off came before the on. Log lines go to stderr and depend on
// vexo_log_lcd_transitions, while the bookkeeping runs either way.
const char* mode_name(uint32_t mode) {
    switch (mode) {
    case 0: return "HBLANK";
    case 1: return "VBLANK";
    case 2: return "OAM";
    case 3: return "DRAW";
    default: return "UNKNOWN";
    }
}

}  // namespace

void vexo_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint32_t mode) {
    if (!ctx) return;
    ++ctx->lcd_transitions;
    ++ctx->lcd_transition_count;
    const bool log = vexo_log_lcd_transitions != 0;

    if (!on) {
        // A second off without an on in between restarts the span from the later moment.
        ctx->lcd_off = 1;
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (log) {
            std::fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                         static_cast<unsigned long long>(ctx->lcd_transition_count));
        }
        return;
    }

    // With no open span there is nothing to measure: last_lcd_off_span and the span counters keep
    // their values.
    if (!ctx->lcd_off) {
        if (log) {
            std::fprintf(stderr,
                         "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 "
                         "span_frame_cycles=0 frame_lcd_off_cycles=%u span_index=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc, ctx->lcd_off_cycles,
                         static_cast<unsigned long long>(ctx->lcd_span_index));
        }
        return;
    }

    // Both counters wrap; the frame counter may have been cleared by frame starts in between.
    const uint32_t span = ctx->cycles - ctx->lcd_off_start_cycles;
    // Serves the log only. If the counter was cleared meanwhile, the result wraps: from 60000 to
    // 100 gives 4294907396.
    const uint32_t span_frame = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
    ctx->lcd_off = 0;
    ctx->last_lcd_off_span = span;
    ++ctx->lcd_spans;
    ++ctx->lcd_span_index;
    if (log) {
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                     "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc, span, span_frame,
                     ctx->lcd_off_cycles, static_cast<unsigned long long>(ctx->lcd_span_index));
    }
}
