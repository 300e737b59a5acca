// The application entry shared by every game executable: start-up from the
// command line, then the chosen run mode.
#include "app_main.h"

#include <cstdio>

#include "command_line.h"
#include "output_failures.h"
#include "platform.h"
#include "rom_image.h"
#include "run_config.h"
#include "run_modes.h"

int tinplate_app_main(int argc, char** argv, const GBGameDescriptor* game) {
    // A pipe would otherwise hold the log in a block buffer, lost when a signal ends the run.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!redirect_output_from_command_line(argc, argv)) return 1;
    AppOptions options;
    if (!parse_options(argc, argv, &options)) return 1;

    RomImage rom;
    if (!load_rom_image(options.rom_path, game->default_rom, &rom)) return 1;
    std::printf("[VEXO] Loaded ROM: %s (%zu bytes)\n", rom.path.c_str(), rom.bytes.size());
    if (!match_rom_to_game(*game, &rom)) return 1;

    if (options.save_dir && !gb_platform_set_persistence_dir(options.save_dir)) {
        std::fprintf(stderr, "Invalid save directory: %s\n", options.save_dir);
        return 1;
    }
    apply_performance_bundle(&options);
    GBConfig config;
    if (!build_run_config(options, *game->default_config(), &config)) return 1;
    set_process_switches(options);
    if (options.load_state_path && options.differential) {
        std::fprintf(stderr,
                     "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        return 1;
    }
    int status = run_selected_mode(options, config, rom, game);
    // A screenshot, trace or log that could not be written was reported when it failed.
    return vexo_outputs_failed() ? 1 : status;
}
