#include "unbuilt_features.h"

#include <cstdio>

namespace unbuilt {

namespace {

constexpr uint32_t kDataModNotBuilt = 1;

// One line per feature and process, however often it is asked for.
void say_not_built(bool* said, const char* feature) {
    if (*said) return;
    *said = true;
    std::fprintf(stderr, "%s is not built yet\n", feature);
}

}  // namespace

uint32_t vexo_data_mod_load_file(GBContext*, const char*) {
    static bool said = false;
    say_not_built(&said, "Data-mod loading");
    return kDataModNotBuilt;
}

size_t vexo_data_mod_entry_count(const GBContext*) { return 0; }

const char* vexo_data_mod_status_string(uint32_t status) { return status == 0 ? "ok" : "not_built"; }

}  // namespace unbuilt
