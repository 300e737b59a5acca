// The differential run through the game executable: what it prints and the
// exit status it ends with, matched, limited by frames, or with a mismatch
// injected into the interpreted side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test_support.h"

namespace {

const std::string kCpuInstrsRom = TINPLATE_CPU_INSTRS_ROM;
const std::string kCpuInstrsGame = TINPLATE_CPU_INSTRS_GAME;  // generated; empty without the ROM

struct Game {
    const char* name;
    std::string program, rom;
};

// The fixture game is always in the list. The generated one joins only when it was built and its
// ROM exists; otherwise it is left out quietly, except under CI, where the gap is recorded as a
// failure while the remaining game is still tested.
std::vector<Game> games() {
    std::vector<Game> list = {{"interpreter-only fixture", kFixtureGame, kSerialRom}};
    if (!kCpuInstrsGame.empty() && file_exists(kCpuInstrsRom)) {
        list.push_back({"generated cpu_instrs", kCpuInstrsGame, kCpuInstrsRom});
    } else if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") {
        ADD_FAILURE() << "missing test ROM " << kCpuInstrsRom;
    }
    return list;
}

TEST(DifferentialRuns, AMatchingRunEndsWithItsLineAndStatusZero) {
    for (const Game& game : games()) {
        SCOPED_TRACE(game.name);
        ProcessResult steps = run_program(game.program, {"--rom", game.rom, "--differential", "3000"}, 60000);
        EXPECT_EQ(steps.exit_code, 0) << steps.err;
        EXPECT_EQ(count_occurrences(steps.err, "[DIFF] Matched "), 4u) << steps.err;  // 1000, 2000, 3000, the end
        // rfind with position 0 matches only at the start of the line, so this is a prefix test;
        // the frame count after the slash is left open.
        EXPECT_EQ(last_line(steps.err).rfind("[DIFF] Matched generated and interpreter execution for 3000 steps / ", 0),
                  0u)
            << steps.err;

        // Here the frame limit ends the run, so the step count is not known beforehand and only
        // the frames are checked. With a log interval of 0 the progress lines disappear, leaving
        // the single closing line counted below.
        ProcessResult frames = run_program(
            game.program, {"--rom", game.rom, "--differential", "--differential-frames", "3", "--differential-log", "0"},
            60000);
        EXPECT_EQ(frames.exit_code, 0) << frames.err;
        const std::string end = last_line(frames.err);
        EXPECT_EQ(end.rfind("[DIFF] Matched generated and interpreter execution for "), 0u) << frames.err;
        EXPECT_NE(end.find(" steps / 3 frames"), std::string::npos) << end;
        EXPECT_EQ(count_occurrences(frames.err, "[DIFF] Matched "), 1u) << frames.err;
    }
}

TEST(DifferentialRuns, AnInjectedMismatchIsReportedAtItsStepWithStatusOne) {
    for (const Game& game : games()) {
        SCOPED_TRACE(game.name);
        ProcessResult run = run_program(
            game.program, {"--rom", game.rom, "--differential", "--differential-inject-mismatch", "5"}, 60000);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::vector<std::string> lines = split_lines(run.err);
        size_t at = 0;
        while (at < lines.size() && lines[at].rfind("[DIFF] ", 0) != 0) ++at;
        // Five lines are read from here on. If no "[DIFF] " line was found, at equals the size and
        // this fails too, so the indexing below stays in range.
        ASSERT_GE(lines.size(), at + 5) << run.err;
        EXPECT_EQ(lines[at], "[DIFF] Injected mismatch at step 5");
        EXPECT_EQ(lines[at + 1].rfind("[DIFF] Mismatch at step 5 before 000:", 0), 0u) << lines[at + 1];
        EXPECT_NE(lines[at + 1].find(" opcode="), std::string::npos) << lines[at + 1];
        // "a mismatch: X != Y" with X and Y apart in bit 0 only.
        const std::string prefix = "[DIFF] a mismatch: ";
        ASSERT_EQ(lines[at + 2].rfind(prefix, 0), 0u) << lines[at + 2];
        const std::string values = lines[at + 2].substr(prefix.size());
        const size_t sep = values.find(" != ");
        ASSERT_NE(sep, std::string::npos);
        // The offset of 4 skips " != ". XOR gives 1 only when the lowest bit alone differs: 18 and
        // 19 pass, 19 and 20 give 7.
        EXPECT_EQ(std::stoi(values.substr(0, sep)) ^ std::stoi(values.substr(sep + 4)), 1) << values;
        EXPECT_EQ(lines[at + 3].rfind("[DIFF] Generated PC=", 0), 0u) << lines[at + 3];
        EXPECT_EQ(lines[at + 4].rfind("[DIFF] Interpreter PC=", 0), 0u) << lines[at + 4];
        // The mismatch at step 5 comes well before the first progress line at step 1000, so no
        // matched line may appear at all.
        EXPECT_EQ(run.err.find("[DIFF] Matched"), std::string::npos) << run.err;
    }
}

}  // namespace
