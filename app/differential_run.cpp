// The differential run: the same ROM in a generated and an interpreted
// context, compared step by step. No platform, so no battery or RTC files.
#include <cstdio>

#include "command_line.h"
#include "overlay/data_mod.h"
#include "run_modes.h"
#include "serial_hook.h"
#include "tinplate/clock.h"
#include "tinplate/differential.h"
#include "tinplate/dispatch.h"
#include "tinplate/platform_callbacks.h"
#include "tinplate/save_state.h"

namespace {

// Accepts null for either context, so it also cleans up when just one of the two could be created.
void destroy_both(GBContext* generated, GBContext* interpreted) {
    if (generated) gb_context_destroy(generated);
    if (interpreted) gb_context_destroy(interpreted);
}

bool load_data_mod(const AppOptions& o, GBContext* generated, GBContext* interpreted) {
    if (!o.data_mod_path) return true;
    // Both contexts need the same mod, or the comparison would start from unlike contents. The
    // second load runs even if the first failed, so the message can give both results.
    uint32_t generated_status = vexo_data_mod_load_file(generated, o.data_mod_path);
    uint32_t interpreted_status = vexo_data_mod_load_file(interpreted, o.data_mod_path);
    if (generated_status != 0 || interpreted_status != 0) {
        std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                     vexo_data_mod_status_string(generated_status),
                     vexo_data_mod_status_string(interpreted_status));
        return false;
    }
    std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", vexo_data_mod_entry_count(generated));
    return true;
}

bool load_comparison_state(const AppOptions& o, GBContext* generated, GBContext* interpreted) {
    const char* path = o.differential_state_path;
    if (!path) return true;
    // Stops at the first failure. The caller then destroys both contexts, so a pair with the state
    // in just one is not compared.
    if (!gb_context_load_state_file(generated, path) || !gb_context_load_state_file(interpreted, path)) {
        std::fprintf(stderr, "Failed to load differential state: %s\n", path);
        return false;
    }
    std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", path);
    return true;
}

}  // namespace

// Owns both contexts: each return goes through destroy_both first. Status 0 needs a matching
// comparison and, when a dump was asked for, a written one.
int run_differential_mode(const AppOptions& o, const GBConfig& config, const RomImage& rom,
                          const GBGameDescriptor* game) {
    GBContext* generated = gb_context_create(&config);
    GBContext* interpreted = gb_context_create(&config);
    if (!generated || !interpreted) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        destroy_both(generated, interpreted);
        return 1;
    }
    gb_context_set_save_id(generated, rom.save_id.c_str());
    gb_context_set_save_id(interpreted, rom.save_id.c_str());
    // One hook is enough: both contexts run the same ROM, so a second would repeat the output.
    if (o.serial_stdout) install_serial_hook(generated);
    game->init_with_rom(generated, rom.bytes.data(), rom.bytes.size());
    game->init_with_rom(interpreted, rom.bytes.data(), rom.bytes.size());

    // The mod goes in before the state, and a refused mod skips the state. Both need the ROM set
    // up by init_with_rom above.
    if (!load_data_mod(o, generated, interpreted) || !load_comparison_state(o, generated, interpreted)) {
        destroy_both(generated, interpreted);
        return 1;
    }

    GBDifferentialOptions request{};
    request.step_limit = differential_step_limit(o);
    request.frame_limit = o.differential_frames;
    request.log_interval = o.differential_log_interval;
    request.compare_memory = o.differential_compare_memory ? 1 : 0;
    request.log_fallbacks = o.differential_log_fallbacks ? 1 : 0;
    request.fail_on_fallback = o.differential_fail_on_fallback ? 1 : 0;
    request.inject_mismatch_step = o.differential_inject_step;
    request.input_script = o.input_script;
    // Logging and failing on fallbacks both rely on this tracking, so either one turns it on, and
    // it has to be set before the run starts. With neither, it is switched off explicitly.
    vexo_dispatch_fallback_tracking_enabled = (request.log_fallbacks || request.fail_on_fallback) ? 1 : 0;

    GBDifferentialResult result{};
    bool matched = gb_run_differential(generated, interpreted, &request, &result);
    // The counters and the dump are taken from the generated context, so both have to come before
    // destroy_both.
    if (o.report_performance_counters) vexo_report_performance_counters(generated);
    // The dump is attempted after a mismatch too, and a failed write turns a matching run into
    // status 1.
    if (!write_state_dump(generated, o.dump_state_path)) matched = false;
    destroy_both(generated, interpreted);
    return matched ? 0 : 1;
}
