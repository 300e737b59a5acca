// Running frames: the interactive frame loop (also headless) and the
// benchmark loop. Both return when the run ends normally; the instruction
// limit ends the process from inside them.
#pragma once

#include "command_line.h"
#include "tinplate/context.h"

void run_interactive_frame_loop(GBContext* ctx, const AppOptions& options);
void run_benchmark_loop(GBContext* ctx, const AppOptions& options);
