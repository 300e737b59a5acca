// Frame dumps: selected frames written as binary PPM images, each with a hash
// line, so a run can be checked without a window.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int GB_DUMP_LIST_CAPACITY = 100;

// The lexically normal form of the path; empty for null or empty input.
std::string resolve_writable_path(const char* path);

// h = (h * 33) ^ pixel over the 160x144 pixels in memory order.
uint32_t frame_hash(const uint32_t* pixels);

// Prints the hash line, then writes the P6 file and the saved line; a file
// that cannot be written is skipped after the hash line (the first such file
// of a run is reported and fails the run).
void save_ppm(const char* path, const uint32_t* pixels, int frame_number);

// Dump steps of a present: the completed guest frame numbered frame_count,
// and any picture presented while frame_count is in the present list.
void dump_guest_frame(const uint32_t* pixels, int32_t frame_count);
void dump_present(const uint32_t* pixels, int32_t frame_count, uint64_t present_count);
