// Stand-ins for subsystems that do not exist yet, under the names the real
// ones will have. Those whose absence would change a run's result print
// "<feature> is not built yet" once and report failure; the others do nothing.
// When a subsystem arrives, its callers drop the `unbuilt::` qualifier.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tinplate/context.h"

namespace unbuilt {

// Data overlays: status 0 means loaded.
uint32_t vexo_data_mod_load_file(GBContext* ctx, const char* path);
size_t vexo_data_mod_entry_count(const GBContext* ctx);
const char* vexo_data_mod_status_string(uint32_t status);

}  // namespace unbuilt
