// Stand-ins for subsystems that do not exist yet, under the names the real
// ones will have. Those whose absence would change a run's result print
// "<feature> is not built yet" once and report failure; the others do nothing.
// When a subsystem arrives, its callers drop the `unbuilt::` qualifier.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tinplate/context.h"

namespace unbuilt {

// Differential verification: true when both contexts matched.
struct DifferentialRequest {
    uint64_t step_limit;
    uint64_t frame_limit;
    uint64_t log_interval;
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;
    const char* input_script;
};
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const DifferentialRequest& request);

}  // namespace unbuilt
