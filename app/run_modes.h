// The run modes after start-up: set-up of the context and the platform, the
// chosen loop, and the end-of-run files, reports and exit status.
#pragma once

#include "app_main.h"
#include "command_line.h"
#include "rom_image.h"
#include "tinplate/context.h"

// Differential, benchmark or interactive (headless when asked); the exit status.
int run_selected_mode(const AppOptions& options, const GBConfig& config, const RomImage& rom,
                      const GBGameDescriptor* game);
// The differential run of two contexts, generated and interpreted.
int run_differential_mode(const AppOptions& options, const GBConfig& config, const RomImage& rom,
                          const GBGameDescriptor* game);
// The JSON dump when a path is given; false after a printed failure.
bool write_state_dump(const GBContext* ctx, const char* path);
