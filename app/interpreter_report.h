// The interpreter report: dispatch-fallback sites and interpreter hotspots of
// one context, printed to standard error at most once per registration.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

// Prints the report for the registered context, if any, then drops the
// registration. Also the instruction-limit callback and an exit handler.
void vexo_flush_interpreter_summary(void);
// Registers the context for the report, with the exit handler once per process.
void register_interpreter_report(GBContext* ctx, uint32_t hotspot_limit);
// Drops the registration without printing.
void clear_interpreter_report(void);
