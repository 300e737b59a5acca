// Line rendering: the pixel step and the background span of the pixel transfer.
// Pixels are fetched straight from VRAM and OAM as they are at the dot drawn;
// neither function moves lx, the transfer timing does. Both run for almost
// every dot of a frame, often for only a pixel or two (double speed catches
// the unit up at every tick), so the fixed cost of a call is kept small.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu.h"
#include "ppu/ppu_palette.h"
#include "tinplate/context.h"

namespace {

constexpr uint8_t kLcdcBackground = 0x01;
constexpr uint8_t kLcdcObjects = 0x02;
constexpr uint8_t kLcdcBackgroundMap = 0x08;
constexpr uint8_t kLcdcUnsignedTiles = 0x10;
constexpr uint8_t kLcdcWindowMap = 0x40;

constexpr uint8_t kAttrBank = 0x08;
constexpr uint8_t kAttrFlipX = 0x20;
constexpr uint8_t kAttrFlipY = 0x40;
constexpr uint8_t kAttrPriority = 0x80;

constexpr uint32_t kBankSize = 0x2000;
constexpr uint32_t kMapLow = 0x1800;
constexpr uint32_t kMapHigh = 0x1C00;
constexpr uint32_t kObjectEntries = 40;
constexpr uint32_t kMaxLineObjects = 10;

// A tile-data byte spread into eight byte lanes, lane j holding the bit of
// screen column j (0 or 1): bit 7 - j normally, bit j when flipped.
constexpr std::array<uint64_t, 256> spread_table(bool flipped) {
    std::array<uint64_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t bit = flipped ? j : 7 - j;
            table[b] |= static_cast<uint64_t>((b >> bit) & 1) << (8 * j);
        }
    }
    return table;
}
constexpr std::array<uint64_t, 256> kSpread = spread_table(false);
constexpr std::array<uint64_t, 256> kSpreadFlipped = spread_table(true);

// The row of the background or window tile under lx: its two data bytes,
// its CGB attributes (0 elsewhere) and the tile column of lx.
struct BackgroundRow {
    uint8_t low;
    uint8_t high;
    uint8_t attributes;
    uint8_t column;
};

// Colour numbers of the row's columns, one per byte lane, from `column` on.
inline uint64_t row_lanes(const BackgroundRow& row) {
    const std::array<uint64_t, 256>& spread = (row.attributes & kAttrFlipX) ? kSpreadFlipped : kSpread;
    return (spread[row.low] | (spread[row.high] << 1)) >> (8 * row.column);
}

inline uint32_t row_colour(const BackgroundRow& row) {
    const uint32_t bit = (row.attributes & kAttrFlipX) ? row.column : 7u - row.column;
    return ((row.low >> bit) & 1u) | (((row.high >> bit) & 1u) << 1);
}

// Unfetched rows (DMG background off) have no data bits, so every pixel reads colour 0.
inline BackgroundRow fetch_background_row(const GBPPU* ppu, const GBContext* ctx, bool cgb) {
    const uint32_t lcdc = ppu->lcdc;
    if (!cgb && !(lcdc & kLcdcBackground)) return {0, 0, 0, 0};
    uint32_t x, y, map_bit;
    if (ppu->window_active) {
        x = ppu->window_x;
        y = ppu->window_line;
        map_bit = lcdc & kLcdcWindowMap;
    } else {
        x = (ppu->scx + ppu->lx) & 0xFFu;
        y = (ppu->scy + ppu->ly) & 0xFFu;
        map_bit = lcdc & kLcdcBackgroundMap;
    }
    const uint32_t entry = (map_bit ? kMapHigh : kMapLow) | ((y & 0xF8) << 2) | (x >> 3);
    const uint8_t* vram = ctx->vram;
    const uint32_t tile = vram[entry];
    uint32_t line = y & 7;
    uint32_t attributes = 0;
    const uint8_t* bank = vram;
    if (cgb) {
        attributes = vram[kBankSize + entry];
        if (attributes & kAttrBank) bank += kBankSize;
        if (attributes & kAttrFlipY) line ^= 7;
    }
    // Signed addressing puts tiles 0x00-0x7F at 0x1000 and keeps 0x80-0xFF at 0x0800.
    const uint32_t high_block = ((lcdc & kLcdcUnsignedTiles) | (tile & 0x80)) == 0 ? 0x1000u : 0u;
    const uint32_t at = (tile << 4) | high_block | (line << 1);
    return {bank[at], bank[at + 1], static_cast<uint8_t>(attributes), static_cast<uint8_t>(x & 7)};
}

struct ObjectPixel {
    uint32_t colour;  // 0: no opaque object here
    uint8_t flags;
};

// Bit i set for each selected object i that covers lx: X in lx + 1 to lx + 8.
inline uint32_t objects_covering(const GBPPU* ppu) {
    const uint32_t lx = ppu->lx;
    const uint32_t selected = (1u << std::min<uint32_t>(ppu->sprites, kMaxLineObjects)) - 1;
#if defined(__SSE2__)
    // All ten X bytes in one compare; the load's last six bytes (sprite_y) fall outside `selected`.
    static_assert(offsetof(GBPPU, sprite_x) + 16 <= sizeof(GBPPU));
    const __m128i xs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu->sprite_x));
    const __m128i columns = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(lx + 8)), xs);
    const __m128i inside = _mm_cmpeq_epi8(_mm_min_epu8(columns, _mm_set1_epi8(7)), columns);
    return static_cast<uint32_t>(_mm_movemask_epi8(inside)) & selected;
#else
    uint32_t covering = 0;
    for (uint32_t i = 0; i < kMaxLineObjects; ++i) {
        covering |= static_cast<uint32_t>(lx + 8 - ppu->sprite_x[i] < 8) << i;
    }
    return covering & selected;
#endif
}

// The winning opaque pixel among the covering objects.
ObjectPixel find_object_pixel(const GBPPU* ppu, const GBContext* ctx, bool cgb, uint32_t covering) {
    ObjectPixel best{0, 0};
    uint32_t best_x = 0x100;
    const bool oam_order = cgb && ppu->opri == 0;
    const int height = ppu->sprite_height;
    for (; covering; covering &= covering - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(covering));
        const uint32_t entry = ppu->sprite_oam_index[i];
        if (entry >= kObjectEntries) continue;
        const uint8_t* object = ctx->oam + entry * 4;
        const uint8_t flags = object[3];
        int row = ppu->ly + 16 - ppu->sprite_y[i];
        if (flags & kAttrFlipY) row = height - 1 - row;
        if (row < 0 || row >= height) continue;
        uint32_t tile = object[2];
        if (height == 16) tile &= 0xFE;
        const uint32_t at = ((cgb && (flags & kAttrBank)) ? kBankSize : 0) + ((tile * 16 + 2 * row) & 0x1FFE);
        const uint32_t column = ppu->lx + 8u - ppu->sprite_x[i];
        const uint32_t bit = (flags & kAttrFlipX) ? column : 7 - column;
        const uint32_t colour = ((ctx->vram[at] >> bit) & 1u) | (((ctx->vram[at + 1] >> bit) & 1u) << 1);
        if (!colour) continue;
        // Objects are visited in selection (OAM) order, so the first opaque one wins ties.
        if (oam_order) return {colour, flags};
        if (ppu->sprite_x[i] < best_x) {
            best_x = ppu->sprite_x[i];
            best = {colour, flags};
        }
    }
    return best;
}

inline bool object_hidden(const GBPPU* ppu, bool cgb, uint32_t bg_colour, uint8_t bg_attributes, uint8_t obj_flags) {
    if (bg_colour == 0) return false;
    if (!cgb) return obj_flags & kAttrPriority;
    return (ppu->lcdc & kLcdcBackground) && ((bg_attributes | obj_flags) & kAttrPriority);
}

inline bool on_screen(const GBPPU* ppu) { return ppu->ly < GB_SCREEN_HEIGHT && ppu->lx < GB_SCREEN_WIDTH; }

template <GBPaletteVariant V>
void draw_pixel(GBPPU* ppu, const GBContext* ctx) {
    constexpr bool cgb = V == GB_PALETTE_CGB;
    const BackgroundRow row = fetch_background_row(ppu, ctx, cgb);
    const uint32_t bg_colour = row_colour(row);
    const uint32_t at = ppu->ly * GB_SCREEN_WIDTH + ppu->lx;

    if (ppu->sprites && (ppu->lcdc & kLcdcObjects)) {
        const uint32_t covering = objects_covering(ppu);
        const ObjectPixel object = covering ? find_object_pixel(ppu, ctx, cgb, covering) : ObjectPixel{0, 0};
        if (object.colour && !object_hidden(ppu, cgb, bg_colour, row.attributes, object.flags)) {
            const uint32_t palette = cgb ? (object.flags & 7u) : ((object.flags >> 4) & 1u);
            const uint8_t reg = palette ? ppu->obp1 : ppu->obp0;
            ppu->framebuffer[at] = static_cast<uint8_t>(cgb ? object.colour : dmg_shade(reg, object.colour));
            ppu->color_framebuffer[at] = resolve_obj_color_for(ppu, V, palette, object.colour, reg);
            return;
        }
    }
    ppu->framebuffer[at] = static_cast<uint8_t>(cgb ? bg_colour : dmg_shade(ppu->bgp, bg_colour));
    ppu->color_framebuffer[at] = resolve_bg_color_for(ppu, V, row.attributes & 7u, bg_colour, ppu->bgp);
}

template <GBPaletteVariant V>
void draw_span(GBPPU* ppu, const GBContext* ctx, uint32_t count) {
    const BackgroundRow row = fetch_background_row(ppu, ctx, V == GB_PALETTE_CGB);
    uint64_t lanes = row_lanes(row);
    const uint32_t at = ppu->ly * GB_SCREEN_WIDTH + ppu->lx;
    uint8_t* shade_out = ppu->framebuffer + at;
    uint16_t* colour_out = ppu->color_framebuffer + at;

    // The run shares one palette: its four outputs by colour number, resolved once.
    uint16_t colours[4];
    uint8_t shades[4] = {0, 1, 2, 3};
    if constexpr (V == GB_PALETTE_CGB) {
        // Palette RAM holds little-endian words, as the host does (the record layout assumes it).
        std::memcpy(colours, ppu->bg_palette_ram + ((row.attributes & 7u) << 3), sizeof colours);
    } else {
        for (uint32_t c = 0; c < 4; ++c) {
            shades[c] = static_cast<uint8_t>(dmg_shade(ppu->bgp, c));
            colours[c] = V == GB_PALETTE_COMPATIBILITY ? palette_ram_word(ppu->bg_palette_ram, 0, shades[c])
                                                       : dmg_palette_rgb555[shades[c]];
        }
    }
    if (count == 8) {
        // A whole tile: a fixed trip count the compiler unrolls; in CGB mode the lanes are the output.
        if constexpr (V == GB_PALETTE_CGB) std::memcpy(shade_out, &lanes, 8);
        for (uint32_t i = 0; i < 8; ++i, lanes >>= 8) {
            if constexpr (V != GB_PALETTE_CGB) shade_out[i] = shades[lanes & 3];
            colour_out[i] = colours[lanes & 3];
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i, lanes >>= 8) {
        shade_out[i] = shades[lanes & 3];
        colour_out[i] = colours[lanes & 3];
    }
}

}  // namespace

void ppu_render_pixel(GBPPU* ppu, GBContext* ctx) {
    if (!ppu || !ctx || !on_screen(ppu)) return;
    switch (ppu_palette_variant(ctx)) {
    case GB_PALETTE_CGB: draw_pixel<GB_PALETTE_CGB>(ppu, ctx); break;
    case GB_PALETTE_COMPATIBILITY: draw_pixel<GB_PALETTE_COMPATIBILITY>(ppu, ctx); break;
    default: draw_pixel<GB_PALETTE_DMG>(ppu, ctx); break;
    }
}

void ppu_render_background_span(GBPPU* ppu, GBContext* ctx, uint32_t count) {
    if (!ppu || !ctx || !on_screen(ppu)) return;
    count = std::min<uint32_t>(count, GB_SCREEN_WIDTH - ppu->lx);
    switch (ppu_palette_variant(ctx)) {
    case GB_PALETTE_CGB: draw_span<GB_PALETTE_CGB>(ppu, ctx, count); break;
    case GB_PALETTE_COMPATIBILITY: draw_span<GB_PALETTE_COMPATIBILITY>(ppu, ctx, count); break;
    default: draw_span<GB_PALETTE_DMG>(ppu, ctx, count); break;
    }
}
