// Data overlays: ROM byte replacements from a file made for one exact image,
// applied to every ROM read through the bus (and so the DMA sources and the
// interpreter's fetches). Owns the context's `data_mod` record; nothing else
// writes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tinplate/context.h"

enum GBDataModStatus : uint32_t {
    GB_DATA_MOD_OK = 0,
    GB_DATA_MOD_INVALID_ARGUMENT = 1,
    GB_DATA_MOD_IO_ERROR = 2,
    GB_DATA_MOD_INVALID_ARTIFACT = 3,
    GB_DATA_MOD_ABI_MISMATCH = 4,
    GB_DATA_MOD_ROM_MISMATCH = 5,
    GB_DATA_MOD_SOURCE_MISMATCH = 6,
    GB_DATA_MOD_OUT_OF_MEMORY = 7,
};

struct GBDataModEntry {
    uint64_t rom_offset;
    uint64_t length;
    uint8_t* replacement;  // owned, `length` bytes
};

struct GBDataModState {
    uint8_t overlay_id[32];
    uint64_t entry_count;
    GBDataModEntry* entries;  // sorted by rom_offset, disjoint
};

// The file's fixed layout.
inline constexpr char kGBDataModMagic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};
inline constexpr uint32_t kGBDataModVersion = 1;
inline constexpr uint32_t kGBDataModHeaderSize = 92;
inline constexpr uint32_t kGBDataModMaxEntries = 4096;
inline constexpr uint64_t kGBDataModMaxBytes = 0x100000;

// Replaces the context's overlay by the file's; on any failure the context is
// left without one. Prints nothing: the caller reports the status word.
GBDataModStatus vexo_data_mod_load_file(GBContext* ctx, const char* path);
void vexo_data_mod_unload(GBContext* ctx);
size_t vexo_data_mod_entry_count(const GBContext* ctx);
const char* vexo_data_mod_status_string(uint32_t status);
// ROM byte at a flat offset as the bus sees it (overlay applied unless bypassed).
uint8_t vexo_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool bypass_overlay);

// Every allocation the loader makes goes through this (std::malloc unless a
// test puts an allocator that fails in its place).
extern void* (*vexo_data_mod_allocate)(size_t size);
