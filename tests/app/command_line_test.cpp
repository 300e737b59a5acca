// The command line in process (what the passes read) and through the game
// executable (every refusal's message and exit status).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "command_line.h"
#include "run_config.h"
#include "support/test_context.h"
#include "tinplate/clock.h"

#include <sys/stat.h>

namespace {

// argv for the parser, program name first; the strings outlive the parse.
class Args {
public:
    // Copies every string before taking the first pointer, because a growing text_ would move its
    // strings and leave earlier pointers dangling. The constructor is not explicit, so the case
    // tables can write a plain brace list.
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
    // EXPECT_TRUE because ASSERT_TRUE needs a function that returns void: a refused command line
    // fails the test, but the options still come back.
    AppOptions options;
    EXPECT_TRUE(parse_options(args.argc(), args.argv(), &options));
    return options;
}

// A value option takes the next argument whatever it looks like, so --rom swallows --headless here
// and the headless flag stays off. With nothing after it the option is dropped and the default
// remains: "auto" for the model, null for the ROM path.
TEST(CommandLine, ValueOptionsTakeTheNextArgumentOrNothingAtTheEnd) {
    Args value_like{"--rom", "--headless", "--limit-frames", "12", "--model"};
    AppOptions taken = parse(value_like);
    EXPECT_STREQ(taken.rom_path, "--headless");
    EXPECT_FALSE(taken.headless);
    EXPECT_EQ(taken.frame_limit, 12u);
    EXPECT_STREQ(taken.model, "auto");  // last argument: ignored

    Args rom_last{"--headless", "--rom"};
    AppOptions last = parse(rom_last);
    EXPECT_EQ(last.rom_path, nullptr);
    EXPECT_TRUE(last.headless);

    // Option names are case-sensitive and unknown ones are passed over without a refusal; the 3 at
    // the end shows that parsing goes on after them.
    Args unknown_args{"--Headless", "-h", "stray", "--interpreter-hotspot-limit", "3"};
    AppOptions unknown = parse(unknown_args);
    EXPECT_FALSE(unknown.headless);
    EXPECT_EQ(unknown.rom_path, nullptr);  // "stray" names no file
    EXPECT_EQ(unknown.interpreter_hotspot_limit, 3u);
}

TEST(CommandLine, NumbersAreTakenWholeUpToTheirRange) {
    SwitchGuard switches;  // --limit sets the instruction limit
    // The two longest numbers are the largest that 64 and 32 bits hold; add_number_refusals tries
    // one more than each. Leading zeros are accepted, and so is a fraction with no digit before
    // its point.
    Args args{"--limit-frames", "18446744073709551615", "--limit", "007", "--interpreter-hotspot-limit", "4294967295",
              "--differential-log", "0", "--log-slow-frames", "2.5",
              "--log-slow-vsync", ".5", "--differential", "12"};
    AppOptions o = parse(args);
    EXPECT_EQ(o.frame_limit, UINT64_MAX);
    EXPECT_EQ(vexo_instruction_limit, 7u);
    EXPECT_EQ(o.interpreter_hotspot_limit, UINT32_MAX);
    EXPECT_EQ(o.differential_log_interval, 0u);
    // 2.5 and 0.5 have exact binary forms, so plain equality needs no tolerance.
    EXPECT_EQ(o.slow_frame_ms, 2.5);
    EXPECT_EQ(o.slow_vsync_ms, 0.5);
    EXPECT_EQ(o.differential_count, 12u);
}

// A bare argument becomes the ROM only if it names an existing file, so these cases need both
// fixture ROMs on disk and no no-such-file.gb in the working directory.
TEST(CommandLine, AFileNamedWithoutRomIsTheRom) {
    const std::string rom = kSerialRom;
    const std::string other = kBatteryRom;
    struct Case {
        Args args;
        const char* rom_path;  // null: none, so the chooser asks
    };
    // Each Args is built in place in the array, as its deleted copy constructor demands. The
    // parsed path points into Args and the expected one into rom, hence the comparison by content.
    Case cases[] = {
        {{rom.c_str(), "--headless"}, rom.c_str()},
        {{"--headless", "no-such-file.gb", rom.c_str(), other.c_str()}, rom.c_str()},  // the first file
        {{other.c_str(), "--rom", rom.c_str()}, rom.c_str()},                         // --rom wins
        {{"--dump-state", rom.c_str()}, nullptr},                                     // a value is no ROM
        {{"-x", "no-such-file.gb"}, nullptr},
    };
    for (Case& c : cases) {
        AppOptions o = parse(c.args);
        if (c.rom_path) {
            EXPECT_STREQ(o.rom_path, c.rom_path);
        } else {
            // The message is streamed only when the check fails, and then the pointer is not null.
            EXPECT_EQ(o.rom_path, nullptr) << o.rom_path;
        }
    }
}

// The count after --differential is optional. When another option follows, that option is still
// read as one and the count falls back: with --limit 5 the steps are 10000 and the instruction
// limit is 5. Asking for frames without a count makes the step limit 0, while a given count, such
// as 200, stays in force beside the frames.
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
        // This limit is a global outside AppOptions, so the 5 of the third case could otherwise
        // carry into the fourth, which expects 0.
        vexo_instruction_limit = 0;
        AppOptions options;
        ASSERT_TRUE(parse_options(c.args.argc(), c.args.argv(), &options));
        EXPECT_TRUE(options.differential);
        EXPECT_EQ(differential_step_limit(options), c.step_limit);
        EXPECT_EQ(vexo_instruction_limit, c.instruction_limit);
    }
}

// Null means that no path was given and "" that an empty one was, so a caller can tell the two
// apart. When the option is repeated, the last path wins.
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
    // auto follows the supports flag, and dmg is refused when the record requires CGB. cgb is
    // accepted either way, but turns compatibility mode on when the record does not support CGB,
    // as in the row "cgb", 0, 0. Model names match by exact case, so "CGB" is refused.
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
        // Starts at 1, so the rows that expect 0 prove the field is written and not carried over
        // from the record.
        builtin.cgb_compatibility_mode = 1;
        builtin.rom_supports_cgb = c.supports;
        builtin.rom_requires_cgb = c.requires_cgb;
        AppOptions options;
        options.model = c.model;
        GBConfig config{};
        // Keeps anything a refused row prints out of the test's own output; each pass of the loop
        // captures and restores anew.
        CapturedStream err(2);
        ASSERT_EQ(build_run_config(options, builtin, &config), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(config.model, c.want_model);
        EXPECT_EQ(config.cgb_compatibility_mode, c.want_compatibility);
    }
}

// The record holds values unlike those of a zeroed GBConfig, so a kept field and a reset one can
// be told apart. With no options given, the RTC override and native presentation go to 0, while
// the audio flag, the reserved value and the policy id come through.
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
        // The inner block ends this capture before the second one starts, so standard output is
        // restored in between. The empty text shows that no RTC line is printed without an
        // override.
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
    // Zero is a valid override time: the separate flag, not the value, says whether an override
    // was asked for.
    options.rtc_override = true;
    options.rtc_unix_time = 0;
    options.benchmark = true;
    GBConfig amended{};
    CapturedStream out(1);
    ASSERT_TRUE(build_run_config(options, builtin, &amended));
    EXPECT_EQ(out.text(), "[VEXO] RTC Unix time override: 0\n");
    EXPECT_EQ(amended.rtc_override_enabled, 1);
    // The record had audio on, so the 0 here comes from the benchmark option.
    EXPECT_EQ(amended.audio_enabled, 0);
}

// The bundle fills in only a threshold that was not given: 5.0 survives, and the vsync one becomes
// 0.100. The message shows the values in force, to three decimals.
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
    std::string name;
    std::vector<std::string> args;
    // The expected text without its final newline. It may span two lines, as for a bad input
    // script, but only where only_line is true, since last_line returns a single line.
    std::string line;
    bool only_line;
};

std::string number_refusal(const std::string& option, const std::string& value, const char* max) {
    return "Invalid value for " + option + ": '" + value + "' (expected a whole number from 0 to " + max + ")";
}

// Every option that takes a number, with values that are not wholly a number in its range.
void add_number_refusals(std::vector<Refusal>* refusals) {
    // The largest unsigned 64-bit and 32-bit values. The table also tries one more than each,
    // 18446744073709551616 and 4294967296, which must be refused and not wrap to 0.
    const char* max64 = "18446744073709551615";
    const char* max32 = "4294967295";
    const struct {
        const char* option;
        const char* value;
        const char* max;
    } cases[] = {
        {"--limit-frames", "abc", max64},
        {"--limit-frames", "-5", max64},
        {"--limit-frames", "1e3", max64},
        {"--limit-frames", "", max64},
        {"--limit-frames", " 5", max64},
        {"--limit-frames", "+5", max64},
        {"--limit-frames", "18446744073709551616", max64},
        {"--limit", "12abc", max64},
        {"--differential", "5x", max64},
        {"--differential-frames", "x", max64},
        {"--differential-log", "-1", max64},
        {"--differential-inject-mismatch", "1.5", max64},
        {"--debug-audio-seconds", "4294967296", max32},
        {"--interpreter-hotspot-limit", "none", max32},
    };
    // A good ROM comes first, so the bad number is the one reason to refuse. The value is part of
    // the name because the same option appears in several rows.
    for (const auto& c : cases) {
        refusals->push_back({std::string(c.option) + " '" + c.value + "'", {"--rom", kSerialRom, c.option, c.value}, number_refusal(c.option, c.value, c.max),
                             true});
    }
    // Unlike the whole-number options these accept a decimal point, but not a lone one, a second
    // one, an exponent or a minus sign.
    for (const char* value : {"abc", "-1", "1e3", ".", "1.2.3", ""}) {
        refusals->push_back({std::string("--log-slow-frames '") + value + "'",
                             {"--rom", kSerialRom, "--log-slow-frames", value},
                             std::string("Invalid value for --log-slow-frames: '") + value +
                                 "' (expected milliseconds, such as 2 or 0.5)",
                             true});
    }
    refusals->push_back({"--log-slow-vsync",
                         {"--rom", kSerialRom, "--log-slow-vsync", "fast"},
                         "Invalid value for --log-slow-vsync: 'fast' (expected milliseconds, such as 2 or 0.5)", true});
}

// Creates the special files inside dir and puts their paths in the arguments, so dir must outlive
// the runs and not just this call.
std::vector<Refusal> refusals(const ScratchDir& dir) {
    const std::string missing = dir.file("missing.gb");
    const std::string rom = kSerialRom;
    // Paths that are no ROM file: each refused before a byte is read, a FIFO without waiting for a writer.
    const std::string fifo = dir.file("fifo.gb");
    // ADD_FAILURE records the problem and goes on; a fatal assertion cannot be used in a function
    // that returns a value.
    if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
    const std::string oversized = dir.file("oversized.gb");
    // resize_file needs an existing file, so an empty one is made first. One byte over 8 MiB is
    // 8388609, the size quoted in the expected message.
    std::ofstream(oversized).close();
    std::filesystem::resize_file(oversized, 8 * 1024 * 1024 + 1);  // sparse: no disk used
    std::vector<Refusal> list = {
        {"RomIsADirectory", {"--rom", dir.path()}, "ROM path is not a regular file: " + dir.path(), true},
        {"RomIsAFifo", {"--rom", fifo}, "ROM path is not a regular file: " + fifo, true},
        {"RomIsADevice", {"--rom", "/dev/zero"}, "ROM path is not a regular file: /dev/zero", true},
        {"RomOver8MiB", {"--rom", oversized}, "ROM file is larger than 8 MiB (8388609 bytes): " + oversized, true},
        {"BareDirectory", {dir.path()}, "ROM path is not a regular file: " + dir.path(), true},
    };
    add_number_refusals(&list);
    // InputBeforeRom combines a bad script, a missing ROM and a bad time to fix the order of the
    // checks: the script is named first. The directory "no" is not created, so nothing can be
    // written below it, and "s" and "m" do not exist either. A limit of one frame or 100 steps
    // brings a run quickly to its end-of-run files.
    std::vector<Refusal> rest = {
        {"NoArguments", {}, "No ROM file selected. Exiting.", true},
        {"RomAsLastArgument", {"--headless", "--rom"}, "No ROM file selected. Exiting.", true},
        {"MissingRom", {"--rom", missing}, "Failed to open ROM file: " + missing, true},
        {"EmptyRom", {"--rom", kEmptyRom}, "ROM file is empty: " + kEmptyRom, true},
        {"InputScript", {"--rom", rom, "--input", "A@10"}, "[AUTO] Invalid input token 'A@10'\nInvalid input script",
         true},
        {"InputBeforeRom", {"--rom", missing, "--input", "x", "--rtc-unix-time", "x"},
         "[AUTO] Invalid input token 'x'\nInvalid input script", true},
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
        {"LoadStateMissing", {"--rom", rom, "--headless", "--load-state-file", dir.file("s")},
         "Failed to load execution state", false},
        {"SaveStateUnwritable",
         {"--rom", rom, "--headless", "--limit-frames", "1", "--save-state-file", dir.file("no/s")},
         "Failed to write savestate: " + dir.file("no/s"), false},
        {"DifferentialStateMissing", {"--rom", rom, "--differential", "--differential-state", dir.file("s")},
         "Failed to load differential state: " + dir.file("s"), false},
        {"DifferentialDumpUnwritable", {"--rom", rom, "--differential", "100", "--dump-state", dir.file("no/x")},
         "Failed to write state snapshot: " + dir.file("no/x"), false},
        {"DataModMissing", {"--rom", rom, "--headless", "--data-mod", dir.file("m")},
         "Data-mod activation failed: I/O error", false},
    };
    list.insert(list.end(), rest.begin(), rest.end());
    return list;
}

TEST(GameRefusals, PrintTheirLineAndExitWithOne) {
    ScratchDir dir;
    for (const Refusal& refusal : refusals(dir)) {
        SCOPED_TRACE(refusal.name);
        // A run killed at the limit returns -9, so it cannot pass for the expected 1.
        ProcessResult run = run_game(refusal.args, 30000);  // a hang is killed and fails
        EXPECT_EQ(run.exit_code, 1) << run.err;
        if (refusal.only_line) {
            // Comparing the whole text also catches a stray warning or a second message around the
            // expected one.
            EXPECT_EQ(run.err, refusal.line + "\n");
        } else {
            EXPECT_EQ(last_line(run.err), refusal.line) << run.err;
        }
    }
}

}  // namespace
