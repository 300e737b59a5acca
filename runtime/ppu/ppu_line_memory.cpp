// Allocation and reset of the line memory; the drawing side compares and fills it.
#include "ppu/ppu_line_memory.h"

#include <cstdlib>
#include <cstring>

GBLineMemory* ppu_line_memory_create() { return static_cast<GBLineMemory*>(std::calloc(1, sizeof(GBLineMemory))); }

void ppu_line_memory_destroy(GBLineMemory* memory) { std::free(memory); }

void ppu_line_memory_forget(GBLineMemory* memory) {
    if (memory) std::memset(memory->known, 0, sizeof memory->known);
}
