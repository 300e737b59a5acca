/*
 * Turns parsed options into the settings a run starts from. apply_performance_bundle edits the
 * options themselves, so it has to come before anything that reads the flags it raises.
 * set_process_switches writes globals shared by the whole process, while build_run_config fills a
 * record of its own and leaves the built-in one unchanged.
 */
#include "run_config.h"

#include <cstdio>
#include <cstring>

#include "tinplate/clock.h"

void apply_performance_bundle(AppOptions* o) {
    if (!o->debug_performance) return;
    // Fills in only a threshold that is not positive: 0 becomes 1.0, a given 5.0 stays. The
    // negated test also catches NaN.
    if (!(o->slow_frame_ms > 0.0)) o->slow_frame_ms = 1.0;
    if (!(o->slow_vsync_ms > 0.0)) o->slow_vsync_ms = 0.1;
    std::fprintf(stderr,
                 "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD transitions, "
                 "audio stats)\n",
                 o->slow_frame_ms, o->slow_vsync_ms);
    o->log_frame_fallbacks = true;
    o->log_lcd_transitions = true;
    o->report_interpreter_hotspots = true;
    o->audio_stats = true;
}

void set_process_switches(const AppOptions& o) {
    vexo_force_scalar_timer = o.scalar_timer ? 1 : 0;
    vexo_force_eager_audio = o.eager_audio ? 1 : 0;
    vexo_rgb_framebuffer_enabled = o.benchmark ? 0 : 1;
    vexo_benchmark_fast_tick_enabled = o.benchmark ? 1 : 0;
}

bool build_run_config(const AppOptions& o, const GBConfig& builtin, GBConfig* config) {
    *config = builtin;
    config->rtc_override_enabled = o.rtc_override ? 1 : 0;
    config->rtc_override_unix_time = o.rtc_override ? o.rtc_unix_time : 0;
    config->ignore_rtc_persistence = o.ignore_rtc_persistence ? 1 : 0;
    config->native_presentation = o.native_presentation;
    if (o.rtc_override) {
        std::printf("[VEXO] RTC Unix time override: %llu\n", static_cast<unsigned long long>(o.rtc_unix_time));
    }
    // Audio is only ever switched off here; a built-in 0 stays 0.
    if (o.no_audio || o.benchmark) config->audio_enabled = 0;

    if (std::strcmp(o.model, "auto") == 0) {
        // The support flag is stored directly as the model, so the two sets of values must agree.
        config->model = config->rom_supports_cgb;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(o.model, "dmg") == 0) {
        if (config->rom_requires_cgb == 1) {
            std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            return false;
        }
        config->model = GB_MODEL_DMG;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(o.model, "cgb") == 0) {
        config->model = GB_MODEL_CGB;
        // Compatibility mode is for a ROM without CGB support: flag 0 gives 1, any other value
        // gives 0.
        config->cgb_compatibility_mode = config->rom_supports_cgb == 0 ? 1 : 0;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", o.model);
        return false;
    }
    return true;
}
