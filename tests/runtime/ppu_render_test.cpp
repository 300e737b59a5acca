// Line rendering: background, window and objects drawn into the shade and
// colour buffers by whole frames of the picture unit, on small VRAM/OAM fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line_memory.h"
#include "ppu/ppu_palette.h"
#include "support/test_context.h"

namespace {

constexpr uint32_t kBank = 0x2000;
constexpr uint32_t kMap0 = 0x1800;
constexpr uint32_t kMap1 = 0x1C00;

// The machine variant a fixture runs as.
enum Variant { kDmg, kCgb, kCompat };

ContextOptions options_for(Variant v) {
    ContextOptions o;
    o.model = v == kDmg ? GB_MODEL_DMG : GB_MODEL_CGB;
    o.compatibility = v == kCompat ? 1 : 0;
    return o;
}

struct Screen {
    ContextPtr owner;
    GBContext* ctx;
    GBPPU* ppu;

    explicit Screen(Variant v = kDmg) : owner(make_context(options_for(v))), ctx(owner.get()), ppu(ctx->ppu) {
        std::memset(ctx->vram, 0, GB_VRAM_SIZE);
        std::memset(ctx->oam, 0, GB_OAM_SIZE);
        write(0xFF47, 0xE4);  // shade = colour number
        write(0xFF48, 0xE4);
        write(0xFF49, 0xE4);
    }

    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, ctx, address, value); }

    // Tile data at a bank offset, from a colour per pixel.
    void tile(uint32_t offset, const std::function<uint32_t(int x, int y)>& colour, int bank = 0) {
        for (int y = 0; y < 8; ++y) {
            uint8_t low = 0, high = 0;
            for (int x = 0; x < 8; ++x) {
                const uint32_t c = colour(x, y);
                low |= static_cast<uint8_t>((c & 1) << (7 - x));
                high |= static_cast<uint8_t>(((c >> 1) & 1) << (7 - x));
            }
            ctx->vram[bank * kBank + offset + 2 * y] = low;
            ctx->vram[bank * kBank + offset + 2 * y + 1] = high;
        }
    }
    void solid(uint32_t offset, uint32_t colour, int bank = 0) {
        tile(offset, [colour](int, int) { return colour; }, bank);
    }
    void fill_map(uint32_t map, uint8_t number) { std::memset(ctx->vram + map, number, 0x400); }
    void map(uint32_t map, int x, int y, uint8_t number, int bank = 0) { ctx->vram[bank * kBank + map + y * 32 + x] = number; }
    void object(int entry, int y, int x, uint8_t number, uint8_t flags = 0) {
        uint8_t* o = ctx->oam + entry * 4;
        o[0] = static_cast<uint8_t>(y);
        o[1] = static_cast<uint8_t>(x);
        o[2] = number;
        o[3] = flags;
    }
    void bg_colour(int palette, int colour, uint16_t value) { set_word(ppu->bg_palette_ram, palette, colour, value); }
    void obj_colour(int palette, int colour, uint16_t value) { set_word(ppu->obj_palette_ram, palette, colour, value); }
    static void set_word(uint8_t* ram, int palette, int colour, uint16_t value) {
        ram[palette * 8 + colour * 2] = static_cast<uint8_t>(value);
        ram[palette * 8 + colour * 2 + 1] = static_cast<uint8_t>(value >> 8);
    }

    // Restarts the LCD so the next frame begins at once.
    void start(uint8_t lcdc) {
        write(0xFF40, 0x00);
        write(0xFF40, static_cast<uint8_t>(lcdc | 0x80));
    }
    // Runs to the OAM scan of a visible line, or to VBlank for line 144.
    void run_to_line(int line) {
        for (int guard = 0; guard < 20000; ++guard) {
            const bool there = line >= 144 ? ppu->mode == GB_PPU_MODE_VBLANK
                                           : ppu->line == line && ppu->mode == GB_PPU_MODE_OAM;
            if (there) return;
            ppu_tick(ppu, ctx, 8);
        }
        FAIL() << "line " << line << " not reached";
    }
    void frame(uint8_t lcdc) {
        start(lcdc);
        run_to_line(144);
    }
    uint8_t shade(int x, int y) const { return ppu->framebuffer[y * GB_SCREEN_WIDTH + x]; }
    uint16_t colour(int x, int y) const { return ppu->color_framebuffer[y * GB_SCREEN_WIDTH + x]; }
    // Pixels of the frame whose shade differs from the expectation.
    int mismatches(const std::function<uint8_t(int x, int y)>& expected) const {
        int n = 0;
        for (int y = 0; y < GB_SCREEN_HEIGHT; ++y) {
            for (int x = 0; x < GB_SCREEN_WIDTH; ++x) n += shade(x, y) != expected(x, y);
        }
        return n;
    }
};

constexpr uint8_t kBgOn = 0x01;
constexpr uint8_t kObjOn = 0x02;
constexpr uint8_t kTall = 0x04;
constexpr uint8_t kBgMap1 = 0x08;
constexpr uint8_t kUnsigned = 0x10;
constexpr uint8_t kWinOn = 0x20;
constexpr uint8_t kWinMap1 = 0x40;

TEST(PpuRender, BackgroundTileDataAddressing) {
    struct Case {
        uint8_t lcdc;
        uint8_t number;
        uint8_t colour;
    };
    const Case cases[] = {
        {kBgOn | kUnsigned, 0x00, 1}, {kBgOn, 0x00, 2},             {kBgOn | kUnsigned, 0x7F, 3},
        {kBgOn, 0x7F, 1},             {kBgOn | kUnsigned, 0x80, 2}, {kBgOn, 0x80, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lcdc " << int(c.lcdc) << " tile " << int(c.number));
        Screen s;
        s.solid(0x0000, 1);
        s.solid(0x1000, 2);
        s.solid(0x07F0, 3);
        s.solid(0x17F0, 1);
        s.solid(0x0800, 2);
        s.fill_map(kMap0, c.number);
        s.frame(c.lcdc);
        EXPECT_EQ(s.mismatches([&](int, int) { return c.colour; }), 0);
    }
}

TEST(PpuRender, BackgroundScrollWrapsAndUsesTheSelectedMap) {
    struct Case {
        uint8_t scx, scy;
        bool high_map;
    };
    for (const Case& c : {Case{0, 0, false}, Case{3, 5, false}, Case{250, 252, true}, Case{129, 200, true}}) {
        SCOPED_TRACE(testing::Message() << "scx " << int(c.scx) << " scy " << int(c.scy));
        Screen s;
        // Tile k: row r is solid colour (k + r) % 4; map entry (mx, my) holds (mx + my) % 4.
        for (int k = 0; k < 4; ++k) s.tile(k * 16, [k](int, int y) { return uint32_t(k + y) % 4; });
        s.solid(4 * 16, 3);
        const uint32_t used = c.high_map ? kMap1 : kMap0;
        s.fill_map(c.high_map ? kMap0 : kMap1, 4);
        for (int my = 0; my < 32; ++my) {
            for (int mx = 0; mx < 32; ++mx) s.map(used, mx, my, static_cast<uint8_t>((mx + my) % 4));
        }
        s.write(0xFF43, c.scx);
        s.write(0xFF42, c.scy);
        s.frame(kBgOn | kUnsigned | (c.high_map ? kBgMap1 : 0));
        EXPECT_EQ(s.mismatches([&](int x, int y) {
            const int px = (x + c.scx) & 0xFF, py = (y + c.scy) & 0xFF;
            return static_cast<uint8_t>(((px >> 3) + (py >> 3) + (py & 7)) % 4);
        }),
                  0);
    }
}

// Window tiles mark window column 0 of every tile with colour 1; the background is solid 2.
void window_fixture(Screen& s) {
    s.solid(0x0000, 2);
    s.tile(0x0010, [](int x, int) { return x == 0 ? 1u : 0u; });
    s.fill_map(kMap0, 0);
    s.fill_map(kMap1, 1);
}

TEST(PpuRender, WindowStartsWhereWxSays) {
    struct Case {
        uint8_t wx, scx;
        int start;  // first screen pixel of the window, -1 for none
        int skipped;
    };
    const Case cases[] = {
        {7, 0, 0, 0},      {3, 0, 0, 4},     {0, 0, 0, 7},  {0, 3, 0, 7},
        {100, 0, 93, 0},   {166, 0, 159, 0}, {167, 0, -1, 0}, {255, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wx " << int(c.wx) << " scx " << int(c.scx));
        Screen s;
        window_fixture(s);
        s.write(0xFF4A, 10);
        s.write(0xFF4B, c.wx);
        s.write(0xFF43, c.scx);
        s.frame(kBgOn | kUnsigned | kWinOn | kWinMap1);
        EXPECT_EQ(s.mismatches([&](int x, int y) -> uint8_t {
            if (y < 10 || c.start < 0 || x < c.start) return 2;
            return (x - c.start + c.skipped) % 8 == 0 ? 1 : 0;
        }),
                  0);
        EXPECT_EQ(s.ppu->window_line, c.start < 0 ? 0 : 134);
    }
}

TEST(PpuRender, WindowLineCounterPausesWhileHiddenAndWxMovesMidFrame) {
    Screen s;
    // Window row w = 8k + r draws colour k % 3 + 1 at tile column r, so a line tells its window row.
    for (int j = 0; j < 3; ++j) s.tile((16 + j) * 16, [j](int x, int y) { return x == y ? uint32_t(j + 1) : 0u; });
    for (int k = 0; k < 32; ++k) {
        for (int mx = 0; mx < 32; ++mx) s.map(kMap1, mx, k, static_cast<uint8_t>(16 + k % 3));
    }
    s.fill_map(kMap0, 0);  // tile 0 is blank: the background is colour 0
    const uint8_t shown = 0x80 | kBgOn | kUnsigned | kWinOn | kWinMap1;
    s.write(0xFF4A, 0);
    s.write(0xFF4B, 7);
    s.start(shown);
    s.run_to_line(10);
    s.write(0xFF40, shown & ~kWinOn);
    s.run_to_line(20);
    s.write(0xFF40, shown);
    s.run_to_line(60);
    s.write(0xFF4B, 87);
    s.run_to_line(144);

    // Expected shade at pixel x of a line that shows window row w from screen pixel start.
    auto window_pixel = [](int x, int start, int w) -> uint8_t {
        if (x < start) return 0;
        return (x - start) % 8 == w % 8 ? static_cast<uint8_t>((w / 8) % 3 + 1) : 0;
    };
    for (int x = 0; x < GB_SCREEN_WIDTH; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(s.shade(x, 9), window_pixel(x, 0, 9));
        EXPECT_EQ(s.shade(x, 15), 0);
        EXPECT_EQ(s.shade(x, 20), window_pixel(x, 0, 10));
        EXPECT_EQ(s.shade(x, 60), window_pixel(x, 80, 50));
    }
}

TEST(PpuRender, DmgBackgroundOffDrawsShadeZeroWithObjectsInFront) {
    Screen s;
    window_fixture(s);
    s.solid(0x0020, 1);
    s.object(0, 16 + 8, 8 + 16, 2, 0x80);  // behind-background flag set
    s.write(0xFF47, 0xE7);                 // colour 0 drawn in shade 3
    s.write(0xFF4B, 7);
    s.frame(kObjOn | kUnsigned | kWinOn | kWinMap1);
    EXPECT_EQ(s.mismatches([](int x, int y) -> uint8_t { return (x >= 16 && x < 24 && y >= 8 && y < 16) ? 1 : 3; }),
              0);
    EXPECT_EQ(s.ppu->window_triggered, 0);
    EXPECT_EQ(s.colour(0, 0), dmg_palette_rgb555[3]);
}

TEST(PpuRender, ObjectAndBackgroundPriority) {
    struct Case {
        const char* what;
        Variant variant;
        uint8_t lcdc_bg;
        uint32_t bg_colour;
        uint8_t bg_attributes, obj_flags;
        bool object_shown;
    };
    const Case cases[] = {
        {"dmg object over colour 0 despite its flag", kDmg, kBgOn, 0, 0, 0x80, true},
        {"dmg flag hides behind colours 1-3", kDmg, kBgOn, 2, 0, 0x80, false},
        {"dmg no flag", kDmg, kBgOn, 2, 0, 0x00, true},
        {"compat flag hides", kCompat, kBgOn, 2, 0, 0x80, false},
        {"cgb map priority", kCgb, kBgOn, 2, 0x80, 0x00, false},
        {"cgb object flag", kCgb, kBgOn, 2, 0x00, 0x80, false},
        {"cgb no priority", kCgb, kBgOn, 2, 0x00, 0x00, true},
        {"cgb colour 0 never hides", kCgb, kBgOn, 0, 0x80, 0x80, true},
        {"cgb master priority off", kCgb, 0, 2, 0x80, 0x80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(c.variant);
        s.solid(0x0000, c.bg_colour);
        s.solid(0x0010, 1);
        s.fill_map(kMap0, 0);
        std::memset(s.ctx->vram + kBank + kMap0, c.bg_attributes, 0x400);
        s.object(3, 16 + 40, 8 + 40, 1, c.obj_flags);
        s.frame(c.lcdc_bg | kObjOn | kUnsigned);
        EXPECT_EQ(s.shade(44, 44), c.object_shown ? 1u : c.bg_colour);
        EXPECT_EQ(s.shade(60, 44), c.bg_colour);  // beside the object
    }
}

TEST(PpuRender, ObjectFlipsAndLeftEdge) {
    struct Case {
        uint8_t flags;
        uint8_t top_left, top_right, bottom_left;
    };
    for (const Case& c : {Case{0x00, 1, 2, 3}, Case{0x20, 2, 1, 0}, Case{0x40, 3, 0, 1}, Case{0x60, 0, 3, 2}}) {
        SCOPED_TRACE(int(c.flags));
        Screen s;
        s.tile(0x0010, [](int x, int y) -> uint32_t {
            if (y == 0) return x == 0 ? 1 : x == 7 ? 2 : 0;
            return (y == 7 && x == 0) ? 3 : 0;
        });
        s.tile(0x0020, [](int x, int) { return uint32_t(x >> 1); });  // columns 0-1 transparent
        s.object(0, 16 + 20, 8 + 30, 1, c.flags);
        s.object(1, 16 + 50, 4, 2);
        s.frame(kBgOn | kObjOn | kUnsigned);
        EXPECT_EQ(s.shade(30, 20), c.top_left);
        EXPECT_EQ(s.shade(37, 20), c.top_right);
        EXPECT_EQ(s.shade(30, 27), c.bottom_left);
        // At X = 4 only the right half shows, at screen pixels 0-3.
        const uint8_t edge[] = {2, 2, 3, 3, 0};
        for (int x = 0; x < 5; ++x) EXPECT_EQ(s.shade(x, 50), edge[x]) << x;
    }
}

TEST(PpuRender, TallObjectsPairTheirTiles) {
    struct Case {
        uint8_t lcdc_size, flags;
        uint8_t rows[16];
    };
    const Case cases[] = {
        {kTall, 0x00, {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3}},
        {kTall, 0x40, {3, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
        {0, 0x00, {2, 2, 2, 2, 2, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lcdc " << int(c.lcdc_size) << " flags " << int(c.flags));
        Screen s;
        s.solid(0x04 * 16, 1);
        s.tile(0x05 * 16, [](int, int y) { return y == 7 ? 3u : 2u; });
        s.object(0, 16 + 30, 8 + 30, 0x05, c.flags);
        s.frame(kBgOn | kObjOn | kUnsigned | c.lcdc_size);
        for (int row = 0; row < 16; ++row) EXPECT_EQ(s.shade(33, 30 + row), c.rows[row]) << "row " << row;
    }
}

TEST(PpuRender, PriorityAmongObjects) {
    struct Case {
        const char* what;
        Variant variant;
        uint8_t opri;
        int x5, x9;
        int winner;
    };
    const Case cases[] = {
        {"dmg smaller x", kDmg, 1, 20, 18, 9},     {"dmg equal x keeps oam order", kDmg, 1, 20, 20, 5},
        {"compat by x", kCompat, 1, 20, 18, 9},     {"cgb by oam position", kCgb, 0, 20, 18, 5},
        {"cgb by x when asked", kCgb, 1, 20, 18, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(c.variant);
        s.solid(0x0010, 1);
        s.tile(0x0020, [](int x, int) { return x == 7 ? 0u : 2u; });  // entry 9 is clear in its last column
        s.object(5, 16 + 60, c.x5, 1);
        s.object(9, 16 + 60, c.x9, 2);
        s.ppu->opri = c.opri;
        s.frame(kBgOn | kObjOn | kUnsigned);
        EXPECT_EQ(s.shade(14, 60), c.winner == 5 ? 1 : 2);
        EXPECT_EQ(s.shade(c.x9 - 1, 60), 1);  // a transparent pixel of the winner lets the other through
    }
}

TEST(PpuRender, TenObjectsPerLineInOamOrder) {
    Screen s;
    s.solid(0x0010, 1);
    for (int i = 0; i < 10; ++i) s.object(i, 16 + 70, 8 + 16 + 12 * i, 1);
    s.object(10, 16 + 70, 8, 1);          // leftmost, but the eleventh on the line
    s.object(11, 16 + 90, 8, 1);          // another line
    s.object(12, 16 + 70 - 8, 8 + 150, 1);  // covers lines 62-69 only
    s.frame(kBgOn | kObjOn | kUnsigned);
    EXPECT_EQ(s.shade(0, 70), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.shade(16 + 12 * i, 70), 1) << i;
    EXPECT_EQ(s.shade(0, 90), 1);
    EXPECT_EQ(s.shade(150, 69), 1);
    EXPECT_EQ(s.shade(150, 70), 0);

    s.frame(kBgOn | kUnsigned);  // objects off
    EXPECT_EQ(s.shade(16, 70), 0);
}

TEST(PpuRender, ObjectTileComesFromOamWhenDrawnButPositionFromSelection) {
    Screen s;
    s.solid(0x0010, 1);
    s.solid(0x0020, 2);
    s.object(0, 16 + 40, 8 + 80, 1);
    s.start(kBgOn | kObjOn | kUnsigned);
    s.run_to_line(40);
    while (s.ppu->mode != GB_PPU_MODE_TRANSFER) ppu_tick(s.ppu, s.ctx, 1);
    s.object(0, 0, 8, 2);  // new tile; moved away and off the line
    s.run_to_line(41);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.shade(x, 40), 0) << x;
    for (int x = 80; x < 88; ++x) EXPECT_EQ(s.shade(x, 40), 2) << x;
}

TEST(PpuRender, ShadesAndColours) {
    struct Case {
        const char* what;
        Variant variant;
        uint8_t bg_shade, obj_shade;  // framebuffer: shade, or the colour number in CGB mode
        uint16_t bg_rgb, obj_rgb;
    };
    // Background colour 2 under attribute palette 3, object colour 3 with OBP1 and CGB palette 5.
    const Case cases[] = {
        {"dmg", kDmg, 1, 0, dmg_palette_rgb555[1], dmg_palette_rgb555[0]},
        {"compat", kCompat, 1, 0, 0x1111, 0x4444},
        {"cgb", kCgb, 2, 3, 0x2222, 0x5555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(c.variant);
        s.solid(0x0000, 2);
        s.solid(0x0010, 3);
        s.fill_map(kMap0, 0);
        std::memset(s.ctx->vram + kBank + kMap0, 0x03, 0x400);
        s.bg_colour(0, 1, 0x1111);
        s.bg_colour(3, 2, 0x2222);
        s.obj_colour(0, 3, 0x3333);
        s.obj_colour(1, 0, 0x4444);
        s.obj_colour(5, 3, 0x5555);
        s.write(0xFF47, 0x1B);
        s.write(0xFF48, 0xFF);
        s.write(0xFF49, 0x24);
        s.object(0, 16, 8, 1, 0x15);  // OBP1, CGB palette 5
        s.frame(kBgOn | kObjOn | kUnsigned);
        EXPECT_EQ(s.shade(20, 20), c.bg_shade);
        EXPECT_EQ(s.colour(20, 20), c.bg_rgb);
        EXPECT_EQ(s.shade(0, 0), c.obj_shade);
        EXPECT_EQ(s.colour(0, 0), c.obj_rgb);
    }
}

TEST(PpuRender, CgbAttributesSelectBankAndFlips) {
    struct Case {
        uint8_t attributes;
        uint8_t top_left, top_right, bottom_left;
    };
    const Case cases[] = {{0x00, 3, 3, 3}, {0x08, 1, 2, 3}, {0x28, 2, 1, 0}, {0x48, 3, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.attributes));
        Screen s(kCgb);
        s.solid(0x0010, 3);
        s.tile(0x0010, [](int x, int y) -> uint32_t {
            if (y == 0) return x == 0 ? 1 : x == 7 ? 2 : 0;
            return (y == 7 && x == 0) ? 3 : 0;
        }, 1);
        s.fill_map(kMap0, 1);
        std::memset(s.ctx->vram + kBank + kMap0, c.attributes, 0x400);
        // Objects read bank 1 only through their own flag.
        s.solid(0x0020, 1);
        s.solid(0x0020, 2, 1);
        s.object(0, 16 + 100, 8 + 100, 2, 0x00);
        s.object(1, 16 + 100, 8 + 120, 2, 0x08);
        s.frame(kBgOn | kObjOn | kUnsigned);
        EXPECT_EQ(s.shade(0, 0), c.top_left);
        EXPECT_EQ(s.shade(7, 0), c.top_right);
        EXPECT_EQ(s.shade(0, 7), c.bottom_left);
        EXPECT_EQ(s.shade(100, 100), 1);
        EXPECT_EQ(s.shade(120, 100), 2);
    }
    Screen dmg;
    dmg.solid(0x0020, 1);
    dmg.solid(0x0020, 2, 1);
    dmg.object(0, 16, 8, 2, 0x08);
    dmg.frame(kBgOn | kObjOn | kUnsigned);
    EXPECT_EQ(dmg.shade(0, 0), 1);  // no second bank outside CGB mode
}

// One frame from a random machine state, with writes to the registers, OAM and
// VRAM at fixed dots, most of them inside a line's transfer. The runs of the
// fast path (trace closed) must leave the picture unit exactly as single dots
// (trace open) leave it at every write and at the end: pixels and timing.
struct RandomFrame {
    Variant variant;
    std::vector<uint8_t> vram, oam, bg_palettes, obj_palettes;
    uint8_t lcdc, scx, scy, wx, wy, bgp, obp0, obp1, opri;
    // Address 0 sets OPRI (the bus stores FF6C there), 0xFE00-0xFE9F is OAM, 0x8000-0x9FFF VRAM of bank `bank`.
    struct Write {
        uint32_t dot;
        uint16_t address;
        uint8_t value;
        uint8_t bank;
    };
    std::vector<Write> writes;

    explicit RandomFrame(std::mt19937& rng) {
        auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
        variant = static_cast<Variant>(rng() % 3);
        vram.resize(GB_VRAM_SIZE);
        for (uint8_t& b : vram) b = byte();
        oam.assign(GB_OAM_SIZE, 0);
        // From none to all forty; crowded lines stop at ten, overlaps and equal X are common.
        const int objects = static_cast<int>(rng() % 41);
        for (int i = 0; i < objects; ++i) {
            uint8_t* o = &oam[(rng() % 40) * 4];
            o[0] = static_cast<uint8_t>(rng() % 176);
            o[1] = static_cast<uint8_t>(rng() % 4 == 0 ? 8 + 4 * (rng() % 40) : rng() % 176);
            o[2] = byte();
            o[3] = byte();
        }
        bg_palettes.resize(64);
        obj_palettes.resize(64);
        for (uint8_t& b : bg_palettes) b = byte();
        for (uint8_t& b : obj_palettes) b = byte();
        lcdc = byte() | 0x80;
        scx = byte();
        scy = byte();
        wx = static_cast<uint8_t>(rng() % 172);
        wy = static_cast<uint8_t>(rng() % 150);
        bgp = byte();
        obp0 = byte();
        obp1 = byte();
        opri = byte() & 1;
        static const uint16_t kRegisters[] = {0xFF40, 0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B, 0};
        const uint32_t spacing = 20 + rng() % 2000;
        for (uint32_t dot = 0;;) {
            dot += 1 + rng() % spacing;
            if (dot >= 70224) break;
            Write w{dot, 0, byte(), static_cast<uint8_t>(rng() % 2)};
            switch (rng() % 4) {
            case 0: w.address = static_cast<uint16_t>(0xFE00 + rng() % GB_OAM_SIZE); break;
            case 1: w.address = static_cast<uint16_t>(0x8000 + rng() % 0x2000); break;
            default:
                w.address = kRegisters[rng() % std::size(kRegisters)];
                if (w.address == 0xFF40) w.value |= 0x80;
                if (w.address == 0xFF4B) w.value = static_cast<uint8_t>(rng() % 172);
                break;
            }
            writes.push_back(w);
        }
    }

    // One machine set up with the frame's state, caught up in slices of its own.
    struct Machine {
        ContextPtr owner;
        GBContext* ctx;
        GBPPU* ppu;
        std::mt19937 chunks;
        uint32_t elapsed = 0;
        uint32_t short_slice = 6;  // the most dots of a short slice

        Machine(const RandomFrame& frame, bool traced, uint32_t chunk_seed)
            : owner(make_context(options_for(frame.variant))), ctx(owner.get()), ppu(ctx->ppu), chunks(chunk_seed) {
            if (traced) ctx->ppu_trace_file = std::fopen("/dev/null", "w");  // closed with the context
            std::memcpy(ctx->vram, frame.vram.data(), GB_VRAM_SIZE);
            std::memcpy(ctx->oam, frame.oam.data(), GB_OAM_SIZE);
            std::memcpy(ppu->bg_palette_ram, frame.bg_palettes.data(), 64);
            std::memcpy(ppu->obj_palette_ram, frame.obj_palettes.data(), 64);
            const std::pair<uint16_t, uint8_t> registers[] = {
                {0xFF42, frame.scy}, {0xFF43, frame.scx}, {0xFF47, frame.bgp}, {0xFF48, frame.obp0},
                {0xFF49, frame.obp1}, {0xFF4A, frame.wy}, {0xFF4B, frame.wx}, {0xFF40, 0x00}, {0xFF40, frame.lcdc}};
            for (const auto& [address, value] : registers) ppu_write_register(ppu, ctx, address, value);
            ppu->opri = frame.opri;
        }
        // Slices as the clock hands them out: mostly a few dots (double speed), sometimes long catch-ups.
        void run_to(uint32_t dot) {
            while (elapsed < dot) {
                const uint32_t most = chunks() % 4 == 0 ? 700 : short_slice;
                const uint32_t n = std::min<uint32_t>(dot - elapsed, 1 + chunks() % most);
                ppu_tick(ppu, ctx, n);
                elapsed += n;
            }
        }
        // Direct stores go round the bus, so they draw what the unit has passed first, as the bus does.
        void apply(const Write& w) {
            ppu_draw_pending(ppu, ctx);
            if (w.address == 0) {
                ppu->opri = w.value & 1;
            } else if (w.address >= 0xFE00 && w.address < 0xFE00 + GB_OAM_SIZE) {
                ctx->oam[w.address - 0xFE00] = w.value;
            } else if (w.address >= 0x8000 && w.address < 0xA000) {
                ctx->vram[w.bank * kBank + (w.address - 0x8000)] = w.value;
            } else {
                ppu_write_register(ppu, ctx, w.address, w.value);
            }
        }
    };
};

// Where two records first differ, empty when they are equal.
std::string record_difference(const GBPPU& a, const GBPPU& b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
    const size_t offset = static_cast<size_t>(std::mismatch(x, x + sizeof(GBPPU), y).first - x);
    if (offset == sizeof(GBPPU)) return "";
    std::ostringstream out;
    out << "record byte 0x" << std::hex << offset << std::dec;
    const size_t shades = offsetof(GBPPU, framebuffer), colours = offsetof(GBPPU, color_framebuffer);
    size_t pixel = SIZE_MAX;
    if (offset >= shades && offset < shades + GB_SCREEN_PIXELS) pixel = offset - shades;
    if (offset >= colours && offset < colours + 2 * GB_SCREEN_PIXELS) pixel = (offset - colours) / 2;
    if (pixel != SIZE_MAX) out << ", pixel x " << pixel % GB_SCREEN_WIDTH << " y " << pixel / GB_SCREEN_WIDTH;
    return out.str();
}

TEST(PpuRender, SpanFastPathDrawsWhatSingleDotsDraw) {
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Even seeds take the tile lookup the CPU has, odd ones the SSE2 form.
        ppu_force_sse2_lookup = seed % 2;
        std::mt19937 rng(seed);
        const RandomFrame frame(rng);
        RandomFrame::Machine fast(frame, false, seed * 7), slow(frame, true, seed * 13);
        auto same_so_far = [&](uint32_t dot) {
            fast.run_to(dot);
            slow.run_to(dot);
            ppu_draw_pending(fast.ppu, fast.ctx);
            const std::string difference = record_difference(*fast.ppu, *slow.ppu);
            EXPECT_EQ(difference, "") << "at dot " << dot;
            EXPECT_EQ(fast.ctx->io[GB_IO_IF], slow.ctx->io[GB_IO_IF]) << "at dot " << dot;
            return difference.empty() && fast.ctx->io[GB_IO_IF] == slow.ctx->io[GB_IO_IF];
        };
        bool same = true;
        for (const RandomFrame::Write& w : frame.writes) {
            if (!(same = same_so_far(w.dot))) break;
            fast.apply(w);
            slow.apply(w);
        }
        if (same) same_so_far(70224);
    }
    ppu_force_sse2_lookup = 0;
}

// Lines that repeat are left as the buffers hold them (line memory, trace closed).
// Over eight frames, with the writes of the first replayed in some, changed in others,
// and single inputs changed between frames, the buffers must stay as single dots (trace
// open) draw them.
TEST(PpuRender, RepeatedLinesKeepWhatDrawingThemAgainWouldGive) {
    constexpr uint32_t kFrame = 70224;
    uint64_t repeated = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const RandomFrame frame(rng);
        RandomFrame::Machine fast(frame, false, seed * 7), slow(frame, true, seed * 13);
        ASSERT_NE(fast.ctx->line_memory, nullptr);
        fast.short_slice = 3000;  // whole lines in one step, as quiet stretches give them
        // Odd seeds write in frames 0 and 3 only (3 changed); even seeds in every frame, changed from 3 on.
        const bool quiet = seed % 2;
        bool same = true;
        for (uint32_t f = 0; f < 8 && same; ++f) {
            const bool writes = !quiet || f == 0 || f == 3;
            for (size_t i = 0; writes && i < frame.writes.size() && same; ++i) {
                RandomFrame::Write w = frame.writes[i];
                if (f >= 3 && i % 3 == 0) w.value ^= 0x5A;
                fast.run_to(f * kFrame + w.dot);
                slow.run_to(f * kFrame + w.dot);
                fast.apply(w);
                slow.apply(w);
            }
            fast.run_to((f + 1) * kFrame);
            slow.run_to((f + 1) * kFrame);
            ppu_draw_pending(fast.ppu, fast.ctx);
            const std::string difference = record_difference(*fast.ppu, *slow.ppu);
            EXPECT_EQ(difference, "") << "after frame " << f;
            same = difference.empty();
            // One input changed between frames: every colour of one palette RAM, the fine
            // scroll, an object's X, or the low or high bytes of some objects' tiles.
            if (f == 1 || f == 2 || f >= 4) {
                const uint32_t change = rng() % 5;
                const uint8_t scx = static_cast<uint8_t>(fast.ppu->scx ^ (1 + rng() % 7));
                uint32_t entries[8];
                for (uint32_t& entry : entries) entry = (rng() % 40) * 4;
                const uint8_t step = static_cast<uint8_t>(1 + rng() % 7);
                for (RandomFrame::Machine* m : {&fast, &slow}) {
                    switch (change) {
                    case 0:
                    case 1:
                        for (int i = 0; i < 64; ++i) (change ? m->ppu->obj_palette_ram : m->ppu->bg_palette_ram)[i] ^= 0x21;
                        break;
                    case 2: ppu_write_register(m->ppu, m->ctx, 0xFF43, scx); break;
                    case 3: m->ctx->oam[entries[0] + 1] = static_cast<uint8_t>(m->ctx->oam[entries[0] + 1] + step); break;
                    default:
                        for (const uint32_t entry : entries) {
                            const uint8_t* o = m->ctx->oam + entry;
                            for (int i = step & 1; i < 32; i += 2) {
                                m->ctx->vram[(o[3] & 0x08 ? kBank : 0) + (o[2] & 0xFE) * 16 + i] ^= step;
                            }
                        }
                        break;
                    }
                }
            }
        }
        repeated += fast.ctx->line_memory->repeated;
    }
    EXPECT_GT(repeated, 150u) << "the line memory was hardly used";
}

// A record restored from a damaged save state; the sanitizer build reports any access outside the buffers.
TEST(PpuRender, DamagedSelectionStaysInsideTheBuffers) {
    Screen s(kCgb);
    s.start(kBgOn | kObjOn | kTall);
    s.run_to_line(5);
    while (s.ppu->mode != GB_PPU_MODE_TRANSFER) ppu_tick(s.ppu, s.ctx, 1);
    s.ppu->sprites = 10;
    for (int i = 0; i < 10; ++i) {
        // Every other entry past OAM; the others with rows far outside any tile.
        s.ppu->sprite_oam_index[i] = static_cast<uint8_t>(i % 2 ? 200 + i : i);
        s.ppu->sprite_x[i] = static_cast<uint8_t>(8 + 15 * i);
        s.ppu->sprite_y[i] = 0;
        s.object(i, 0, 0, 0xFF, 0x48);  // bank 1, flipped vertically
    }
    s.ppu->sprite_height = 255;
    s.ppu->window_line = 255;
    s.ppu->window_x = 255;
    ppu_render_pixel(s.ppu, s.ctx);
    const uint16_t next_line = s.ppu->color_framebuffer[6 * GB_SCREEN_WIDTH];
    s.ppu->color_framebuffer[6 * GB_SCREEN_WIDTH] = next_line ^ 1;
    s.ppu->window_active = 1;
    ppu_render_background_span(s.ppu, s.ctx, 400);  // cut at the line's end
    ppu_render_span(s.ppu, s.ctx, 400);
    s.ppu->lx = GB_SCREEN_WIDTH;
    ppu_render_pixel(s.ppu, s.ctx);  // off the line: nothing drawn
    EXPECT_EQ(s.ppu->color_framebuffer[6 * GB_SCREEN_WIDTH], next_line ^ 1);
}

}  // namespace
