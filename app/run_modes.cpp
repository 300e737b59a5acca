/*
 * Carries a run from its options to its exit status. A differential run branches off at once; for
 * the others set_up_normal_run builds one context, and run_benchmark or run_interactive takes it
 * over until its destruction. The end-of-run files and reports read that context, so it is
 * destroyed after them. A failed dump, save state or battery save makes the exit status 1, but
 * does not stop the steps that follow.
 */
#include "run_modes.h"

#include <cstdio>

#include "apu/audio_debug.h"
#include "frame_loop.h"
#include "identity/game_identifier.h"
#include "interpreter_report.h"
#include "overlay/data_mod.h"
#include "persistence_files.h"
#include "platform.h"
#include "quit_signals.h"
#include "serial_hook.h"
#include "tinplate/audio_stats.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "tinplate/platform_callbacks.h"
#include "tinplate/save_state.h"
#include "tinplate/state_json.h"

namespace {

constexpr int kWindowScale = 5;

// Context, platform and ROM for interactive, headless and benchmark runs;
// null after a printed failure, with everything released.
GBContext* set_up_normal_run(const AppOptions& o, const GBConfig& config, const RomImage& rom,
                             const GBGameDescriptor* game) {
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "Failed to create context\n");
        return nullptr;
    }
    gb_context_set_save_id(ctx, rom.save_id.c_str());
    // The per-frame log and the hotspot report both need the tracking, so either option turns it
    // on.
    vexo_dispatch_fallback_tracking_enabled = (o.log_frame_fallbacks || o.report_interpreter_hotspots) ? 1 : 0;
    vexo_log_lcd_transitions = o.log_lcd_transitions ? 1 : 0;

    if (o.debug_audio) gb_audio_set_debug(true);
    gb_audio_set_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) gb_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(o.audio_stats);

    gb_platform_set_game_save_names(rom.save_id.c_str(), rom_header_title(rom.bytes.data(), rom.bytes.size()).c_str());
    install_quit_signal_handlers();
    // Headless runs share the platform's benchmark mode. It is set before gb_platform_init so that
    // the start-up already sees it.
    if (o.headless || o.benchmark) gb_platform_set_benchmark_mode(1);
    if (!gb_platform_init(kWindowScale)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        // Only the context needs releasing here; the failures further down shut the platform down
        // first, then destroy the context.
        gb_context_destroy(ctx);
        return nullptr;
    }
    gb_platform_register_context(ctx);
    // Three states: a negative value leaves the platform's own setting alone, 1 turns smoothing on
    // and 0 turns it off.
    if (o.smooth_lcd >= 0) gb_platform_set_smooth_lcd_transitions(o.smooth_lcd == 1);
    // After registration, which replaces every callback slot.
    if (o.serial_stdout) install_serial_hook(ctx);
    game->init_with_rom(ctx, rom.bytes.data(), rom.bytes.size());
    // Told now rather than at exit, when the session's progress would already be lost.
    if (ctx->eram && ctx->eram_size > 0) gb_platform_check_persistence_dir();

    if (o.data_mod_path) {
        uint32_t status = vexo_data_mod_load_file(ctx, o.data_mod_path);
        if (status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n", vexo_data_mod_status_string(status));
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return nullptr;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", vexo_data_mod_entry_count(ctx));
    }
    // Comes after init_with_rom, which would otherwise set up the machine over the restored state.
    if (o.load_state_path) {
        if (!gb_context_load_state_file(ctx, o.load_state_path)) {
            std::fprintf(stderr, "Failed to load execution state\n");
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return nullptr;
        }
        std::fprintf(stderr, "[VEXO] Loaded execution state\n");
    }
    // Registered last, once nothing can fail any more: the error paths above destroy the context,
    // and the exit handler must not be left holding a destroyed one.
    if (o.report_interpreter_hotspots) register_interpreter_report(ctx, o.interpreter_hotspot_limit);
    return ctx;
}

// 0, or 1 after a printed failure to write the JSON dump or the save state.
int write_end_of_run_files(GBContext* ctx, const AppOptions& o) {
    // A failed dump does not skip the save state; both are tried, and either failure gives 1.
    int status = write_state_dump(ctx, o.dump_state_path) ? 0 : 1;
    if (o.save_state_path && !gb_context_save_state_file(ctx, o.save_state_path)) {
        std::fprintf(stderr, "Failed to write savestate: %s\n", o.save_state_path);
        status = 1;
    }
    return status;
}

// Has to run before destroy_saving, because the report is about the registered context. With the
// registration gone, the exit handler has nothing left to print.
void finish_interpreter_report(const AppOptions& o) {
    if (!o.report_interpreter_hotspots) return;
    vexo_flush_interpreter_summary();
    clear_interpreter_report();
}

// The context goes last: its destruction saves battery RAM and the clock. A
// save that failed kept the old files and said so; the run then fails.
int destroy_saving(GBContext* ctx, int status) {
    if (!gb_context_destroy_reporting_save(ctx)) {
        std::fprintf(stderr, "[VEXO] Battery RAM or RTC data could not be saved; the previous files are kept\n");
        // Replaces the status passed in, so a run whose files were all written still fails when
        // its battery save does.
        return 1;
    }
    return status;
}

// The platform is shut down before the reports and files are written; the context outlives it and
// is still valid for them.
int run_interactive(const AppOptions& o, GBContext* ctx) {
    run_interactive_frame_loop(ctx, o);
    report_quit_signal();
    gb_platform_shutdown();
    finish_interpreter_report(o);
    if (o.report_performance_counters) vexo_report_performance_counters(ctx);
    int status = write_end_of_run_files(ctx, o);
    return destroy_saving(ctx, status);
}

// Unlike run_interactive, this writes the files and counters while the platform is still up. The
// interpreter report follows the shutdown in both.
int run_benchmark(const AppOptions& o, GBContext* ctx) {
    run_benchmark_loop(ctx, o);
    report_quit_signal();
    int status = write_end_of_run_files(ctx, o);
    if (o.report_performance_counters) vexo_report_performance_counters(ctx);
    gb_platform_shutdown();
    finish_interpreter_report(o);
    return destroy_saving(ctx, status);
}

}  // namespace

bool write_state_dump(const GBContext* ctx, const char* path) {
    // A null path counts as success, so callers can pass the option on unchecked.
    if (!path || gb_context_write_state_json(ctx, path)) return true;
    std::fprintf(stderr, "Failed to write state snapshot: %s\n", path);
    return false;
}

int run_selected_mode(const AppOptions& o, const GBConfig& config, const RomImage& rom, const GBGameDescriptor* game) {
    // Leaves before any context or platform is set up here, so that mode has to create its own
    // contexts.
    if (o.differential) return run_differential_mode(o, config, rom, game);
    GBContext* ctx = set_up_normal_run(o, config, rom, game);
    if (!ctx) return 1;
    // A headless run takes the interactive path too; only the benchmark option selects the other
    // loop.
    return o.benchmark ? run_benchmark(o, ctx) : run_interactive(o, ctx);
}
