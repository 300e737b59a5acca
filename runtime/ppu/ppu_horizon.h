// How far the picture unit can be advanced before it next does something
// beyond counting: the clock uses it to replace short catch-ups by an add and
// the run loop to let a halted CPU sleep through whole quiet stretches.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ppu/ppu.h"
#include "tinplate/context.h"

namespace ppu_horizon {

inline constexpr uint32_t kLineDots = 456;
inline constexpr uint8_t kLastVisibleLine = 143;
inline constexpr uint8_t kLastLine = 153;

// The records ppu_tick takes as they are; any other one it repairs first.
inline bool record_fits(const GBPPU* ppu) {
    if (ppu->line > kLastLine || ppu->sprites > 10 || ppu->startup > 3 || ppu->hblank_dots > 376 - 172) return false;
    switch (ppu->mode) {
    case GB_PPU_MODE_HBLANK:
    case GB_PPU_MODE_OAM: return ppu->line <= kLastVisibleLine;
    case GB_PPU_MODE_VBLANK: return ppu->line > kLastVisibleLine;
    case GB_PPU_MODE_TRANSFER: return ppu->ly == ppu->line && ppu->lx < GB_SCREEN_WIDTH && ppu->line <= kLastVisibleLine;
    default: return false;
    }
}

// The mode_cycles value at which the current mode's next step happens.
inline uint32_t next_step_dot(const GBPPU* ppu, const GBContext* ctx) {
    const uint32_t at = ppu->mode_cycles;
    switch (ppu->mode) {
    case GB_PPU_MODE_HBLANK: {
        if (ppu->visible_mode == 3 && at == 0) return 0;
        if (ppu->startup == 1) return 79;
        const uint32_t end = ppu->hblank_dots;
        if (ppu->startup == 0) {
            if (ppu->line < kLastVisibleLine && end >= 2 && at < end - 1) return end - 1;
            if (ppu->line == kLastVisibleLine && gb_is_model_cgb(ctx) && end >= 4 && at < end - 4) return end - 4;
        }
        return end;
    }
    case GB_PPU_MODE_VBLANK: return (ppu->line == kLastLine && at < 4) ? 4 : kLineDots;
    case GB_PPU_MODE_OAM:
        if (ppu->visible_mode == 0 && at < 4) return ppu->irq_mode == GB_PPU_MODE_OAM ? 4 : 3;
        return 80;
    default: return 0;
    }
}

}  // namespace ppu_horizon

// Dots d for which ppu_tick(d) does nothing but add d to mode_cycles; 0 when
// the next dot already does more (or the LCD is off and nothing moves at all).
inline uint32_t ppu_counting_dots(const GBPPU* ppu, const GBContext* ctx) {
    if (!(ppu->lcdc & 0x80) || ppu->mode == GB_PPU_MODE_TRANSFER || !ppu_horizon::record_fits(ppu)) return 0;
    const uint32_t target = ppu_horizon::next_step_dot(ppu, ctx);
    return target > ppu->mode_cycles ? target - ppu->mode_cycles - 1 : 0;
}

// Dots the unit can be advanced, in any split, without touching IF,
// frame_done or HBlank DMA; it may render pixels and update STAT and LY.
// UINT32_MAX while the LCD is off.
inline uint32_t ppu_quiet_dots(const GBPPU* ppu, const GBContext* ctx) {
    if (!(ppu->lcdc & 0x80)) return UINT32_MAX;
    if (ppu->mode != GB_PPU_MODE_TRANSFER) return ppu_counting_dots(ppu, ctx);
    if (!ppu_horizon::record_fits(ppu)) return 0;
    // The transfer ends on the dot of its last pixel; each pixel takes a dot of its
    // own after the fetch delay and the stall in progress.
    return uint32_t{ppu->fetch_delay} + ppu->stall_dots + (GB_SCREEN_WIDTH - ppu->lx) - 1;
}

// Dots the clock may leave the unit behind: quiet ones during which STAT and
// LY also keep their bytes, since generated code in benchmark runs reads those
// images without a catch-up. Within the transfer STAT moves only at dot 3,
// when it starts to show mode 3.
inline uint32_t ppu_deferrable_dots(const GBPPU* ppu, const GBContext* ctx) {
    if (ppu->mode == GB_PPU_MODE_TRANSFER && ppu->visible_mode != 3 && (ppu->lcdc & 0x80)) return 0;
    return ppu_quiet_dots(ppu, ctx);
}

// Dots the unit can be left behind when every reader of its registers and
// memories catches it up first: up to the next dot that can raise IF, end the
// frame or start an HBlank DMA block. Beyond the deferrable dots only where
// the STAT sources that may fire are known: none, or the LYC source alone.
// Lines later than the current one count 456 dots, the least a line takes.
inline uint32_t ppu_silent_dots(const GBPPU* ppu, const GBContext* ctx) {
    const uint32_t quiet = ppu_deferrable_dots(ppu, ctx);
    using namespace ppu_horizon;
    if (!(ppu->lcdc & 0x80) || ppu->startup != 0 || ppu->stat_irq_state || ctx->hdma.hblank_mode ||
        !record_fits(ppu)) {
        return quiet;
    }
    const uint8_t enables = ppu->stat & 0x78;
    if ((enables & ~0x40) != 0) return quiet;
    const uint32_t at = ppu->mode_cycles;
    uint32_t to_next_line = 0;
    switch (ppu->mode) {
    case GB_PPU_MODE_OAM: to_next_line = kLineDots - at; break;
    case GB_PPU_MODE_TRANSFER: to_next_line = at < 376 ? 376 - at : 0; break;
    case GB_PPU_MODE_HBLANK: to_next_line = at < ppu->hblank_dots ? ppu->hblank_dots - at : 0; break;
    default: to_next_line = kLineDots - at; break;
    }
    if (to_next_line == 0 || at >= kLineDots) return quiet;
    const uint32_t next_line = ppu->line + 1u;
    // Dots to the first dot of `target`, at least.
    const auto until_line = [&](uint32_t target) {
        return to_next_line + ((target + kLastLine + 1 - next_line) % (kLastLine + 1u)) * kLineDots;
    };
    uint32_t silent = until_line(kLastVisibleLine + 1) - 1;
    if (enables & 0x40) {
        const uint32_t lyc = ppu->lyc;
        if (lyc <= kLastLine) {
            // LY reaches LYC a dot early on visible lines and at dot 4 of line 153 for 0.
            const uint32_t line = lyc == 0 ? kLastLine : lyc;
            if (ppu->ly == lyc || ppu->line == line || next_line == line || ppu->line + 2u == line) return quiet;
            const uint32_t to = until_line(line);
            if (to <= 8) return quiet;
            silent = std::min(silent, to - 8);
        }
    }
    return std::max(silent, quiet);
}
