// The ways a machine can be run a frame at a time: the frame loop's bounded
// slices of gb_run_cycles, single steps, and the slices with the picture unit
// caught up on every tick and drawing each pixel at its own dot. They must
// all show the same pictures and end in the same state.
#pragma once

#include <cstdint>
#include <string>

#include "tinplate/tinplate.h"

// Traced: the frame loop's slices of a machine with the picture-unit trace on.
enum class RunPath { Slices, Steps, Eager, Traced };

const char* run_path_name(RunPath path);

// One frame as the frame loop runs it: frame_done cleared, then until it is set.
void run_frame(GBContext* ctx, RunPath path);

// The picture unit's frame buffers, shades, colours and host colours.
uint64_t frame_hash(const GBContext* ctx);

// The first difference between two machines' states (registers, flags, cycle
// counters, timers, DMA, cartridge and bank state, the memories, the I/O block
// and the picture unit's record with its frames), or "" when they agree.
std::string first_difference(const GBContext* a, const GBContext* b);
