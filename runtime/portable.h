// The one place that talks to the host operating system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Wall clock as Unix seconds (may be 0 or negative if the clock is unset).
int64_t vexo_os_unix_time(void);

// Commits the data of a flushed stream to the storage device.
bool vexo_os_sync_file(std::FILE* file);

// Moves `from` over `to` in one step (a reader sees the old or the new file)
// and then flushes the containing directory so the move survives a crash.
// False only when the move itself failed; *error then holds the system's error number.
bool vexo_os_replace_file(const char* from, const char* to, int* error);

// Writes a whole output file without ever removing or replacing what the
// program did not create. A regular or missing target gets a staged file beside
// it with a name of its own (target + stage_suffix + ".XXXXXX", or
// ".name.XXXXXX" when the suffix is null), so two writers of one file never
// share a stage; it is moved over the target only after a complete write and a
// failure removes only that stage. A target that exists and is not a regular file (a device, a
// FIFO, /dev/stdout) is written straight into and never staged, moved or
// removed; a directory is refused. A file that standard output or standard
// error already writes to (/dev/stdout) is written through that stream. A
// symbolic link is kept: the stage lies beside the file it names. `durable` also commits the data and the move to
// the storage device.
enum VexoWriteStep {
    VEXO_WRITE_DONE = 0,
    VEXO_WRITE_OPEN,     // the stage, or the target itself, could not be opened
    VEXO_WRITE_DATA,     // fewer bytes were accepted than given
    VEXO_WRITE_COMMIT,   // committing to the device or closing failed
    VEXO_WRITE_REPLACE,  // the stage could not take the target's place
};
struct VexoWriteResult {
    VexoWriteStep failed = VEXO_WRITE_DONE;
    int error = 0;       // the system's error number for the failed step
    size_t written = 0;  // bytes accepted before a data failure
    std::string stage;   // the staged file; empty when the target was written straight
    bool ok() const { return failed == VEXO_WRITE_DONE; }
};
VexoWriteResult vexo_os_write_output_file(const char* path, const void* data, size_t size, const char* stage_suffix,
                                          bool durable);

// For tests: called before the data write, the commit and the move of every
// staged write with that step (VEXO_WRITE_DATA, _COMMIT, _REPLACE); a non-zero
// result is taken as the system's error for that step. Null in the program.
using VexoWriteFaultHook = int (*)(VexoWriteStep step);
void vexo_os_set_write_fault_hook(VexoWriteFaultHook hook);

// True when a file can be created in `dir` (a probe file is made and removed);
// otherwise *error holds the system's error number.
bool vexo_os_directory_writable(const char* dir, int* error);

// Points standard output at `path` (truncated) and standard error's descriptor
// at the same file, both unbuffered afterwards.
enum VexoOutputRedirect {
    VEXO_REDIRECT_OK = 0,
    VEXO_REDIRECT_STDOUT_FAILED = 1,  // standard error is untouched
    VEXO_REDIRECT_STDERR_FAILED = 2,  // standard output already goes to the file
};
VexoOutputRedirect vexo_os_redirect_output(const char* path);
// After a redirection: the log file's path when a write to either stream
// failed (a full disk, /dev/full), else null. `line` then goes to the standard
// error the program started with, which still reaches the user.
const char* vexo_os_failed_redirect_path(void);
void vexo_os_tell_original_stderr(const char* line);

// Reads a whole regular file of at most `max_size` bytes into `bytes`. The
// kind and size are checked before any byte is read, and a FIFO or device is
// never waited on. `size` receives the file's size once it is known.
enum VexoReadFileResult {
    VEXO_READ_OK = 0,
    VEXO_READ_OPEN_FAILED = 1,
    VEXO_READ_NOT_REGULAR = 2,  // a directory, FIFO, device or socket
    VEXO_READ_EMPTY = 3,
    VEXO_READ_TOO_LARGE = 4,
    VEXO_READ_FAILED = 5,  // a read error or a file that shrank
};
VexoReadFileResult vexo_os_read_regular_file(const char* path, uint64_t max_size, std::vector<uint8_t>* bytes,
                                             uint64_t* size);

// Asks the user for a ROM file with the desktop's file chooser (zenity, else
// kdialog, found on PATH and run as a separate program). Writes the chosen
// path, NUL-terminated, into `buffer`. False when no chooser exists, the user
// cancelled, the chooser failed or the path does not fit. Setting
// TINPLATE_NO_ROM_CHOOSER (to anything) disables the chooser, for tests.
bool vexo_os_choose_rom_file(char* buffer, size_t size);

// Opens a text file that a run writes line by line, such as a trace: created
// or truncated, or added to with `append`. A file that standard output or
// standard error already writes to (/dev/stderr) is that stream itself, so
// neither truncates nor overwrites the other; *standard_stream is then true
// and the caller flushes it instead of closing it. A directory is refused.
std::FILE* vexo_os_open_output_stream(const char* path, bool append, bool* standard_stream);
