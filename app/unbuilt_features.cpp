#include "unbuilt_features.h"

#include <cstdio>

namespace unbuilt {

namespace {

// One line per feature and process, however often it is asked for.
void say_not_built(bool* said, const char* feature) {
    if (*said) return;
    *said = true;
    std::fprintf(stderr, "%s is not built yet\n", feature);
}

}  // namespace

bool gb_run_differential(GBContext*, GBContext*, const DifferentialRequest&) {
    static bool said = false;
    say_not_built(&said, "Differential verification");
    return false;
}

}  // namespace unbuilt
