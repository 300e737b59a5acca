/*
 * Writes the player's live joypad input as comma-separated entries, each giving a start cycle, the
 * held letters and a length in cycles. Opening a file starts a recording, each update extends the
 * current segment or, when the manual joypad bytes change, writes it out and begins another, and
 * closing writes the last segment and a newline. Script input is not recorded, because only the
 * manual bytes are read. A failed write ends the recording and nulls the file pointer, so code
 * that continues after a flush must test it again.
 */
#include "input_recording.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame_dumps.h"
#include "input_bindings.h"
#include "output_failures.h"
#include "platform.h"
#include "portable.h"

namespace {

std::FILE* g_input_record_file = nullptr;
bool g_input_record_borrowed = false;  // standard output or error: flushed, never closed
std::string g_input_record_path;
uint8_t g_input_record_has_segment = 0;
uint64_t g_input_record_start_cycle = 0;
uint64_t g_input_record_end_cycle = 0;
uint8_t g_input_record_dpad = 0xFF;
uint8_t g_input_record_buttons = 0xFF;
uint8_t g_input_record_wrote_entry = 0;
uint8_t g_input_record_exit_handler_registered = 0;

// Leaves g_input_record_wrote_entry alone: whether a comma is due depends on the file, not on the
// segment.
void reset_segment() {
    g_input_record_has_segment = 0;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

// Letters in the order U, D, L, R, A, B, Start, Select, with their mask and bit.
struct HeldLetter {
    char letter;
    bool dpad;
    uint8_t bit;
};
// S is Start and T is Select; the bits match those input_bindings.cpp clears for each action.
constexpr HeldLetter kLetters[] = {
    {'U', true, 0x04}, {'D', true, 0x08}, {'L', true, 0x02}, {'R', true, 0x01},
    {'A', false, 0x01}, {'B', false, 0x02}, {'S', false, 0x08}, {'T', false, 0x04},
};

// Ends the recording without touching a stream that is not ours to close.
bool release_stream() {
    // The pointer is dropped before the stream is released, so later calls find no recording
    // whatever the outcome.
    std::FILE* file = g_input_record_file;
    g_input_record_file = nullptr;
    if (g_input_record_borrowed) {
        g_input_record_borrowed = false;
        return std::fflush(file) == 0 && !std::ferror(file);
    }
    return vexo_close_output_stream(file);
}

// A recording that stops taking data is reported once and ends; the run goes on.
void fail_recording() {
    // Saved first, because flushing or closing the stream can overwrite errno.
    const int error = errno;
    release_stream();
    vexo_report_output_failure(VEXO_OUTPUT_INPUT_RECORDING, "[AUTO] Failed to write input record file '%s': %s\n",
                               g_input_record_path.c_str(), error ? std::strerror(error) : "write error");
    g_input_record_wrote_entry = 0;
}

void close_at_exit() { close_input_record_file(); }

}  // namespace

// Segments with nothing held or no length are skipped; the absolute start cycles still show the
// gap. Right and A held from cycle 1000 to 71224 become "c1000:RA:70224", with a leading comma
// unless it is the first entry.
void flush_input_record_segment() {
    const bool held = g_input_record_dpad != 0xFF || g_input_record_buttons != 0xFF;
    if (g_input_record_file && g_input_record_has_segment && g_input_record_start_cycle < g_input_record_end_cycle &&
        held) {
        std::string token = g_input_record_wrote_entry ? "," : "";
        token += "c" + std::to_string(g_input_record_start_cycle) + ":";
        for (const HeldLetter& held_letter : kLetters) {
            const uint8_t mask = held_letter.dpad ? g_input_record_dpad : g_input_record_buttons;
            if (!(mask & held_letter.bit)) token += held_letter.letter;
        }
        token += ":" + std::to_string(g_input_record_end_cycle - g_input_record_start_cycle);
        // Cleared so that a failure that sets no errno is reported as "write error" and not with a
        // stale cause.
        errno = 0;
        if (std::fputs(token.c_str(), g_input_record_file) < 0 || std::fflush(g_input_record_file) != 0) {
            fail_recording();
        } else {
            g_input_record_wrote_entry = 1;
        }
    }
    // Runs even when nothing was written, so the caller always starts from an empty segment.
    reset_segment();
}

void close_input_record_file() {
    if (!g_input_record_file) return;
    flush_input_record_segment();
    if (!g_input_record_file) return;  // the segment's write failed and ended the recording
    errno = 0;
    const bool newline = std::fputc('\n', g_input_record_file) != EOF;
    int error = errno;
    const bool closed = release_stream();
    // If the newline was written, the cause can only come from the release; if it was not, the
    // error saved before the release is kept.
    if (newline) error = errno;
    if (!newline || !closed) {
        vexo_report_output_failure(VEXO_OUTPUT_INPUT_RECORDING,
                                   "[AUTO] Failed to write input record file '%s': %s\n", g_input_record_path.c_str(),
                                   error ? std::strerror(error) : "write error");
    }
    g_input_record_wrote_entry = 0;
}

// Expects cycles that do not decrease. The end moves forward before the comparison is acted on, so
// a change seen at cycle 200 closes the old segment at 200 and starts the new one there, leaving
// no gap.
void update_input_recording(uint64_t cycle) {
    if (!g_input_record_file) return;
    if (g_input_record_has_segment) {
        const bool same = g_input_record_dpad == g_manual_joypad_dpad && g_input_record_buttons == g_manual_joypad_buttons;
        g_input_record_end_cycle = cycle;
        if (same) return;
        flush_input_record_segment();
        if (!g_input_record_file) return;
    }
    g_input_record_has_segment = 1;
    g_input_record_start_cycle = cycle;
    g_input_record_end_cycle = cycle;
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}

// A null or empty path just ends the current recording.
void gb_platform_set_input_record_file(const char* path) {
    if (!g_input_record_exit_handler_registered) {
        // The instruction limit ends the process from inside the run; the recording still completes.
        std::atexit(close_at_exit);
        g_input_record_exit_handler_registered = 1;
    }
    // Must come before the path is replaced, since a failure while finishing the old recording is
    // reported with its own path.
    close_input_record_file();
    reset_segment();
    if (!path || !*path) return;

    g_input_record_path = resolve_writable_path(path);
    // A log file that standard output already writes is appended to, not truncated.
    bool borrowed = false;
    g_input_record_file = vexo_os_open_output_stream(g_input_record_path.c_str(), false, &borrowed);
    g_input_record_borrowed = borrowed;
    if (!g_input_record_file) {
        vexo_report_output_failure(VEXO_OUTPUT_INPUT_RECORDING, "[AUTO] Failed to open input record file '%s'\n",
                                   g_input_record_path.c_str());
        return;
    }
    std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", g_input_record_path.c_str());
}
