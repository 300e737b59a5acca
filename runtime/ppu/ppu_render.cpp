// Line rendering: the pixel step and the background span of the pixel transfer.
#include "ppu/ppu.h"

// Line rendering is not built yet: the pixel step and the span draw nothing.
// Neither moves lx; the transfer timing does.
void ppu_render_pixel(GBPPU*, GBContext*) {}

void ppu_render_background_span(GBPPU*, GBContext*, uint32_t) {}
