// What the window shows, read back from a real X server while an acid2 ROM
// runs in the interactive frame loop: the frame scaled by each scaling mode
// and filter, the window size presets, desktop full screen on Alt+Enter, and
// the DMG palettes. The settings are changed on the main thread between event
// polls, as the settings menu will change them; each present also builds the
// (for now empty) Dear ImGui frame over the picture.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app_main.h"
#include "app_test_support.h"
#include "platform_testing.h"
#include "support/test_roms.h"
#include "tinplate/bus.h"
#include "window_scenario.h"
#include "xvfb_display.h"

// Emitted by the generator for the fixture game; it runs any ROM, here on DMG hardware.
extern const GBGameDescriptor AppDmgFixture_game_descriptor;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 144;
constexpr int kScreenW = 1280;  // the Xvfb screen
constexpr int kScreenH = 1024;

using Frame = std::vector<uint32_t>;

struct Rect {
    int x, y, w, h;
};

// What the screen showed at one moment, with the frame and settings behind it.
struct Capture {
    ScreenImage screen;
    Frame frame;
    GBPlatformDisplayState display{};
    GBPlatformTestState state{};
    uint8_t joypad_buttons = 0xFF;
    bool desktop_fullscreen = false;  // as SDL has the window
    int imgui_frames = 0;             // Dear ImGui frames begun so far
};

std::filesystem::path acid2_rom(const char* name) { return rom_root() / "acid2" / name; }

void push_key(SDL_EventType type, SDL_Scancode code, Uint16 mod, bool repeat = false) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = code;
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
}

uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFF; }

// Compares the window's part of the screen with the frame drawn into
// `viewport` (window coordinates) on black. `exact` asks for each window
// pixel to show the source pixel it covers. Otherwise a pixel may show
// either source pixel within half a source pixel of its centre (nearest), or
// any mix of them (linear, 2 levels of rounding per channel).
struct PictureCheck {
    long wrong = 0;
    long blended = 0;  // pixels that equal none of the source pixels around them
    std::string first_wrong;
};

PictureCheck check_picture(const Capture& c, Rect viewport, bool linear, bool exact) {
    PictureCheck result;
    const GBPlatformDisplayState& d = c.display;
    for (int py = 0; py < d.window_h; ++py) {
        for (int px = 0; px < d.window_w; ++px) {
            const int sxp = d.window_x + px, syp = d.window_y + py;
            if (sxp < 0 || syp < 0 || sxp >= c.screen.width || syp >= c.screen.height) continue;
            const uint32_t actual = c.screen.at(sxp, syp);
            const bool inside = px >= viewport.x && px < viewport.x + viewport.w && py >= viewport.y &&
                                py < viewport.y + viewport.h;
            bool ok = false;
            if (!inside) {
                ok = actual == 0;
            } else {
                const double sx = (px - viewport.x + 0.5) * kWidth / viewport.w;
                const double sy = (py - viewport.y + 0.5) * kHeight / viewport.h;
                auto source = [&](int x, int y) {
                    x = std::clamp(x, 0, kWidth - 1);
                    y = std::clamp(y, 0, kHeight - 1);
                    return rgb(c.frame[static_cast<size_t>(y) * kWidth + x]);
                };
                if (exact) {
                    ok = actual == source(static_cast<int>(sx), static_cast<int>(sy));
                } else {
                    const int x0 = static_cast<int>(std::floor(sx - 0.5)), y0 = static_cast<int>(std::floor(sy - 0.5));
                    const std::array<uint32_t, 4> near = {source(x0, y0), source(x0 + 1, y0), source(x0, y0 + 1),
                                                          source(x0 + 1, y0 + 1)};
                    const bool equals_one = std::find(near.begin(), near.end(), actual) != near.end();
                    ok = equals_one;
                    if (linear && !equals_one) {
                        ++result.blended;
                        ok = true;
                        for (int shift = 0; shift < 24; shift += 8) {
                            int lo = 255, hi = 0;
                            for (uint32_t n : near) {
                                lo = std::min(lo, static_cast<int>(n >> shift & 0xFF));
                                hi = std::max(hi, static_cast<int>(n >> shift & 0xFF));
                            }
                            const int v = static_cast<int>(actual >> shift & 0xFF);
                            ok = ok && v >= lo - 2 && v <= hi + 2;
                        }
                    }
                }
            }
            if (!ok && result.wrong++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "window pixel (%d,%d) is %06X", px, py, actual);
                result.first_wrong = text;
            }
        }
    }
    return result;
}

class PresentationWindow : public XvfbTest {
protected:
    // Adds a step that reads the screen back, with the frame it shows.
    void capture(Scenario& scenario) {
        scenario.then([this] {
            Capture c;
            c.screen = screen();
            c.display = gb_platform_testing_display_state();
            c.state = gb_platform_testing_state();
            if (const uint32_t* frame = c.display.last_guest_frame) c.frame.assign(frame, frame + kWidth * kHeight);
            c.joypad_buttons = g_joypad_buttons;
            c.imgui_frames = ImGui::GetFrameCount();
            const Uint32 flags = SDL_GetWindowFlags(SDL_GetWindowFromID(c.display.window_id));
            c.desktop_fullscreen = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
            captures_.push_back(std::move(c));
        });
    }

    // Runs the game in this process with the scenario driving it; the run's status.
    int run(const std::filesystem::path& rom, Scenario& scenario) {
        std::vector<std::string> args = {"game", "--rom", rom.string(), "--model", "dmg"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        gb_platform_testing_set_poll_hook(&Scenario::poll_hook, &scenario);
#if defined(__SANITIZE_ADDRESS__)
        // The desktop stack keeps allocations past SDL_Quit (see the interactive window tests).
        __lsan::ScopedDisabler desktop_stack_allocations;
#endif
        int status = tinplate_app_main(static_cast<int>(args.size()), argv.data(), &AppDmgFixture_game_descriptor);
        gb_platform_testing_set_poll_hook(nullptr, nullptr);
        return status;
    }

    bool have_rom(const std::filesystem::path& rom) {
        if (std::filesystem::exists(rom)) return true;
        if (running_in_ci()) ADD_FAILURE() << "missing test ROM " << rom;
        return false;
    }

    std::vector<Capture> captures_;
};

void resize_window(int w, int h) {
    SDL_SetWindowSize(SDL_GetWindowFromID(gb_platform_testing_display_state().window_id), w, h);
}

TEST_F(PresentationWindow, EachScalingModeAndFilterShowsTheFrameScaledInTheWindow) {
    const auto rom = acid2_rom("dmg-acid2/dmg-acid2.gb");
    if (!have_rom(rom)) GTEST_SKIP() << "missing " << rom;
    // A 1000x700 window: every mode places the picture differently.
    struct Case {
        int mode, filter;
        Rect viewport;
    };
    const Case cases[] = {
        {0, 0, {180, 62, 640, 576}},  {0, 1, {180, 62, 640, 576}},   // k = 4
        {1, 0, {111, 0, 778, 700}},   {1, 1, {111, 0, 778, 700}},    // s = 700 / 144
        {2, 0, {0, -100, 1000, 900}}, {2, 1, {0, -100, 1000, 900}},  // s = 6.25, cropped
        {3, 0, {0, 0, 1000, 700}},    {3, 1, {0, 0, 1000, 700}},
    };
    Scenario scenario;
    scenario.wait_frames(20);
    scenario.then([] { resize_window(1000, 700); });
    scenario.add([] { return gb_platform_testing_state().windowed_width == 1000; });  // the resize event came in
    for (const Case& c : cases) {
        scenario.then([c] { gb_platform_testing_set_display(c.mode, c.filter, 0); });
        scenario.wait_frames(3);
        capture(scenario);
    }
    ASSERT_EQ(run(rom, scenario), 0);
    ASSERT_TRUE(scenario.finished());
    ASSERT_EQ(captures_.size(), std::size(cases));
    for (size_t i = 0; i < captures_.size(); ++i) {
        const Case& c = cases[i];
        const Capture& got = captures_[i];
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " filter " + std::to_string(c.filter));
        ASSERT_FALSE(got.screen.rgb.empty());
        ASSERT_EQ(got.frame.size(), size_t{kWidth * kHeight});
        EXPECT_EQ(got.display.window_w, 1000);
        EXPECT_EQ(got.display.window_h, 700);
        EXPECT_EQ((std::array{got.state.viewport_x, got.state.viewport_y, got.state.viewport_w, got.state.viewport_h}),
                  (std::array{c.viewport.x, c.viewport.y, c.viewport.w, c.viewport.h}));
        const bool exact = c.mode == 0 && c.filter == 0;
        const PictureCheck check = check_picture(got, c.viewport, c.filter == 1, exact);
        EXPECT_EQ(check.wrong, 0) << check.first_wrong;
        // Every present builds the Dear ImGui frame the menu and overlay are drawn in.
        if (i > 0) {
            EXPECT_EQ(got.imgui_frames - captures_[i - 1].imgui_frames,
                      static_cast<int>(got.state.present_count - captures_[i - 1].state.present_count));
        }
        // Linear mixes neighbouring pixels along acid2's edges; nearest never does.
        if (c.filter == 1) {
            EXPECT_GT(check.blended, 1000);
        } else {
            EXPECT_EQ(check.blended, 0);
        }
    }
}

TEST_F(PresentationWindow, WindowSizePresetsResizeAndCentreTheWindow) {
    const auto rom = acid2_rom("dmg-acid2/dmg-acid2.gb");
    if (!have_rom(rom)) GTEST_SKIP() << "missing " << rom;
    const int presets[] = {2, 6, 1, 4};
    Scenario scenario;
    scenario.wait_frames(20);
    scenario.then([] { gb_platform_testing_set_vsync(true); });  // presents go on with V-Sync
    for (int n : presets) {
        scenario.then([n] { gb_platform_testing_apply_scale_preset(n); });
        scenario.wait_frames(3);
        capture(scenario);
    }
    ASSERT_EQ(run(rom, scenario), 0);
    ASSERT_EQ(captures_.size(), std::size(presets));
    for (size_t i = 0; i < captures_.size(); ++i) {
        const int n = presets[i];
        const Capture& got = captures_[i];
        SCOPED_TRACE("preset " + std::to_string(n));
        EXPECT_TRUE(got.display.vsync);
        EXPECT_EQ(got.state.scale, n);
        EXPECT_EQ((std::array{got.state.windowed_width, got.state.windowed_height}), (std::array{160 * n, 144 * n}));
        EXPECT_EQ((std::array{got.display.window_x, got.display.window_y, got.display.window_w, got.display.window_h}),
                  (std::array{(kScreenW - 160 * n) / 2, (kScreenH - 144 * n) / 2, 160 * n, 144 * n}));
        const PictureCheck check = check_picture(got, {0, 0, 160 * n, 144 * n}, false, true);
        EXPECT_EQ(check.wrong, 0) << check.first_wrong;
    }
}

TEST_F(PresentationWindow, AltEnterEntersAndLeavesDesktopFullScreenWithoutPressingStart) {
    const auto rom = acid2_rom("dmg-acid2/dmg-acid2.gb");
    if (!have_rom(rom)) GTEST_SKIP() << "missing " << rom;
    Scenario scenario;
    scenario.wait_frames(20);
    scenario.then([] { push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT); });
    scenario.wait_frames(5);
    capture(scenario);  // 0: full screen
    scenario.then([] {
        push_key(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT);
        push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT, true);  // a repeat toggles nothing
    });
    scenario.wait_frames(5);
    capture(scenario);  // 1: still full screen
    scenario.then([] { push_key(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, KMOD_RALT); });
    scenario.wait_frames(5);
    capture(scenario);  // 2: windowed again
    ASSERT_EQ(run(rom, scenario), 0);
    ASSERT_EQ(captures_.size(), 3u);

    struct Expected {
        bool fullscreen;
        Rect window;
        Rect viewport;
    };
    const Expected expected[] = {
        {true, {0, 0, kScreenW, kScreenH}, {80, 8, 1120, 1008}},  // k = 7 on the whole screen
        {true, {0, 0, kScreenW, kScreenH}, {80, 8, 1120, 1008}},
        {false, {240, 152, 800, 720}, {0, 0, 800, 720}},  // the size before, centred
    };
    for (size_t i = 0; i < captures_.size(); ++i) {
        const Capture& got = captures_[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("capture " + std::to_string(i));
        EXPECT_EQ(got.display.fullscreen, e.fullscreen);
        EXPECT_EQ((std::array{got.display.window_x, got.display.window_y, got.display.window_w, got.display.window_h}),
                  (std::array{e.window.x, e.window.y, e.window.w, e.window.h}));
        EXPECT_EQ((std::array{got.state.viewport_x, got.state.viewport_y, got.state.viewport_w, got.state.viewport_h}),
                  (std::array{e.viewport.x, e.viewport.y, e.viewport.w, e.viewport.h}));
        EXPECT_EQ(got.desktop_fullscreen, e.fullscreen);
        // Without a window manager the X server leaves the window where it was, so only the
        // windowed picture can be read back.
        if (!e.fullscreen) {
            const PictureCheck check = check_picture(got, e.viewport, false, true);
            EXPECT_EQ(check.wrong, 0) << check.first_wrong;
        }
        EXPECT_EQ(got.joypad_buttons & 0x08, 0x08) << "Start was pressed";
    }
    EXPECT_EQ((std::array{captures_[2].state.windowed_width, captures_[2].state.windowed_height}),
              (std::array{800, 720}));
}

// The four shades a DMG frame is made of and the LCD-off fill, and what
// each palette shows for them.
struct PaletteRow {
    uint32_t shade[4];
};
constexpr uint32_t kDmgShades[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};
constexpr uint32_t kOriginal[4] = {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820};
constexpr PaletteRow kPaletteRows[3] = {
    {{0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820}},
    {{0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000}},
    {{0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000}},
};

Frame recoloured(const Frame& frame, int palette) {
    Frame out = frame;
    if (palette == 0) return out;
    for (uint32_t& pixel : out) {
        for (int i = 0; i < 4; ++i) {
            if (pixel == kDmgShades[i] || pixel == kOriginal[i]) {
                pixel = kPaletteRows[palette].shade[i];
                break;
            }
        }
    }
    return out;
}

TEST_F(PresentationWindow, EachDmgPaletteRecoloursADmgGame) {
    const auto rom = acid2_rom("dmg-acid2/dmg-acid2.gb");
    if (!have_rom(rom)) GTEST_SKIP() << "missing " << rom;
    Scenario scenario;
    scenario.wait_frames(20);
    for (int p = 0; p < 3; ++p) {
        scenario.then([p] { gb_platform_testing_set_display(0, 0, p); });
        scenario.wait_frames(3);
        capture(scenario);
    }
    ASSERT_EQ(run(rom, scenario), 0);
    ASSERT_EQ(captures_.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE("palette " + std::to_string(p));
        Capture got = captures_[p];
        ASSERT_EQ(got.frame.size(), size_t{kWidth * kHeight});
        // A DMG picture: all four shades and nothing else.
        for (uint32_t shade : kDmgShades) EXPECT_NE(std::count(got.frame.begin(), got.frame.end(), shade), 0);
        EXPECT_EQ(std::count_if(got.frame.begin(), got.frame.end(),
                                [](uint32_t px) { return std::find(std::begin(kDmgShades), std::end(kDmgShades), px) ==
                                                         std::end(kDmgShades); }),
                  0);
        got.frame = recoloured(got.frame, p);
        const PictureCheck check = check_picture(got, {0, 0, 800, 720}, false, true);
        EXPECT_EQ(check.wrong, 0) << check.first_wrong;
    }
}

TEST_F(PresentationWindow, TheLcdOffPictureTakesThePalette) {
    Scenario scenario;
    for (int p = 0; p < 3; ++p) {
        scenario.then([p] { gb_platform_testing_set_display(0, 0, p); });
        scenario.wait_presents(3);
        capture(scenario);
    }
    ASSERT_EQ(run(kLcdOffRom, scenario), 0);
    ASSERT_EQ(captures_.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE("palette " + std::to_string(p));
        Capture got = captures_[p];
        EXPECT_EQ(got.state.frame_count, 0);  // no guest frame ever ends
        got.frame.assign(kWidth * kHeight, kPaletteRows[p].shade[0]);
        const PictureCheck check = check_picture(got, {0, 0, 800, 720}, false, true);
        EXPECT_EQ(check.wrong, 0) << check.first_wrong;
    }
}

}  // namespace
