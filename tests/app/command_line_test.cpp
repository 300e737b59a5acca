// The command line in process (what the passes read) and through the game
// executable (every refusal's message and exit status).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "command_line.h"
#include "run_config.h"
#include "support/test_context.h"
#include "tinplate/clock.h"

namespace {

// argv for the parser, program name first; the strings outlive the parse.
class Args {
public:
    Args(std::initializer_list<const char*> args) : text_{"game"} {
        text_.insert(text_.end(), args.begin(), args.end());
        for (std::string& s : text_) argv_.push_back(s.data());
        argv_.push_back(nullptr);
    }
    Args(const Args&) = delete;  // argv points into this object's strings
    Args& operator=(const Args&) = delete;
    int argc() const { return static_cast<int>(text_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> argv_;
};

// The options point into `args`, which must outlive them.
AppOptions parse(Args& args) {
    AppOptions options;
    EXPECT_TRUE(parse_options(args.argc(), args.argv(), &options));
    return options;
}

TEST(CommandLine, ValueOptionsTakeTheNextArgumentOrNothingAtTheEnd) {
    Args value_like{"--rom", "--headless", "--limit-frames", "12abc", "--model"};
    AppOptions taken = parse(value_like);
    EXPECT_STREQ(taken.rom_path, "--headless");
    EXPECT_FALSE(taken.headless);
    EXPECT_EQ(taken.frame_limit, 12u);
    EXPECT_STREQ(taken.model, "auto");  // last argument: ignored

    Args rom_last{"--headless", "--rom"};
    AppOptions last = parse(rom_last);
    EXPECT_EQ(last.rom_path, nullptr);
    EXPECT_TRUE(last.headless);

    Args unknown_args{"--Headless", "-h", "stray", "--interpreter-hotspot-limit", "none"};
    AppOptions unknown = parse(unknown_args);
    EXPECT_FALSE(unknown.headless);
    EXPECT_EQ(unknown.interpreter_hotspot_limit, 0u);
}

TEST(CommandLine, DifferentialCountAndStepLimit) {
    SwitchGuard switches;  // --limit sets the instruction limit
    struct Case {
        Args args;
        uint64_t step_limit;
        uint64_t instruction_limit;
    };
    Case cases[] = {
        {{"--differential"}, 10000, 0},
        {{"--differential", "500"}, 500, 0},
        {{"--differential", "--limit", "5"}, 10000, 5},
        {{"--differential", "--differential-frames", "3"}, 0, 0},
        {{"--differential", "200", "--differential-frames", "3"}, 200, 0},
    };
    for (Case& c : cases) {
        vexo_instruction_limit = 0;
        AppOptions options;
        ASSERT_TRUE(parse_options(c.args.argc(), c.args.argv(), &options));
        EXPECT_TRUE(options.differential);
        EXPECT_EQ(differential_step_limit(options), c.step_limit);
        EXPECT_EQ(vexo_instruction_limit, c.instruction_limit);
    }
}

TEST(CommandLine, LogFileFirstPassTakesTheLastPath) {
    Args two{"--log-file", "a.log", "--headless", "--log-file", "b.log"};
    EXPECT_STREQ(find_log_file_path(two.argc(), two.argv()), "b.log");
    Args empty{"--log-file", ""};
    EXPECT_STREQ(find_log_file_path(empty.argc(), empty.argv()), "");
    Args dangling{"--log-file"};
    EXPECT_EQ(find_log_file_path(dangling.argc(), dangling.argv()), nullptr);
    // The second pass skips the value, so it is not read as an option.
    Args skipped{"--log-file", "--headless"};
    EXPECT_FALSE(parse(skipped).headless);
}

TEST(RunConfig, ModeAndCompatibilityFromTheBuiltInRecord) {
    struct Case {
        const char* model;
        uint8_t supports;
        uint8_t requires_cgb;
        bool accepted;
        uint32_t want_model;
        uint8_t want_compatibility;
    };
    const Case cases[] = {
        {"auto", 0, 0, true, GB_MODEL_DMG, 0}, {"auto", 1, 0, true, GB_MODEL_CGB, 0},
        {"dmg", 1, 0, true, GB_MODEL_DMG, 0},  {"dmg", 1, 1, false, 0, 0},
        {"cgb", 0, 0, true, GB_MODEL_CGB, 1},  {"cgb", 1, 1, true, GB_MODEL_CGB, 0},
        {"CGB", 1, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " supports=" + std::to_string(c.supports));
        GBConfig builtin{};
        builtin.model = 7;  // overwritten in every accepted case
        builtin.cgb_compatibility_mode = 1;
        builtin.rom_supports_cgb = c.supports;
        builtin.rom_requires_cgb = c.requires_cgb;
        AppOptions options;
        options.model = c.model;
        GBConfig config{};
        CapturedStream err(2);
        ASSERT_EQ(build_run_config(options, builtin, &config), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(config.model, c.want_model);
        EXPECT_EQ(config.cgb_compatibility_mode, c.want_compatibility);
    }
}

TEST(RunConfig, OptionsOverwriteTheirFieldsAndKeepTheRest) {
    GBConfig builtin{};
    builtin.audio_enabled = 1;
    builtin.serial_enabled = 1;
    builtin.reserved_value = 100;
    builtin.rtc_override_enabled = 1;  // always overwritten
    builtin.rtc_override_unix_time = 99;
    builtin.native_presentation = 1;
    std::memcpy(builtin.host_configuration.policy_id, "kept", 5);

    GBConfig plain{};
    {
        CapturedStream out(1);
        ASSERT_TRUE(build_run_config(AppOptions{}, builtin, &plain));
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(plain.rtc_override_enabled, 0);
    EXPECT_EQ(plain.rtc_override_unix_time, 0u);
    EXPECT_EQ(plain.native_presentation, 0);
    EXPECT_EQ(plain.audio_enabled, 1);
    EXPECT_EQ(plain.reserved_value, 100u);
    EXPECT_STREQ(plain.host_configuration.policy_id, "kept");

    AppOptions options;
    options.rtc_override = true;
    options.rtc_unix_time = 0;
    options.benchmark = true;
    GBConfig amended{};
    CapturedStream out(1);
    ASSERT_TRUE(build_run_config(options, builtin, &amended));
    EXPECT_EQ(out.text(), "[VEXO] RTC Unix time override: 0\n");
    EXPECT_EQ(amended.rtc_override_enabled, 1);
    EXPECT_EQ(amended.audio_enabled, 0);
}

TEST(RunConfig, PerformanceBundleKeepsGivenThresholds) {
    AppOptions options;
    options.debug_performance = true;
    options.slow_frame_ms = 5.0;
    CapturedStream err(2);
    apply_performance_bundle(&options);
    EXPECT_EQ(err.text(),
              "[PERF] Enabled performance debug logging (frame>=5.000ms, vsync>=0.100ms, fallbacks, LCD transitions, "
              "audio stats)\n");
    EXPECT_TRUE(options.log_frame_fallbacks && options.log_lcd_transitions && options.report_interpreter_hotspots &&
                options.audio_stats);
}

// Every refusal: one line on standard error, exit status 1. The first group
// refuses before any context exists, so that line is all of standard error.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string line;
    bool only_line;
};

std::vector<Refusal> refusals(const ScratchDir& dir) {
    const std::string missing = dir.file("missing.gb");
    const std::string rom = kSerialRom;
    return {
        {"NoArguments", {}, "No ROM file selected. Exiting.", true},
        {"RomAsLastArgument", {"--headless", "--rom"}, "No ROM file selected. Exiting.", true},
        {"MissingRom", {"--rom", missing}, "Failed to open ROM file: " + missing, true},
        {"EmptyRom", {"--rom", kEmptyRom}, "ROM file is empty: " + kEmptyRom, true},
        {"InputScript", {"--rom", rom, "--input", "A@10"}, "Invalid input script", true},
        {"InputBeforeRom", {"--rom", missing, "--input", "x", "--rtc-unix-time", "x"}, "Invalid input script", true},
        {"RtcTrailingText", {"--rom", rom, "--rtc-unix-time", "12x"}, "Invalid RTC Unix time: 12x", true},
        {"RtcEmpty", {"--rom", rom, "--rtc-unix-time", ""}, "Invalid RTC Unix time: ", true},
        {"RtcSigned", {"--rom", rom, "--rtc-unix-time", "-1"}, "Invalid RTC Unix time: -1", true},
        {"RtcOverflow", {"--rom", rom, "--rtc-unix-time", "18446744073709551616"},
         "Invalid RTC Unix time: 18446744073709551616", true},
        {"NativePresentationCase", {"--rom", rom, "--native-presentation", "NATIVE"},
         "Unknown native presentation 'NATIVE' (expected native or original)", true},
        {"DmgForCgbOnly", {"--rom", rom, "--model", "dmg"}, "CGB-only ROMs cannot run with --model dmg", true},
        {"UnknownModel", {"--rom", rom, "--model", "DMG"}, "Unknown model 'DMG' (expected auto, dmg, or cgb)", true},
        {"SaveDir", {"--rom", rom, "--save-dir", dir.file("none")}, "Invalid save directory: " + dir.file("none"),
         true},
        {"LoadStateInDifferential", {"--rom", rom, "--differential", "--load-state-file", dir.file("s")},
         "--load-state-file is for normal execution; use --differential-state in differential mode", true},
        {"LogFile", {"--log-file", dir.file("no/dir/run.log"), "--rom", rom},
         "Failed to open log file '" + dir.file("no/dir/run.log") + "' for stdout redirection", true},
        // Failures of set-up and of the end-of-run files.
        {"DumpStateUnwritable", {"--rom", rom, "--headless", "--limit-frames", "1", "--dump-state", dir.file("no/x")},
         "Failed to write state snapshot: " + dir.file("no/x"), false},
        // Subsystems that are not built yet fail the run rather than skip what was asked.
        {"LoadState", {"--rom", rom, "--headless", "--load-state-file", dir.file("s")},
         "Failed to load execution state", false},
        {"SaveState", {"--rom", rom, "--headless", "--limit-frames", "1", "--save-state-file", dir.file("s")},
         "Failed to write savestate: " + dir.file("s"), false},
        {"DataMod", {"--rom", rom, "--headless", "--data-mod", dir.file("m")}, "Data-mod activation failed: not_built",
         false},
        {"Differential", {"--rom", rom, "--differential", "100"}, "Differential verification is not built yet", false},
    };
}

TEST(GameRefusals, PrintTheirLineAndExitWithOne) {
    ScratchDir dir;
    for (const Refusal& refusal : refusals(dir)) {
        SCOPED_TRACE(refusal.name);
        ProcessResult run = run_game(refusal.args);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        if (refusal.only_line) {
            EXPECT_EQ(run.err, refusal.line + "\n");
        } else {
            EXPECT_EQ(last_line(run.err), refusal.line) << run.err;
        }
    }
}

}  // namespace
