/*
 * Holds the constant tables behind the display choices and turns a finished frame into rows of the
 * caller's buffer. The palette table serves twice: row 0 is what pixels are matched against, and
 * the chosen row supplies the replacements. Nothing is remembered between calls, so the output
 * depends only on the arguments.
 */
#include "presentation.h"

#include <cstring>

namespace {
constexpr int kWidth = 160;
constexpr int kHeight = 144;
constexpr size_t kRowBytes = kWidth * sizeof(uint32_t);
}  // namespace

const uint32_t g_palettes[kPaletteCount][4] = {
    {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820},
    {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000},
    {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000},
};
const char* const g_palette_names[kPaletteCount] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};
const char* const g_render_scaling_mode_names[kScalingModeCount] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill",
                                                                    "Stretch"};
const char* const g_render_filter_names[kFilterCount] = {"Nearest", "Linear"};
const char* const g_scale_names[kScalePresetCount] = {"1x (160x144)", "2x (320x288)",  "3x (480x432)",
                                                      "4x (640x576)", "5x (800x720)",  "6x (960x864)",
                                                      "7x (1120x1008)", "8x (1280x1152)"};
const uint32_t g_dmg_shades[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};

void upload_with_palette(const uint32_t* frame, void* rows, int pitch, int palette, bool recolour_dmg_shades) {
    // The signed comparison also turns away a negative pitch, which an unsigned one would take for
    // a huge value.
    if (pitch < static_cast<int>(kRowBytes)) return;
    auto* out = static_cast<uint8_t*>(rows);
    // An index outside the table falls back to the plain copy, so the row lookup below stays in
    // bounds.
    const bool recolour = palette > 0 && palette < kPaletteCount;
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t* in = frame + static_cast<size_t>(y) * kWidth;
        auto* dst = out + static_cast<size_t>(y) * pitch;
        if (!recolour) {
            std::memcpy(dst, in, kRowBytes);
            continue;
        }
        const uint32_t* to = g_palettes[palette];
        for (int x = 0; x < kWidth; ++x) {
            uint32_t pixel = in[x];
            for (int i = 0; i < 4; ++i) {
                // With palette 2, 0xFF346856 matches index 2 and becomes 0xFF800000; a pixel that
                // matches nothing keeps its colour.
                if (pixel == g_palettes[0][i] || (recolour_dmg_shades && pixel == g_dmg_shades[i])) {
                    pixel = to[i];
                    break;
                }
            }
            // Copied bytewise because neither `rows` nor `pitch` is required to be a multiple of
            // four.
            std::memcpy(dst + static_cast<size_t>(x) * sizeof pixel, &pixel, sizeof pixel);
        }
    }
}
