// Files the game writes and reads on the player's behalf, through the game
// executable: an output that cannot be written is reported once and fails the
// run without costing anything that was there before; devices, FIFOs and
// standard output are written in place; battery files that exist but cannot
// be read are never overwritten.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace fs = std::filesystem;

namespace {

ProcessResult run_for_two_frames(const std::string& rom, std::vector<std::string> args) {
    args.insert(args.begin(), {"--rom", rom, "--headless", "--limit-frames", "2"});
    return run_game(args);
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The text with every DIR standing for the directory.
std::string with_dir(std::string text, const ScratchDir& dir) {
    for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) text.replace(at, 3, dir.path());
    return text;
}

// Messages name a transaction's own stage, "<file>.tmp-v1.<6 random>"; the tag becomes XXXXXX.
std::string without_stage_tag(std::string text) {
    for (size_t at = text.find(".tmp-v1."); at != std::string::npos; at = text.find(".tmp-v1.", at + 1))
        text.replace(at + 8, 6, "XXXXXX");
    return text;
}

TEST(OutputFiles, OutputsIntoAMissingFolderFailTheRunWithOneLine) {
    ScratchDir dir;
    const std::string missing = dir.file("missing");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--dump-state", missing + "/state.json"}, "Failed to write state snapshot: " + missing + "/state.json"},
        // Two frames fail; the run says so once.
        {{"--screenshot-prefix", missing + "/shot", "--dump-frames", "1,2"},
         "[AUTO] Failed to write screenshot '" + missing + "/shot_00001.ppm': No such file or directory"},
        {{"--trace-entries", missing + "/trace"},
         "[VEXO] Could not open entry trace '" + missing + "/trace': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        ProcessResult run = run_for_two_frames(kSerialRom, c.args);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(count_occurrences(run.err, c.line + "\n"), 1u) << run.err;
        EXPECT_EQ(count_occurrences(run.err, "Failed to write") + count_occurrences(run.err, "Could not open"), 1u)
            << run.err;
        EXPECT_NE(run.err.find("[LIMIT] Reached frame limit 2"), std::string::npos) << run.err;  // the game still ran
        EXPECT_FALSE(file_exists(missing));
    }
}

// The disk fills up part way through: whatever the file held before stays, and
// nothing the program made for the write is left behind.
TEST(OutputFiles, AFullDiskKeepsTheFileThatWasThere) {
    if (!file_exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is needed to stand in for a full disk";
    struct Case {
        std::string rom;
        std::string file;
        std::vector<std::string> args;  // "DIR" stands for the scratch directory
        std::string line;
        int exit_code;
    };
    const Case cases[] = {
        {kSerialRom, "state.json", {"--dump-state", "DIR/state.json"}, "Failed to write state snapshot: DIR/state.json",
         1},
        {kSerialRom, "shot_00001.ppm", {"--screenshot-prefix", "DIR/shot", "--dump-frames", "1"},
         "[AUTO] Failed to write screenshot 'DIR/shot_00001.ppm': File too large", 1},
        // The player must learn that the session's progress was not kept.
        {kBatteryRom, "BATTERY.sav", {"--save-dir", "DIR"},
         "[VEXO] battery RAM transaction v1 rejected staged write 'DIR/BATTERY.sav.tmp-v1.XXXXXX' (expected 8192 "
         "bytes, wrote 4096); previous file retained",
         1},
    };
    // The file-size limit stands in for the full disk; the signal it sends is ignored, as the disk's error would be.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const std::string precious(c.file == "BATTERY.sav" ? 8192 : 16, 'P');
        write_text(dir.file(c.file), precious);
        std::vector<std::string> args = {"--fsize=4096", kFixtureGame,      "--rom", c.rom,
                                         "--headless",   "--limit-frames", "2"};
        for (const std::string& arg : c.args) args.push_back(with_dir(arg, dir));
        ProcessResult run = run_program("/usr/bin/prlimit", args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(count_occurrences(without_stage_tag(run.err), with_dir(c.line, dir) + "\n"), 1u) << run.err;
        EXPECT_EQ(read_file(dir.file(c.file)), precious);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{c.file});
    }
    std::signal(SIGXFSZ, previous);
}

TEST(OutputFiles, UnreadableBatteryFileIsReportedAndNeverOverwritten) {
    ScratchDir dir;
    const std::string sav = dir.file("BATTERY.sav");
    fs::create_directory(sav);
    write_text(sav + "/keep", "mine");
    ProcessResult run = run_for_two_frames(kBatteryRom, {"--save-dir", dir.path()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_occurrences(run.err, "[VEXO] Rejected battery RAM '" + sav +
                                             "': not a regular file; automatic persistence overwrite suppressed\n"),
              1u)
        << run.err;
    EXPECT_NE(run.err.find("[VEXO] Automatic persistence save suppressed because persisted data was rejected during "
                           "load\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Saved battery RAM"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(sav + "/keep"), "mine");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"BATTERY.sav"});
}

// Device nodes and FIFOs are made only inside a private mount namespace whose
// /dev is a fresh tmpfs, so nothing here can touch the machine's own /dev.
bool private_dev_available() {
    static const bool available = [] {
        ProcessResult probe =
            run_program("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs probe /mnt"});
        return probe.exit_code == 0;
    }();
    return available;
}

struct PrivateDevRun {
    ProcessResult game;
    std::string after;  // what `check` printed inside the namespace after the game ended
};

// The game runs with /dev holding null, full and the stdout link, plus what
// `setup` (shell commands) adds; `check` runs after it. DIR in either stands
// for `dir`. A game that hangs (opening a FIFO nobody writes) ends after 60 s.
PrivateDevRun run_with_private_dev(const ScratchDir& dir, const std::string& setup, const std::string& check,
                                   const std::vector<std::string>& game_args) {
    const std::string report = dir.file("after");
    const std::string script = "set -e\n"
                               "mount -t tmpfs -o mode=755 tinplate-dev /dev\n"
                               "mknod -m 666 /dev/null c 1 3\n"
                               "mknod -m 666 /dev/full c 1 7\n"
                               "ln -s /proc/self/fd/1 /dev/stdout\n" +
                               with_dir(setup, dir) +
                               "\nset +e\n"
                               "timeout 60 \"$@\"\n"
                               "status=$?\n"
                               "{ " + with_dir(check, dir) + "\n} > '" + report + "' 2>&1\n"
                               "exit $status\n";
    std::vector<std::string> args = {"-m", "--propagation", "private", "sh", "-c", script, "sh", kFixtureGame};
    args.insert(args.end(), game_args.begin(), game_args.end());
    PrivateDevRun run{run_program("/usr/bin/unshare", args), read_file(report)};
    return run;
}

TEST(OutputFiles, DevicesFifosAndStandardOutputAreWrittenInPlace) {
    if (!private_dev_available()) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "a private mount namespace (unshare -m, as root) is needed";
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string setup;
        std::string check;
        int exit_code;
        std::string err_line;  // on standard error, once
        std::string after;
        std::string out_part = "";  // found on standard output
        bool before_frames = false;  // err_line comes before the game's first frame ends
    };
    const std::string device = "stat -c %F /dev/full";
    const std::string reader = "timeout 60 cat /dev/fifo > DIR/read &";
    const Case cases[] = {
        {"dump into a full device", {"--dump-state", "/dev/full"}, "", device, 1,
         "Failed to write state snapshot: /dev/full", "character special file\n"},
        {"entry trace into a full device", {"--trace-entries", "/dev/full"}, "", device, 1,
         "[VEXO] Could not write entry trace '/dev/full': No space left on device", "character special file\n"},
        // Told on the standard error the run started with, since the log cannot take it.
        {"log into a full device", {"--log-file", "/dev/full"}, "", device, 1,
         "[LOG] Failed to write log file '/dev/full'; its output is incomplete", "character special file\n"},
        {"dump into a FIFO", {"--dump-state", "/dev/fifo"}, "mkfifo /dev/fifo\n" + reader,
         "wait; stat -c %F /dev/fifo; head -c 2 DIR/read", 0, "", "fifo\n{\n"},
        {"screenshot into a FIFO", {"--screenshot-prefix", "/dev/shot", "--dump-frames", "1"},
         "mkfifo /dev/shot_00001.ppm\ntimeout 60 cat /dev/shot_00001.ppm > DIR/read &",
         "wait; stat -c %F /dev/shot_00001.ppm; wc -c < DIR/read", 0, "", "fifo\n69135\n"},
        // After what the run printed before: nothing is truncated or replaced.
        {"dump into standard output", {"--dump-state", "/dev/stdout"}, "", "stat -c %F /dev/stdout", 0, "",
         "symbolic link\n", " (32768 bytes)\n{\n  \"a\": "},
        // Opening it would wait for a writer forever.
        {"battery file that is a FIFO", {"--rom", kBatteryRom, "--save-dir", "/dev"}, "mkfifo /dev/BATTERY.sav",
         "stat -c %F /dev/BATTERY.sav", 0,
         "[VEXO] Rejected battery RAM '/dev/BATTERY.sav': not a regular file; automatic persistence overwrite "
         "suppressed",
         "fifo\n"},
        {"read-only save directory", {"--rom", kBatteryRom, "--save-dir", "/dev/saves"},
         "mkdir /dev/saves\nmount -t tmpfs -o ro tinplate-ro /dev/saves", "ls -A /dev/saves", 1,
         "[VEXO] Save directory '/dev/saves' is not writable (Read-only file system); battery RAM and RTC data will "
         "not be saved",
         "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<std::string> args = {"--rom", kSerialRom, "--headless", "--limit-frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());  // a later --rom wins
        PrivateDevRun run = run_with_private_dev(dir, c.setup, c.check, args);
        EXPECT_EQ(run.game.exit_code, c.exit_code) << run.game.err;
        EXPECT_EQ(run.after, c.after);
        if (!c.err_line.empty()) {
            EXPECT_EQ(count_occurrences(run.game.err, c.err_line + "\n"), 1u) << run.game.err;
        }
        EXPECT_NE(run.game.out.find(c.out_part), std::string::npos) << run.game.out;
        if (c.before_frames) {
            EXPECT_LT(run.game.err.find(c.err_line), run.game.err.find("[LIMIT] Reached frame limit 2")) << run.game.err;
        }
    }
}

}  // namespace
