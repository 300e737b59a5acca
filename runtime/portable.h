// The one place that talks to the host operating system directly.
#pragma once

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
