#include "frame_loop.h"

#include <SDL.h>

#include <cstdio>

#include "platform.h"
#include "quit_signals.h"
#include "tinplate/clock.h"
#include "tinplate/run_loop.h"

namespace {

// One frame's worth of cycles. Every slice is bounded by it, so a game that
// holds the LCD off (no frame ever ends) still returns to the loop to poll.
constexpr uint32_t kFrameCycles = 70224;
constexpr uint8_t kLcdEnable = 0x80;
constexpr size_t kLcdc = 0x40;

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency == 0 ? 0.0 : static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

bool verdict_ends_run(const AppOptions& o) { return o.stop_on_serial_verdict && vexo_serial_verdict_seen; }

bool run_ends(const AppOptions& o) { return verdict_ends_run(o) || quit_signal_received() != 0; }

// Frames towards --limit-frames. A slice of a whole frame's worth of cycles
// that ends no frame (the LCD is off) counts as one, so a game that keeps the
// LCD off still reaches the limit.
struct FrameLimit {
    uint64_t limit;
    uint64_t counted = 0;

    // True when this frame or slice reaches the limit.
    bool count() { return limit != 0 && ++counted >= limit; }
    void report() const { std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(limit)); }
};

bool slice_without_frame(const GBContext* ctx, uint32_t slice_cycles) {
    return !ctx->frame_done && slice_cycles >= kFrameCycles;
}

struct PresentTimes {
    double upload_ms = 0.0;
    double compose_ms = 0.0;
    double present_ms = 0.0;
    double render_ms = 0.0;

    void add(const GBPlatformTimingInfo& t) {
        upload_ms += t.upload_ms;
        compose_ms += t.compose_ms;
        present_ms += t.present_ms;
        render_ms += t.render_ms;
    }
};

// Per-frame bookkeeping of the interactive loop.
struct FrameBook {
    double emulation_ms = 0.0;
    uint32_t paced_cycles = 0;
    PresentTimes lcd_off;
};

// A slice that ran a whole frame's worth of cycles without finishing the
// frame is shown and paced, so the window keeps up while the LCD is off.
void present_interim_frame(GBContext* ctx, uint32_t slice_cycles, FrameBook* book) {
    if (ctx->lcd_off || !(ctx->io[kLcdc] & kLcdEnable)) {
        gb_platform_render_lcd_off_frame();
    } else if (const uint32_t* frame = gb_get_framebuffer(ctx)) {
        gb_platform_present_framebuffer(frame);
    }
    GBPlatformTimingInfo timing{};
    gb_platform_get_timing_info(&timing);
    book->lcd_off.add(timing);
    gb_platform_vsync(slice_cycles);
    book->paced_cycles += slice_cycles;
}

// The slices of one frame; false when the run ends inside it.
bool run_frame_slices(GBContext* ctx, const AppOptions& o, FrameBook* book, FrameLimit* limit) {
    while (!ctx->frame_done) {
        const bool smooth = gb_platform_get_smooth_lcd_transitions();
        const uint32_t cycles_before = ctx->frame_cycles;
        const uint64_t counter_before = SDL_GetPerformanceCounter();
        const uint64_t frequency_before = SDL_GetPerformanceFrequency();
        gb_run_cycles(ctx, kFrameCycles);
        const uint64_t counter_after = SDL_GetPerformanceCounter();
        const uint64_t frequency_after = SDL_GetPerformanceFrequency();

        if (run_ends(o)) return false;
        const uint32_t slice_cycles = ctx->frame_cycles - cycles_before;
        if (!gb_platform_poll_events()) return false;
        // Without smoothing a long frame is only polled in slices, never shown or paced before it ends.
        if (smooth && slice_without_frame(ctx, slice_cycles)) present_interim_frame(ctx, slice_cycles, book);
        book->emulation_ms += counter_ms(counter_after, frequency_after) - counter_ms(counter_before, frequency_before);
        if (slice_without_frame(ctx, slice_cycles) && limit->count()) {
            limit->report();
            return false;
        }
    }
    return true;
}

void log_slow_frame(const GBContext* ctx, uint64_t k, double emulation_ms, const PresentTimes& times) {
    std::fprintf(stderr,
                 "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u "
                 "fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X last=%03X:%04X "
                 "total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                 ull(k), emulation_ms, times.render_ms, times.upload_ms, times.compose_ms, times.present_ms,
                 ctx->frame_cycles, ctx->frame_fallbacks, ull(ctx->frame_interpreter_instructions),
                 ull(ctx->frame_interpreter_cycles), ctx->first_fallback_bank, ctx->first_fallback_address,
                 ctx->last_fallback_bank, ctx->last_fallback_address, ull(ctx->total_fallbacks), ctx->lcd_off_cycles,
                 ctx->lcd_transitions, ctx->lcd_spans, ctx->last_lcd_off_span);
}

}  // namespace

void run_interactive_frame_loop(GBContext* ctx, const AppOptions& o) {
    uint64_t frames = 0;
    FrameLimit limit{o.frame_limit};
    for (;;) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        FrameBook book;
        if (!run_frame_slices(ctx, o, &book, &limit)) return;

        const uint64_t k = frames + 1;
        const uint32_t cycles_to_pace = ctx->frame_cycles > book.paced_cycles ? ctx->frame_cycles - book.paced_cycles : 0;
        if (const uint32_t* frame = gb_get_framebuffer(ctx)) gb_platform_render_frame(frame);
        GBPlatformTimingInfo timing{};
        gb_platform_get_timing_info(&timing);
        PresentTimes times = book.lcd_off;
        times.add(timing);

        const bool slow = o.slow_frame_ms > 0.0 && book.emulation_ms + times.render_ms >= o.slow_frame_ms;
        if (slow || (o.log_frame_fallbacks && ctx->frame_fallbacks != 0)) log_slow_frame(ctx, k, book.emulation_ms, times);

        double wait_ms = 0.0;
        if (ctx->frame_cycles > book.paced_cycles) {
            gb_platform_vsync(cycles_to_pace);
            gb_platform_get_timing_info(&timing);
            wait_ms = timing.vsync_ms;
        }
        if (o.slow_vsync_ms > 0.0 && wait_ms >= o.slow_vsync_ms) {
            std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", ull(k), wait_ms, cycles_to_pace);
        }
        if (limit.count()) {
            limit.report();
            return;
        }
        frames = k;
    }
}

// True when the frame's slices reach the limit or the verdict ends the run.
bool run_benchmark_frame(GBContext* ctx, const AppOptions& o, FrameLimit* limit) {
    gb_reset_frame(ctx);
    ctx->stopped = 0;
    // Bounded slices let a verdict printed, or a limit reached, while the LCD is off end the run.
    while (!ctx->frame_done) {
        const uint32_t cycles_before = ctx->frame_cycles;
        gb_run_cycles(ctx, kFrameCycles);
        if (run_ends(o)) return true;
        if (slice_without_frame(ctx, ctx->frame_cycles - cycles_before) && limit->count()) return true;
    }
    return limit->count();
}

void run_benchmark_loop(GBContext* ctx, const AppOptions& o) {
    FrameLimit limit{o.frame_limit};
    bool over = verdict_ends_run(o);
    while (!over) over = run_benchmark_frame(ctx, o, &limit);
    if (!quit_signal_received()) limit.report();
}
