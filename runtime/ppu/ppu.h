// Picture unit: its state record (stored raw in save states, so the layout is
// fixed) and the operations the core calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

inline constexpr int GB_SCREEN_WIDTH = 160;
inline constexpr int GB_SCREEN_HEIGHT = 144;
inline constexpr int GB_SCREEN_PIXELS = GB_SCREEN_WIDTH * GB_SCREEN_HEIGHT;

enum GBPPUMode : uint32_t {
    GB_PPU_MODE_HBLANK = 0,
    GB_PPU_MODE_VBLANK = 1,
    GB_PPU_MODE_OAM = 2,
    GB_PPU_MODE_TRANSFER = 3,
};

#pragma pack(push, 1)
struct GBPPU {
    uint8_t lcdc;
    uint8_t stat;
    uint8_t scy;
    uint8_t scx;
    uint8_t ly;
    uint8_t line;
    uint8_t lyc;
    uint8_t dma;
    uint8_t bgp;
    uint8_t obp0;
    uint8_t obp1;
    uint8_t wy;
    uint8_t wx;
    uint8_t bgpi;
    uint8_t obpi;
    uint8_t opri;
    uint8_t latched_lcdc;
    uint8_t latched_scy;
    uint8_t latched_scx;
    uint8_t latched_bgp;
    uint8_t latched_obp0;
    uint8_t latched_obp1;
    uint8_t latched_wy;
    uint8_t latched_wx;
    uint8_t stat_irq_state;
    uint8_t reserved0[3];
    uint32_t mode;
    uint8_t visible_mode;
    uint8_t irq_mode;
    uint8_t vblank_oam_irq;
    uint8_t startup;
    uint32_t mode_cycles;
    uint16_t mode3_dots;
    uint16_t hblank_dots;
    uint16_t lx;
    uint8_t fetch_delay;
    uint8_t stall_dots;
    uint8_t sprites;
    uint8_t sprite_oam_index[10];
    uint8_t sprite_x[10];
    uint8_t sprite_y[10];
    uint8_t sprite_height;
    uint16_t sprite_fetched_mask;
    uint8_t reserved1[6];
    uint64_t penalty_column_mask;
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t wy_triggered;
    uint8_t window_active;
    uint8_t window_drawn;
    uint8_t window_x;
    uint8_t framebuffer[GB_SCREEN_PIXELS];
    uint16_t color_framebuffer[GB_SCREEN_PIXELS];
    uint8_t reserved2[2];
    uint32_t rgb_framebuffer[GB_SCREEN_PIXELS];
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
    uint8_t reserved3[7];
};
#pragma pack(pop)

static_assert(sizeof(GBPPU) == 161520);
static_assert(offsetof(GBPPU, stat_irq_state) == 0x18);
static_assert(offsetof(GBPPU, mode) == 0x1C);
static_assert(offsetof(GBPPU, mode_cycles) == 0x24);
static_assert(offsetof(GBPPU, lx) == 0x2C);
static_assert(offsetof(GBPPU, sprite_oam_index) == 0x31);
static_assert(offsetof(GBPPU, sprite_height) == 0x4F);
static_assert(offsetof(GBPPU, penalty_column_mask) == 0x58);
static_assert(offsetof(GBPPU, window_line) == 0x60);
static_assert(offsetof(GBPPU, framebuffer) == 0x66);
static_assert(offsetof(GBPPU, color_framebuffer) == 0x5A66);
static_assert(offsetof(GBPPU, rgb_framebuffer) == 0x10E68);
static_assert(offsetof(GBPPU, bg_palette_ram) == 0x27668);
static_assert(offsetof(GBPPU, obj_palette_ram) == 0x276A8);
static_assert(offsetof(GBPPU, frame_ready) == 0x276E8);

// Whole tiles are looked up by byte shuffles where the CPU has SSSE3; set, the SSE2
// compare-and-select form is used anyway, so tests check both.
extern uint8_t ppu_force_sse2_lookup;

// The unit passes the pixels of a line without drawing them and draws them as one run where
// their source changes (the window starts), at the line's end, and before anything changes what
// they are drawn from: every write to its registers, palette RAM, VRAM or OAM calls this first.
// With the unit's trace open, or the unit forced eager, every pixel is drawn at its own dot.
void ppu_draw_pending(GBPPU* ppu, GBContext* ctx);

void ppu_init(GBPPU* ppu);
void ppu_reset(GBPPU* ppu, GBContext* ctx);
void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots);
uint8_t ppu_read_register(const GBPPU* ppu, uint16_t address);
void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value);
// Re-evaluates the STAT interrupt line; the reason only reaches the trace.
void check_stat_interrupt(GBPPU* ppu, GBContext* ctx, const char* reason);
// STAT update that holds back a rising coincidence bit until the next plain update.
void update_stat_deferring_lyc_rise(GBPPU* ppu, GBContext* ctx);
// Latches the registers and selects the line's objects at a transfer start.
void ppu_begin_dot_transfer(GBPPU* ppu, GBContext* ctx);
// Outputs the pixel at lx of line ly; the caller moves lx.
void ppu_render_pixel(GBPPU* ppu, GBContext* ctx);
// Outputs count background or window pixels from lx, leaving the objects out (for lines without any).
void ppu_render_background_span(GBPPU* ppu, GBContext* ctx, uint32_t count);
// Outputs count pixels from lx, background or window with the line's objects, across tiles and
// objects; the caller guarantees that no window start falls inside the run.
void ppu_render_span(GBPPU* ppu, GBContext* ctx, uint32_t count);
// The same for count pixels from pixel `from` of the line, lx left where it is.
void ppu_render_span_from(GBPPU* ppu, GBContext* ctx, uint32_t from, uint32_t count);
// Fills rgb_framebuffer from color_framebuffer.
void convert_to_rgb(GBPPU* ppu, GBContext* ctx);
void ppu_clear_frame_ready(GBPPU* ppu);
uint32_t* ppu_get_framebuffer(GBPPU* ppu);
