// The game sees the player's keys: a cartridge that reads P1 in a loop and
// stores both groups in WRAM runs in a real window on Xvfb while key events
// go into SDL's queue, one default key at a time.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>


#include "app_main.h"
#include "app_test_support.h"
#include "platform_testing.h"
#include "p1_reader_rom.h"
#include "window_run.h"
#include "xvfb_display.h"

extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

struct KeyCase {
    const char* name;
    uint16_t scancode;
    uint8_t dpad, buttons;  // low nibbles the game should read
};

const KeyCase kKeys[] = {
    {"Right", 79, 0x0E, 0x0F},     {"D", 7, 0x0E, 0x0F},       {"Left", 80, 0x0D, 0x0F}, {"A", 4, 0x0D, 0x0F},
    {"Up", 82, 0x0B, 0x0F},        {"W", 26, 0x0B, 0x0F},      {"Down", 81, 0x07, 0x0F}, {"S", 22, 0x07, 0x0F},
    {"Z", 29, 0x0F, 0x0E},         {"J", 13, 0x0F, 0x0E},      {"X", 27, 0x0F, 0x0D},    {"K", 14, 0x0F, 0x0D},
    {"Backspace", 42, 0x0F, 0x0B}, {"Right Shift", 229, 0x0F, 0x0B}, {"Return", 40, 0x0F, 0x07},
};

class WindowInput : public XvfbTest {};

// What the game read back, or nothing when it never matched within the bound.
struct Seen {
    bool matched = false;
    uint8_t dpad = 0, buttons = 0;
};

TEST_F(WindowInput, TheGameReadsEachDefaultKeyThroughP1) {
    ScratchDir dir;
    const std::string rom_path = dir.file("p1_reader.gb");
    {
        const std::vector<uint8_t> rom = p1_reader_rom();
        std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
    }
    bool ready = false;
    std::vector<Seen> pressed(std::size(kKeys)), released(std::size(kKeys));
    const int status = run_in_window(
        &AppFixture_game_descriptor, {"app_fixture", "--rom", rom_path, "--save-dir", dir.path()},
        [&](const std::atomic<bool>& run_over) {
            using namespace std::chrono_literals;
            // The game's stores are read from this thread while it runs; the bytes
            // are only compared, and each wait is bounded.
            auto wram = [&]() -> const volatile uint8_t* {
                GBContext* ctx = gb_platform_testing_state().registered_ctx;
                return ctx && ctx->wram ? ctx->wram : nullptr;
            };
            auto wait_for = [&](uint8_t dpad, uint8_t buttons) {
                Seen seen;
                for (int i = 0; i < 500 && !run_over; ++i) {
                    const volatile uint8_t* w = wram();
                    if (w && w[2] == kReady) {
                        seen.dpad = w[0];
                        seen.buttons = w[1];
                        if (seen.dpad == dpad && seen.buttons == buttons) {
                            seen.matched = true;
                            break;
                        }
                    }
                    std::this_thread::sleep_for(10ms);
                }
                return seen;
            };
            ready = wait_for(0x0F, 0x0F).matched;
            for (size_t i = 0; ready && i < std::size(kKeys); ++i) {
                push_key(kKeys[i].scancode, true);
                pressed[i] = wait_for(kKeys[i].dpad, kKeys[i].buttons);
                push_key(kKeys[i].scancode, false);
                released[i] = wait_for(0x0F, 0x0F);
            }
        });

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(ready) << "the game never stored an idle P1 reading";
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        EXPECT_TRUE(pressed[i].matched) << kKeys[i].name << " read as d-pad " << int{pressed[i].dpad} << " buttons "
                                        << int{pressed[i].buttons};
        EXPECT_TRUE(released[i].matched) << kKeys[i].name << " still read after release";
    }
}

}  // namespace
