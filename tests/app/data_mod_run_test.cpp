// --data-mod through the game executable: the overlay changes what the game
// prints, and a refused overlay stops the run before it starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "support/data_mod_fixture.h"

namespace {

std::vector<uint8_t> rom_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The fixture prints the text at 0200 over the serial port.
TEST(DataModRun, TheOverlayChangesWhatTheGamePrints) {
    ScratchDir dir;
    const std::vector<uint8_t> rom = rom_bytes(kSerialRom);
    // ASSERT, not EXPECT: an empty file would leave nothing to build the overlay from, and the run
    // below would be judged on nothing.
    ASSERT_FALSE(rom.empty());
    const std::string overlay = dir.file("failed.gbdmod");
    // The overlay is built from the same bytes the run loads, so it is accepted. Its one entry
    // puts six letters at 0x200, as many as "Passed" has, so no letter of the old word is left
    // over.
    ASSERT_TRUE(write_bytes(overlay, overlay_file_bytes(rom, {{0x200, {'F', 'a', 'i', 'l', 'e', 'd'}}})));

    ProcessResult run = run_game({"--rom", kSerialRom, "--headless", "--limit-frames", "5", "--serial-stdout",
                                  "--data-mod", overlay});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("Failed"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Passed"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("[DATA-MOD] Active entries=1\n"), std::string::npos) << run.err;
}

TEST(DataModRun, ARefusedOverlayEndsTheRunWithItsStatus) {
    ScratchDir dir;
    const std::vector<uint8_t> rom = rom_bytes(kSerialRom);
    std::vector<uint8_t> other = rom;
    // One flipped bit in the last byte of the first 32 KiB keeps the size equal and stays clear of
    // 0x200, so only the content of the ROM can cause the refusal.
    other[0x7FFF] ^= 1;
    const std::string overlay = dir.file("other.gbdmod");
    ASSERT_TRUE(write_bytes(overlay, overlay_file_bytes(other, {{0x200, {'F'}}})));

    ProcessResult run = run_game({"--rom", kSerialRom, "--headless", "--limit-frames", "5", "--serial-stdout",
                                  "--data-mod", overlay});
    EXPECT_EQ(run.exit_code, 1);
    // The refusal must be the last line on standard error, so nothing may be logged after it.
    EXPECT_EQ(last_line(run.err), "Data-mod activation failed: ROM mismatch");
    EXPECT_EQ(run.out.find("Passed"), std::string::npos) << "the game ran";
}

}  // namespace
