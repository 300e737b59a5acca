// How a run ends and where battery RAM goes, through the game executable:
// SIGINT, SIGTERM and SIGHUP quit and save, in a window and headless; without
// --save-dir the per-user folder holds the files, unless the game already has
// one beside the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "xvfb_display.h"

namespace fs = std::filesystem;

namespace {

struct SignalledRun {
    int exit_code;
    std::string out;
    std::string err;
};

// Starts the battery game, waits until its cartridge RAM exists (the handlers
// are in place by then), sends the signal and waits for the end.
SignalledRun run_and_signal(const ScratchDir& dir, const std::string& signal, const std::vector<std::string>& args) {
    const std::string out = dir.file("out"), err = dir.file("err");
    const std::string script = "\"$@\" > '" + out + "' 2> '" + err + "' & pid=$!\n"
                               "i=0\n"
                               "until grep -q 'Allocated 8192 bytes' '" + out + "' || [ $i -ge 600 ]; do\n"
                               "  sleep 0.05; i=$((i+1))\n"
                               "done\n"
                               "sleep 0.3\n"
                               "kill -" + signal + " $pid\n"
                               "wait $pid\n";
    std::vector<std::string> sh_args = {"-c", script, "sh", kFixtureGame, "--rom", kBatteryRom, "--save-dir",
                                        dir.path()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    ProcessResult run = run_program("/bin/sh", sh_args, 90000);
    return {run.exit_code, read_file(out), read_file(err)};
}

void expect_quit_that_saved(const SignalledRun& run, const ScratchDir& dir, const std::string& signal) {
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("[VEXO] SIG" + signal + " received: quitting as the player would, saving first\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("[VEXO] Saved battery RAM for 'BATTERY'\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir.file("BATTERY.sav")).size(), 8192u);
}

TEST(QuitAndSave, SignalsEndAHeadlessRunAsAQuitThatSaves) {
    struct Case {
        std::string signal;
        std::string mode;
    };
    for (const Case& c : {Case{"INT", "--headless"}, Case{"TERM", "--headless"}, Case{"HUP", "--headless"},
                          Case{"TERM", "--benchmark"}}) {
        SCOPED_TRACE(c.signal + " " + c.mode);
        ScratchDir dir;
        expect_quit_that_saved(run_and_signal(dir, c.signal, {c.mode}), dir, c.signal);
    }
}

TEST(QuitAndSave, SignalsEndAWindowedRunAsAQuitThatSaves) {
    if (find_program("Xvfb").empty()) {
        if (in_ci()) FAIL() << "CI needs Xvfb (xvfb) on PATH";
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // The desktop stack (D-Bus, the GL driver) keeps allocations past SDL_Quit;
    // the headless runs above check the game's own memory for leaks.
    EnvSetting desktop_stack_allocations("ASAN_OPTIONS", "detect_leaks=0");
    for (const std::string signal : {"HUP", "TERM", "INT"}) {
        SCOPED_TRACE(signal);
        // A display of its own each time: a server whose last client left may be resetting.
        XvfbDisplay xvfb;
        std::string error;
        ASSERT_TRUE(xvfb.start(find_program("Xvfb"), &error)) << error;
        ScratchDir dir;
        expect_quit_that_saved(run_and_signal(dir, signal, {}), dir, signal);
    }
}

TEST(QuitAndSave, WithoutASaveDirTheGameUsesThePerUserFolderOrItsOldFileBesideTheExecutable) {
    ScratchDir home;
    EnvSetting data_home("XDG_DATA_HOME", home.path());
    ProcessResult run = run_game({"--rom", kBatteryRom, "--headless", "--limit-frames", "2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(home.file("tinplate/saves/BATTERY.sav")).size(), 8192u);
    EXPECT_EQ(run.out.find("beside the executable"), std::string::npos) << run.out;

    // A copy of the game whose folder already holds this game's battery file.
    ScratchDir beside;
    const std::string game = beside.file("game");
    fs::copy_file(kFixtureGame, game);
    fs::permissions(game, fs::perms::owner_all);
    const std::string kept(8192, 'K');
    std::ofstream(beside.file("BATTERY.sav"), std::ios::binary) << kept;
    fs::remove(home.file("tinplate/saves/BATTERY.sav"));
    run = run_program(game, {"--rom", kBatteryRom, "--headless", "--limit-frames", "2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_occurrences(run.out, "[VEXO] Saves stay beside the executable in '" + beside.path() +
                                             "/', where 'BATTERY' already has a battery file\n"),
              1u)
        << run.out;
    EXPECT_NE(run.out.find("[VEXO] Loaded battery RAM for 'BATTERY'"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(beside.file("BATTERY.sav")).size(), 8192u);
    EXPECT_FALSE(file_exists(home.file("tinplate/saves/BATTERY.sav")));
}

}  // namespace
