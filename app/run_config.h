// From options to the run: the performance bundle, the process-wide switches
// and the configuration record every context of the run is created with.
#pragma once

#include "command_line.h"
#include "tinplate/context.h"

// --debug-performance: default thresholds and the diagnostics it turns on.
void apply_performance_bundle(AppOptions* options);
// The scalar-timer, eager-audio and benchmark switches.
void set_process_switches(const AppOptions& options);
// The built-in record amended by the options. False after a printed refusal.
bool build_run_config(const AppOptions& options, const GBConfig& builtin, GBConfig* config);
