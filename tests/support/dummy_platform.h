// Starting the platform in its windowed mode on SDL's dummy drivers, so a test
// sees what the frame loop sees without a display or a sound card.
#pragma once

#include <cstdlib>

#include "platform.h"

inline void select_dummy_windowed_platform() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("TINPLATE_BENCHMARK");
    gb_platform_set_benchmark_mode(0);
}
