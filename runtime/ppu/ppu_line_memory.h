// What each visible line of the frame buffers was last drawn from. A line
// drawn whole, in one run, from the same inputs as its last drawing already
// holds its pixels, so drawing it again is skipped: most lines of a game's
// screen repeat from frame to frame. The inputs are compared by content, so
// writes by any path (bus, DMA, a test's direct stores) are seen. A data
// overlay replaces ROM bytes only, which no line reads directly, so loading one
// forgets nothing; the loader only draws the pixels still pending first.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

inline constexpr uint32_t kLineTiles = 21;    // tiles under 160 pixels at any fine scroll
inline constexpr uint32_t kLineObjects = 10;  // the most a line selects

// The inputs of a whole line: the registers and palettes first (cheap to check,
// and what a scrolling game changes), then the VRAM bytes the line reads.
struct GBLineInputs {
    uint64_t registers[3];           // the registers a line reads, packed
    uint8_t palettes[128];           // background, then object palette RAM
    uint8_t map[64];                 // the map row, then its attributes (CGB mode)
    uint16_t data[kLineTiles];       // the tile line's two bytes of each tile under the line
    uint16_t spare[3];               // keeps the record free of padding, as it is compared bytewise
    uint64_t objects[kLineObjects];  // X, row found, flags and the row's two bytes of each selected object
};
static_assert(sizeof(GBLineInputs) == 24 + 128 + 64 + 2 * kLineTiles + 6 + 8 * kLineObjects);

struct GBLineMemory {
    GBLineInputs lines[GB_SCREEN_HEIGHT];
    // 0: nothing known of line ly; 1: the registers and palettes of lines[ly] are those of
    // its last drawing; 2: all of lines[ly] is what the buffers' line ly was drawn from.
    uint8_t known[GB_SCREEN_HEIGHT];
    uint64_t repeated;  // lines left as they were, wholly or but for moved objects
};

GBLineMemory* ppu_line_memory_create();
void ppu_line_memory_destroy(GBLineMemory* memory);
// For whatever changes the frame buffers other than by drawing (a reset, a restored record).
void ppu_line_memory_forget(GBLineMemory* memory);
