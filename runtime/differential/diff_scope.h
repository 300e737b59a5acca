// What a lockstep step can have changed in the picture unit's buffers, so the
// run need not read all 161 KiB of them after every instruction. Both sides'
// buffers are written only by the picture unit, which is the same code on both
// sides: it draws into the rows of LY as it passes them and converts the whole
// colour buffer to ARGB once per frame, when it raises frame_ready. The code
// under test never writes them, so this holds whatever that code does.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

struct GBDiffScope {
    bool whole;             // every byte (the first step, long steps)
    uint8_t spans;          // else up to two spans of rows, in ascending order
    uint8_t first_row[2];
    uint8_t last_row[2];
    bool rgb;               // the ARGB buffer too
};

// Before the step: the generated side's LY (equal on both sides after a matching step).
struct GBDiffStepStart {
    bool first;
    uint8_t ly;
    uint32_t cycles;
};

GBDiffStepStart gb_diff_step_start(const GBContext* generated, bool first_step);
// After the step, once the context fields and the unit's registers have matched.
GBDiffScope gb_diff_step_scope(const GBDiffStepStart& start, const GBContext* generated);

// The full comparison, with the unit's buffers limited to the scope. It
// reports the same first difference as gb_diff_compare whenever both sides
// were equal before the step.
bool gb_diff_compare_scoped(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                            const GBDiffStepStart& start, char* message);
