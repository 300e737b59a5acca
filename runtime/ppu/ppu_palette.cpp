// Palettes and colour conversion.
#include "ppu/ppu.h"

namespace {

inline uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }

}  // namespace

// The palette tables are not built yet: only the RGB555 to ARGB8888 widening is.
void convert_to_rgb(GBPPU* ppu, GBContext*) {
    if (!ppu) return;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        const uint32_t c = ppu->color_framebuffer[i];
        ppu->rgb_framebuffer[i] =
            0xFF000000u | (widen5(c & 0x1F) << 16) | (widen5((c >> 5) & 0x1F) << 8) | widen5((c >> 10) & 0x1F);
    }
}
