// DMG OAM corruption triggered by CPU accesses to FE00-FEFF during OAM scan.
#pragma once

#include "tinplate/context.h"

void vexo_trigger_oam_bug_read(GBContext* ctx, uint16_t address);
void vexo_trigger_oam_bug_write(GBContext* ctx, uint16_t address);
