// Scripted input: the --input text parsed into press windows anchored to
// guest frames or machine cycles, and their evaluation at every event poll.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tinplate/context.h"

inline constexpr uint32_t GB_INPUT_SCRIPT_FRAME = 0;
inline constexpr uint32_t GB_INPUT_SCRIPT_CYCLE = 1;
inline constexpr uint32_t GB_INPUT_SCRIPT_CAPACITY = 2048;

// One token of a script.
struct GBInputScriptEntry {
    uint32_t mode;      // GB_INPUT_SCRIPT_FRAME or GB_INPUT_SCRIPT_CYCLE
    uint64_t start;     // first frame or cycle of the first window
    uint64_t end;       // start of the last window of a periodic token; `start` otherwise
    uint64_t period;    // distance between window starts; 0 for a single window
    uint64_t duration;  // frames or cycles per window, at least 1
    uint8_t dpad_mask;     // active low: bit 0 Right, 1 Left, 2 Up, 3 Down
    uint8_t buttons_mask;  // active low: bit 0 A, 1 B, 2 Select, 3 Start
};

extern GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_CAPACITY];
extern int32_t g_script_count;

// Removes leading and trailing white space in place.
void trim_ascii(std::string& text);
// True when the text is non-empty, all digits and fits in 64 bits.
bool parse_script_u64(const std::string& text, uint64_t* out);

// Parses a whole script into `entries`; on failure `error` holds the line to
// print (newline included) and `entries` is left as it was.
bool parse_input_script(const char* text, std::vector<GBInputScriptEntry>* entries, std::string* error);

// True when the entry presses its inputs at this cycle and frame count.
bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t cycle, uint64_t frame);

// At every poll: the script masks for `ctx`'s cycle count (0 without a context)
// and `frame` guest frames, the joypad interrupt for newly scripted presses,
// then the joypad bytes.
void evaluate_input_script(GBContext* ctx, uint64_t frame);
