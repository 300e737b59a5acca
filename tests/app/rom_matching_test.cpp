// Which ROM a game executable runs: generated code fits only the image it was
// made from, so any other is refused before anything is written; an
// interpreter-only game runs any image, saving under that image's own title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

// The temporary stream closes when the statement ends, so the whole file is on disk before a game
// is started on it; binary mode keeps bytes such as line ends as given.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bare file names, sorted because a directory iterator promises no order and the result is
// compared with a fixed list.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kOldSave(8192, '\x5a');  // the player's real save

TEST(RomMatching, GeneratedGameRefusesEveryOtherImageAndKeepsTheSave) {
    const std::string own = read_file(kBatteryRom);
    // The expected message quotes 65536 bytes, and the cases below cut at 32768 and index 0x4000,
    // so a fixture of another size must stop the test here.
    ASSERT_EQ(own.size(), 65536u);
    std::string noise(own.size(), '\0');  // same size: only the digest tells it apart
    uint32_t seed = 12345;
    // A fixed seed gives the same noise on each run. The unsigned product wraps without undefined
    // behaviour, and the shift by 24 keeps the top byte of the 32-bit state.
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    std::string one_byte_off = own;
    // One bit flipped at offset 16384, past the cartridge header, so the size and the title still
    // match the expected image.
    one_byte_off[0x4000] ^= 1;

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"another game", read_file(kSerialRom)},
        {"truncated", own.substr(0, 32768)},
        {"random bytes", noise},
        {"one byte changed", one_byte_off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir saves;
        ScratchDir roms;
        const std::string rom = roms.file("game.gb");
        write_file(rom, c.bytes);
        write_file(saves.file("BatteryGame.sav"), kOldSave);

        // The state dump is aimed at the save directory too, so the listing at the end would show
        // either a new save or a dump.
        ProcessResult run = run_program(kBatteryGame, {"--rom", rom, "--headless", "--limit-frames", "1", "--save-dir",
                                                       saves.path(), "--dump-state", saves.file("state.json")},
                                        30000);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::string expected_start = "ROM file " + rom +
                                           " is not the one BatteryGame was generated from (title \"BATTERY\", 65536 "
                                           "bytes, SHA-256 ";
        // rfind with position 0 matches only at the very start, so nothing may be printed ahead of
        // the refusal.
        EXPECT_EQ(run.err.rfind(expected_start, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("); it has " + std::to_string(c.bytes.size()) + " bytes, SHA-256 "), std::string::npos)
            << run.err;
        // The refusal is the whole of standard error, so a second message after it fails the case.
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(read_file(saves.file("BatteryGame.sav")), kOldSave);
        EXPECT_EQ(files_in(saves.path()), std::vector<std::string>{"BatteryGame.sav"});
    }
}

TEST(RomMatching, SaveFileIsNamedAfterTheGameForItsOwnImageAndAfterAForeignImagesTitle) {
    struct Case {
        const char* name;
        std::string game;
        std::string rom;
        std::string save_id;
        std::string other_save;  // a save of the game itself, which must survive
    };
    const Case cases[] = {
        {"generated game, its own image", kBatteryGame, kBatteryRom, "BatteryGame", ""},
        {"interpreter-only game, a foreign image", kFixtureGame, kBatteryRom, "BATTERY", "AppFixture.sav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Planted before the run under the fixture game's own name; the run must save under
        // BATTERY and leave these bytes alone.
        if (!c.other_save.empty()) write_file(dir.file(c.other_save), kOldSave);
        ProcessResult run =
            run_program(c.game, {"--rom", c.rom, "--headless", "--limit-frames", "1", "--save-dir", dir.path()}, 30000);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("[VEXO] Saved battery RAM for '" + c.save_id + "'\n"), std::string::npos) << run.out;
        EXPECT_EQ(read_file(dir.file(c.save_id + ".sav")).size(), 8192u);
        if (!c.other_save.empty()) {
            EXPECT_EQ(read_file(dir.file(c.other_save)), kOldSave);
        }
    }
}

}  // namespace
