// The slot keys in a real window on Xvfb: F5 writes the slot file beside the
// battery files, F8 puts the machine back to it, and the status line says so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_main.h"
#include "app_test_support.h"
#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "window_run.h"
#include "xvfb_display.h"

extern const GBGameDescriptor AppFixture_game_descriptor;

namespace {

constexpr uint16_t kF5 = 62, kF8 = 65;

// Counts without end in C000-C001, so a load shows as the count going back.
std::vector<uint8_t> counter_rom() {
    Code code;
    code.op({0x21, 0x00, 0xC0, 0xAF, 0x22, 0x77});  // LD HL,C000; XOR A; LD (HL+),A; LD (HL),A
    code.label("loop");
    code.op({0x21, 0x00, 0xC0, 0x34, 0x20, 0x02, 0x23, 0x34});  // INC (C000); on a carry INC (C001)
    code.jr(0x18, "loop");
    RomBuilder rom;
    rom.title("COUNTER").place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01}).place(0, 0x0150, code.bytes());
    return rom.build();
}

}  // namespace

using SaveStateWindow = XvfbTest;

TEST_F(SaveStateWindow, F5SavesTheSlotAndF8LoadsItBack) {
    ScratchDir dir;
    const std::string rom_path = dir.file("counter.gb"), slot = dir.file("COUNTER.state1");
    {
        const std::vector<uint8_t> rom = counter_rom();
        std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
    }
    std::string saved_status, loaded_status;
    uint64_t frames_at_save = 0, frames_after_load = UINT64_MAX;
    const int status = run_in_window(
        &AppFixture_game_descriptor, {"app_fixture", "--rom", rom_path, "--save-dir", dir.path()},
        [&](const std::atomic<bool>& run_over) {
            using namespace std::chrono_literals;
            // The status line and the frame count are written by the main thread and
            // only compared here, within bounded waits.
            auto wait_for_status = [&](const std::string& prefix) {
                for (int i = 0; i < 500 && !run_over; ++i) {
                    const std::string now(g_savestate_status);
                    if (now.rfind(prefix, 0) == 0) return now;
                    std::this_thread::sleep_for(10ms);
                }
                return std::string(g_savestate_status);
            };
            auto frames = [] {
                GBContext* ctx = gb_platform_testing_state().registered_ctx;
                return ctx ? ctx->completed_frames : 0;
            };
            while (!run_over && frames() < 20) std::this_thread::sleep_for(10ms);
            push_key(kF5, true);
            push_key(kF5, false);
            saved_status = wait_for_status("Save slot 1");
            frames_at_save = frames();
            while (!run_over && frames() < frames_at_save + 30) std::this_thread::sleep_for(10ms);
            push_key(kF8, true);
            push_key(kF8, false);
            loaded_status = wait_for_status("Load slot 1");
            frames_after_load = frames();
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(saved_status, "Save slot 1 succeeded: " + slot);
    EXPECT_EQ(loaded_status, "Load slot 1 succeeded: " + slot);
    EXPECT_TRUE(file_exists(slot));
    // Back at the saved frame (give or take the frames run while the status was awaited).
    EXPECT_LT(frames_after_load, frames_at_save + 30);
}
