/*
 * Turns argv into the run's settings in two passes. The first looks just for the log file and
 * redirects the streams, so that the messages of the second already land there. The second walks
 * the arguments left to right: parse_special sees each one first, then the flag table, then the
 * tables of options with a value, and an argument that none of them knows can still name the ROM.
 * A table row pairs an option's spelling with the AppOptions member it fills or the function it
 * calls. Some options change process-wide or platform state as they are read, and that stays
 * changed if a later argument is refused.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform.h"
#include "portable.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"

namespace {

bool is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

// Decimal digits only, and at most `max`: a sign, a space, an exponent or an
// overflow would otherwise give a number nobody asked for.
bool parse_whole_number(const char* text, uint64_t max, uint64_t* value) {
    // An empty text would pass the loop untouched and come out as 0.
    if (!*text) return false;
    // Built up in a local, so a refused text leaves the caller's value as it was.
    uint64_t n = 0;
    for (const char* c = text; *c; ++c) {
        // isdigit is undefined for negative values other than EOF, and a plain char above 0x7F can
        // be negative, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        // Tests n * 10 + digit against max without computing it, since the sum could wrap. With
        // max 4294967295 and n 429496729, the digit 5 gives the bound 429496729 and passes; the
        // digit 6 gives 429496728 and is refused.
        if (n > (max - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *value = n;
    return true;
}

// Digits with at most one decimal point among them.
bool parse_milliseconds(const char* text, double* value) {
    // The scan narrows what strtod gets to see: signs, exponents, hex, "inf" and "nan" are refused
    // here, so the result is never negative. "5", ".5" and "5." pass, while "1.2.3" fails at its
    // second point.
    bool digits = false, point = false;
    for (const char* c = text; *c; ++c) {
        if (*c == '.' && !point) {
            point = true;
        } else if (std::isdigit(static_cast<unsigned char>(*c))) {
            digits = true;
        } else {
            return false;
        }
    }
    // Catches the empty text and a lone ".", which the loop lets through.
    if (!digits) return false;
    *value = std::strtod(text, nullptr);
    return true;
}

constexpr uint64_t kMax64 = UINT64_MAX;
// Bounds the options kept in 32 bits, so the narrowing cast in store_value loses nothing.
constexpr uint64_t kMax32 = UINT32_MAX;

// Always false, for the caller to return.
bool refuse_number(const char* option, const char* text, uint64_t max) {
    std::fprintf(stderr, "Invalid value for %s: '%s' (expected a whole number from 0 to %llu)\n", option, text,
                 static_cast<unsigned long long>(max));
    return false;
}

}  // namespace

const char* find_log_file_path(int argc, char** argv) {
    const char* path = nullptr;
    // Stops one short of the end: argv[i + 1] exists whenever the name matches, and a trailing
    // --log-file without a path counts for nothing.
    for (int i = 1; i + 1 < argc; ++i) {
        // Stepping over the value keeps a path that is itself spelled --log-file from being read
        // as the option again.
        if (is(argv[i], "--log-file")) path = argv[++i];
    }
    return path;
}

bool redirect_output_from_command_line(int argc, char** argv) {
    const char* path = find_log_file_path(argc, argv);
    // No option and an empty path both leave the streams alone and count as success.
    if (!path || !*path) return true;
    switch (vexo_os_redirect_output(path)) {
    // A failure is reported on the other stream, as the one that could not be redirected may be
    // unusable.
    case VEXO_REDIRECT_STDOUT_FAILED:
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path);
        return false;
    case VEXO_REDIRECT_STDERR_FAILED:
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        // stdout may be buffered where stderr is not; the flush gets the message out before the
        // caller gives up.
        std::fflush(stdout);
        return false;
    case VEXO_REDIRECT_OK:
        break;
    }
    // stderr leads to the log by now, so this line goes into the file and not to the terminal.
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return true;
}

namespace {

// The pointer to member says which bool to set without needing an object; parse_options applies it
// to the AppOptions it is filling.
struct FlagOption {
    const char* name;
    bool AppOptions::*field;
};
// A flag can only switch its field on, so a field listed here has to default to false. An option
// that switches something off, such as --differential-no-memory, belongs in parse_special.
constexpr FlagOption kFlagOptions[] = {
    {"--ignore-rtc-persistence", &AppOptions::ignore_rtc_persistence},
    {"--debug-performance", &AppOptions::debug_performance},
    {"--debug-audio", &AppOptions::debug_audio},
    {"--debug-audio-trace", &AppOptions::debug_audio_trace},
    {"--audio-stats", &AppOptions::audio_stats},
    {"--no-audio", &AppOptions::no_audio},
    {"--log-frame-fallbacks", &AppOptions::log_frame_fallbacks},
    {"--log-lcd-transitions", &AppOptions::log_lcd_transitions},
    {"--report-interpreter-hotspots", &AppOptions::report_interpreter_hotspots},
    {"--report-performance-counters", &AppOptions::report_performance_counters},
    {"--estimate-visibility-regions", &AppOptions::estimate_visibility_regions},
    {"--scalar-timer", &AppOptions::scalar_timer},
    {"--eager-audio", &AppOptions::eager_audio},
    {"--differential-log-fallbacks", &AppOptions::differential_log_fallbacks},
    {"--differential-fail-on-fallback", &AppOptions::differential_fail_on_fallback},
    {"--benchmark", &AppOptions::benchmark},
    {"--headless", &AppOptions::headless},
    {"--serial-stdout", &AppOptions::serial_stdout},
    {"--stop-on-serial-verdict", &AppOptions::stop_on_serial_verdict},
};

struct TextOption {
    const char* name;
    const char* AppOptions::*field;
};
// The text is stored unchecked, so an unknown model or a path that cannot be opened still passes
// the parse. A repeated option keeps its last value.
constexpr TextOption kTextOptions[] = {
    {"--dump-state", &AppOptions::dump_state_path},
    {"--save-state-file", &AppOptions::save_state_path},
    {"--load-state-file", &AppOptions::load_state_path},
    {"--data-mod", &AppOptions::data_mod_path},
    {"--save-dir", &AppOptions::save_dir},
    {"--rom", &AppOptions::rom_path},
    {"--model", &AppOptions::model},
    {"--differential-state", &AppOptions::differential_state_path},
};

struct NumberOption {
    const char* name;
    uint64_t AppOptions::*field;
};
constexpr NumberOption kNumberOptions[] = {
    {"--differential-frames", &AppOptions::differential_frames},
    {"--differential-log", &AppOptions::differential_log_interval},
    {"--differential-inject-mismatch", &AppOptions::differential_inject_step},
};

// A pointer to member is tied to its field's exact type, so 32-bit fields cannot share the rows of
// NumberOption.
struct Number32Option {
    const char* name;
    uint32_t AppOptions::*field;
};
constexpr Number32Option kNumber32Options[] = {
    {"--debug-audio-seconds", &AppOptions::debug_audio_seconds},
    {"--interpreter-hotspot-limit", &AppOptions::interpreter_hotspot_limit},
};

struct MillisecondOption {
    const char* name;
    double AppOptions::*field;
};
constexpr MillisecondOption kMillisecondOptions[] = {
    {"--log-slow-frames", &AppOptions::slow_frame_ms},
    {"--log-slow-vsync", &AppOptions::slow_vsync_ms},
};

// Options handed at once to the platform's automation or the entry trace.
struct HandOverOption {
    const char* name;
    // Returns nothing, so store_value counts a value handed over here as accepted.
    void (*take)(const char* text);
};
constexpr HandOverOption kHandOverOptions[] = {
    {"--trace-entries", vexo_set_trace_file},
    {"--record-input", gb_platform_set_input_record_file},
    {"--dump-frames", gb_platform_set_dump_frames},
    {"--dump-present-frames", gb_platform_set_dump_present_frames},
    {"--screenshot-prefix", gb_platform_set_screenshot_prefix},
};

// Searches one table in order and returns the matching row or null, so a caller can test and use
// the result in a single if.
template <typename Table>
auto* find_option(const Table& table, const char* arg) {
    for (const auto& option : table) {
        if (is(arg, option.name)) return &option;
    }
    // The return type is deduced from both returns, so the null has to carry the row pointer's
    // type; a bare nullptr would not compile.
    return static_cast<decltype(&table[0])>(nullptr);
}

// The options whose value, or whose effect, needs more than storing.
enum class Special { kNone, kHandled, kRefused };

Special refused_number(const char* option, const char* text, uint64_t max) {
    refuse_number(option, text, max);
    return Special::kRefused;
}

// `i` is the caller's loop index. A branch that takes a value advances it, so the value is not
// read as an option in its turn. kNone leaves the index and the options untouched and sends the
// argument on to the tables.
Special parse_special(const char* arg, int argc, char** argv, int* i, AppOptions* o) {
    const bool has_value = *i + 1 < argc;
    if (is(arg, "--trace")) {
        vexo_trace_enabled = 1;
        std::puts("Trace enabled");
    } else if (is(arg, "--limit")) {
        // A value option standing last changes nothing and is not an error, the same rule
        // parse_options keeps for the table options.
        if (!has_value) return Special::kHandled;
        uint64_t limit = 0;
        // The increment is complete once the condition has run, so argv[*i] in the refusal is the
        // offending value and not the option.
        if (!parse_whole_number(argv[++*i], kMax64, &limit)) return refused_number(arg, argv[*i], kMax64);
        vexo_instruction_limit = limit;
        std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(vexo_instruction_limit));
    } else if (is(arg, "--limit-frames")) {
        if (!has_value) return Special::kHandled;
        // 0 is accepted; FrameLimit takes it as no limit, which is also the default.
        if (!parse_whole_number(argv[++*i], kMax64, &o->frame_limit)) return refused_number(arg, argv[*i], kMax64);
        std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(o->frame_limit));
    } else if (is(arg, "--stop-on-test-breakpoint")) {
        vexo_test_breakpoint_enabled = 1;
    } else if (is(arg, "--input")) {
        if (!has_value) return Special::kHandled;
        // Kept as well as handed over: the differential run passes this text on in its own
        // request, while the platform can refuse it here.
        o->input_script = argv[++*i];
        if (!gb_platform_set_input_script(o->input_script)) {
            std::fprintf(stderr, "Invalid input script\n");
            return Special::kRefused;
        }
    } else if (is(arg, "--rtc-unix-time")) {
        if (!has_value) return Special::kHandled;
        const char* text = argv[++*i];
        if (!parse_whole_number(text, kMax64, &o->rtc_unix_time)) {
            std::fprintf(stderr, "Invalid RTC Unix time: %s\n", text);
            return Special::kRefused;
        }
        // A separate flag, since 0 is a valid time and cannot stand for "not given".
        o->rtc_override = true;
    } else if (is(arg, "--log-file")) {
        // The path still has to be stepped over: left in place, an existing log file could be
        // taken for the bare ROM name.
        if (has_value) ++*i;  // the first pass has handled it
    } else if (is(arg, "--smooth-lcd-transitions")) {
        o->smooth_lcd = 1;
    } else if (is(arg, "--no-smooth-lcd-transitions")) {
        o->smooth_lcd = 0;
    } else if (is(arg, "--differential")) {
        o->differential = true;
        // The count is optional, so the next argument is taken unless it starts with '-'.
        // "--differential 500" sets 500 and "--differential --headless" keeps the default of
        // 10000. "--differential game.gb" is refused, because the name is read as a count; a bare
        // ROM name has to stand elsewhere.
        if (has_value && argv[*i + 1][0] != '-') {
            if (!parse_whole_number(argv[++*i], kMax64, &o->differential_count))
                return refused_number(arg, argv[*i], kMax64);
            // Lets differential_step_limit tell a typed count from the default, even when both are
            // 10000.
            o->differential_count_given = true;
        }
    } else if (is(arg, "--differential-no-memory")) {
        o->differential_compare_memory = false;
    } else if (is(arg, "--native-presentation")) {
        if (!has_value) return Special::kHandled;
        const char* text = argv[++*i];
        if (!is(text, "native") && !is(text, "original")) {
            std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", text);
            return Special::kRefused;
        }
        o->native_presentation = is(text, "native") ? 1 : 0;
    } else {
        return Special::kNone;
    }
    return Special::kHandled;
}

// Stores a value option's value; false after a printed refusal.
bool store_value(const char* arg, const char* value, AppOptions* o) {
    // `arg` must have passed takes_value: a name found in no table would fall through to true with
    // nothing stored.
    uint64_t n = 0;
    if (auto* text = find_option(kTextOptions, arg)) {
        // -> binds tighter than ->*, so this reads as o->*(text->field).
        o->*text->field = value;
    } else if (auto* n64 = find_option(kNumberOptions, arg)) {
        if (!parse_whole_number(value, kMax64, &n)) return refuse_number(arg, value, kMax64);
        o->*n64->field = n;
    } else if (auto* n32 = find_option(kNumber32Options, arg)) {
        if (!parse_whole_number(value, kMax32, &n)) return refuse_number(arg, value, kMax32);
        o->*n32->field = static_cast<uint32_t>(n);
    } else if (auto* ms = find_option(kMillisecondOptions, arg)) {
        if (!parse_milliseconds(value, &(o->*ms->field))) {
            std::fprintf(stderr, "Invalid value for %s: '%s' (expected milliseconds, such as 2 or 0.5)\n", arg,
                         value);
            return false;
        }
    } else if (auto* hand_over = find_option(kHandOverOptions, arg)) {
        hand_over->take(value);
    }
    return true;
}

// Has to list the same tables as store_value. The options of a table missing here would be passed
// over as unknown and their values read as arguments.
bool takes_value(const char* arg) {
    return find_option(kTextOptions, arg) || find_option(kNumberOptions, arg) ||
           find_option(kNumber32Options, arg) || find_option(kMillisecondOptions, arg) ||
           find_option(kHandOverOptions, arg);
}

bool names_existing_file(const char* path) {
    // With an error_code, exists returns false on a file system error where the other overload
    // would throw.
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

// Expects `o` to hold its defaults, since fields that argv does not mention are not touched. After
// a refusal `o` is partly filled and the run must not go on with it.
bool parse_options(int argc, char** argv, AppOptions* o) {
    const char* bare = nullptr;  // the first file named by an argument that is neither an option nor a value
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        Special special = parse_special(arg, argc, argv, &i, o);
        if (special == Special::kRefused) return false;
        if (special == Special::kHandled) continue;
        if (auto* flag = find_option(kFlagOptions, arg)) {
            o->*flag->field = true;
            continue;
        }
        if (!takes_value(arg)) {
            // The dash test comes before the disk lookup, so a mistyped option never becomes the
            // ROM. Once a file is found, later names are not considered.
            if (!bare && arg[0] != '-' && names_existing_file(arg)) bare = arg;
            continue;  // not an option: ignored
        }
        // As the last argument a value option is ignored.
        if (i + 1 >= argc) continue;
        // The next argument is consumed whatever it looks like: "--rom --headless" makes
        // "--headless" the ROM path.
        if (!store_value(arg, argv[++i], o)) return false;
    }
    // "game game.gb", as players type it: a file named without --rom is the ROM.
    if (!o->rom_path) o->rom_path = bare;
    return true;
}

uint64_t differential_step_limit(const AppOptions& options) {
    // Frames asked for without a count lift the default step limit, which could otherwise end the
    // run before those frames are done. "--differential --differential-frames 60" gives 0;
    // "--differential 500 --differential-frames 60" gives 500, and then both limits go into the
    // request.
    if (options.differential && options.differential_frames > 0 && !options.differential_count_given) return 0;
    return options.differential_count;
}
