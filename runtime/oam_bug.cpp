// DMG OAM corruption. The corruption model is not built yet: accesses leave OAM intact.
#include "oam_bug.h"

void vexo_trigger_oam_bug_read(GBContext*, uint16_t) {}

void vexo_trigger_oam_bug_write(GBContext*, uint16_t) {}
