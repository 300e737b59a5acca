// Where the public test ROMs lie, and whether a missing one fails the run.
// Include where TINPLATE_DEFAULT_TEST_ROMS names the folder found when configuring.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>

inline std::filesystem::path rom_root() {
    const char* from_env = std::getenv("TINPLATE_TEST_ROMS");
    return from_env && *from_env ? std::filesystem::path(from_env) : std::filesystem::path(TINPLATE_DEFAULT_TEST_ROMS);
}

// With CI=true a missing ROM fails its test instead of skipping it.
inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}
