// The one place that talks to the host operating system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Wall clock as Unix seconds (may be 0 or negative if the clock is unset).
int64_t vexo_os_unix_time(void);

// Commits the data of a flushed stream to the storage device.
bool vexo_os_sync_file(std::FILE* file);

// Moves `from` over `to` in one step (a reader sees the old or the new file)
// and then flushes the containing directory so the move survives a crash.
// False only when the move itself failed; *error then holds the system's error number.
bool vexo_os_replace_file(const char* from, const char* to, int* error);

// Points standard output at `path` (truncated) and standard error's descriptor
// at the same file, both unbuffered afterwards.
enum VexoOutputRedirect {
    VEXO_REDIRECT_OK = 0,
    VEXO_REDIRECT_STDOUT_FAILED = 1,  // standard error is untouched
    VEXO_REDIRECT_STDERR_FAILED = 2,  // standard output already goes to the file
};
VexoOutputRedirect vexo_os_redirect_output(const char* path);

// Asks the user for a ROM file with the desktop's file chooser (zenity, else
// kdialog, found on PATH and run as a separate program). Writes the chosen
// path, NUL-terminated, into `buffer`. False when no chooser exists, the user
// cancelled, the chooser failed or the path does not fit. Setting
// TINPLATE_NO_ROM_CHOOSER (to anything) disables the chooser, for tests.
bool vexo_os_choose_rom_file(char* buffer, size_t size);
