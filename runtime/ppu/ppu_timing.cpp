// Picture-unit timing: modes, lines, frames and the STAT interrupt line.
#include "ppu/ppu.h"

// The picture unit's timing is not built yet: time passes without LCD progress.
void ppu_tick(GBPPU*, GBContext*, uint32_t) {}

// The STAT interrupt sources are not built yet: the line never rises.
void ppu_stat_check(GBPPU*, GBContext*, const char*) {}
