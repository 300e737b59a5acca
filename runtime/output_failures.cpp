/*
 * Keeps a sticky record of output files that could not be written. The report functions set one
 * run-wide failure flag and use a flag per kind to hold back repeated lines; vexo_outputs_failed
 * adds the redirected log's state and returns the result. Streams are closed separately:
 * vexo_close_output_stream only returns its outcome, so a failed close counts against the run once
 * the caller reports it.
 */
#include "output_failures.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "portable.h"
#include "tinplate/clock.h"

namespace {

bool g_reported[VEXO_OUTPUT_KIND_COUNT];
bool g_failed = false;
bool g_log_reported = false;

}  // namespace

void vexo_report_output_failure(VexoOutputKind kind, const char* format, ...) {
    g_failed = true;
    if (kind < 0 || kind >= VEXO_OUTPUT_KIND_COUNT || g_reported[kind]) return;
    g_reported[kind] = true;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void vexo_report_trace_failure(VexoOutputKind kind, bool written) {
    const char* reason = errno ? std::strerror(errno) : "write error";
    const bool entries = kind == VEXO_OUTPUT_ENTRY_TRACE;
    const char* name = entries ? vexo_trace_filename : vexo_ppu_trace_filename;
    vexo_report_output_failure(kind, "[VEXO] Could not %s %s trace '%s': %s\n", written ? "write" : "open",
                               entries ? "entry" : "PPU", name ? name : "", reason);
}

bool vexo_outputs_failed(void) {
    const char* log = g_log_reported ? nullptr : vexo_os_failed_redirect_path();
    if (log) {
        g_log_reported = true;
        g_failed = true;
        // The log itself cannot take the line; the standard error the run started with can.
        std::string line = std::string("[LOG] Failed to write log file '") + log + "'; its output is incomplete\n";
        vexo_os_tell_original_stderr(line.c_str());
    }
    return g_failed;
}

bool vexo_close_output_stream(std::FILE* file) {
    if (!file) return true;
    errno = 0;
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    int error = errno;
    bool closed = std::fclose(file) == 0;
    // When the writes went well, errno comes from the failed close; otherwise the earlier error is
    // put back, because closing may have overwritten it.
    if (written && !closed) return false;
    errno = error;
    return written;
}
