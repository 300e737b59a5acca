// Data overlays: ROM byte replacements applied to every ROM read through the bus.
#pragma once

#include "tinplate/context.h"

void vexo_data_mod_unload(GBContext* ctx);
// ROM byte at a flat offset as the bus sees it (overlay applied unless bypassed).
uint8_t vexo_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool bypass_overlay);
