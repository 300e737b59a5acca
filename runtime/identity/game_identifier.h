// A game's name in code and on disk: the header title made into a C
// identifier. The generator names a game's symbols and its save identifier
// with it; the application names a foreign ROM's save files with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kPrefixMaxLength = 63;  // the save identifier holds 63 characters

// 0134-0143 up to the first byte outside 20-7E; empty for an image too short to hold it.
std::string rom_header_title(const uint8_t* rom, size_t size);
// Every character outside A-Za-z0-9_ becomes '_', a leading digit gets a '_'
// in front, and an empty title gives "Game".
std::string prefix_from_title(std::string_view title);
bool is_valid_prefix(std::string_view prefix);
