// Outputs asked for on the command line (dumps, screenshots, traces, the log
// file) that could not be written. Each kind is reported once per run with one
// line on standard error, and the run then ends with a non-zero status.
#pragma once

#include <cstdio>

enum VexoOutputKind {
    VEXO_OUTPUT_SCREENSHOT = 0,
    VEXO_OUTPUT_ENTRY_TRACE,
    VEXO_OUTPUT_PPU_TRACE,
    VEXO_OUTPUT_INPUT_RECORDING,
    VEXO_OUTPUT_KIND_COUNT,
};

// Prints the line (printf-style) unless this kind has already been reported,
// and marks the run as failed either way.
void vexo_report_output_failure(VexoOutputKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The entry or picture-unit trace file could not be opened (`written` false)
// or written; errno says why.
void vexo_report_trace_failure(VexoOutputKind kind, bool written);

// True once any output failed, the redirected log file included (reported
// here, once, on the standard error the program started with).
bool vexo_outputs_failed(void);

// Closes a stream written for a whole run; false when a write, the final flush
// or the close failed (errno then tells why, when the system said).
bool vexo_close_output_stream(std::FILE* file);
