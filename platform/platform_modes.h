// The platform's run modes that start-up and suspension set and that pacing
// and the audio output read. Main thread only.
#pragma once

#include <cstdint>

extern uint8_t g_benchmark_mode;  // 1: no window, audio device, events or pacing
extern uint8_t g_app_suspended;   // 1: the application is in the background
