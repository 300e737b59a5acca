// The command line: the first pass that redirects the output streams, and the
// option table read left to right into the run's option state.
#pragma once

#include <cstdint>

// Option state for the length of the run; pointers point into argv.
struct AppOptions {
    uint64_t frame_limit = 0;
    const char* dump_state_path = nullptr;
    const char* save_state_path = nullptr;
    const char* load_state_path = nullptr;
    const char* data_mod_path = nullptr;
    const char* input_script = nullptr;
    const char* save_dir = nullptr;
    const char* rom_path = nullptr;
    bool rtc_override = false;
    uint64_t rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;

    bool debug_performance = false;
    bool debug_audio = false;
    uint32_t debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    bool no_audio = false;
    double slow_frame_ms = 0.0;  // 0 = off
    double slow_vsync_ms = 0.0;  // 0 = off
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool report_interpreter_hotspots = false;
    bool report_performance_counters = false;
    bool estimate_visibility_regions = false;
    bool scalar_timer = false;
    bool eager_audio = false;
    uint32_t interpreter_hotspot_limit = 8;
    int smooth_lcd = -1;  // -1 not given, 0 off, 1 on
    const char* model = "auto";

    bool differential = false;
    bool differential_count_given = false;
    uint64_t differential_count = 10000;
    uint64_t differential_frames = 0;
    const char* differential_state_path = nullptr;
    uint64_t differential_log_interval = 1000;
    bool differential_compare_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    uint64_t differential_inject_step = 0;

    bool benchmark = false;
    bool headless = false;
    uint8_t native_presentation = 0;
    bool serial_stdout = false;
    bool stop_on_serial_verdict = false;
};

// The path of the last `--log-file` that has a value, or null.
const char* find_log_file_path(int argc, char** argv);
// First pass: redirects both streams to the `--log-file` path when one is given.
// False after a printed failure (exit status 1).
bool redirect_output_from_command_line(int argc, char** argv);
// Second pass. Options marked "at once" act here, in argument order. False
// after a printed refusal (exit status 1).
bool parse_options(int argc, char** argv, AppOptions* options);
// The differential run's step limit; 0 is unlimited.
uint64_t differential_step_limit(const AppOptions& options);
