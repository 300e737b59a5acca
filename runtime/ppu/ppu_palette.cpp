// Palettes and colour conversion: RGB555 to ARGB8888 once per frame.
#include "ppu/ppu_palette.h"

namespace {

// v * 255 / 31 without a division: exact for every 5-bit v.
constexpr uint32_t widen5(uint32_t v) { return (v * 255u * 33826u) >> 20; }

constexpr bool widening_exact() {
    for (uint32_t v = 0; v < 32; ++v) {
        if (widen5(v) != v * 255u / 31u) return false;
    }
    return true;
}
static_assert(widening_exact());

}  // namespace

uint32_t rgb555_to_argb(uint16_t colour) {
    return 0xFF000000u | (widen5(colour & 0x1Fu) << 16) | (widen5((colour >> 5) & 0x1Fu) << 8) |
           widen5((colour >> 10) & 0x1Fu);
}

void convert_to_rgb(GBPPU* ppu, GBContext*) {
    if (!ppu) return;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) ppu->rgb_framebuffer[i] = rgb555_to_argb(ppu->color_framebuffer[i]);
}
