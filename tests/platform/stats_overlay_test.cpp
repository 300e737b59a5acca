// The overlay: its lines from given figures, the figures the running
// platform gives, and the window the present draws (or does not draw while
// the menu is open) and where it stands.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "frame_pacing.h"
#include "platform.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "stats_overlay.h"
#include "support/dummy_platform.h"
#include "support/test_context.h"

namespace {

using Lines = std::vector<std::string>;

// Figures for a platform that has already paced frames, which the line tests use as a base and
// alter field by field. The render and vsync values are totals that overlay_lines divides by
// paced_frames: 30.0 / 8 = 3.75 prints as 3.8, and 100.0 / 8 gives 12.5.
OverlayFigures paced_figures() {
    OverlayFigures f{};
    f.framerate = 59.94f;
    f.viewport = {0, 0, 800, 720};
    f.scaling_mode = 0;
    f.render_total_ms = 30.0;
    f.vsync_total_ms = 100.0;
    f.paced_frames = 8;
    f.upload_ms = 0.125;
    f.compose_ms = 1.0 / 3.0;
    f.present_ms = 2.0;
    f.ring_write_pos = 300;
    f.ring_read_pos = 100;
    f.underruns = 7;
    f.smooth_lcd_transitions = true;
    f.audio_summary = "Audio: 44100 Hz\nDropped: 0";
    return f;
}

TEST(OverlayLines, BeforeTheFirstPacedFrameOnlyTheRateHintsAndViewport) {
    OverlayFigures f = paced_figures();
    // With no paced frames there is nothing to divide the totals by, so the list must end after
    // the viewport line although the other figures are still filled in.
    f.paced_frames = 0;
    f.scaling_mode = 3;
    // The 5 and 6 are the viewport's offset and must not show up in the text, which gives just the
    // size.
    f.viewport = {5, 6, 640, 576};
    const Lines expected = {"FPS: 59.9", "Press ESC for Menu", "Use F1 or a shortcut binding for Overlay",
                            "Viewport: 640 x 576 (Stretch)"};
    EXPECT_EQ(overlay_lines(f).lines, expected);
    EXPECT_TRUE(overlay_lines(f).interpreter_lines.empty());
}

TEST(OverlayLines, TimingsRingAndSwitches) {
    const Lines expected = {"FPS: 59.9",
                            "Press ESC for Menu",
                            "Use F1 or a shortcut binding for Overlay",
                            "Viewport: 800 x 720 (Pixel Perfect)",
                            "Render: 3.8ms, VSync: 12.5ms",
                            "Upload: 0.12 Compose: 0.33 Present: 2.00",
                            "AudioBuf: 200/16384, Underruns:7",
                            "Smooth Slow Frames: On",
                            "Audio: 44100 Hz\nDropped: 0"};
    // The audio summary stays a single element with its line break inside, so the list has nine
    // entries, not ten.
    EXPECT_EQ(overlay_lines(paced_figures()).lines, expected);

    // The ring line: wrapped positions and a count past 32 bits.
    const struct {
        uint32_t write, read;
        uint64_t underruns;
        const char* line;
    } rings[] = {
        {10, 16000, 0, "AudioBuf: 394/16384, Underruns:0"},
        {0, 0, 5000000000ull, "AudioBuf: 0/16384, Underruns:4294967295"},
        {16383, 0, 4294967295ull, "AudioBuf: 16383/16384, Underruns:4294967295"},
        {0, 1, 1, "AudioBuf: 16383/16384, Underruns:1"},
    };
    // The fill level is write minus read modulo 16384: 10 - 16000 wraps to 394, and 0 - 1 to
    // 16383. Equal positions read as empty. An underrun count above 32 bits is held at 4294967295
    // instead of wrapping, which would turn 5000000000 into 705032704.
    for (const auto& ring : rings) {
        OverlayFigures f = paced_figures();
        f.ring_write_pos = ring.write;
        f.ring_read_pos = ring.read;
        f.underruns = ring.underruns;
        f.smooth_lcd_transitions = false;
        const Lines lines = overlay_lines(f).lines;
        // Stops the test before the fixed indices below could read past a shorter list.
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[6], ring.line);
        EXPECT_EQ(lines[7], "Smooth Slow Frames: Off");
    }
}

TEST(OverlayLines, InterpreterLinesOnlyOnceTheInterpreterRan) {
    ContextPtr ctx = make_context();
    OverlayFigures f = paced_figures();
    f.ctx = ctx.get();
    EXPECT_TRUE(overlay_lines(f).interpreter_lines.empty()) << "an unused interpreter";

    // The gap flag alone brings up the line, even with the three counters at zero.
    ctx->coverage_gap_seen = 1;
    EXPECT_EQ(overlay_lines(f).interpreter_lines, Lines{"Interp: frame 0 total 0 entries 0"});

    ctx->coverage_gap_seen = 0;
    ctx->frame_fallbacks = 3;
    // Unlike the underruns, this total is printed in full past 32 bits.
    ctx->total_fallbacks = 5000000000ull;
    ctx->interpreter_entries = 12;
    ctx->interpreter_hotspots[0] = {};
    // The bank is printed as three hex digits and the address as four, hence 01F:4A2F, while the
    // hits are decimal.
    ctx->interpreter_hotspots[0].bank = 0x1F;
    ctx->interpreter_hotspots[0].address = 0x4A2F;
    ctx->interpreter_hotspots[0].entries = 99;
    EXPECT_EQ(overlay_lines(f).interpreter_lines, Lines{"Interp: frame 3 total 5000000000 entries 12"})
        << "a hotspot entry not in use";
    ctx->interpreter_hotspots[0].used = 1;
    const Lines with_hotspot = {"Interp: frame 3 total 5000000000 entries 12", "Hotspot: 01F:4A2F (99 hits)"};
    EXPECT_EQ(overlay_lines(f).interpreter_lines, with_hotspot);

    f.paced_frames = 0;  // the interpreter lines belong to the paced part
    EXPECT_TRUE(overlay_lines(f).interpreter_lines.empty());
    // Paced again, so the missing context is the sole reason left for an empty list.
    f.paced_frames = 1;
    f.ctx = nullptr;
    EXPECT_TRUE(overlay_lines(f).interpreter_lines.empty());
}

// The present on SDL's dummy drivers, as the frame loop calls it.
class OverlayPresent : public ::testing::Test {
protected:
    // The dummy drivers have to be chosen before gb_platform_init opens anything. g_show_overlay
    // is left alone here so that a test can check its value after start-up.
    void SetUp() override {
        select_dummy_windowed_platform();
        ASSERT_TRUE(gb_platform_init(2));
        ctx_ = make_context();
        gb_platform_register_context(ctx_.get());
        frame_.assign(160 * 144, 0xFF808080);
        g_show_menu = 0;
    }
    // The flags are globals that outlive the fixture, so they are cleared for the next test. The
    // platform was given a raw pointer to the context, so it shuts down before ctx_ frees it.
    void TearDown() override {
        g_show_menu = 0;
        g_show_overlay = 0;
        gb_platform_shutdown();
        ctx_.reset();
    }
    void present() { gb_platform_render_frame(frame_.data()); }
    // The overlay window when the last present drew it.
    ImGuiWindow* drawn_overlay() {
        // ImGui keeps a window's record after it stops being drawn, so finding it by name is not
        // enough; Active tells whether the latest frame submitted it. Before the first drawing the
        // lookup itself gives null.
        ImGuiWindow* window = ImGui::FindWindowByName("Overlay");
        return window && window->Active ? window : nullptr;
    }

    ContextPtr ctx_;
    std::vector<uint32_t> frame_;
};

TEST_F(OverlayPresent, TheViewportLineNamesTheModeJustChosen) {
    gb_platform_testing_set_display(1, 0, 0);
    const GBPlatformTestState state = gb_platform_testing_state();
    const std::string expected = "Viewport: " + std::to_string(state.viewport_w) + " x " +
                                 std::to_string(state.viewport_h) + " (Aspect Fit)";
    // No present runs after the mode change, so the figures must already reflect it. Index 3 is
    // the viewport line, which is there with or without paced frames.
    EXPECT_EQ(overlay_lines(overlay_figures_now()).lines.at(3), expected);
}

TEST_F(OverlayPresent, DrawnAtTenTenUnlessTheMenuIsOpen) {
    EXPECT_EQ(g_show_overlay, 0) << "off at every start-up";
    present();
    EXPECT_EQ(drawn_overlay(), nullptr);

    g_show_overlay = 1;
    // Both flags are set, so the menu has to win over the overlay.
    g_show_menu = 1;
    present();
    EXPECT_EQ(drawn_overlay(), nullptr) << "drawn under the open menu";

    g_show_menu = 0;
    present();
    ImGuiWindow* window = drawn_overlay();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 10.0f);
    EXPECT_EQ(window->Pos.y, 10.0f);
    EXPECT_NE(ImGui::GetCurrentContext()->NavWindow, window) << "the overlay took focus";

    // Dragged away, hidden and shown again: back in its corner.
    ImGui::SetWindowPos("Overlay", ImVec2(300.0f, 200.0f));
    g_show_overlay = 0;
    // This present without the overlay makes the next one a fresh appearance, which is what brings
    // the position back from 300, 200.
    present();
    EXPECT_EQ(drawn_overlay(), nullptr);
    g_show_overlay = 1;
    present();
    window = drawn_overlay();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 10.0f);
    EXPECT_EQ(window->Pos.y, 10.0f);
}

}  // namespace
