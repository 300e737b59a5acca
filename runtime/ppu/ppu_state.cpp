// Picture-unit record: creation, post-boot reset and the register interface.
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_line_memory.h"
#include "ppu/ppu_palette.h"
#include "tinplate/context.h"
#include "trace/lcd_transitions.h"
#include "trace/ppu_trace.h"

namespace {

constexpr uint16_t kWhite555 = 0x7FFF;
constexpr uint16_t kLightestDmgShade555 = 0x67DC;
constexpr uint32_t kWhiteArgb = 0xFFFFFFFFu;
constexpr uint32_t kLightestDmgShadeArgb = 0xFFE0F8D0u;

constexpr uint8_t kLcdOn = 0x80;

// A null context counts as not native, so ppu_init, which passes none, gets the monochrome values.
bool is_cgb_native(const GBContext* ctx) { return ctx && gb_is_cgb_mode(ctx); }

void mirror_stat_ly(const GBPPU* ppu, GBContext* ctx) {
    if (!ctx) return;
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = ppu->ly;
}

uint8_t coincidence(uint8_t ly, uint8_t lyc) { return ly == lyc ? 0x04 : 0x00; }

// Both LCD switches restart the unit at line 0 with the window state cleared.
void restart_lines(GBPPU* ppu, uint8_t startup) {
    ppu->ly = 0;
    ppu->line = 0;
    ppu->mode = GB_PPU_MODE_HBLANK;
    ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    // Startup 1 makes the HBlank step wait until dot 79 and then go straight into the pixel
    // transfer, so the first line after switch-on has no OAM scan. With 0 the record simply rests,
    // as ppu_tick returns while LCDC bit 7 is clear.
    ppu->startup = startup;
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 172;
    // 172 + 204 = 376, the dots an ordinary line has left after its 80-dot scan. The timing code
    // treats a larger hblank_dots as a damaged record.
    ppu->hblank_dots = 204;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->wy_triggered = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->frame_ready = 0;
}

void switch_lcd_off(GBPPU* ppu, GBContext* ctx, uint8_t old_lcdc) {
    restart_lines(ppu, 0);
    // Only the mode bits fall to 0. The coincidence bit and the interrupt enables keep their
    // values while the LCD is off, so 0x46 becomes 0x44.
    ppu->stat &= 0xFC;
    mirror_stat_ly(ppu, ctx);
    vexo_note_lcd_transition(ctx, false, old_lcdc, ppu->lcdc, ppu->ly, ppu->mode);
}

void switch_lcd_on(GBPPU* ppu, GBContext* ctx, uint8_t old_lcdc) {
    restart_lines(ppu, 1);
    ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | coincidence(0, ppu->lyc));
    mirror_stat_ly(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    vexo_note_lcd_transition(ctx, true, old_lcdc, ppu->lcdc, ppu->ly, ppu->mode);
}

// A byte written during the pixel transfer is dropped, yet the index still advances. Bit 7 of the
// index selects auto-increment, and the position wraps within 64 bytes: 0xBF becomes 0x80.
void write_palette_data(const GBPPU* ppu, uint8_t* index, uint8_t* ram, uint8_t value) {
    if (ppu->mode != GB_PPU_MODE_TRANSFER) ram[*index & 0x3F] = value;
    if (*index & 0x80) *index = static_cast<uint8_t>(0x80 | ((*index + 1) & 0x3F));
}

}  // namespace

void ppu_init(GBPPU* ppu) {
    if (!ppu) return;
    // This is what gives scx and scy their starting value, since ppu_reset assigns neither.
    std::memset(ppu, 0, sizeof *ppu);
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPPU* ppu, GBContext* ctx) {
    if (!ppu) return;
    const bool cgb_native = is_cgb_native(ctx);
    // The model and the mode are separate questions: a colour model outside native mode takes its
    // DMA value from the model but its object priority from the mode.
    const bool model_cgb = ctx && gb_is_model_cgb(ctx);

    const uint16_t blank = cgb_native ? kWhite555 : kLightestDmgShade555;
    const uint32_t fill = cgb_native ? kWhiteArgb : kLightestDmgShadeArgb;
    std::memset(ppu->framebuffer, 0, sizeof ppu->framebuffer);
    if (ctx) {
        // Pending pixels are drawn from lx - count onwards. With lx set to 0 below, a leftover
        // count would wrap that start below zero.
        ctx->ppu_undrawn = 0;
        ppu_line_memory_forget(ctx->line_memory);
    }
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        ppu->color_framebuffer[i] = blank;
        ppu->rgb_framebuffer[i] = fill;
    }

    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    // Both line counters must lie in 144-153 to agree with VBlank mode, or the first tick would
    // take the record for a damaged one.
    ppu->ly = 145;
    ppu->line = 145;
    ppu->lyc = 0;
    ppu->dma = model_cgb ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->wy = 0;
    ppu->wx = 0;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    ppu->opri = cgb_native ? 0 : 1;

    ppu->latched_lcdc = 0x91;
    ppu->latched_scy = 0x00;
    ppu->latched_scx = 0x00;
    ppu->latched_bgp = 0xFC;
    ppu->latched_obp0 = 0xFF;
    ppu->latched_obp1 = 0xFF;
    ppu->latched_wy = 0x00;
    ppu->latched_wx = 0x00;
    // The line starts low, so the first enabled source that becomes active counts as a rising edge
    // and requests an interrupt.
    ppu->stat_irq_state = 0;

    // Resume at dot 4 of line 145, inside VBlank, as the boot ROM leaves it.
    ppu->mode = GB_PPU_MODE_VBLANK;
    ppu->visible_mode = 1;
    ppu->irq_mode = 1;
    ppu->vblank_oam_irq = 0;
    ppu->startup = 0;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;

    ppu->sprites = 0;
    ppu->lx = 0;
    ppu->fetch_delay = 0;
    ppu->stall_dots = 0;
    ppu->sprite_height = 8;
    ppu->sprite_fetched_mask = 0;
    ppu->penalty_column_mask = 0;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->wy_triggered = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    ppu->frame_ready = 0;

    if (cgb_native) {
        // Each colour is stored low byte first, 0xFF then 0x7F. The loop bound comes from the
        // background array, so the object array must be at least as long.
        for (size_t i = 0; i < sizeof ppu->bg_palette_ram; i += 2) {
            ppu->bg_palette_ram[i] = ppu->obj_palette_ram[i] = kWhite555 & 0xFF;
            ppu->bg_palette_ram[i + 1] = ppu->obj_palette_ram[i + 1] = kWhite555 >> 8;
        }
    } else if (ppu_palette_variant(ctx) == GB_PALETTE_COMPATIBILITY) {
        compat_palettes_load(ppu, compat_palette_combination(ctx));
    } else {
        std::memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
        std::memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
    }

    if (!ctx) return;
    uint8_t* io = ctx->io;
    io[0x40] = 0x91;
    io[0x41] = ppu->stat;
    io[0x42] = ppu->scy;
    io[0x43] = ppu->scx;
    io[0x44] = ppu->ly;
    io[0x45] = ppu->lyc;
    io[0x46] = ppu->dma;
    io[0x47] = ppu->bgp;
    io[0x48] = ppu->obp0;
    io[0x49] = ppu->obp1;
    io[0x4A] = ppu->wy;
    io[0x4B] = ppu->wx;
    io[0x68] = ppu->bgpi | 0x40;
    io[0x6A] = ppu->obpi | 0x40;
    io[0x6C] = ppu->opri | 0xFE;
}

uint8_t ppu_read_register(const GBPPU* ppu, uint16_t address) {
    if (!ppu) return 0xFF;
    switch (address) {
    case 0xFF40: return ppu->lcdc;
    case 0xFF41: return ppu->stat | 0x80;
    case 0xFF42: return ppu->scy;
    case 0xFF43: return ppu->scx;
    case 0xFF44: return ppu->ly;
    case 0xFF45: return ppu->lyc;
    case 0xFF46: return ppu->dma;
    case 0xFF47: return ppu->bgp;
    case 0xFF48: return ppu->obp0;
    case 0xFF49: return ppu->obp1;
    case 0xFF4A: return ppu->wy;
    case 0xFF4B: return ppu->wx;
    case 0xFF68: return ppu->bgpi | 0x40;
    // Reads are blocked by the mode STAT shows, writes by the internal mode, and the shown one can
    // trail by a few dots. Reading never advances the index.
    case 0xFF69: return ppu->visible_mode == 3 ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
    case 0xFF6A: return ppu->obpi | 0x40;
    case 0xFF6B: return ppu->visible_mode == 3 ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
    default: return 0xFF;
    }
}

void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value) {
    // Pixels already passed but not yet drawn must use the registers as they were before this
    // write. With lx 50 and 20 pending, pixels 30-49 are drawn here first. The call checks both
    // pointers itself.
    ppu_draw_pending(ppu, ctx);
    if (!ppu) return;
    const uint8_t old_value = ppu_read_register(ppu, address);
    const bool lcd_on = ppu->lcdc & kLcdOn;

    switch (address) {
    case 0xFF40: {
        const uint8_t old_lcdc = ppu->lcdc;
        ppu->lcdc = value;
        // Only a change of bit 7 restarts the unit; other LCDC writes leave the line position
        // alone.
        if ((old_lcdc & kLcdOn) && !(value & kLcdOn)) {
            switch_lcd_off(ppu, ctx, old_lcdc);
        } else if (!(old_lcdc & kLcdOn) && (value & kLcdOn)) {
            switch_lcd_on(ppu, ctx, old_lcdc);
        }
        break;
    }
    case 0xFF41:
        // Only bits 3-6 are writable. With the LCD on, the low three are rebuilt below: 0xFF
        // written while mode 2 shows and LY differs from LYC gives 0x7A.
        ppu->stat = static_cast<uint8_t>((ppu->stat & 0x07) | (value & 0x78));
        if (lcd_on) {
            ppu->stat = static_cast<uint8_t>((value & 0x78) | coincidence(ppu->ly, ppu->lyc) | (ppu->visible_mode & 3));
            mirror_stat_ly(ppu, ctx);
            // Enabling a source whose condition already holds requests the interrupt at once,
            // provided the line was low.
            check_stat_interrupt(ppu, ctx, "stat-write");
        }
        break;
    case 0xFF42: ppu->scy = value; break;
    case 0xFF43: ppu->scx = value; break;
    case 0xFF44: break;  // LY is read-only
    case 0xFF45:
        ppu->lyc = value;
        // With the LCD off the coincidence bit stays frozen; switch_lcd_on makes the comparison
        // later.
        if (lcd_on) {
            ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | coincidence(ppu->ly, value));
            mirror_stat_ly(ppu, ctx);
            check_stat_interrupt(ppu, ctx, "lyc-write");
        }
        break;
    case 0xFF46: ppu->dma = value; break;
    case 0xFF47: ppu->bgp = value; break;
    case 0xFF48: ppu->obp0 = value; break;
    case 0xFF49: ppu->obp1 = value; break;
    // WY is compared with LY only as a transfer begins, so a change made within a transfer waits
    // for the next one, whereas WX is read live.
    case 0xFF4A: ppu->wy = value; break;
    case 0xFF4B: ppu->wx = value; break;
    case 0xFF68: ppu->bgpi = value & 0xBF; break;
    case 0xFF69: write_palette_data(ppu, &ppu->bgpi, ppu->bg_palette_ram, value); break;
    case 0xFF6A: ppu->obpi = value & 0xBF; break;
    case 0xFF6B: write_palette_data(ppu, &ppu->obpi, ppu->obj_palette_ram, value); break;
    default: break;
    }

    if (ctx) {
        if ((address >= 0xFF40 && address <= 0xFF4B) || address == 0xFF68 || address == 0xFF6A) {
            // Reading back keeps the I/O image equal to what a read returns, so a write to LY
            // leaves the real line number there.
            ctx->io[address - 0xFF00] = ppu_read_register(ppu, address);
        } else if (address == 0xFF69) {
            // A data write may have moved the index, so the index register is what needs
            // refreshing.
            ctx->io[0x68] = ppu->bgpi | 0x40;
        } else if (address == 0xFF6B) {
            ctx->io[0x6A] = ppu->obpi | 0x40;
        }
    }
    vexo_log_ppu_register_write(ctx, address, old_value, ppu_read_register(ppu, address), ppu->ly, ppu->mode);
}

void ppu_clear_frame_ready(GBPPU* ppu) {
    // VBlank converts and announces a frame only while this flag is clear, so it must be cleared
    // after each frame is taken.
    if (ppu) ppu->frame_ready = 0;
}

// The pointer leads into the record itself, so it lives only as long as ppu and must not be freed.
uint32_t* ppu_get_framebuffer(GBPPU* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
