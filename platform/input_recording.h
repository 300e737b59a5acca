// Input recording: the player's own presses written to a text file as
// cycle-anchored script tokens, so that `--input` replays them. Main thread
// only (and the exit handler).
#pragma once

#include <cstdint>

// At every poll after the joypad bytes are recomputed: extends, writes or
// opens the segment of held inputs at machine cycle `cycle`.
void update_input_recording(uint64_t cycle);

// Writes the open segment when it is long enough and holds something.
void flush_input_record_segment();

// Writes the open segment and the closing newline, then closes the file.
void close_input_record_file();
