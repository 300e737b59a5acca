// The ROM image file: named on the command line or picked with a file chooser,
// and checked against the image the game was generated from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_main.h"

// The largest cartridge: 512 banks of 16 KiB.
inline constexpr uint64_t kRomMaxBytes = 8u * 1024 * 1024;

struct RomImage {
    std::string path;
    std::vector<uint8_t> bytes;
    // Names the battery, clock and save-state files.
    std::string save_id;
};

// Reads the whole file at `path`; when `path` is null, the file `default_rom`
// in the executable's folder if there is one (a game that ships its ROM beside
// itself), else the chosen path. False after a printed refusal (exit status 1).
bool load_rom_image(const char* path, const char* default_rom, RomImage* rom);

// Sets the save identifier: the game's prefix for the image it was generated
// from. Any other image is refused, unless the game is interpreter-only; it
// then runs under an identifier made from its own title, so it never writes
// over the game's save. False after a printed refusal (exit status 1).
bool match_rom_to_game(const GBGameDescriptor& game, RomImage* rom);
