// The ROM image file: named on the command line or picked with a file chooser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RomImage {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Reads the whole file at `path`, or at the chosen path when `path` is null.
// False after a printed refusal (exit status 1).
bool load_rom_image(const char* path, RomImage* rom);
