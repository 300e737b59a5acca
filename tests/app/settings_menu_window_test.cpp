// The settings menu in a real window on a 1920x1080 Xvfb screen: Escape and
// the controller's Guide button open and close it while the game keeps
// reading the joypad, and at the smallest and a large window every control
// lies inside the window's content region and every section heading and the
// bottom row can be reached; scrolled a screenful at a time, each size is
// shot from top to end into the build tree (menu-<size>-NN.ppm).
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app_main.h"
#include "app_test_support.h"
#include "p1_reader_rom.h"
#include "platform_testing.h"
#include "presentation_state.h"
#include "runtime_actions.h"
#include "settings_actions.h"
#include "settings_menu.h"
#include "support/prefs_home.h"
#include "support/sdl_input_events.h"
#include "window_run.h"
#include "window_scenario.h"
#include "xvfb_display.h"

extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

constexpr uint16_t kScancodeEscape = 41;
constexpr uint16_t kScancodeRight = 79;

void push_guide(bool down) { push_button(SDL_CONTROLLER_BUTTON_GUIDE, down); }

// The game's last P1 reading (C000 d-pad, C001 buttons), or -1 before the first.
int game_dpad() {
    const GBContext* ctx = gb_platform_testing_state().registered_ctx;
    if (!ctx || !ctx->wram || ctx->wram[2] != kReady) return -1;
    return ctx->wram[0];
}

// The menu drawn at this display size, `count` presents after it first was.
void wait_for_menu_at(Scenario& scenario, float w, float h, int count) {
    scenario.add([w, h] {
        const GBMenuLayout& layout = settings_menu_layout();
        return layout.display_w == w && layout.display_h == h;
    });
    scenario.wait_presents(count);
}

struct Shot {
    GBMenuLayout layout{};
    GBPlatformDisplayState display{};
    ScreenImage screen;
    SDL_ScaleMode font_sampling = SDL_ScaleModeBest;  // Best: no font texture
    bool overlay_drawn = false;
    std::vector<uint32_t> game_frame;  // the last guest frame, 160x144
};

// Window pixels that differ from the game's frame drawn 1:1 from the window's corner.
int pixels_off_the_game_frame(const Shot& shot) {
    int wrong = 0;
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 160; ++x) {
            const uint32_t seen = shot.screen.at(shot.display.window_x + x, shot.display.window_y + y);
            wrong += seen != (shot.game_frame[static_cast<size_t>(y) * 160 + x] & 0xFFFFFF);
        }
    }
    return wrong;
}

// The window's part of the screen as a binary PPM.
void save_window_ppm(const Shot& shot, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    const int w = shot.display.window_w, h = shot.display.window_h;
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int sx = shot.display.window_x + x, sy = shot.display.window_y + y;
            const uint32_t p = sx < shot.screen.width && sy < shot.screen.height ? shot.screen.at(sx, sy) : 0;
            const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
            out.write(rgb, 3);
        }
    }
}

const GBMenuLayoutItem* find_item(const GBMenuLayout& layout, const std::string& label) {
    for (int i = 0; i < layout.count; ++i)
        if (label == layout.items[i].label) return &layout.items[i];
    return nullptr;
}

// Nothing sticks out of its window's content region sideways, every text
// line is at least the font's height (the scale the present chose), and
// (with `reach`) every heading, binding table and bottom-row button lies
// within what its window can scroll to.
void expect_legible(const GBMenuLayout& layout, float scale, bool compact, bool reach = true) {
    EXPECT_FLOAT_EQ(layout.font_scale, scale);
    EXPECT_EQ(layout.compact, compact);
    ASSERT_GT(layout.count, 40);
    ASSERT_LT(layout.count, kMenuLayoutCapacity);
    for (int i = 0; i < layout.count; ++i) {
        const GBMenuLayoutItem& item = layout.items[i];
        SCOPED_TRACE(item.label);
        EXPECT_GE(item.min_x, item.content_left - 1.0f);  // the cursor starts on a whole pixel
        EXPECT_LE(item.max_x, item.content_right + 1.0f);
        EXPECT_GE(item.max_y - item.min_y, 12.0f);
        if (!reach || !item.must_reach) continue;
        EXPECT_LE(item.max_y - item.window_bottom, item.scroll_max_y - item.scroll_y + 1.0f) << "below the scroll range";
        EXPECT_GE(item.min_y - item.window_top, -item.scroll_y - 1.0f) << "above the scroll range";
    }
    for (const char* label : {"Performance", "Graphics", "Runtime", "Audio", "Savestates", "Controls",
                              "Keyboard Gameplay", "Controller Gameplay", "Keyboard Shortcuts",
                              "Controller Shortcuts", "Interpreter Fallback", "Reset Display", "Quit"}) {
        const GBMenuLayoutItem* item = find_item(layout, label);
        ASSERT_NE(item, nullptr) << label;
        EXPECT_TRUE(item->must_reach) << label;
        EXPECT_EQ(item->in_scroll_child, !compact && std::string(label) != "Reset Display" &&
                                             std::string(label) != "Quit")
            << label;
    }
    if (!compact) {
        // The full layout keeps the bottom row in view below the scrolling area.
        for (const char* label : {"Reset Display", "Quit"}) {
            const GBMenuLayoutItem* item = find_item(layout, label);
            EXPECT_LE(item->max_y, layout.display_h) << label;
            EXPECT_EQ(item->scroll_y, 0.0f);
        }
    }
}

class SettingsMenuWindow : public XvfbTest {
protected:
    std::string screen_geometry() const override { return "1920x1080x24"; }

    int run(Scenario& scenario) {
        const std::string rom_path = dir_.file("p1_reader.gb");
        const std::vector<uint8_t> rom = p1_reader_rom();
        std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
        std::vector<std::string> args = {"app_fixture", "--rom", rom_path, "--save-dir", dir_.path()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gb_platform_testing_set_poll_hook(&Scenario::poll_hook, &scenario);
#if defined(__SANITIZE_ADDRESS__)
        // The desktop stack keeps allocations past SDL_Quit (see the interactive window tests).
        __lsan::ScopedDisabler desktop_stack_allocations;
#endif
        const int status = tinplate_app_main(static_cast<int>(args.size()), argv.data(), &AppFixture_game_descriptor);
        gb_platform_testing_set_poll_hook(nullptr, nullptr);
        return status;
    }

    Shot take_shot() {
        Shot shot;
        shot.layout = settings_menu_layout();
        shot.display = gb_platform_testing_display_state();
        shot.screen = screen();
        if (auto* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID))
            SDL_GetTextureScaleMode(font, &shot.font_sampling);
        const ImGuiWindow* overlay = ImGui::FindWindowByName("Overlay");
        shot.overlay_drawn = overlay && overlay->Active;
        if (const uint32_t* frame = shot.display.last_guest_frame) shot.game_frame.assign(frame, frame + 160 * 144);
        return shot;
    }

    void shoot(Scenario& scenario, std::vector<Shot>& shots) {
        scenario.then([this, &shots] { shots.push_back(take_shot()); });
    }

    // From the top of the menu's scrolling area to its end, three quarters of
    // a screenful at a time (a line cut at one shot's edge is whole in the
    // next), one shot each.
    void shoot_every_screenful(Scenario& scenario, std::vector<Shot>& shots) {
        struct Progress {
            float next_y = 0.0f;
            int64_t asked_at = -1;
            int taken = 0;
        };
        auto progress = std::make_shared<Progress>();
        scenario.add([this, &shots, progress] {
            const auto presents = static_cast<int64_t>(gb_platform_testing_state().present_count);
            if (progress->asked_at < 0) {
                settings_menu_scroll_to(progress->next_y);
                progress->asked_at = presents;
                return false;
            }
            if (presents - progress->asked_at < 3) return false;
            shots.push_back(take_shot());
            progress->asked_at = -1;
            const GBMenuLayoutItem* top = find_item(shots.back().layout, "Performance");
            if (!top || ++progress->taken >= 100) return true;
            progress->next_y = top->scroll_y + 0.75f * (top->window_bottom - top->window_top);
            return top->scroll_y >= top->scroll_max_y - 1.0f;  // the scroll stops on a whole pixel
        });
    }

    ScratchPrefsHome prefs_;
    ScratchDir dir_;
};

TEST_F(SettingsMenuWindow, EscapeAndGuideToggleTheMenuAndTheGameStillReadsTheJoypad) {
    struct Seen {
        bool opened_by_escape = false, right_read_while_open = false, released_while_open = false;
        bool closed_by_escape = false, opened_by_guide = false, closed_by_guide = false;
        uint64_t menus_drawn = 0;
    } seen;
    Scenario scenario;
    scenario.add([] { return game_dpad() == 0x0F; });
    scenario.then([] {
        push_key(kScancodeEscape, true);
        push_key(kScancodeEscape, false);
    });
    scenario.add([&] { return seen.opened_by_escape = g_show_menu != 0; });
    scenario.wait_presents(3);
    scenario.then([&] {
        seen.menus_drawn = settings_menu_layout().frames;
        push_key(kScancodeRight, true);
    });
    scenario.add([&] { return seen.right_read_while_open = game_dpad() == 0x0E && g_show_menu; });
    scenario.then([] { push_key(kScancodeRight, false); });
    scenario.add([&] { return seen.released_while_open = game_dpad() == 0x0F && g_show_menu; });
    scenario.then([] {
        push_key(kScancodeEscape, true);
        push_key(kScancodeEscape, false);
    });
    scenario.add([&] { return seen.closed_by_escape = g_show_menu == 0; });
    scenario.then([] {
        push_guide(true);
        push_guide(false);
    });
    scenario.add([&] { return seen.opened_by_guide = g_show_menu != 0; });
    scenario.then([] {
        push_guide(true);
        push_guide(false);
    });
    scenario.add([&] { return seen.closed_by_guide = g_show_menu == 0; });

    ASSERT_EQ(run(scenario), 0);
    EXPECT_TRUE(scenario.finished());
    EXPECT_TRUE(seen.opened_by_escape);
    EXPECT_GT(seen.menus_drawn, 0u) << "the present never drew the menu";
    EXPECT_TRUE(seen.right_read_while_open);
    EXPECT_TRUE(seen.released_while_open);
    EXPECT_TRUE(seen.closed_by_escape);
    EXPECT_TRUE(seen.opened_by_guide);
    EXPECT_TRUE(seen.closed_by_guide);
}

// Every shot of one size is legible, and together they run from the top of
// the scrolling area to its end; each is saved as menu-<size>-NN.ppm.
// Dear ImGui 1.86 rounds the positions of lines scrolled above the window's
// top toward zero, so the content grows by a few pixels while scrolled and
// the scroll range follows a frame late: it is exact only at the two ends.
void expect_every_screenful(const std::vector<Shot>& shots, const std::string& size, float scale, bool compact) {
    SCOPED_TRACE(size);
    ASSERT_FALSE(shots.empty());
    float last_y = -1.0f;
    for (size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(i);
        expect_legible(shots[i].layout, scale, compact, i == 0 || i + 1 == shots.size());
        const GBMenuLayoutItem* top = find_item(shots[i].layout, "Performance");
        ASSERT_NE(top, nullptr);
        EXPECT_GT(top->scroll_y, last_y) << "the scroll did not move";
        if (last_y >= 0.0f) {
            EXPECT_LE(top->scroll_y - last_y, top->window_bottom - top->window_top) << "a gap";
        }
        last_y = top->scroll_y;
        char name[64];
        std::snprintf(name, sizeof name, "/menu-%s-%02zu.ppm", size.c_str(), i);
        save_window_ppm(shots[i], TINPLATE_SCREENSHOT_DIR + std::string(name));
    }
    const GBMenuLayoutItem* top = find_item(shots.front().layout, "Performance");
    EXPECT_EQ(top->scroll_y, 0.0f);
    top = find_item(shots.back().layout, "Performance");
    EXPECT_GT(top->scroll_max_y, 0.0f) << "everything fits one screen: nothing was scrolled through";
    EXPECT_GE(top->scroll_y, top->scroll_max_y - 1.0f) << "the end was never shown";  // whole pixels
}

TEST_F(SettingsMenuWindow, AtTheSmallestAndALargeWindowNothingIsCutOff) {
    std::vector<Shot> small_shots, large_shots, shots;
    Scenario scenario;
    scenario.wait_frames(5);
    scenario.then([] {
        push_key(kScancodeEscape, true);
        push_key(kScancodeEscape, false);
        menu_set_window_size_preset(0);
    });
    wait_for_menu_at(scenario, 160, 144, 3);
    shoot_every_screenful(scenario, small_shots);
    scenario.then([] { menu_set_fullscreen(true); });
    wait_for_menu_at(scenario, 1920, 1080, 3);
    shoot(scenario, shots);  // 0: fullscreen from the smallest window
    scenario.then([] { menu_set_fullscreen(false); });
    wait_for_menu_at(scenario, 160, 144, 3);
    shoot(scenario, shots);  // 1: back to the size stored on entering
    scenario.then([] {
        SDL_SetWindowSize(g_window, 1920, 1080);
        SDL_SetWindowPosition(g_window, 0, 0);
    });
    wait_for_menu_at(scenario, 1920, 1080, 3);
    shoot_every_screenful(scenario, large_shots);
    scenario.then([] { menu_set_fullscreen(true); });
    scenario.wait_presents(3);
    scenario.then([] { menu_reset_display(); });
    wait_for_menu_at(scenario, 800, 720, 3);
    shoot(scenario, shots);  // 2: reset display from fullscreen

    ASSERT_EQ(run(scenario), 0);
    ASSERT_TRUE(scenario.finished());
    ASSERT_EQ(shots.size(), 3u);

    expect_every_screenful(small_shots, "160x144", 0.95f, true);
    for (const Shot& small : small_shots) {
        EXPECT_EQ((std::array{small.display.window_w, small.display.window_h}), (std::array{160, 144}));
        EXPECT_NE(find_item(small.layout, "Window Size"), nullptr);
        // Shrunk through nearest sampling the bitmap font would drop rows of its glyphs.
        EXPECT_EQ(small.font_sampling, SDL_ScaleModeLinear);
    }
    {
        SCOPED_TRACE("fullscreen");
        EXPECT_TRUE(shots[0].display.fullscreen);
        EXPECT_NE(find_item(shots[0].layout, "Window Size hint"), nullptr);
        EXPECT_EQ(find_item(shots[0].layout, "Window Size"), nullptr);
        EXPECT_EQ((std::array{shots[1].display.window_w, shots[1].display.window_h}), (std::array{160, 144}));
    }
    expect_every_screenful(large_shots, "1920x1080", 1.25f, false);
    for (const Shot& large : large_shots) {
        EXPECT_EQ((std::array{large.display.window_w, large.display.window_h}), (std::array{1920, 1080}));
        EXPECT_EQ(large.font_sampling, SDL_ScaleModeNearest);
    }
    {
        SCOPED_TRACE("reset display");
        const GBPlatformDisplayState& reset = shots[2].display;
        EXPECT_FALSE(reset.fullscreen);
        EXPECT_EQ((std::array{reset.window_x, reset.window_y, reset.window_w, reset.window_h}),
                  (std::array{560, 180, 800, 720}));
        expect_legible(shots[2].layout, 1.0f, false);
        save_window_ppm(shots[2], TINPLATE_SCREENSHOT_DIR + std::string("/menu-800x720.ppm"));
    }
}

TEST_F(SettingsMenuWindow, AtTheSmallestWindowTheMenuHidesTheOverlayAndEscapeBringsBackTheGame) {
    std::vector<Shot> shots;
    Scenario scenario;
    scenario.wait_frames(5);
    scenario.then([] {
        menu_set_window_size_preset(0);
        menu_set_show_overlay(true);
        push_key(kScancodeEscape, true);
        push_key(kScancodeEscape, false);
    });
    wait_for_menu_at(scenario, 160, 144, 3);
    shoot(scenario, shots);  // 0: the menu over the game
    scenario.then([] {
        menu_set_show_overlay(false);
        push_key(kScancodeEscape, true);
        push_key(kScancodeEscape, false);
    });
    scenario.add([] { return g_show_menu == 0; });
    scenario.wait_frames(3);
    shoot(scenario, shots);  // 1: the game alone

    ASSERT_EQ(run(scenario), 0);
    ASSERT_TRUE(scenario.finished());
    ASSERT_EQ(shots.size(), 2u);
    for (const Shot& shot : shots) {
        ASSERT_EQ((std::array{shot.display.window_w, shot.display.window_h}), (std::array{160, 144}));
        ASSERT_EQ(shot.game_frame.size(), size_t{160 * 144});
        EXPECT_FALSE(shot.overlay_drawn);
    }
    EXPECT_GT(pixels_off_the_game_frame(shots[0]), 160 * 144 / 2) << "the menu does not cover the game";
    EXPECT_EQ(pixels_off_the_game_frame(shots[1]), 0) << "the game's picture is not back";
}

}  // namespace
