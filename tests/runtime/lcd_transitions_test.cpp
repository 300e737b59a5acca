// LCD on/off accounting: spans, counters and the optional log line.
#include <gtest/gtest.h>

#include <string>

#include "support/test_context.h"
#include "trace/lcd_transitions.h"

namespace {

// Sets the global log switch for one scope and puts the earlier value back on destruction, so a
// test that ends early on a failure cannot leave logging changed for the next one.
class LcdLogSwitch {
public:
    explicit LcdLogSwitch(uint8_t on) : saved_(vexo_log_lcd_transitions) { vexo_log_lcd_transitions = on; }
    ~LcdLogSwitch() { vexo_log_lcd_transitions = saved_; }

private:
    uint8_t saved_;
};

// Off in one frame, three frame starts, on again: the span covers all of it,
// the frame figures only the current frame's share.
TEST(LcdTransitions, SpanAcrossFrames) {
    // The counters must come out the same with the log off and on; only the captured text may
    // differ.
    for (uint8_t log : {0, 1}) {
        SCOPED_TRACE(log);
        LcdLogSwitch logging(log);
        ContextPtr owner = make_context();
        GBContext* ctx = owner.get();
        gb_tick(ctx, 1000);

        testing::internal::CaptureStderr();
        gb_write8(ctx, 0xFF40, 0x11);
        // Read straight after the write, because the recorded start of the span must equal the
        // clock at this point.
        const uint32_t off_cycles = ctx->cycles;
        const uint32_t off_frame_cycles = ctx->frame_cycles;
        EXPECT_EQ(ctx->lcd_off, 1);
        EXPECT_EQ(ctx->lcd_off_start_cycles, off_cycles);
        EXPECT_EQ(ctx->lcd_off_start_frame_cycles, off_frame_cycles);
        for (int frame = 0; frame < 3; ++frame) {
            // 70224 / 16 is exactly 4389, so each pass ticks one whole frame with no remainder.
            for (int i = 0; i < 70224 / 16; ++i) gb_tick(ctx, 16);
            // Only the per-frame figures are cleared. The span's start stamps and the running
            // totals must survive, or the span would lose its earlier frames.
            ctx->frame_cycles = ctx->lcd_off_cycles = ctx->lcd_transitions = ctx->lcd_spans = 0;  // frame start
        }
        gb_tick(ctx, 500);
        gb_write8(ctx, 0xFF40, 0x91);
        const std::string out = testing::internal::GetCapturedStderr();

        // Three frames and the tail give 210672 + 500 = 211172 cycles.
        const uint32_t span = ctx->cycles - off_cycles;
        EXPECT_EQ(span, 3u * 70224 + 500);
        EXPECT_EQ(ctx->lcd_off, 0);
        EXPECT_EQ(ctx->last_lcd_off_span, span);
        EXPECT_EQ(ctx->lcd_spans, 1u);
        EXPECT_EQ(ctx->lcd_span_index, 1u);
        // The frame starts wiped the switch-off from this counter, while lcd_transition_count
        // keeps both.
        EXPECT_EQ(ctx->lcd_transitions, 1u);
        EXPECT_EQ(ctx->lcd_transition_count, 2u);
        EXPECT_EQ(ctx->lcd_off_total_cycles, span);

        std::string expected;
        if (log) {
            char line[256];
            std::snprintf(line, sizeof line, "[LCD] OFF cyc=%u frame_cycles=%u ly=0 mode=HBLANK old=91 new=11 transition=1\n",
                          off_cycles, off_frame_cycles);
            expected = line;
            // The frame share is an unsigned difference that wraps when the LCD went off later in
            // its frame than 500: a start at 1000 prints 4294966796.
            std::snprintf(line, sizeof line,
                          "[LCD] ON cyc=%u frame_cycles=500 ly=0 mode=HBLANK old=11 new=91 span_cycles=%u "
                          "span_frame_cycles=%u frame_lcd_off_cycles=500 span_index=1\n",
                          ctx->cycles, span, 500u - off_frame_cycles);
            expected += line;
        }
        EXPECT_EQ(out, expected);
    }
}

TEST(LcdTransitions, SwitchOnWithoutRecordedOffIsAZeroSpan) {
    LcdLogSwitch logging(1);
    ContextPtr owner = make_context();
    GBContext* ctx = owner.get();
    // A marker value: a switch-on with no recorded start must leave the last span alone.
    ctx->last_lcd_off_span = 77;
    ctx->lcd_off_cycles = 5;
    testing::internal::CaptureStderr();
    vexo_note_lcd_transition(ctx, true, 0x11, 0x91, 0, 0);
    // A null context must be tolerated and add no transition, so the count below stays at 1.
    vexo_note_lcd_transition(nullptr, true, 0x11, 0x91, 0, 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(" span_cycles=0 span_frame_cycles=0 frame_lcd_off_cycles=5 span_index=0\n"), std::string::npos)
        << out;
    EXPECT_EQ(ctx->last_lcd_off_span, 77u);
    EXPECT_EQ(ctx->lcd_span_index, 0u);
    EXPECT_EQ(ctx->lcd_transition_count, 1u);
}

TEST(LcdTransitions, ModeNames) {
    LcdLogSwitch logging(1);
    ContextPtr owner = make_context();
    // 9 lies outside the four modes and checks the fallback name.
    const std::pair<uint32_t, const char*> names[] = {
        {0, "HBLANK"}, {1, "VBLANK"}, {2, "OAM"}, {3, "DRAW"}, {9, "UNKNOWN"}};
    for (const auto& [mode, name] : names) {
        testing::internal::CaptureStderr();
        vexo_note_lcd_transition(owner.get(), false, 0x91, 0x11, 0, mode);
        const std::string out = testing::internal::GetCapturedStderr();
        // The surrounding spaces make the whole field match, not just a prefix.
        EXPECT_NE(out.find(std::string(" mode=") + name + " "), std::string::npos) << out;
    }
}

}  // namespace
