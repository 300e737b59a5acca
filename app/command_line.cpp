#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "portable.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"

namespace {

bool is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

// The standard conversion: leading digits, 0 when there are none.
uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }
uint32_t number32(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// Digits only and in range: a sign, spaces or an overflow would give a time
// nobody asked for.
bool parse_unix_time(const char* text, uint64_t* value) {
    if (!*text) return false;
    for (const char* c = text; *c; ++c) {
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    }
    errno = 0;
    *value = std::strtoull(text, nullptr, 10);
    return errno == 0;
}

}  // namespace

const char* find_log_file_path(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (is(argv[i], "--log-file")) path = argv[++i];
    }
    return path;
}

bool redirect_output_from_command_line(int argc, char** argv) {
    const char* path = find_log_file_path(argc, argv);
    if (!path || !*path) return true;
    switch (vexo_os_redirect_output(path)) {
    case VEXO_REDIRECT_STDOUT_FAILED:
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path);
        return false;
    case VEXO_REDIRECT_STDERR_FAILED:
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        std::fflush(stdout);
        return false;
    case VEXO_REDIRECT_OK:
        break;
    }
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return true;
}

namespace {

struct FlagOption {
    const char* name;
    bool AppOptions::*field;
};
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
    void (*take)(const char* text);
};
constexpr HandOverOption kHandOverOptions[] = {
    {"--trace-entries", vexo_set_trace_file},
    {"--record-input", gb_platform_set_input_record_file},
    {"--dump-frames", gb_platform_set_dump_frames},
    {"--dump-present-frames", gb_platform_set_dump_present_frames},
    {"--screenshot-prefix", gb_platform_set_screenshot_prefix},
};

template <typename Table>
auto* find_option(const Table& table, const char* arg) {
    for (const auto& option : table) {
        if (is(arg, option.name)) return &option;
    }
    return static_cast<decltype(&table[0])>(nullptr);
}

// The options whose value, or whose effect, needs more than storing.
enum class Special { kNone, kHandled, kRefused };

Special parse_special(const char* arg, int argc, char** argv, int* i, AppOptions* o) {
    const bool has_value = *i + 1 < argc;
    if (is(arg, "--trace")) {
        vexo_trace_enabled = 1;
        std::puts("Trace enabled");
    } else if (is(arg, "--limit")) {
        if (!has_value) return Special::kHandled;
        vexo_instruction_limit = number(argv[++*i]);
        std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(vexo_instruction_limit));
    } else if (is(arg, "--limit-frames")) {
        if (!has_value) return Special::kHandled;
        o->frame_limit = number(argv[++*i]);
        std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(o->frame_limit));
    } else if (is(arg, "--stop-on-test-breakpoint")) {
        vexo_test_breakpoint_enabled = 1;
    } else if (is(arg, "--input")) {
        if (!has_value) return Special::kHandled;
        o->input_script = argv[++*i];
        if (!gb_platform_set_input_script(o->input_script)) {
            std::fprintf(stderr, "Invalid input script\n");
            return Special::kRefused;
        }
    } else if (is(arg, "--rtc-unix-time")) {
        if (!has_value) return Special::kHandled;
        const char* text = argv[++*i];
        if (!parse_unix_time(text, &o->rtc_unix_time)) {
            std::fprintf(stderr, "Invalid RTC Unix time: %s\n", text);
            return Special::kRefused;
        }
        o->rtc_override = true;
    } else if (is(arg, "--log-file")) {
        if (has_value) ++*i;  // the first pass has handled it
    } else if (is(arg, "--smooth-lcd-transitions")) {
        o->smooth_lcd = 1;
    } else if (is(arg, "--no-smooth-lcd-transitions")) {
        o->smooth_lcd = 0;
    } else if (is(arg, "--differential")) {
        o->differential = true;
        if (has_value && argv[*i + 1][0] != '-') {
            o->differential_count = number(argv[++*i]);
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

}  // namespace

bool parse_options(int argc, char** argv, AppOptions* o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        Special special = parse_special(arg, argc, argv, &i, o);
        if (special == Special::kRefused) return false;
        if (special == Special::kHandled) continue;
        if (auto* flag = find_option(kFlagOptions, arg)) {
            o->*flag->field = true;
            continue;
        }
        // The rest take a value; as the last argument they are ignored.
        if (i + 1 >= argc) continue;
        const char* value = argv[i + 1];
        if (auto* text = find_option(kTextOptions, arg)) {
            o->*text->field = value;
        } else if (auto* n = find_option(kNumberOptions, arg)) {
            o->*n->field = number(value);
        } else if (auto* n32 = find_option(kNumber32Options, arg)) {
            o->*n32->field = number32(value);
        } else if (auto* ms = find_option(kMillisecondOptions, arg)) {
            o->*ms->field = std::strtod(value, nullptr);
        } else if (auto* hand_over = find_option(kHandOverOptions, arg)) {
            hand_over->take(value);
        } else {
            continue;  // not an option: ignored
        }
        ++i;
    }
    return true;
}

uint64_t differential_step_limit(const AppOptions& options) {
    if (options.differential && options.differential_frames > 0 && !options.differential_count_given) return 0;
    return options.differential_count;
}
