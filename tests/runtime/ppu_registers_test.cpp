// Picture-unit record: post-boot reset and the register interface.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ppu/ppu.h"
#include "support/test_context.h"

namespace {

// Checks what a post-boot reset leaves in the picture unit and how register writes then change it.
// The tests build a context for a chosen model, drive its unit through the register calls, and
// compare up to three views of a register: the stored field, the value read back and the mirror
// byte in ctx->io. These views can differ in bits that read as 1. Some tests poke fields directly
// to set up a state, so the order of pokes and writes matters.
ContextPtr context_for(uint32_t model, uint8_t compatibility = 0) {
    ContextOptions options;
    options.model = model;
    options.compatibility = compatibility;
    return make_context(options);
}

// Low byte first; index counts colours across the whole RAM, so 31 is bytes 62 and 63, the last
// colour.
uint16_t palette_color(const uint8_t* ram, int index) { return static_cast<uint16_t>(ram[index * 2] | (ram[index * 2 + 1] << 8)); }

TEST(PpuRegisters, ResetDependsOnTheMachine) {
    struct Case {
        const char* what;
        uint32_t model;
        uint8_t compatibility;
        uint8_t dma, opri;
        uint16_t palette, blank;
        uint32_t argb;
    };
    // The compatibility row mixes the other two: DMA as on the CGB, the rest as on the DMG.
    const Case cases[] = {
        {"dmg", GB_MODEL_DMG, 0, 0xFF, 1, 0x0000, 0x67DC, 0xFFE0F8D0},
        {"cgb", GB_MODEL_CGB, 0, 0x00, 0, 0x7FFF, 0x7FFF, 0xFFFFFFFF},
        {"compatibility", GB_MODEL_CGB, 1, 0x00, 1, 0x0000, 0x67DC, 0xFFE0F8D0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContextPtr ctx = context_for(c.model, c.compatibility);
        GBPPU* ppu = ctx->ppu;
        // Non-zero marks set before the reset show which arrays it clears and which it leaves
        // alone.
        ppu->sprite_x[3] = 0x42;
        ppu->framebuffer[100] = 3;
        ppu_reset(ppu, ctx.get());

        EXPECT_EQ(ppu_read_register(ppu, 0xFF40), 0x91);
        EXPECT_EQ(ppu_read_register(ppu, 0xFF41), 0x81);
        // LY 145, a VBlank line; it only happens to equal the LCDC value.
        EXPECT_EQ(ppu_read_register(ppu, 0xFF44), 0x91);
        EXPECT_EQ(ppu_read_register(ppu, 0xFF46), c.dma);
        EXPECT_EQ(ppu_read_register(ppu, 0xFF47), 0xFC);
        EXPECT_EQ(ppu_read_register(ppu, 0xFF68), 0xC0);
        EXPECT_EQ(ppu->opri, c.opri);
        EXPECT_EQ(ppu->mode, GB_PPU_MODE_VBLANK);
        EXPECT_EQ(ppu->mode_cycles, 4u);
        EXPECT_EQ(ppu->sprite_x[3], 0x42);  // the selected-object arrays survive
        EXPECT_EQ(ppu->framebuffer[100], 0);
        EXPECT_EQ(ppu->color_framebuffer[GB_SCREEN_PIXELS - 1], c.blank);
        EXPECT_EQ(ppu->rgb_framebuffer[0], c.argb);
        EXPECT_EQ(ppu_get_framebuffer(ppu), ppu->rgb_framebuffer);
        EXPECT_EQ(palette_color(ppu->bg_palette_ram, 31), c.palette);
        EXPECT_EQ(palette_color(ppu->obj_palette_ram, 8), c.palette);

        EXPECT_EQ(ctx->io[0x41], 0x81);
        EXPECT_EQ(ctx->io[0x46], c.dma);
        EXPECT_EQ(ctx->io[0x6A], 0xC0);
        EXPECT_EQ(ctx->io[0x6C], c.opri | 0xFE);
    }

    // malloc does not zero the memory, so the reserved bytes are 0 only if ppu_init writes them.
    // With no context to consult, it gives the DMG values.
    auto* bare = static_cast<GBPPU*>(std::malloc(sizeof(GBPPU)));
    ppu_init(bare);
    EXPECT_EQ(bare->dma, 0xFF);
    EXPECT_EQ(bare->opri, 1);
    EXPECT_EQ(bare->reserved2[0] | bare->reserved3[6], 0);
    std::free(bare);
}

TEST(PpuRegisters, StatAndLycWrites) {
    ContextPtr owner = context_for(GB_MODEL_DMG);
    GBContext* ctx = owner.get();
    GBPPU* ppu = ctx->ppu;

    // Only bits 3-6 are taken from the value: 0xFF & 0x78 = 0x78, plus mode 1 gives 0x79. Bit 7 is
    // not stored but reads as 1, hence 0xF9.
    ppu_write_register(ppu, ctx, 0xFF41, 0xFF);
    EXPECT_EQ(ppu->stat, 0x79);  // enables, visible mode 1, no coincidence at LY 145
    EXPECT_EQ(ppu_read_register(ppu, 0xFF41), 0xF9);
    EXPECT_EQ(ctx->io[0x41], 0xF9);

    ppu_write_register(ppu, ctx, 0xFF45, 145);
    EXPECT_EQ(ppu->stat, 0x7D);
    EXPECT_EQ(ctx->io[0x41], 0x7D);  // unit updates mirror the stored byte
    EXPECT_EQ(ctx->io[0x45], 145);

    // LCD off: only the enables change, the low bits keep their last value.
    ppu->lcdc = 0x11;
    // Poked directly, because switching off through FF40 would also reset LY and the mode bits.
    // The write then gives 0x48 | 0x05 = 0x4D.
    ppu->stat = 0x05;
    ppu_write_register(ppu, ctx, 0xFF41, 0x48);
    EXPECT_EQ(ppu->stat, 0x4D);
}

TEST(PpuRegisters, LyIsReadOnlyButMirrored) {
    ContextPtr owner = context_for(GB_MODEL_DMG);
    GBContext* ctx = owner.get();
    // Field and mirror start out different, so 77 in the mirror proves that the write refreshed it
    // from LY instead of storing the 0.
    ctx->ppu->ly = 77;
    ctx->io[0x44] = 0;
    ppu_write_register(ctx->ppu, ctx, 0xFF44, 0x00);
    EXPECT_EQ(ctx->ppu->ly, 77);
    EXPECT_EQ(ctx->io[0x44], 77);
}

TEST(PpuRegisters, PaletteDataIndexAndBlocking) {
    ContextPtr owner = context_for(GB_MODEL_CGB);
    GBContext* ctx = owner.get();
    GBPPU* ppu = ctx->ppu;

    // Bit 6 is not stored, leaving auto-increment (bit 7) and index 0x3F. The next data write
    // wraps the index to 0 and keeps bit 7.
    ppu_write_register(ppu, ctx, 0xFF68, 0xFF);
    EXPECT_EQ(ppu->bgpi, 0xBF);
    ppu_write_register(ppu, ctx, 0xFF69, 0x12);
    EXPECT_EQ(ppu->bg_palette_ram[0x3F], 0x12);
    EXPECT_EQ(ppu->bgpi, 0x80);
    EXPECT_EQ(ctx->io[0x68], 0xC0);

    // A blocked write loses its data but still advances the index, from 0x80 to 0x81.
    ppu->mode = GB_PPU_MODE_TRANSFER;
    ppu_write_register(ppu, ctx, 0xFF69, 0x34);
    EXPECT_EQ(ppu->bg_palette_ram[0x00], 0xFF);  // dropped, the CGB white stays
    EXPECT_EQ(ppu->bgpi, 0x81);

    ppu->mode = GB_PPU_MODE_HBLANK;
    // Reads are blocked by visible_mode even though mode is already HBlank. They never move the
    // index, so the unblocked read returns byte 1, the high byte of 0x7FFF.
    ppu->visible_mode = 3;
    EXPECT_EQ(ppu_read_register(ppu, 0xFF69), 0xFF);
    EXPECT_EQ(ppu->bgpi, 0x81);
    ppu->visible_mode = 0;
    EXPECT_EQ(ppu_read_register(ppu, 0xFF69), 0x7F);

    // Without auto-increment the index stays put.
    ppu_write_register(ppu, ctx, 0xFF6A, 0x05);
    ppu_write_register(ppu, ctx, 0xFF6B, 0x56);
    ppu_write_register(ppu, ctx, 0xFF6B, 0x78);
    EXPECT_EQ(ppu->obj_palette_ram[5], 0x78);
    EXPECT_EQ(ppu->obpi, 0x05);
    EXPECT_EQ(ctx->io[0x6A], 0x45);
}

TEST(PpuRegisters, LcdSwitchesRestartTheLines) {
    ContextPtr owner = context_for(GB_MODEL_DMG);
    GBContext* ctx = owner.get();
    GBPPU* ppu = ctx->ppu;
    // LY is 145 after the reset and these fields are non-zero, so the clearing done by the
    // switch-off is visible.
    ppu->stat = 0x45;
    ppu->frame_ready = 1;
    ppu->window_line = 9;

    ppu_write_register(ppu, ctx, 0xFF40, 0x11);
    EXPECT_EQ(ppu->ly, 0);
    EXPECT_EQ(ppu->mode, GB_PPU_MODE_HBLANK);
    EXPECT_EQ(ppu->stat, 0x44);
    EXPECT_EQ(ppu->frame_ready, 0);
    EXPECT_EQ(ppu->window_line, 0);
    EXPECT_EQ(ctx->lcd_off, 1);
    EXPECT_EQ(ctx->io[0x40], 0x11);
    EXPECT_EQ(ctx->io[0x44], 0);

    ppu->ly = 5;  // writes that keep the LCD off touch nothing else
    ppu_write_register(ppu, ctx, 0xFF40, 0x00);
    EXPECT_EQ(ppu->ly, 5);
    EXPECT_EQ(ppu->lcdc, 0x00);

    ppu_write_register(ppu, ctx, 0xFF40, 0x91);
    EXPECT_EQ(ppu->ly, 0);
    EXPECT_EQ(ppu->startup, 1);
    EXPECT_EQ(ppu->stat, 0x44);  // LYC 0 matches line 0
    EXPECT_EQ(ctx->lcd_off, 0);

    ppu->ly = 20;
    ppu_write_register(ppu, ctx, 0xFF40, 0x93);
    EXPECT_EQ(ppu->ly, 20);
    EXPECT_EQ(ppu->lcdc, 0x93);
}

}  // namespace
