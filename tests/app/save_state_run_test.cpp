// Save states through the game executable: a run saved at a frame and loaded
// by a fresh process, of either build, goes on to the same frames and the
// same serial verdict as the run that was never stopped.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/app_test_support.h"

namespace {

const std::string kCpuInstrsRom = TINPLATE_CPU_INSTRS_ROM;
const std::string kCpuInstrsGame = TINPLATE_CPU_INSTRS_GAME;  // empty without the ROM

// True means the caller must skip. When CI is "true" the missing ROM is also recorded as a
// failure; ADD_FAILURE does not return, so the function still reaches the final return and the
// test counts as failed, not as skipped.
bool skip_without_rom() {
    if (!kCpuInstrsGame.empty() && file_exists(kCpuInstrsRom)) return false;
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") {
        ADD_FAILURE() << "missing test ROM " << kCpuInstrsRom;
    }
    return true;
}

// What the test ROM printed: standard output without the program's own lines,
// which may also follow serial text that did not end its line.
std::string serial_text(const std::string& out) {
    static const char* const kOwn[] = {"[VEXO] ", "[AUTO] ", "[LIMIT] ", "Frame limit: "};
    std::string text;
    // The scan moves by one character through serial text and by a whole line through the
    // program's own output. The prefixes are tried at each position, not just at line starts:
    // "01:ok[VEXO] Saved\n 02" gives "01:ok 02".
    for (size_t at = 0; at < out.size();) {
        bool own = false;
        for (const char* prefix : kOwn) own = own || out.compare(at, std::strlen(prefix), prefix) == 0;
        if (!own) {
            text += out[at++];
            continue;
        }
        const size_t end = out.find('\n', at);
        // An own line without a line end runs to the end of the output, which ends the loop.
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return text;
}

// "[AUTO] Frame N hash: H" lines, by frame number.
std::map<int, std::string> frame_hashes(const std::string& out) {
    std::map<int, std::string> hashes;
    for (const std::string& line : split_lines(out)) {
        const std::string prefix = "[AUTO] Frame ", middle = " hash: ";
        const size_t at = line.find(prefix), hash = line.find(middle);
        // Both markers are needed, so other "[AUTO]" lines are passed over.
        if (at == std::string::npos || hash == std::string::npos) continue;
        // stoi stops at the first character that is not a digit, so "[AUTO] Frame 11 hash: ab"
        // stores "ab" under 11. A repeated frame number would keep the last hash.
        hashes[std::stoi(line.substr(at + prefix.size()))] = line.substr(hash + middle.size());
    }
    return hashes;
}

// Points at one of the program path strings at namespace scope, which outlive each Build made in a
// test.
struct Build {
    const char* name;
    const std::string* program;
};

// Runs one build on the CPU test ROM with the options the tests share, then the caller's. The
// screenshot prefix carries the build's name, so the two builds' pictures in the shared directory
// get different names.
ProcessResult run(const Build& build, const ScratchDir& dir, std::vector<std::string> args) {
    std::vector<std::string> all = {"--rom", kCpuInstrsRom, "--headless", "--serial-stdout", "--save-dir", dir.path(),
                                    "--screenshot-prefix", dir.file(build.name)};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(*build.program, all, 120000);
}

// Each sum of a save frame and a later frame must be distinct, since the sums become keys of one
// map.
constexpr int kSaveFrames[] = {10, 100, 1000};
constexpr int kLater[] = {1, 30};  // frames after the save whose pictures are compared

}  // namespace

TEST(SaveStateRuns, ALoadedStateContinuesToTheSameFramesAndVerdictInEitherBuild) {
    if (skip_without_rom()) GTEST_SKIP() << "missing test ROM " << kCpuInstrsRom;
    const Build builds[] = {{"interpreted", &kFixtureGame}, {"generated", &kCpuInstrsGame}};
    ScratchDir dir;

    std::string dumps;
    for (int frame : kSaveFrames) {
        // Builds the list "11,40,101,130,1001,1030," whose last comma is dropped below.
        for (int later : kLater) dumps += std::to_string(frame + later) + ",";
    }
    dumps.pop_back();
    std::map<std::string, ProcessResult> uninterrupted;
    for (const Build& build : builds) {
        // No frame limit is given: the serial verdict ends the run, and it has to come after frame
        // 1030 for each picture to exist.
        ProcessResult whole = run(build, dir, {"--stop-on-serial-verdict", "--dump-frames", dumps});
        ASSERT_EQ(whole.exit_code, 0) << build.name << whole.err;
        ASSERT_NE(serial_text(whole.out).find("Passed"), std::string::npos) << build.name;
        uninterrupted[build.name] = whole;
    }
    // The two builds themselves agree, so either one's run is the reference.
    EXPECT_EQ(serial_text(uninterrupted["interpreted"].out), serial_text(uninterrupted["generated"].out));
    EXPECT_EQ(frame_hashes(uninterrupted["interpreted"].out), frame_hashes(uninterrupted["generated"].out));
    const std::string whole_serial = serial_text(uninterrupted["interpreted"].out);
    const std::map<int, std::string> whole_hashes = frame_hashes(uninterrupted["interpreted"].out);
    // Three save frames times two later frames make six hashes. A missing one stops the test here,
    // before the at() lookups below could throw.
    ASSERT_EQ(whole_hashes.size(), std::size(kSaveFrames) * std::size(kLater));

    for (int frame : kSaveFrames) {
        for (const Build& saver : builds) {
            // One file per saver and frame, such as "interpreted-10.state", so both loaders read
            // the same saved bytes.
            const std::string state = dir.file(std::string(saver.name) + "-" + std::to_string(frame) + ".state");
            ProcessResult saved = run(saver, dir, {"--limit-frames", std::to_string(frame), "--save-state-file", state});
            ASSERT_EQ(saved.exit_code, 0) << saved.err;
            ASSERT_NE(saved.out.find("[VEXO] Saved state to " + state), std::string::npos);
            for (const Build& loader : builds) {
                SCOPED_TRACE(std::string("frame ") + std::to_string(frame) + ", saved " + saver.name + ", loaded " +
                             loader.name);
                // The fresh process counts frames from 1 again, so "1,30" must stay equal to
                // kLater.
                ProcessResult loaded = run(loader, dir, {"--load-state-file", state, "--stop-on-serial-verdict",
                                                         "--dump-frames", "1,30"});
                ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
                EXPECT_NE(loaded.err.find("[VEXO] Loaded execution state"), std::string::npos);
                // The serial text before the save and after the load must join into the full text,
                // so output lost or repeated at the seam shows up.
                EXPECT_EQ(serial_text(saved.out) + serial_text(loaded.out), whole_serial);
                const std::map<int, std::string> hashes = frame_hashes(loaded.out);
                for (int later : kLater) {
                    // Stops before at() would throw on a missing frame.
                    ASSERT_TRUE(hashes.count(later)) << "frame " << later << " missing";
                    // With a save at frame 100, the loaded run's frame 30 is compared with frame
                    // 130 of the run without a stop.
                    EXPECT_EQ(hashes.at(later), whole_hashes.at(frame + later)) << "frame " << frame + later;
                }
            }
        }
    }
}

// A state loaded and played on for a frame is byte for byte the state of the
// run that played those frames without a stop.
TEST(SaveStateRuns, ALoadedStatePlayedOnSavesWhatTheUninterruptedRunSaves) {
    if (skip_without_rom()) GTEST_SKIP() << "missing test ROM " << kCpuInstrsRom;
    ScratchDir dir;
    const Build builds[] = {{"interpreted", &kFixtureGame}, {"generated", &kCpuInstrsGame}};
    for (const Build& build : builds) {
        SCOPED_TRACE(build.name);
        const std::string name = build.name;
        const std::string at100 = dir.file(name + "-100"), resumed = dir.file(name + "-resumed"),
                          straight = dir.file(name + "-101");
        ASSERT_EQ(run(build, dir, {"--limit-frames", "100", "--save-state-file", at100}).exit_code, 0);
        // 100 frames and then 1 more after loading, to be compared with 101 frames in one go.
        ASSERT_EQ(run(build, dir, {"--limit-frames", "1", "--load-state-file", at100, "--save-state-file", resumed})
                      .exit_code,
                  0);
        ASSERT_EQ(run(build, dir, {"--limit-frames", "101", "--save-state-file", straight}).exit_code, 0);
        EXPECT_EQ(read_file(resumed).size(), read_file(straight).size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both binary states; the
        // size check above gives a readable first hint.
        EXPECT_TRUE(read_file(resumed) == read_file(straight));
    }
}

// Files that do not fit the run end it with the loader's line and status 1;
// bytes after a state do not matter.
TEST(SaveStateRuns, StatesThatDoNotFitTheRunAreRefusedWithTheirLine) {
    if (skip_without_rom()) GTEST_SKIP() << "missing test ROM " << kCpuInstrsRom;
    ScratchDir dir;
    const Build interpreted{"interpreted", &kFixtureGame};
    // Two states that differ in having audio: each is later loaded into a run with the opposite
    // setting, and both must be refused.
    ASSERT_EQ(run(interpreted, dir, {"--limit-frames", "5", "--save-state-file", dir.file("loud")}).exit_code, 0);
    ASSERT_EQ(run(interpreted, dir, {"--no-audio", "--limit-frames", "5", "--save-state-file", dir.file("quiet")})
                  .exit_code,
              0);
    const std::string loud = read_file(dir.file("loud"));
    // Writes the bytes into the scratch directory and returns the full path, which only the
    // changed ROM needs; the cases name states by bare file name.
    auto write = [&dir](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    std::string version8 = loud;
    // This byte belongs to the version field: setting it to 8 must give "got 8, expected 9".
    version8[4] = 8;
    write("version8", version8);
    write("longer", loud + std::string(1000, '\x5A'));
    std::string rom = read_file(kCpuInstrsRom);
    // One flipped bit keeps the image's size. The interpreter-only game runs any image, so the
    // refusal has to come from the state's own ROM check.
    rom[0x7FF0] = static_cast<char>(rom[0x7FF0] ^ 1);
    const std::string changed_rom = write("changed.gb", rom);

    struct Case {
        std::string state;
        std::vector<std::string> extra;
        std::string rom;
        std::string line;  // empty: loads
    };
    const Case cases[] = {
        {"loud", {"--no-audio"}, kCpuInstrsRom, "[VEXO] Savestate APU layout mismatch for " + dir.file("loud")},
        {"quiet", {}, kCpuInstrsRom, "[VEXO] Savestate APU layout mismatch for " + dir.file("quiet")},
        {"version8", {}, kCpuInstrsRom,
         "[VEXO] Savestate version mismatch for " + dir.file("version8") + " (got 8, expected 9)"},
        {"loud", {}, changed_rom, "[VEXO] Savestate ROM mismatch for " + dir.file("loud")},
        {"longer", {}, kCpuInstrsRom, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + " " + c.rom);
        std::vector<std::string> args = {"--rom", c.rom, "--headless", "--save-dir", dir.path(), "--limit-frames", "1",
                                         "--load-state-file", dir.file(c.state)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Started directly because run() always passes the unchanged test ROM.
        ProcessResult result = run_program(kFixtureGame, args, 60000);
        if (c.line.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_NE(result.err.find("[VEXO] Loaded execution state"), std::string::npos);
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        // The loader's reason must be followed at once by the general failure line, so the pair is
        // matched as one string.
        EXPECT_NE(result.err.find(c.line + "\nFailed to load execution state\n"), std::string::npos) << result.err;
    }
}

// The differential run starts both contexts from a state the game saved, and
// the generated and interpreted machines go on from there in step; a state of
// another game is refused before any step.
TEST(SaveStateRuns, TheDifferentialRunStartsBothContextsFromASavedState) {
    if (skip_without_rom()) GTEST_SKIP() << "missing test ROM " << kCpuInstrsRom;
    ScratchDir dir;
    const Build generated{"generated", &kCpuInstrsGame};
    const std::string state = dir.file("start.state");
    ASSERT_EQ(run(generated, dir, {"--limit-frames", "200", "--save-state-file", state}).exit_code, 0);
    ProcessResult diff =
        run_program(kCpuInstrsGame, {"--rom", kCpuInstrsRom, "--differential", "20000", "--differential-state", state},
                    120000);
    EXPECT_EQ(diff.exit_code, 0) << diff.err;
    // Two contexts load the same file, so the line must appear exactly twice.
    EXPECT_EQ(count_occurrences(diff.out, "[VEXO] Loaded state from " + state), 2u) << diff.out;
    EXPECT_NE(diff.err.find("[DIFF] Loaded comparison state: " + state), std::string::npos) << diff.err;
    EXPECT_NE(diff.err.find("[DIFF] Matched generated and interpreter execution for 20000 steps / "),
              std::string::npos)
        << diff.err;

    const std::string other = dir.file("other.state");
    // The same kind of state file, but saved while running the serial ROM, so it belongs to
    // another game.
    ASSERT_EQ(run_program(kFixtureGame, {"--rom", kSerialRom, "--headless", "--limit-frames", "3", "--save-state-file",
                                         other, "--save-dir", dir.path()}, 60000)
                  .exit_code,
              0);
    ProcessResult refused =
        run_program(kCpuInstrsGame, {"--rom", kCpuInstrsRom, "--differential", "--differential-state", other}, 60000);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(last_line(refused.err), "Failed to load differential state: " + other) << refused.err;
    // The matched line is printed after the steps, so its absence goes with a refusal before the
    // comparison.
    EXPECT_EQ(refused.err.find("[DIFF] Matched"), std::string::npos);
}
