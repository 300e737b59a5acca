#include "stats_overlay.h"

void render_overlay() {}
