// Frame pacing: machine cycles turned into wall time at the effective speed,
// a wait that sleeps then spins to the deadline, the audio low-water
// exception, resynchronisation after falling behind, and the timing record
// of the last frame. Main thread only.
#pragma once

#include <cstdint>

#include "platform.h"

extern GBPlatformTimingInfo g_last_timing;  // presentation fills the render fields
extern double g_timing_vsync_total;
extern uint32_t g_timing_frame_count;
