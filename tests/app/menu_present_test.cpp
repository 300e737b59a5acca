// 600 presents with the settings menu and the overlay up, the window resized
// between them, with and without a registered context, on SDL's dummy video
// driver and in a real Xvfb window. Dear ImGui's checks are fatal in this
// build, so a misuse ends the test; the sanitizer build adds leaks.
#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>
#include <imgui.h>

#include <iterator>
#include <vector>

#include "platform.h"
#include "platform_testing.h"
#include "presentation_state.h"
#include "runtime_actions.h"
#include "support/dummy_platform.h"
#include "support/prefs_home.h"
#include "support/test_context.h"
#include "xvfb_display.h"

// Read by LeakSanitizer at exit in the sanitizer build; unused otherwise.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

constexpr int kPresents = 600;

void run_menu_presents(bool registered) {
    ScratchPrefsHome prefs_home;
    gb_platform_set_benchmark_mode(0);
    ASSERT_TRUE(gb_platform_init(2));
    ContextPtr ctx;
    if (registered) {
        ctx = make_context();
        gb_platform_register_context(ctx.get());
    }
    ASSERT_EQ(gb_platform_testing_state().registered_ctx, ctx.get());
    ASSERT_TRUE(gb_platform_testing_state().has_menu_context);
    const int first_imgui_frame = ImGui::GetFrameCount();

    const SDL_Point sizes[] = {{160, 144}, {1920, 1080}, {333, 777}, {1000, 150}, {800, 720}};
    std::vector<uint32_t> frame(160 * 144);
    for (int i = 0; i < kPresents; ++i) {
        if (i % 40 == 0) {
            const SDL_Point size = sizes[(i / 40) % std::size(sizes)];
            SDL_SetWindowSize(g_window, size.x, size.y);
        }
        ASSERT_TRUE(gb_platform_poll_events());
        // Mostly the menu; a stretch of the overlay alone, and of both switched on.
        g_show_menu = (i / 100) % 3 != 1;
        g_show_overlay = 1;
        for (uint32_t& pixel : frame) pixel = 0xFF000000u | static_cast<uint32_t>(i * 0x10101);
        switch (i % 3) {
            case 0: gb_platform_render_frame(frame.data()); break;
            case 1: gb_platform_present_framebuffer(frame.data()); break;
            default: gb_platform_render_lcd_off_frame(); break;
        }
    }
    const GBPlatformTestState state = gb_platform_testing_state();
    EXPECT_EQ(state.present_count, static_cast<uint64_t>(kPresents));
    EXPECT_EQ(ImGui::GetFrameCount() - first_imgui_frame, kPresents) << "a present built no Dear ImGui frame";
    g_show_menu = 0;
    g_show_overlay = 0;
    gb_platform_shutdown();
}

TEST(MenuPresents, DummyVideoWithARegisteredContext) {
    select_dummy_windowed_platform();
    run_menu_presents(true);
}

TEST(MenuPresents, DummyVideoWithoutAContext) {
    select_dummy_windowed_platform();
    run_menu_presents(false);
}

// Libraries loaded for the window and unloaded at quit without their own
// clean-up: libdbus (SDL skips dbus_shutdown on purpose, it is unsafe while
// others may use the bus) and Mesa's software driver under Xvfb. Held loaded,
// what Mesa keeps for the process stays reachable, and what libdbus drops is
// named after it and set aside, so LeakSanitizer reports only what we lose.
// A library not found is no matter.
class MenuPresentsWindow : public XvfbTest {
protected:
    static void SetUpTestSuite() {
        for (const char* library : {"libdbus-1.so.3", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
};

TEST_F(MenuPresentsWindow, WithARegisteredContext) { run_menu_presents(true); }

TEST_F(MenuPresentsWindow, WithoutAContext) { run_menu_presents(false); }

}  // namespace
