// The differential run's input script: comma-separated entries
// "[C|F]start:keys:length", each holding its keys while start <= time <
// start + length, time being machine cycles (C) or the run's frame index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr size_t GB_DIFF_INPUT_MAX_ENTRIES = 2048;

struct GBDiffInputEntry {
    uint8_t cycle_based;
    uint64_t start;
    uint64_t length;
    uint8_t dpad;     // 0xFF with the held d-pad bits cleared
    uint8_t buttons;  // the same for A, B, Select, Start
};

// Parses the whole script; on failure returns false with the run's message
// in *error and leaves *entries unspecified.
bool gb_diff_parse_input(const char* script, std::vector<GBDiffInputEntry>* entries, std::string* error);

// The d-pad byte (low) and buttons byte (high) the active entries hold.
uint16_t gb_diff_input_state(const std::vector<GBDiffInputEntry>& entries, uint64_t total_cycles,
                             uint64_t frame_index);
