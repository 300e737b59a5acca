#include "portable.h"

#include <ctime>

int64_t vexo_os_unix_time(void) { return static_cast<int64_t>(std::time(nullptr)); }
