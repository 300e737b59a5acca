// DMG OAM corruption triggered by CPU accesses to FE00-FEFF during OAM scan.
#pragma once

#include <cstddef>

#include "tinplate/context.h"

// The access itself, for an address in FE00-FEFF; callers go through the
// triggers below, which keep every other address to one compare.
void vexo_oam_bug_access(GBContext* ctx, uint16_t address, bool write);

inline void vexo_trigger_oam_bug_read(GBContext* ctx, uint16_t address) {
    if ((address >> 8) == 0xFE) [[unlikely]]
        vexo_oam_bug_access(ctx, address, false);
}

inline void vexo_trigger_oam_bug_write(GBContext* ctx, uint16_t address) {
    if ((address >> 8) == 0xFE) [[unlikely]]
        vexo_oam_bug_access(ctx, address, true);
}

// The OAM row the picture unit is reading now, as a byte offset (8 to 152);
// false when no access can corrupt OAM at this moment.
bool vexo_dmg_accessed_oam_row(const GBContext* ctx, size_t* row);

// The row changes themselves, on a 160-byte OAM with the current row at r.
void vexo_oam_bug_corrupt_write(uint8_t* oam, size_t r);
void vexo_oam_bug_corrupt_read(uint8_t* oam, size_t r);
