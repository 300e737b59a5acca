// The display choices of the presentation: DMG palettes, scaling modes,
// filters and window size presets, and the palette upload into a locked texture.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kPaletteCount = 3;
inline constexpr int kScalingModeCount = 4;
inline constexpr int kFilterCount = 2;
inline constexpr int kScalePresetCount = 8;

extern const uint32_t g_palettes[kPaletteCount][4];
extern const char* const g_palette_names[kPaletteCount];
extern const char* const g_render_scaling_mode_names[kScalingModeCount];
extern const char* const g_render_filter_names[kFilterCount];
extern const char* const g_scale_names[kScalePresetCount];

// The picture unit's own four DMG shades, lightest first.
extern const uint32_t g_dmg_shades[4];

// Writes the 160x144 frame as 144 rows `pitch` bytes apart. Palette 0 copies
// it unchanged; palette 1 or 2 replaces each pixel equal to a colour of row 0
// (or, when `recolour_dmg_shades`, to one of the picture unit's DMG shades)
// by the colour of the same index in that row. A pitch below one row writes nothing.
void upload_with_palette(const uint32_t* frame, void* rows, int pitch, int palette, bool recolour_dmg_shades);
