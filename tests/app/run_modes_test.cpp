// The run modes through the fixture game executable: how each run ends, what
// it prints, and the files it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace {

bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : split_lines(text)) {
        if (l == line) return true;
    }
    return false;
}

ProcessResult run_serial_rom(std::vector<std::string> args) {
    args.insert(args.begin(), {"--rom", kSerialRom});
    return run_game(args);
}

TEST(RunModes, FrameLimitEndsBenchmarkAndHeadlessRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string limit_line;
    };
    const Case cases[] = {
        {{"--benchmark", "--limit-frames", "600"}, "[LIMIT] Reached frame limit 600"},
        {{"--headless", "--limit-frames", "3"}, "[LIMIT] Reached frame limit 3"},
        // The verdict is only seen through the hook, so without it the frame limit ends the run.
        {{"--headless", "--stop-on-serial-verdict", "--limit-frames", "30"}, "[LIMIT] Reached frame limit 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ProcessResult run = run_serial_rom(c.args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(last_line(run.err), c.limit_line) << run.err;
        EXPECT_TRUE(has_line(run.out, "Frame limit: " + c.args.back())) << run.out;
        EXPECT_TRUE(has_line(run.out, "[VEXO] Loaded ROM: " + kSerialRom + " (32768 bytes)")) << run.out;
        EXPECT_EQ(run.out.find("Passed"), std::string::npos);
    }
}

TEST(RunModes, SerialVerdictStopsTheRun) {
    struct Case {
        std::string rom;
        std::vector<std::string> mode;
        std::string end_line;  // the benchmark loop prints the configured frame limit whatever ended it
    };
    // With the LCD off no frame ends, so only slices bounded to a frame's worth let the verdict be seen.
    const Case cases[] = {
        {kSerialRom, {"--headless"}, ""},
        {kSerialRom, {"--benchmark"}, "[LIMIT] Reached frame limit 0"},
        {kSerialLcdOffRom, {"--headless", "--no-smooth-lcd-transitions"}, ""},
        {kSerialLcdOffRom, {"--headless", "--smooth-lcd-transitions"}, ""},
        {kSerialLcdOffRom, {"--benchmark"}, "[LIMIT] Reached frame limit 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rom + " " + c.mode.back());
        std::vector<std::string> args = {"--rom", c.rom, "--serial-stdout", "--stop-on-serial-verdict"};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        ProcessResult run = run_game(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        ASSERT_GE(run.out.size(), 6u);
        EXPECT_EQ(run.out.substr(run.out.size() - 6), "Passed");  // nothing after the verdict
        if (c.end_line.empty()) {
            EXPECT_EQ(run.err.find("[LIMIT]"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(last_line(run.err), c.end_line);
        }
    }
}

TEST(RunModes, DumpStateWritesTheMachineState) {
    ScratchDir dir;
    const std::string json = dir.file("state.json");
    ProcessResult run = run_serial_rom({"--headless", "--limit-frames", "2", "--dump-state", json});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string text = read_file(json);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{');
    EXPECT_NE(text.find("\n  \"pc\": 364,\n"), std::string::npos) << text;  // the loop after "Passed"
}

TEST(RunModes, LogFileTakesBothStreams) {
    ScratchDir dir;
    const std::string first = dir.file("first.log");
    const std::string log = dir.file("run.log");
    ProcessResult run = run_serial_rom(
        {"--log-file", first, "--headless", "--limit-frames", "1", "--serial-stdout", "--log-file", log});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(file_exists(first));
    std::string text = read_file(log);
    EXPECT_EQ(split_lines(text).front(), "[LOG] Redirecting runtime output to " + log);
    EXPECT_TRUE(has_line(text, "[VEXO] Loaded ROM: " + kSerialRom + " (32768 bytes)")) << text;
    EXPECT_NE(text.find("Passed"), std::string::npos) << text;
    const std::string limit_line = "[LIMIT] Reached frame limit 1\n";  // after "Passed", which has no line end
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), limit_line.size())), limit_line);

    ProcessResult empty = run_serial_rom({"--log-file", "", "--headless", "--limit-frames", "1"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.err.find("[LOG]"), std::string::npos);
    EXPECT_NE(empty.out.find("[VEXO] Loaded ROM"), std::string::npos);
}

TEST(RunModes, InterpreterReportAtTheEndOfTheRun) {
    ProcessResult run = run_serial_rom(
        {"--headless", "--limit-frames", "2", "--report-interpreter-hotspots", "--interpreter-hotspot-limit", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> report;
    for (const std::string& line : split_lines(run.err)) {
        if (line.rfind("[INTERP] ", 0) == 0) report.push_back(line);
    }
    ASSERT_GE(report.size(), 3u) << run.err;
    // Every address of an interpreter-only game falls back, so there are sites and hotspots.
    EXPECT_EQ(report.front().rfind("[INTERP] Fallback inventory: sites=", 0), 0u);
    EXPECT_NE(report.front().find(" complete=yes"), std::string::npos);
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Fallback inventory"), 1u);
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Summary: fallbacks="), 1u);
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Hotspot #1 000:"), 1u);
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Hotspot #2 000:"), 1u);
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Hotspot #3"), 0u);
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Fallback site #1 000:0100 reason=address_not_compiled"), 1u);
}

TEST(RunModes, InstructionLimitEndsWithZeroAndOneReport) {
    ProcessResult run = run_serial_rom({"--headless", "--limit", "20000", "--report-interpreter-hotspots"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has_line(run.out, "Instruction limit: 20000")) << run.out;
    const std::string all = run.out + run.err;
    EXPECT_EQ(count_occurrences(all, "[LIMIT] Reached instruction limit 20000") +
                  count_occurrences(all, "Instruction limit reached (20000)"),
              1u)
        << all;
    // Printed by the limit callback; the exit handler then finds nothing registered.
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Fallback inventory"), 1u) << run.err;
}

TEST(RunModes, PerformanceBundleLogsFramesWithFallbacks) {
    ProcessResult run = run_serial_rom({"--headless", "--limit-frames", "2", "--debug-performance"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has_line(run.err,
                         "[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=0.100ms, fallbacks, LCD "
                         "transitions, audio stats)"));
    EXPECT_EQ(count_occurrences(run.err, "[FRAME] #1 "), 1u) << run.err;
    EXPECT_EQ(count_occurrences(run.err, "[FRAME] #2 "), 1u) << run.err;
    EXPECT_EQ(count_occurrences(run.err, "[INTERP] Fallback inventory"), 1u);
}

}  // namespace

namespace {

uint64_t total_cycles_in(const std::string& json) {
    const std::string key = "\"total_cycles\": ";
    size_t at = json.find(key);
    return at == std::string::npos ? 0 : std::stoull(json.substr(at + key.size()));
}

// A game that keeps the LCD off finishes no frame; each frame's worth of
// cycles counts towards the frame limit instead, and the instruction limit
// ends it as any other run.
TEST(RunModes, LimitsEndARunWhoseLcdStaysOff) {
    const std::vector<std::vector<std::string>> modes = {
        {"--headless", "--smooth-lcd-transitions"},
        {"--headless", "--no-smooth-lcd-transitions"},
        {"--benchmark"},
    };
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode.back());
        ScratchDir dir;
        std::vector<std::string> args = {"--rom", kLcdOffRom, "--limit-frames", "5", "--dump-state", dir.file("s.json")};
        args.insert(args.end(), mode.begin(), mode.end());
        ProcessResult frames = run_game(args, 30000);
        EXPECT_EQ(frames.exit_code, 0) << frames.err;
        EXPECT_EQ(last_line(frames.err), "[LIMIT] Reached frame limit 5") << frames.err;
        // Five slices of a frame's worth each, the first holding the few cycles before the LCD went off.
        const uint64_t cycles = total_cycles_in(read_file(dir.file("s.json")));
        EXPECT_GE(cycles, 5u * 70224);
        EXPECT_LT(cycles, 6u * 70224);

        args = {"--rom", kLcdOffRom, "--limit", "300000"};
        args.insert(args.end(), mode.begin(), mode.end());
        ProcessResult instructions = run_game(args, 30000);
        EXPECT_EQ(instructions.exit_code, 0) << instructions.err;
        const std::string all = instructions.out + instructions.err;
        EXPECT_EQ(count_occurrences(all, "[LIMIT] Reached instruction limit 300000") +
                      count_occurrences(all, "Instruction limit reached (300000)"),
                  1u)
            << all;
    }
}

// Standard output goes to a file here, buffered as a pipe would be: a run
// killed outright still leaves every line it printed.
TEST(RunModes, OutputLinesSurviveARunThatIsKilled) {
    ProcessResult killed = run_game({"--rom", kLcdOffRom, "--benchmark"}, 2500);
    EXPECT_EQ(killed.exit_code, -9);
    ASSERT_FALSE(killed.out.empty());
    EXPECT_EQ(split_lines(killed.out).front(), "[VEXO] Loaded ROM: " + kLcdOffRom + " (32768 bytes)");
    EXPECT_EQ(killed.out.back(), '\n');
}

}  // namespace

namespace {

// The audio diagnostics write into the working directory, so each run gets its own.
ProcessResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"-C", dir.path(), kFixtureGame, "--rom", kSerialRom, "--headless"};
    command.insert(command.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", command, 60000);
}

TEST(RunModes, AudioDiagnosticsWriteTheCaptureAndTheTrace) {
    ScratchDir dir;
    ProcessResult run = run_in(dir, {"--limit-frames", "70", "--debug-audio", "--debug-audio-seconds", "1",
                                     "--debug-audio-trace", "--audio-stats"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(has_line(run.out, "[AUDIO] Debug audio capture enabled")) << run.out;
    EXPECT_TRUE(has_line(run.out, "[AUDIO] Debug audio trace enabled")) << run.out;
    EXPECT_TRUE(has_line(run.out, "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw")) << run.out;
    EXPECT_EQ(read_file(dir.file("debug_audio.raw")).size(), 44100u * 4);
    const std::string trace = read_file(dir.file("debug_audio_trace.log"));
    EXPECT_EQ(trace.rfind("[STATE] cyc=0 reason=reset ", 0), 0u) << trace.substr(0, 200);
    EXPECT_NE(trace.find("\n[SECOND 1] cyc="), std::string::npos);

    // Without an audio unit nothing is produced, so nothing is captured.
    ScratchDir silent;
    ProcessResult muted = run_in(silent, {"--limit-frames", "5", "--debug-audio", "--no-audio"});
    EXPECT_EQ(muted.exit_code, 0) << muted.err;
    EXPECT_FALSE(file_exists(silent.file("debug_audio.raw")));
}

}  // namespace
