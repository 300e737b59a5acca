// Palettes: the fixed DMG shades, colour resolution for drawn pixels, and the
// compatibility palettes a DMG cartridge gets on CGB hardware.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"
#include "tinplate/context.h"

// RGB555, lightest shade first.
inline constexpr uint16_t dmg_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

enum GBPaletteVariant : uint8_t {
    GB_PALETTE_DMG = 0,
    GB_PALETTE_COMPATIBILITY = 1,
    GB_PALETTE_CGB = 2,
};

inline GBPaletteVariant ppu_palette_variant(const GBContext* ctx) {
    if (!ctx || !gb_is_model_cgb(ctx)) return GB_PALETTE_DMG;
    return ctx->config.cgb_compatibility_mode ? GB_PALETTE_COMPATIBILITY : GB_PALETTE_CGB;
}

inline uint16_t palette_ram_word(const uint8_t* ram, uint32_t palette, uint32_t colour) {
    const uint32_t at = ((palette & 7) << 3) | ((colour & 3) << 1);
    return static_cast<uint16_t>(ram[at] | (ram[at + 1] << 8));
}

inline uint32_t dmg_shade(uint8_t palette_register, uint32_t colour) {
    return (palette_register >> ((colour & 3) << 1)) & 3;
}

// The drawing code resolves with the variant it already knows; these forms take it explicitly.
inline uint16_t resolve_bg_color_for(const GBPPU* ppu, GBPaletteVariant variant, uint32_t palette, uint32_t colour,
                                     uint8_t palette_register) {
    switch (variant) {
    case GB_PALETTE_CGB: return palette_ram_word(ppu->bg_palette_ram, palette, colour);
    case GB_PALETTE_COMPATIBILITY: return palette_ram_word(ppu->bg_palette_ram, 0, dmg_shade(palette_register, colour));
    default: return dmg_palette_rgb555[dmg_shade(palette_register, colour)];
    }
}

inline uint16_t resolve_obj_color_for(const GBPPU* ppu, GBPaletteVariant variant, uint32_t palette, uint32_t colour,
                                      uint8_t palette_register) {
    switch (variant) {
    case GB_PALETTE_CGB: return palette_ram_word(ppu->obj_palette_ram, palette, colour);
    case GB_PALETTE_COMPATIBILITY:
        return palette_ram_word(ppu->obj_palette_ram, palette & 1, dmg_shade(palette_register, colour));
    default: return dmg_palette_rgb555[dmg_shade(palette_register, colour)];
    }
}

inline uint16_t resolve_bg_color(const GBPPU* ppu, const GBContext* ctx, uint32_t palette, uint32_t colour,
                                 uint8_t palette_register) {
    return resolve_bg_color_for(ppu, ppu_palette_variant(ctx), palette, colour, palette_register);
}

inline uint16_t resolve_obj_color(const GBPPU* ppu, const GBContext* ctx, uint32_t palette, uint32_t colour,
                                  uint8_t palette_register) {
    return resolve_obj_color_for(ppu, ppu_palette_variant(ctx), palette, colour, palette_register);
}

// 0xFFRRGGBB of an RGB555 value; bit 15 is ignored.
uint32_t rgb555_to_argb(uint16_t colour);

// Combination number (0-50) the CGB start-up ROM picks for the context's cartridge header.
uint8_t compat_palette_combination(const GBContext* ctx);
// Loads BG palette 0 and object palettes 0 and 1 for the combination; every other byte becomes 0.
void compat_palettes_load(GBPPU* ppu, uint8_t combination);
