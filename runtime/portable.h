// The one place that talks to the host operating system directly.
#pragma once

#include <cstdint>

// Wall clock as Unix seconds (may be 0 or negative if the clock is unset).
int64_t vexo_os_unix_time(void);
