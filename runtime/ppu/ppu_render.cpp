// Line rendering: the pixel step and the runs of the pixel transfer.
// Pixels are fetched straight from VRAM and OAM as they are at the dot drawn;
// no function here moves lx, the transfer timing does. They run for almost
// every dot of a frame, often for only a pixel or two (double speed catches
// the unit up at every tick), so the fixed cost of a call is kept small.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "ppu/ppu.h"
#include "ppu/ppu_line_memory.h"
#include "ppu/ppu_palette.h"
#include "tinplate/context.h"

uint8_t ppu_force_sse2_lookup = 0;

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
constexpr std::array<uint64_t, 256> kNoSpread{};  // unfetched tiles: colour 0 whatever the data

// Where the background or window pixels of the line come from, from lx on: the map
// row, the tile line and the map x of lx. Unfetched sources (DMG background off)
// have no data bits, so every pixel reads colour 0.
struct BackgroundSource {
    const uint8_t* map;
    uint32_t x;
    uint32_t line;
    uint32_t signed_block;  // 0x1000 with signed tile numbers, else 0
    bool fetched;
};

inline BackgroundSource background_source(const GBPPU* ppu, const GBContext* ctx, bool cgb) {
    const uint32_t lcdc = ppu->lcdc;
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
    return {ctx->vram + ((map_bit ? kMapHigh : kMapLow) | ((y & 0xF8) << 2)), x, y & 7,
            (lcdc & kLcdcUnsignedTiles) ? 0u : 0x1000u, cgb || (lcdc & kLcdcBackground)};
}

// Colour numbers, one per byte lane, of the whole tile line at map column `column` (screen
// column j in lane j); its CGB attributes (0 elsewhere) go to `attributes`.
template <bool Cgb>
inline uint64_t tile_line(const BackgroundSource& source, const uint8_t* vram, uint32_t column, uint32_t& attributes) {
    attributes = 0;
    if (!Cgb && !source.fetched) return 0;
    const uint32_t tile = source.map[column];
    uint32_t line = source.line;
    const uint8_t* bank = vram;
    if constexpr (Cgb) {
        attributes = source.map[kBankSize + column];
        static_assert(kAttrBank << 10 == kBankSize && kAttrFlipY == 0x40);
        bank += (attributes & kAttrBank) << 10;
        line ^= ((attributes >> 6) & 1u) * 7u;
    }
    // Signed addressing puts tiles 0x00-0x7F at 0x1000 and keeps 0x80-0xFF (bit 7 moved to bit 12) at 0x0800.
    const uint32_t high_block = source.signed_block & ~(tile << 5);
    const uint8_t* data = bank + ((tile << 4) | high_block | (line << 1));
    const std::array<uint64_t, 256>& spread = (attributes & kAttrFlipX) ? kSpreadFlipped : kSpread;
    return spread[data[0]] | (spread[data[1]] << 1);
}

// The lanes of the tile under map x from its column x & 7 on.
template <bool Cgb>
inline uint64_t tile_lanes(const BackgroundSource& source, const uint8_t* vram, uint32_t x, uint32_t& attributes) {
    return tile_line<Cgb>(source, vram, x >> 3, attributes) >> (8 * (x & 7));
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

// Flags and tile-data offset of the line's row of selected object i, read from OAM now;
// false for a row outside the object (only damaged records have those) or an entry past OAM.
inline bool object_row(const GBPPU* ppu, const GBContext* ctx, bool cgb, uint32_t i, uint8_t& flags, uint32_t& at) {
    const uint32_t entry = ppu->sprite_oam_index[i];
    if (entry >= kObjectEntries) return false;
    const uint8_t* object = ctx->oam + entry * 4;
    flags = object[3];
    const int height = ppu->sprite_height;
    int row = ppu->ly + 16 - ppu->sprite_y[i];
    if (flags & kAttrFlipY) row = height - 1 - row;
    if (row < 0 || row >= height) return false;
    uint32_t tile = object[2];
    if (height == 16) tile &= 0xFE;
    at = ((cgb && (flags & kAttrBank)) ? kBankSize : 0) + ((tile * 16 + 2 * row) & 0x1FFE);
    return true;
}

// The winning opaque pixel among the covering objects.
ObjectPixel find_object_pixel(const GBPPU* ppu, const GBContext* ctx, bool cgb, uint32_t covering) {
    ObjectPixel best{0, 0};
    uint32_t best_x = 0x100;
    const bool oam_order = cgb && ppu->opri == 0;
    for (; covering; covering &= covering - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(covering));
        uint8_t flags;
        uint32_t at;
        if (!object_row(ppu, ctx, cgb, i, flags, at)) continue;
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
    uint32_t bg_attributes;
    const BackgroundSource source = background_source(ppu, ctx, cgb);
    const uint32_t bg_colour = static_cast<uint32_t>(tile_lanes<cgb>(source, ctx->vram, source.x, bg_attributes) & 3);
    const uint32_t at = ppu->ly * GB_SCREEN_WIDTH + ppu->lx;

    if (ppu->sprites && (ppu->lcdc & kLcdcObjects)) {
        const uint32_t covering = objects_covering(ppu);
        const ObjectPixel object = covering ? find_object_pixel(ppu, ctx, cgb, covering) : ObjectPixel{0, 0};
        if (object.colour && !object_hidden(ppu, cgb, bg_colour, static_cast<uint8_t>(bg_attributes), object.flags)) {
            const uint32_t palette = cgb ? (object.flags & 7u) : ((object.flags >> 4) & 1u);
            const uint8_t reg = palette ? ppu->obp1 : ppu->obp0;
            ppu->framebuffer[at] = static_cast<uint8_t>(cgb ? object.colour : dmg_shade(reg, object.colour));
            ppu->color_framebuffer[at] = resolve_obj_color_for(ppu, V, palette, object.colour, reg);
            return;
        }
    }
    ppu->framebuffer[at] = static_cast<uint8_t>(cgb ? bg_colour : dmg_shade(ppu->bgp, bg_colour));
    ppu->color_framebuffer[at] = resolve_bg_color_for(ppu, V, bg_attributes & 7u, bg_colour, ppu->bgp);
}

// Shades and DMG colours by colour number for each palette register value, so a run needs no palette setup.
struct DmgPalette {
    uint8_t shades[4];
    uint16_t colours[4];
};
constexpr std::array<DmgPalette, 256> dmg_palette_table() {
    std::array<DmgPalette, 256> table{};
    for (uint32_t reg = 0; reg < 256; ++reg) {
        for (uint32_t c = 0; c < 4; ++c) {
            table[reg].shades[c] = static_cast<uint8_t>((reg >> (2 * c)) & 3);
            table[reg].colours[c] = dmg_palette_rgb555[table[reg].shades[c]];
        }
    }
    return table;
}
constexpr std::array<DmgPalette, 256> kDmgPalettes = dmg_palette_table();

// A background pixel as the objects need it: colour number in bits 0-1, the CGB priority attribute in bit 7.
constexpr uint8_t kBgColourBits = 0x03;

// Eight outputs by colour number (one per byte lane), each of the four as a broadcast
// operand, so a whole tile is looked up at once.
struct FourWay {
    static constexpr bool kCheapColours = false;  // worth skipping set_colours for an unchanged palette
#if defined(__SSE2__)
    __m128i colour[4];
    __m128i shade[4];

    // four: four little-endian words, as palette RAM holds them.
    static __m128i words(const void* four, int k) {
        const __m128i all = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(four));
        switch (k) {
        case 0: return _mm_shuffle_epi32(_mm_shufflelo_epi16(all, 0x00), 0x44);
        case 1: return _mm_shuffle_epi32(_mm_shufflelo_epi16(all, 0x55), 0x44);
        case 2: return _mm_shuffle_epi32(_mm_shufflelo_epi16(all, 0xAA), 0x44);
        default: return _mm_shuffle_epi32(_mm_shufflelo_epi16(all, 0xFF), 0x44);
        }
    }
    void set_colours(const void* four) {
        for (int k = 0; k < 4; ++k) colour[k] = words(four, k);
    }
    void set_shades(const uint8_t* four) {
        for (int k = 0; k < 4; ++k) shade[k] = _mm_set1_epi16(four[k]);
    }
    static __m128i pick(__m128i index, const __m128i* four) {
        __m128i out = _mm_and_si128(_mm_cmpeq_epi16(index, _mm_setzero_si128()), four[0]);
        out = _mm_or_si128(out, _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(1)), four[1]));
        out = _mm_or_si128(out, _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(2)), four[2]));
        return _mm_or_si128(out, _mm_and_si128(_mm_cmpeq_epi16(index, _mm_set1_epi16(3)), four[3]));
    }
    // lanes: eight colour numbers; writes eight colours and, unless the shades are the lanes, eight shades.
    void store(uint64_t lanes, uint8_t* shade_out, uint16_t* colour_out, bool shades_are_lanes) const {
        const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(lanes));
        const __m128i index = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colour_out), pick(index, colour));
        if (shades_are_lanes) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(shade_out), bytes);
        } else {
            // The shade bytes fit the low half of each word lane, so the word pick serves them too.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(shade_out), _mm_packus_epi16(pick(index, shade), index));
        }
    }
#else
    uint16_t colours[4];
    uint8_t shades[4];

    void set_colours(const void* four) { std::memcpy(colours, four, sizeof colours); }
    void set_shades(const uint8_t* four) { std::memcpy(shades, four, sizeof shades); }
    void store(uint64_t lanes, uint8_t* shade_out, uint16_t* colour_out, bool shades_are_lanes) const {
        for (uint32_t i = 0; i < 8; ++i, lanes >>= 8) {
            shade_out[i] = shades_are_lanes ? static_cast<uint8_t>(lanes & 3) : shades[lanes & 3];
            colour_out[i] = colours[lanes & 3];
        }
    }
#endif
};

#if defined(__SSE2__) && defined(__GNUC__)
// The same lookups as byte shuffles of the four entries, where the CPU has SSSE3 (checked once).
#define TINPLATE_SHUFFLE_LOOKUP 1
#if defined(__SSSE3__)
const bool kShuffleLookup = true;
#else
const bool kShuffleLookup = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

struct ShuffleLookup {
    static constexpr bool kCheapColours = true;
    __m128i colours;  // four little-endian words in the low half
    __m128i shades;   // four bytes in the low word

    void set_colours(const void* four) { colours = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(four)); }
    void set_shades(const uint8_t* four) {
        int32_t word;
        std::memcpy(&word, four, 4);
        shades = _mm_cvtsi32_si128(word);
    }
    [[gnu::target("ssse3")]] void store(uint64_t lanes, uint8_t* shade_out, uint16_t* colour_out,
                                        bool shades_are_lanes) const {
        const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(lanes));
        // Colour c takes bytes 2c and 2c + 1 of the entries.
        const __m128i low = _mm_add_epi8(bytes, bytes);
        const __m128i pairs = _mm_unpacklo_epi8(low, _mm_add_epi8(low, _mm_set1_epi8(1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(colour_out), _mm_shuffle_epi8(colours, pairs));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(shade_out),
                         shades_are_lanes ? bytes : _mm_shuffle_epi8(shades, bytes));
    }
};
#endif

// Shades and colours by colour number of the background outside CGB mode, where a run shares one palette.
template <GBPaletteVariant V>
inline void load_background_palette(const GBPPU* ppu, uint8_t* shades, uint16_t* colours) {
    const DmgPalette& dmg = kDmgPalettes[ppu->bgp];
    std::memcpy(shades, dmg.shades, 4);
    if constexpr (V == GB_PALETTE_DMG) {
        std::memcpy(colours, dmg.colours, 8);
    } else {
        for (uint32_t c = 0; c < 4; ++c) colours[c] = palette_ram_word(ppu->bg_palette_ram, 0, shades[c]);
    }
}

// Pixels done to done + n - 1 of the run, all within the tile under map x, one at a time.
template <GBPaletteVariant V, bool Keep>
inline void draw_tile_part(GBPPU* ppu, const GBContext* ctx, BackgroundSource source, uint32_t x,
                           uint32_t done, uint32_t n, const uint8_t* shades, uint16_t* colours, uint8_t* kept) {
    constexpr bool cgb = V == GB_PALETTE_CGB;
    const uint32_t at = ppu->ly * GB_SCREEN_WIDTH + ppu->lx + done;
    uint32_t attributes;
    uint64_t lanes = tile_lanes<cgb>(source, ctx->vram, x, attributes);
    // Palette RAM holds little-endian words, as the host does (the record layout assumes it).
    if constexpr (cgb) std::memcpy(colours, ppu->bg_palette_ram + ((attributes & 7u) << 3), 8);
    const uint8_t priority = attributes & kAttrPriority;
    for (uint32_t i = 0; i < n; ++i, lanes >>= 8) {
        if constexpr (Keep) kept[done + i] = static_cast<uint8_t>((lanes & 3) | priority);
        ppu->framebuffer[at + i] = shades[lanes & 3];
        ppu->color_framebuffer[at + i] = colours[lanes & 3];
    }
}

// The tile line and the spread of each kind of tile of a run, set up once for it. The kind
// is attribute bits 3 (bank), 5 (X flip) and 6 (Y flip) as they stand, so a tile finds its
// entry at twice its masked attributes in bytes. Signed addressing, tile t at
// 0x800 + (t ^ 0x80) * 16, is the unsigned form from 0x800.
struct TileReads {
    const uint8_t* line;
    const uint64_t* spread;
};
static_assert(sizeof(TileReads) == 16);

template <bool Cgb>
struct TileKinds {
    static constexpr uint32_t kKindBits = kAttrBank | kAttrFlipX | kAttrFlipY;
    TileReads kinds[kKindBits / 8 + 1];
    uint32_t tile_xor;

    TileKinds(const BackgroundSource& source, const uint8_t* vram) : tile_xor(source.signed_block ? 0x80u : 0u) {
        const uint8_t* block = vram + (source.signed_block ? 0x800u : 0u);
        for (uint32_t k = 0; k < (Cgb ? 8u : 1u); ++k) {
            const uint32_t kind =
                ((k & 1) ? kAttrBank : 0u) | ((k & 2) ? kAttrFlipX : 0u) | ((k & 4) ? kAttrFlipY : 0u);
            const uint32_t line = source.line ^ ((kind & kAttrFlipY) ? 7u : 0u);
            const std::array<uint64_t, 256>& spread =
                (!Cgb && !source.fetched) ? kNoSpread : ((kind & kAttrFlipX) ? kSpreadFlipped : kSpread);
            kinds[kind / 8] = {block + ((kind & kAttrBank) ? kBankSize : 0u) + (line << 1), spread.data()};
        }
    }
    TileReads of(uint32_t attributes) const {
        TileReads reads;
        std::memcpy(&reads, reinterpret_cast<const unsigned char*>(kinds) + 2 * (attributes & kKindBits), sizeof reads);
        return reads;
    }
    const uint8_t* data(const TileReads& reads, uint32_t tile) const { return reads.line + ((tile ^ tile_xor) << 4); }
};

// A run over several tiles: whole tiles are looked up eight pixels at a time with `Lookup`.
// The source and the palette RAM pointer are held in locals: the byte stores may alias anything.
template <GBPaletteVariant V, bool Keep, class Lookup>
[[gnu::always_inline]] inline void draw_tiles_with(GBPPU* ppu, const GBContext* ctx, const BackgroundSource source,
                                                   uint32_t count, const uint8_t* shades, uint16_t* colours,
                                                   uint8_t* kept) {
    constexpr bool cgb = V == GB_PALETTE_CGB;
    uint32_t done = (8 - (source.x & 7)) & 7;
    if (done) draw_tile_part<V, Keep>(ppu, ctx, source, source.x, 0, done, shades, colours, kept);
    const uint8_t* palettes = ppu->bg_palette_ram;
    const uint32_t at = ppu->ly * GB_SCREEN_WIDTH + ppu->lx;
    uint8_t* shade_out = ppu->framebuffer + at;
    uint16_t* colour_out = ppu->color_framebuffer + at;
    Lookup four{};  // zeroed: g++ cannot see that CGB tiles load their palette before use
    if constexpr (!cgb) {
        four.set_colours(colours);
        four.set_shades(shades);
    }
    const TileKinds<cgb> kinds(source, ctx->vram);
    const uint8_t* map = source.map;
    uint32_t loaded_palette = 8;  // the CGB palette `four` holds; 8: none yet
    uint32_t column = ((source.x + done) & 0xFFu) >> 3;
    uint32_t tiles = (count - done) / 8;
    shade_out += done;
    colour_out += done;
    uint8_t* kept_out = nullptr;
    if constexpr (Keep) kept_out = kept + done;
    done += 8 * tiles;
    while (tiles) {
        // The map row wraps after its column 31.
        const uint32_t n = std::min<uint32_t>(tiles, 32 - column);
        tiles -= n;
        const uint8_t* tile = map + column;
        const uint8_t* const row_end = tile + n;
        column = 0;
        do {
            const uint32_t attributes = cgb ? tile[kBankSize] : 0u;
            const TileReads reads = kinds.of(attributes);
            const uint8_t* data = kinds.data(reads, *tile);
            const uint64_t lanes = reads.spread[data[0]] | (reads.spread[data[1]] << 1);
            if constexpr (Keep) {
                const uint64_t info = lanes | ((attributes & kAttrPriority) ? 0x8080808080808080ull : 0);
                std::memcpy(kept_out, &info, 8);
                kept_out += 8;
            }
            if constexpr (cgb) {
                if (Lookup::kCheapColours || (attributes & 7u) != loaded_palette) {
                    loaded_palette = attributes & 7u;
                    four.set_colours(palettes + (loaded_palette << 3));
                }
            }
            four.store(lanes, shade_out, colour_out, cgb);
            shade_out += 8;
            colour_out += 8;
        } while (++tile != row_end);
    }
    if (done < count) {
        draw_tile_part<V, Keep>(ppu, ctx, source, (source.x + done) & 0xFFu, done, count - done, shades, colours,
                                kept);
    }
}

template <GBPaletteVariant V, bool Keep>
[[gnu::noinline]] void draw_tiles(GBPPU* ppu, const GBContext* ctx, const BackgroundSource source, uint32_t count,
                                  const uint8_t* shades, uint16_t* colours, uint8_t* kept) {
    draw_tiles_with<V, Keep, FourWay>(ppu, ctx, source, count, shades, colours, kept);
}

#if defined(TINPLATE_SHUFFLE_LOOKUP)
template <GBPaletteVariant V, bool Keep>
[[gnu::noinline, gnu::target("ssse3")]] void draw_tiles_shuffled(GBPPU* ppu, const GBContext* ctx,
                                                                 const BackgroundSource source, uint32_t count,
                                                                 const uint8_t* shades, uint16_t* colours,
                                                                 uint8_t* kept) {
    draw_tiles_with<V, Keep, ShuffleLookup>(ppu, ctx, source, count, shades, colours, kept);
}
#endif

// Background or window pixels lx to lx + count - 1; with `kept` also their colour numbers and
// priority bits, one byte per pixel.
template <GBPaletteVariant V, bool Keep>
void draw_background_run(GBPPU* ppu, const GBContext* ctx, uint32_t count, uint8_t* kept) {
    uint8_t shades[4] = {0, 1, 2, 3};
    uint16_t colours[4];
    if constexpr (V != GB_PALETTE_CGB) load_background_palette<V>(ppu, shades, colours);
    // The run keeps its map row, tile line and addressing; only the map x moves.
    const BackgroundSource source = background_source(ppu, ctx, V == GB_PALETTE_CGB);
    // Short runs, the common case when the unit is caught up often, stay within a tile.
    if (count <= 8 - (source.x & 7)) {
        draw_tile_part<V, Keep>(ppu, ctx, source, source.x, 0, count, shades, colours, kept);
        return;
    }
#if defined(TINPLATE_SHUFFLE_LOOKUP)
    if (kShuffleLookup && !ppu_force_sse2_lookup) {
        draw_tiles_shuffled<V, Keep>(ppu, ctx, source, count, shades, colours, kept);
        return;
    }
#endif
    draw_tiles<V, Keep>(ppu, ctx, source, count, shades, colours, kept);
}

// The selected objects that cover some pixel of lx to lx + count - 1, in the order they win:
// selection (OAM) order in CGB mode with OPRI 0, else by X with ties in selection order.
struct RunObjects {
    uint8_t slots[kMaxLineObjects];
    uint32_t count;
    uint32_t reach;  // pixels of the run, from its start, up to the right edge of the last object
};

RunObjects objects_over_run(const GBPPU* ppu, bool cgb, uint32_t count) {
    RunObjects found{{}, 0, 0};
    const uint32_t lx = ppu->lx;
    const uint32_t selected = std::min<uint32_t>(ppu->sprites, kMaxLineObjects);
    for (uint32_t i = 0; i < selected; ++i) {
        const uint32_t x = ppu->sprite_x[i];
        if (x > lx && x < lx + count + 8) {
            found.slots[found.count++] = static_cast<uint8_t>(i);
            found.reach = std::max(found.reach, std::min(x - lx, count));
        }
    }
    if (cgb && ppu->opri == 0) return found;
    for (uint32_t k = 1; k < found.count; ++k) {
        const uint8_t slot = found.slots[k];
        uint32_t j = k;
        for (; j > 0 && ppu->sprite_x[found.slots[j - 1]] > ppu->sprite_x[slot]; --j) {
            found.slots[j] = found.slots[j - 1];
        }
        found.slots[j] = slot;
    }
    return found;
}

// Composes the objects over a run whose background is drawn; bg holds its kept pixels.
template <GBPaletteVariant V>
void draw_objects_run(GBPPU* ppu, const GBContext* ctx, uint32_t count, const RunObjects& objects,
                      const uint8_t* bg) {
    constexpr bool cgb = V == GB_PALETTE_CGB;
    const int lx = ppu->lx;
    const int end = lx + static_cast<int>(count);
    // Colour number (0: none yet) and flags of the winning opaque object at each pixel of the run.
    uint8_t winner[GB_SCREEN_WIDTH];
    uint8_t winner_flags[GB_SCREEN_WIDTH];
    std::memset(winner, 0, objects.reach);
    uint32_t touched = 0;
    for (uint32_t k = 0; k < objects.count; ++k) {
        const uint32_t i = objects.slots[k];
        uint8_t flags;
        uint32_t at;
        if (!object_row(ppu, ctx, cgb, i, flags, at)) continue;
        const std::array<uint64_t, 256>& spread = (flags & kAttrFlipX) ? kSpreadFlipped : kSpread;
        const uint64_t lanes = spread[ctx->vram[at]] | (spread[ctx->vram[at + 1]] << 1);
        if (!lanes) continue;
        const int left = ppu->sprite_x[i] - 8;
        const int from = std::max(left, lx), to = std::min(left + 8, end);
        if (from >= to) continue;
        // The eight-pixel groups of the run this object reaches (at most two).
        touched |= (2u << ((to - 1 - lx) >> 3)) - (1u << ((from - lx) >> 3));
        for (int p = from; p < to; ++p) {
            const uint8_t colour = static_cast<uint8_t>((lanes >> (8 * (p - left))) & 3);
            uint8_t& won = winner[p - lx];
            if (colour && !won) {
                won = colour;
                winner_flags[p - lx] = flags;
            }
        }
    }
    const uint32_t at = ppu->ly * GB_SCREEN_WIDTH + lx;
    for (; touched; touched &= touched - 1) {
        const uint32_t group = static_cast<uint32_t>(__builtin_ctz(touched)) * 8;
        for (uint32_t p = group; p < std::min<uint32_t>(group + 8, objects.reach); ++p) {
            const uint32_t colour = winner[p];
            if (!colour) continue;
            const uint8_t flags = winner_flags[p];
            if (object_hidden(ppu, cgb, bg[p] & kBgColourBits, bg[p], flags)) continue;
            const uint32_t palette = cgb ? (flags & 7u) : ((flags >> 4) & 1u);
            const uint8_t reg = palette ? ppu->obp1 : ppu->obp0;
            ppu->framebuffer[at + p] = static_cast<uint8_t>(cgb ? colour : dmg_shade(reg, colour));
            ppu->color_framebuffer[at + p] = resolve_obj_color_for(ppu, V, palette, colour, reg);
        }
    }
}

template <GBPaletteVariant V>
void draw_run(GBPPU* ppu, const GBContext* ctx, uint32_t count, bool with_objects) {
    if (with_objects && ppu->sprites && (ppu->lcdc & kLcdcObjects)) {
        const RunObjects objects = objects_over_run(ppu, V == GB_PALETTE_CGB, count);
        if (objects.count) {
            uint8_t bg[GB_SCREEN_WIDTH];
            draw_background_run<V, true>(ppu, ctx, count, bg);
            draw_objects_run<V>(ppu, ctx, count, objects, bg);
            return;
        }
    }
    draw_background_run<V, false>(ppu, ctx, count, nullptr);
}

// The registers a line reads, packed: LCDC, SCY and SCX from the record's first word, BGP,
// OBP0, OBP1 and OPRI from its second, then the window's state, the object height and the
// palette variant. The selected objects are among the reads.
void line_registers(const GBPPU* ppu, const GBContext* ctx, uint64_t (&registers)[3]) {
    static_assert(offsetof(GBPPU, scx) == 3 && offsetof(GBPPU, bgp) == 8 && offsetof(GBPPU, opri) == 15);
    std::memcpy(registers, ppu, 16);
    registers[0] &= 0x00000000FFFF00FFull;
    registers[1] &= 0xFF00000000FFFFFFull;
    registers[2] = ppu->window_active | (uint64_t{ppu->window_x} << 8) | (uint64_t{ppu->window_line} << 16) |
                   (uint64_t{ppu->sprite_height} << 24) | (uint64_t{ppu_palette_variant(ctx)} << 32);
}

// The VRAM bytes a whole line reads, by the same addressing as the drawing: the map
// row with its attributes, the tile line of each tile under its 160 pixels and the
// selected objects' rows.
template <bool Cgb>
void gather_line_reads(const GBPPU* ppu, const GBContext* ctx, GBLineInputs& in) {
    const BackgroundSource source = background_source(ppu, ctx, Cgb);
    std::memcpy(in.map, source.map, 32);
    if constexpr (Cgb) {
        std::memcpy(in.map + 32, source.map + kBankSize, 32);
    } else {
        std::memset(in.map + 32, 0, 32);
    }
    const TileKinds<Cgb> kinds(source, ctx->vram);
    const uint32_t tiles = ((source.x & 7) + GB_SCREEN_WIDTH + 7) / 8;  // 20 or 21
    in.data[kLineTiles - 1] = 0;
    uint16_t* out = in.data;
    for (uint32_t column = source.x >> 3, left = tiles; left;) {
        // The map row wraps after its column 31.
        const uint32_t n = std::min<uint32_t>(left, 32 - column);
        left -= n;
        const uint8_t* tile = in.map + column;
        const uint8_t* const row_end = tile + n;
        column = 0;
        do {
            std::memcpy(out++, kinds.data(kinds.of(Cgb ? tile[32] : 0u), *tile), 2);
        } while (++tile != row_end);
    }
    std::memset(in.spare, 0, sizeof in.spare);
    std::memset(in.objects, 0, sizeof in.objects);
    const uint32_t selected = std::min<uint32_t>(ppu->sprites, kMaxLineObjects);
    for (uint32_t i = 0; i < selected; ++i) {
        uint8_t flags;
        uint32_t at;
        in.objects[i] = ppu->sprite_x[i];
        if (object_row(ppu, ctx, Cgb, i, flags, at)) {
            in.objects[i] |= (uint64_t{1} << 8) | (uint64_t{flags} << 16) | (uint64_t{ctx->vram[at]} << 24) |
                             (uint64_t{ctx->vram[at + 1]} << 32);
        }
    }
}

// Whether the N bytes at a and b are the same, for the fixed sizes line_redraw compares
// (a library memcmp call costs more than the compare itself there).
template <size_t N>
inline bool same_bytes(const void* a, const void* b) {
    static_assert(N % 8 == 0);
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    size_t i = 0;
#if defined(__SSE2__)
    __m128i differ = _mm_setzero_si128();
    for (; i + 16 <= N; i += 16) {
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i))));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
    uint64_t rest = 0;
    for (; i < N; i += 8) {
        uint64_t u, v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        rest |= u ^ v;
    }
    return rest == 0;
}

// The pixels of line ly, about to be drawn whole, that must be drawn: those the buffers do
// not hold as they would come out. After a change of registers or palettes the VRAM reads
// wait for the next drawing from the same registers, so a game that scrolls every frame
// pays only for the registers; when only objects differ, only their pixels, old and new,
// are drawn.
struct Redraw {
    uint32_t from, to;
};

Redraw line_redraw(const GBPPU* ppu, const GBContext* ctx, GBLineMemory& memory, bool cgb) {
    constexpr Redraw kAll{0, GB_SCREEN_WIDTH};
    GBLineInputs& last = memory.lines[ppu->ly];
    uint8_t& known = memory.known[ppu->ly];
    GBLineInputs now;
    line_registers(ppu, ctx, now.registers);
    // Palette RAM is compared where it is, both halves at once, and copied only when it differs.
    static_assert(offsetof(GBPPU, obj_palette_ram) == offsetof(GBPPU, bg_palette_ram) + 64);
    const bool same_head = same_bytes<sizeof now.registers>(now.registers, last.registers) &&
                           same_bytes<sizeof last.palettes>(ppu->bg_palette_ram, last.palettes);
    if (known != 0 && !same_head) {
        std::memcpy(last.registers, now.registers, sizeof now.registers);
        std::memcpy(last.palettes, ppu->bg_palette_ram, sizeof last.palettes);
        known = 1;
        return kAll;
    }
    if (cgb) {
        gather_line_reads<true>(ppu, ctx, now);
    } else {
        gather_line_reads<false>(ppu, ctx, now);
    }
    constexpr size_t kHead = offsetof(GBLineInputs, map);
    constexpr size_t kBackground = offsetof(GBLineInputs, objects) - kHead;
    const auto* reads = reinterpret_cast<const uint8_t*>(&now) + kHead;
    if (known != 2 || !same_bytes<kBackground>(reads, reinterpret_cast<const uint8_t*>(&last) + kHead)) {
        std::memcpy(now.palettes, ppu->bg_palette_ram, sizeof now.palettes);
        last = now;
        known = 2;
        return kAll;
    }
    Redraw redraw{GB_SCREEN_WIDTH, 0};
    if (same_bytes<sizeof now.objects>(now.objects, last.objects)) return redraw;
    for (uint32_t i = 0; i < kLineObjects; ++i) {
        if (now.objects[i] == last.objects[i]) continue;
        for (const uint64_t object : {now.objects[i], last.objects[i]}) {
            const uint32_t x = object & 0xFF;  // covers pixels x - 8 to x - 1
            redraw.from = std::min(redraw.from, x < 8 ? 0u : x - 8);
            redraw.to = std::max(redraw.to, std::min<uint32_t>(x, GB_SCREEN_WIDTH));
        }
        last.objects[i] = now.objects[i];
    }
    return redraw;
}

void draw_variant(GBPPU* ppu, const GBContext* ctx, uint32_t count, bool with_objects) {
    switch (ppu_palette_variant(ctx)) {
    case GB_PALETTE_CGB: draw_run<GB_PALETTE_CGB>(ppu, ctx, count, with_objects); break;
    case GB_PALETTE_COMPATIBILITY: draw_run<GB_PALETTE_COMPATIBILITY>(ppu, ctx, count, with_objects); break;
    default: draw_run<GB_PALETTE_DMG>(ppu, ctx, count, with_objects); break;
    }
}

// Runs `draw` as if the unit stood at pixel `from` of the line: lx, and the window's x with it
// while the window is on, move there and back.
template <class Draw>
void draw_from(GBPPU* ppu, uint32_t from, Draw draw) {
    const uint16_t lx = ppu->lx;
    const uint8_t window_x = ppu->window_x;
    ppu->lx = static_cast<uint16_t>(from);
    if (ppu->window_active) ppu->window_x = static_cast<uint8_t>(window_x + from - lx);
    draw();
    ppu->lx = lx;
    ppu->window_x = window_x;
}

void render_run(GBPPU* ppu, const GBContext* ctx, uint32_t count, bool with_objects) {
#if defined(TINPLATE_BENCH_SKIP_RENDERING)
    return;
#endif
    if (!ppu || !ctx || !on_screen(ppu)) return;
    count = std::min<uint32_t>(count, GB_SCREEN_WIDTH - ppu->lx);
    if (GBLineMemory* memory = ctx->line_memory) {
        if (count == GB_SCREEN_WIDTH && with_objects) {
            const Redraw redraw = line_redraw(ppu, ctx, *memory, ppu_palette_variant(ctx) == GB_PALETTE_CGB);
            if (redraw.from >= redraw.to) {
                ++memory->repeated;
                return;
            }
            if (redraw.to - redraw.from < GB_SCREEN_WIDTH) {
                // The pixels of the moved objects only.
                draw_from(ppu, redraw.from, [&] { draw_variant(ppu, ctx, redraw.to - redraw.from, true); });
                ++memory->repeated;
                return;
            }
        } else {
            memory->known[ppu->ly] = 0;  // drawn in parts: its inputs may differ between them
        }
    }
    draw_variant(ppu, ctx, count, with_objects);
}

}  // namespace

void ppu_render_pixel(GBPPU* ppu, GBContext* ctx) {
#if defined(TINPLATE_BENCH_SKIP_RENDERING)
    return;
#endif
    if (!ppu || !ctx || !on_screen(ppu)) return;
    if (ctx->line_memory) ctx->line_memory->known[ppu->ly] = 0;
    switch (ppu_palette_variant(ctx)) {
    case GB_PALETTE_CGB: draw_pixel<GB_PALETTE_CGB>(ppu, ctx); break;
    case GB_PALETTE_COMPATIBILITY: draw_pixel<GB_PALETTE_COMPATIBILITY>(ppu, ctx); break;
    default: draw_pixel<GB_PALETTE_DMG>(ppu, ctx); break;
    }
}

void ppu_render_background_span(GBPPU* ppu, GBContext* ctx, uint32_t count) { render_run(ppu, ctx, count, false); }

void ppu_render_span(GBPPU* ppu, GBContext* ctx, uint32_t count) { render_run(ppu, ctx, count, true); }

void ppu_render_span_from(GBPPU* ppu, GBContext* ctx, uint32_t from, uint32_t count) {
    if (ppu) draw_from(ppu, from, [&] { render_run(ppu, ctx, count, true); });
}
