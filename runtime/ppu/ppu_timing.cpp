// Picture-unit timing: modes, lines, frames and the STAT interrupt line.
// Each step runs straight to its mode's next event; only the pixel transfer
// goes dot by dot, and there the pixels between window starts and object
// charges are taken as one run.
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dma.h"
#include "ppu/ppu.h"
#include "tinplate/clock.h"
#include "tinplate/context.h"
#include "trace/ppu_trace.h"

namespace {

constexpr uint32_t kLineDots = 456;
constexpr uint32_t kOamScanDots = 80;
constexpr uint32_t kStartupWaitDots = 79;
constexpr uint32_t kLineBudget = 376;         // transfer + HBlank of an ordinary line
constexpr uint32_t kStartupLineBudget = 373;  // the same after the LCD was switched on
constexpr uint16_t kLongestHblank = kLineBudget - 172;
constexpr uint8_t kLastVisibleLine = 143;
constexpr uint8_t kFirstVBlankLine = 144;
constexpr uint8_t kLastLine = 153;
constexpr uint8_t kMaxLineObjects = 10;

constexpr uint8_t kLcdcOn = 0x80;
constexpr uint8_t kLcdcWindow = 0x20;
constexpr uint8_t kLcdcTallObjects = 0x04;
constexpr uint8_t kLcdcObjects = 0x02;
constexpr uint8_t kLcdcBackground = 0x01;
constexpr uint8_t kCoincidence = 0x04;

constexpr uint8_t kStartupWaiting = 1;
constexpr uint8_t kStartupTransfer = 2;
constexpr uint8_t kStartupHblank = 3;

void update_stat(GBPPU* ppu, GBContext* ctx) {
    ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) |
                                     (ppu->ly == ppu->lyc ? kCoincidence : 0));
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = ppu->ly;
}

// The STAT line check of the timing steps: with no source enabled and no trace the line
// just stays low, which the steps meet on almost every line, so that case stays inline.
inline void check_stat(GBPPU* ppu, GBContext* ctx, const char* reason) {
    if ((ppu->stat & 0x78) == 0 && !ctx->ppu_trace_file) {
        ppu->stat_irq_state = 0;
        return;
    }
    check_stat_interrupt(ppu, ctx, reason);
}

// Moves mode_cycles towards target; true once the target dot is reached.
inline bool advance_to(GBPPU* ppu, uint32_t& dots, uint32_t target) {
    if (ppu->mode_cycles >= target) return true;
    const uint32_t needed = target - ppu->mode_cycles;
    if (needed > dots) {
        ppu->mode_cycles += dots;
        dots = 0;
        return false;
    }
    ppu->mode_cycles = target;
    dots -= needed;
    return true;
}

void set_modes(GBPPU* ppu, uint32_t mode, uint8_t visible, uint8_t irq) {
    ppu->mode = mode;
    ppu->visible_mode = visible;
    ppu->irq_mode = irq;
}

// VBlank on lines 144-153 and another mode above them; a transfer on its own line within the screen.
bool mode_fits_line(const GBPPU* ppu) {
    if (ppu->mode > GB_PPU_MODE_TRANSFER || ppu->line > kLastLine) return false;
    if ((ppu->mode == GB_PPU_MODE_VBLANK) != (ppu->line >= kFirstVBlankLine)) return false;
    return ppu->mode != GB_PPU_MODE_TRANSFER || (ppu->ly == ppu->line && ppu->lx < GB_SCREEN_WIDTH);
}

bool record_consistent(const GBPPU* ppu) {
    return mode_fits_line(ppu) && ppu->sprites <= kMaxLineObjects && ppu->startup <= kStartupHblank &&
           ppu->hblank_dots <= kLongestHblank;
}

// A record restored from a damaged save state: bound the counters that index
// buffers or set loop lengths, and restart the current line at its first dot
// when the mode does not fit it.
[[gnu::cold, gnu::noinline]] void recover_damaged_record(GBPPU* ppu, GBContext* ctx) {
    ppu->sprites = std::min(ppu->sprites, kMaxLineObjects);
    ppu->hblank_dots = std::min(ppu->hblank_dots, kLongestHblank);
    if (ppu->startup > kStartupHblank) ppu->startup = 0;
    if (mode_fits_line(ppu)) return;
    ppu->line = std::min(ppu->line, kLastLine);
    ppu->ly = ppu->line;
    ppu->mode_cycles = 0;
    ppu->startup = 0;
    ppu->vblank_oam_irq = 0;
    ppu->lx = 0;
    ctx->ppu_undrawn = 0;
    ppu->fetch_delay = 0;
    ppu->stall_dots = 0;
    ppu->window_active = 0;
    if (ppu->line >= kFirstVBlankLine) {
        set_modes(ppu, GB_PPU_MODE_VBLANK, 1, 1);
    } else {
        set_modes(ppu, GB_PPU_MODE_OAM, 2, 2);
    }
    update_stat(ppu, ctx);
}

// --- VBlank -----------------------------------------------------------------

void enter_vblank(GBPPU* ppu, GBContext* ctx) {
    set_modes(ppu, GB_PPU_MODE_VBLANK, 1, 1);
    ppu->vblank_oam_irq = gb_is_model_cgb(ctx) ? 0 : 1;
    if (!ppu->frame_ready) {
        if (vexo_rgb_framebuffer_enabled == 1) convert_to_rgb(ppu, ctx);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[GB_IO_IF] |= 0x01;
    update_stat(ppu, ctx);
    check_stat(ppu, ctx, "hblank->next");
    if (ppu->vblank_oam_irq) {
        ppu->vblank_oam_irq = 0;
        check_stat(ppu, ctx, "vblank-oam-dmg-end");
    }
}

void step_vblank(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (ppu->line == kLastLine && ppu->mode_cycles < 4) {
        if (!advance_to(ppu, dots, 4)) return;
        ppu->ly = 0;
        update_stat(ppu, ctx);
        check_stat(ppu, ctx, "ly153-dot4");
        return;
    }
    if (!advance_to(ppu, dots, kLineDots)) return;
    ppu->mode_cycles = 0;
    if (ppu->line >= kLastLine) {
        ppu->ly = 0;
        ppu->line = 0;
        ppu->window_line = 0;
        ppu->window_triggered = 0;
        ppu->wy_triggered = 0;
        ppu->window_active = 0;
        ppu->window_drawn = 0;
        set_modes(ppu, GB_PPU_MODE_OAM, 2, 2);
    } else {
        ppu->ly = ++ppu->line;
        ppu->visible_mode = 1;
        ppu->irq_mode = 1;
    }
    update_stat(ppu, ctx);
    check_stat(ppu, ctx, "vblank->next");
}

// --- OAM scan ---------------------------------------------------------------

// Each event of a mode stepped on its own and each pixel drawn at its own dot: for the trace,
// and for a unit forced eager, which tests hold the whole-mode steps and the runs against.
inline bool steps_each_event(const GBContext* ctx) { return ctx->ppu_trace_file || vexo_force_eager_ppu; }

void begin_transfer(GBPPU* ppu, GBContext* ctx) {
    ppu->mode = GB_PPU_MODE_TRANSFER;
    ppu->irq_mode = 3;
    ppu_begin_dot_transfer(ppu, ctx);
    update_stat(ppu, ctx);
    check_stat(ppu, ctx, "oam->draw");
}

// The rest of the scan in one step when the dots reach its end: the same updates and
// STAT checks in the same order as the single steps, without a step for each.
bool whole_oam_scan(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    const uint32_t at = ppu->mode_cycles;
    if (at >= kOamScanDots || dots < kOamScanDots - at || steps_each_event(ctx)) return false;
    if (ppu->visible_mode == 0) {
        if (at >= 4) return false;
        if (ppu->irq_mode != GB_PPU_MODE_OAM) {
            ppu->irq_mode = 2;
            check_stat(ppu, ctx, "oam-irq-early");
        }
        ppu->visible_mode = 2;
        update_stat(ppu, ctx);
        check_stat(ppu, ctx, "lyc-visible");
    }
    dots -= kOamScanDots - at;
    ppu->mode_cycles = kOamScanDots;
    begin_transfer(ppu, ctx);
    return true;
}

void step_oam_scan(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (whole_oam_scan(ppu, ctx, dots)) return;
    // Lines entered from HBlank show mode 0 for four dots and raise the OAM source at dot 3.
    if (ppu->visible_mode == 0 && ppu->mode_cycles < 4) {
        const bool raised = ppu->irq_mode == GB_PPU_MODE_OAM;
        if (!advance_to(ppu, dots, raised ? 4 : 3)) return;
        if (raised) {
            ppu->visible_mode = 2;
            update_stat(ppu, ctx);
            // The held-back coincidence bit shows now, and the LYC source rises with it:
            // games change registers from that interrupt during the OAM scan.
            check_stat(ppu, ctx, "lyc-visible");
        } else {
            ppu->irq_mode = 2;
            check_stat(ppu, ctx, "oam-irq-early");
        }
        return;
    }
    if (advance_to(ppu, dots, kOamScanDots)) begin_transfer(ppu, ctx);
}

// --- Pixel transfer ---------------------------------------------------------

// The window trigger conditions other than the pixel position.
bool window_may_start(const GBPPU* ppu, const GBContext* ctx) {
    return !ppu->window_active && ppu->wy_triggered && (ppu->lcdc & kLcdcWindow) &&
           (gb_is_cgb_mode(ctx) || (ppu->lcdc & kLcdcBackground)) && ppu->wx <= 166;
}

uint32_t window_start_pixel(const GBPPU* ppu) { return std::max<uint32_t>(ppu->wx, 7) - 7; }

void start_window(GBPPU* ppu) {
    ppu->window_active = 1;
    ppu->window_drawn = 1;
    ppu->window_triggered = 1;
    ppu->window_x = ppu->wx < 7 ? static_cast<uint8_t>(7 - ppu->wx) : 0;
    ppu->stall_dots = (ppu->wx == 0 && (ppu->scx & 7) != 0) ? 4 : 5;
}

// Dots owed for the objects that begin at the current pixel (0 when none).
uint32_t charge_objects(GBPPU* ppu, const GBContext* ctx) {
    const bool objects_count = gb_is_cgb_mode(ctx) || (ppu->lcdc & kLcdcObjects);
    uint32_t total = 0;
    for (uint32_t i = 0; i < ppu->sprites; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        const int x = ppu->sprite_x[i];
        if ((ppu->sprite_fetched_mask & bit) || x > 167 || std::max(x - 8, 0) != ppu->lx) continue;
        ppu->sprite_fetched_mask |= bit;
        if (!objects_count) continue;
        total += 6;
        const uint32_t position = ppu->window_active ? ppu->window_x : static_cast<uint32_t>((x - 8 + ppu->scx) & 0xFF);
        const uint32_t column = (ppu->window_active ? 32 : 0) + (position >> 3);
        const uint64_t column_bit = uint64_t{1} << column;
        if (ppu->penalty_column_mask & column_bit) continue;
        ppu->penalty_column_mask |= column_bit;
        total += 5 - std::min<uint32_t>(position & 7, 5);
    }
    return total;
}

void end_transfer(GBPPU* ppu, GBContext* ctx) {
    ppu->mode3_dots = static_cast<uint16_t>(std::min<uint32_t>(ppu->mode_cycles, 0xFFFF));
    uint32_t budget = kLineBudget;
    if (ppu->startup == kStartupTransfer) {
        budget = kStartupLineBudget;
        ppu->startup = kStartupHblank;
    }
    ppu->hblank_dots = static_cast<uint16_t>(ppu->mode3_dots >= budget ? 0 : budget - ppu->mode3_dots);
    if (ppu->window_drawn) ++ppu->window_line;
    if (ctx->ppu_trace_file) {
        if (ppu->ly == 0) vexo_log_oam_snapshot(ctx, "scanline-0");
        vexo_log_ppu_scanline(ctx, ppu->ly, ppu->mode, ppu->lcdc, ppu->stat, ppu->scx, ppu->scy, ppu->wx, ppu->wy,
                              ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line, ppu->window_triggered);
    }
    ppu->mode = GB_PPU_MODE_HBLANK;
    // Without objects STAT keeps showing mode 3 for one more dot.
    if (ppu->sprites) ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    ppu->mode_cycles = 0;
    update_stat(ppu, ctx);
    check_stat(ppu, ctx, "draw->hblank");
    vexo_hdma_hblank(ctx);
}

void draw_undrawn(GBPPU* ppu, GBContext* ctx) {
    const uint32_t count = ctx->ppu_undrawn;
    if (!count) return;
    ppu_render_span_from(ppu, ctx, ppu->lx - count, count);
    ctx->ppu_undrawn = 0;
}

void transfer_dot(GBPPU* ppu, GBContext* ctx) {
    ++ppu->mode_cycles;
    if (ppu->visible_mode != 3 && ppu->mode_cycles >= 3) {
        ppu->visible_mode = 3;
        update_stat(ppu, ctx);
    }
    if (ppu->fetch_delay) {
        --ppu->fetch_delay;
        return;
    }
    if (ppu->stall_dots) {
        --ppu->stall_dots;
        return;
    }
    if (window_may_start(ppu, ctx) && ppu->lx == window_start_pixel(ppu)) {
        draw_undrawn(ppu, ctx);
        start_window(ppu);
        return;
    }
    if (ppu->sprites) {
        const uint32_t charge = charge_objects(ppu, ctx);
        if (charge) {
            ppu->stall_dots = static_cast<uint8_t>(charge - 1);
            return;
        }
    }
    if (steps_each_event(ctx)) {
        draw_undrawn(ppu, ctx);  // the trace opened, or the unit was forced eager, within the line
        ppu_render_pixel(ppu, ctx);
    } else {
        ++ctx->ppu_undrawn;
    }
    ++ppu->lx;
    if (ppu->window_active) ++ppu->window_x;
    if (ppu->lx >= GB_SCREEN_WIDTH) {
        draw_undrawn(ppu, ctx);
        end_transfer(ppu, ctx);
    }
}

// The first pixel from lx on where a selected object not yet charged begins; GB_SCREEN_WIDTH when none.
uint32_t next_object_pixel(const GBPPU* ppu) {
    uint32_t next = GB_SCREEN_WIDTH;
    for (uint32_t i = 0; i < ppu->sprites; ++i) {
        const uint32_t x = ppu->sprite_x[i];
        if ((ppu->sprite_fetched_mask & (1u << i)) || x > 167) continue;
        const uint32_t pixel = x < 8 ? 0 : x - 8;
        if (pixel >= ppu->lx && pixel < next) next = pixel;
    }
    return next;
}

// Passes a run of pixels in one go, up to the next window start or object charge;
// false when single dots must be stepped.
bool pixel_span(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (ppu->fetch_delay || ppu->stall_dots || ppu->visible_mode != 3 || steps_each_event(ctx) ||
        ppu->lx > GB_SCREEN_WIDTH - 2) {
        return false;
    }
    const uint32_t lx = ppu->lx;
    // The line's last pixel always comes from a single dot, which ends the transfer.
    uint32_t n = std::min(dots, GB_SCREEN_WIDTH - 1 - lx);
    if (window_may_start(ppu, ctx)) {
        const uint32_t start = window_start_pixel(ppu);
        if (start == lx) return false;
        if (start > lx) n = std::min(n, start - lx);
    }
    if (ppu->sprites) {
        const uint32_t next = next_object_pixel(ppu);
        if (next == lx) return false;
        n = std::min(n, next - lx);
    }
    if (n < 2) return false;
    ctx->ppu_undrawn = static_cast<uint16_t>(ctx->ppu_undrawn + n);
    ppu->lx = static_cast<uint16_t>(lx + n);
    if (ppu->window_active) ppu->window_x = static_cast<uint8_t>(ppu->window_x + n);
    ppu->mode_cycles += n;
    dots -= n;
    return true;
}

// The dots a transfer from its first dot takes at most: the fetch delay, a window start with
// its stall, eleven for each object and a dot for each pixel.
uint32_t longest_transfer(const GBPPU* ppu) { return ppu->fetch_delay + 6u + 11u * ppu->sprites + GB_SCREEN_WIDTH; }

// A transfer from its first dot to its end in one pass, when the dots reach that far: the
// pixels run from one window start or object charge to the next, as pixel_span takes them.
bool whole_transfer(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (ppu->mode_cycles != 0 || ppu->lx != 0 || ppu->stall_dots || ppu->fetch_delay < 3 || ppu->window_active ||
        ctx->ppu_undrawn || dots < longest_transfer(ppu) || steps_each_event(ctx)) {
        return false;
    }
    // STAT shows mode 3 from dot 3, inside the fetch delay; the image is written once, at the
    // end, as no STAT check comes between.
    uint32_t taken = ppu->fetch_delay;
    ppu->fetch_delay = 0;
    ppu->visible_mode = 3;
    const uint32_t window_pixel = window_may_start(ppu, ctx) ? window_start_pixel(ppu) : GB_SCREEN_WIDTH;
    for (;;) {
        const uint32_t lx = ppu->lx;
        if (lx == window_pixel && !ppu->window_active) {
            draw_undrawn(ppu, ctx);
            start_window(ppu);
            taken += 1u + ppu->stall_dots;
            ppu->stall_dots = 0;
        }
        uint32_t next = GB_SCREEN_WIDTH;
        if (ppu->sprites) {
            taken += charge_objects(ppu, ctx);
            next = next_object_pixel(ppu);  // past lx: the objects there are charged now
        }
        if (!ppu->window_active && window_pixel > lx) next = std::min(next, window_pixel);
        const uint32_t n = next - lx;
        ctx->ppu_undrawn = static_cast<uint16_t>(ctx->ppu_undrawn + n);
        ppu->lx = static_cast<uint16_t>(next);
        if (ppu->window_active) ppu->window_x = static_cast<uint8_t>(ppu->window_x + n);
        taken += n;
        if (next >= GB_SCREEN_WIDTH) break;
    }
    ppu->mode_cycles = taken;
    dots -= taken;
    draw_undrawn(ppu, ctx);
    end_transfer(ppu, ctx);
    return true;
}

// The transfer's steps follow one another here, without the mode dispatch between them.
void step_transfer(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (whole_transfer(ppu, ctx, dots)) return;
    do {
        if (dots >= 2 && pixel_span(ppu, ctx, dots)) continue;
        // Delay and stall dots only count down once STAT shows mode 3, so they can go in bulk.
        if (ppu->visible_mode == 3 && (ppu->fetch_delay || ppu->stall_dots)) {
            uint8_t& wait = ppu->fetch_delay ? ppu->fetch_delay : ppu->stall_dots;
            const uint32_t n = std::min<uint32_t>(dots, wait);
            wait = static_cast<uint8_t>(wait - n);
            ppu->mode_cycles += n;
            dots -= n;
            continue;
        }
        // Before STAT shows mode 3, at dot 3, the fetch delay counts down as well.
        if (ppu->visible_mode != 3 && ppu->mode_cycles < 3 && ppu->fetch_delay >= 3 - ppu->mode_cycles) {
            const uint32_t n = std::min<uint32_t>(dots, 3 - ppu->mode_cycles);
            ppu->fetch_delay = static_cast<uint8_t>(ppu->fetch_delay - n);
            ppu->mode_cycles += n;
            dots -= n;
            if (ppu->mode_cycles == 3) {
                ppu->visible_mode = 3;
                update_stat(ppu, ctx);
            }
            continue;
        }
        --dots;  // first, so that a trace line of this dot's events counts it as passed
        transfer_dot(ppu, ctx);
    } while (dots && ppu->mode == GB_PPU_MODE_TRANSFER);
}

// --- HBlank -----------------------------------------------------------------

void end_hblank(GBPPU* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    ppu->ly = ++ppu->line;
    if (ppu->startup == kStartupHblank) {
        set_modes(ppu, GB_PPU_MODE_OAM, 0, 0);
        ppu->startup = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line == kFirstVBlankLine) {
        enter_vblank(ppu, ctx);
    } else {
        // The OAM source stays raised when the early step set it.
        set_modes(ppu, GB_PPU_MODE_OAM, 0, ppu->irq_mode == 2 ? 2 : 0);
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat(ppu, ctx, "hblank->next");
    }
}

// The rest of an ordinary HBlank in one step when the dots reach its end, with the
// updates and STAT checks of its single steps in their order.
bool whole_hblank(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    const uint32_t end = ppu->hblank_dots;
    const uint32_t at = ppu->mode_cycles;
    if (ppu->startup != 0 || end < 4 || at >= end || dots < end - at || steps_each_event(ctx)) return false;
    uint32_t now = at;  // where the single steps would stand at each check
    if (ppu->visible_mode == 3 && at == 0) {
        // Its STAT image waits for the next update: the coincidence bit stays as it is until then.
        now = 1;
        ppu->visible_mode = 0;
    }
    if (ppu->line < kLastVisibleLine && now < end - 1) {
        ppu->ly = static_cast<uint8_t>(ppu->line + 1);
        update_stat_deferring_lyc_rise(ppu, ctx);
        ppu->irq_mode = 2;
        check_stat(ppu, ctx, "oam-irq-early");
    } else if (ppu->line == kLastVisibleLine && gb_is_model_cgb(ctx) && now < end - 4) {
        ppu->irq_mode = 2;
        check_stat(ppu, ctx, "vblank-oam-cgb-early");
    }
    dots -= end - at;
    ppu->mode_cycles = end;
    end_hblank(ppu, ctx);
    return true;
}

void step_hblank(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (whole_hblank(ppu, ctx, dots)) return;
    if (ppu->visible_mode == 3 && ppu->mode_cycles == 0) {
        ppu->mode_cycles = 1;
        --dots;
        ppu->visible_mode = 0;
        update_stat(ppu, ctx);
        return;
    }
    if (ppu->startup == kStartupWaiting) {
        if (!advance_to(ppu, dots, kStartupWaitDots)) return;
        set_modes(ppu, GB_PPU_MODE_TRANSFER, 3, 3);
        ppu->startup = kStartupTransfer;
        ppu_begin_dot_transfer(ppu, ctx);
        update_stat(ppu, ctx);
        check_stat(ppu, ctx, "lcd-startup-draw");
        return;
    }
    const uint32_t end = ppu->hblank_dots;
    if (ppu->startup == 0) {
        if (ppu->line < kLastVisibleLine && end >= 2 && ppu->mode_cycles < end - 1) {
            // LY and the OAM source move one dot early; the coincidence bit waits.
            if (!advance_to(ppu, dots, end - 1)) return;
            ppu->ly = static_cast<uint8_t>(ppu->line + 1);
            update_stat_deferring_lyc_rise(ppu, ctx);
            ppu->irq_mode = 2;
            check_stat(ppu, ctx, "oam-irq-early");
            return;
        }
        if (ppu->line == kLastVisibleLine && gb_is_model_cgb(ctx) && end >= 4 && ppu->mode_cycles < end - 4) {
            if (!advance_to(ppu, dots, end - 4)) return;
            ppu->irq_mode = 2;
            check_stat(ppu, ctx, "vblank-oam-cgb-early");
            return;
        }
    }
    if (advance_to(ppu, dots, end)) end_hblank(ppu, ctx);
}

bool g_in_traced_catch_up = false;

// A traced catch-up goes one dot at a time, telling the trace how many dots it
// still lags behind the clock, so each line carries its event's own cycle; the
// ordinary loop lends the trace nothing and keeps its count in a register.
// Every event is written after its dot is counted, so one-dot steps give the
// same lines as any other cut.
[[gnu::noinline, gnu::cold]] bool run_traced_dots(GBPPU* ppu, GBContext* ctx, uint32_t dots) {
    if (g_in_traced_catch_up) return false;
    g_in_traced_catch_up = true;
    uint32_t left = dots;
    vexo_ppu_trace_catch_up(ctx, &left);
    while (left && (ppu->lcdc & kLcdcOn)) {
        --left;
        ppu_tick(ppu, ctx, 1);
    }
    vexo_ppu_trace_catch_up(nullptr, nullptr);
    g_in_traced_catch_up = false;
    return true;
}

}  // namespace

void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots) {
    if (!ppu || !ctx || dots == 0 || !(ppu->lcdc & kLcdcOn)) return;
    if (!record_consistent(ppu)) recover_damaged_record(ppu, ctx);
    if (ctx->ppu_trace_file) [[unlikely]] {
        if (run_traced_dots(ppu, ctx, dots)) return;
    }
    while (dots) {
        switch (ppu->mode) {
        case GB_PPU_MODE_HBLANK: step_hblank(ppu, ctx, dots); break;
        case GB_PPU_MODE_VBLANK: step_vblank(ppu, ctx, dots); break;
        case GB_PPU_MODE_OAM: step_oam_scan(ppu, ctx, dots); break;
        default: step_transfer(ppu, ctx, dots); break;
        }
    }
}

void ppu_draw_pending(GBPPU* ppu, GBContext* ctx) {
    if (ppu && ctx) draw_undrawn(ppu, ctx);
}

void check_stat_interrupt(GBPPU* ppu, GBContext* ctx, const char* reason) {
    if (!ppu) return;
    if ((ppu->stat & 0x78) == 0 && !(ctx && ctx->ppu_trace_file)) {
        ppu->stat_irq_state = 0;  // no source enabled: the line stays low
        return;
    }
    const uint8_t irq_mode = ppu->irq_mode;
    const uint8_t sources = static_cast<uint8_t>((irq_mode == 0 ? 0x1 : 0) | (irq_mode == 1 ? 0x2 : 0) |
                                                 ((irq_mode == 2 || ppu->vblank_oam_irq) ? 0x4 : 0) |
                                                 ((ppu->stat & kCoincidence) ? 0x8 : 0));
    const uint8_t enables = (ppu->stat >> 3) & 0x0F;
    const uint8_t active = sources & enables;
    const uint8_t previous = ppu->stat_irq_state;
    const uint8_t level = active ? 1 : 0;
    const bool traced = ctx && ctx->ppu_trace_file;
    if (traced) {
        vexo_log_stat_irq_check(ctx, reason, ppu->ly, ppu->mode, ppu->stat, sources, enables, active, previous,
                                level);
    }
    if (active && !previous && ctx) {
        const uint8_t before = ctx->io[GB_IO_IF];
        ctx->io[GB_IO_IF] = static_cast<uint8_t>(before | 0x02);
        if (traced) {
            vexo_log_stat_irq_request(ctx, reason, ppu->ly, ppu->mode, ppu->stat, active, before, ctx->io[GB_IO_IF]);
        }
    }
    ppu->stat_irq_state = level;
}

void update_stat_deferring_lyc_rise(GBPPU* ppu, GBContext* ctx) {
    if (!ppu || !ctx) return;
    const uint8_t before = ppu->stat & kCoincidence;
    update_stat(ppu, ctx);
    if (!before && (ppu->stat & kCoincidence)) {
        ppu->stat &= static_cast<uint8_t>(~kCoincidence);
        ctx->io[0x41] = ppu->stat;
    }
}

void ppu_begin_dot_transfer(GBPPU* ppu, GBContext* ctx) {
    if (!ppu) return;
    ppu->latched_lcdc = ppu->lcdc;
    ppu->latched_scy = ppu->scy;
    ppu->latched_scx = ppu->scx;
    ppu->latched_bgp = ppu->bgp;
    ppu->latched_obp0 = ppu->obp0;
    ppu->latched_obp1 = ppu->obp1;
    ppu->latched_wy = ppu->wy;
    ppu->latched_wx = ppu->wx;

    const uint32_t height = (ppu->lcdc & kLcdcTallObjects) ? 16 : 8;
    ppu->sprite_height = static_cast<uint8_t>(height);
    uint8_t count = 0;
    if (const uint8_t* oam = ctx ? ctx->oam : nullptr) {
        // An object covers the line when ly - (y - 16) lies in 0..height-1, as one unsigned compare.
        const uint32_t line = ppu->ly + 16u;
        const auto select = [&](uint32_t entry) {
            const uint8_t y = oam[entry * 4];
            if (line - y >= height) return false;
            ppu->sprite_oam_index[count] = static_cast<uint8_t>(entry);
            ppu->sprite_x[count] = oam[entry * 4 + 1];
            ppu->sprite_y[count] = y;
            return ++count == kMaxLineObjects;
        };
#if defined(__SSE2__)
        // The y bytes of sixteen entries packed into one register (four loads, the other bytes
        // masked off), then y within line-height+1..line, a range that never wraps a byte (line
        // is 16..169): one compare gives sixteen entries' hits, three the whole of OAM.
        const __m128i low = _mm_set1_epi8(static_cast<char>(line - height + 1));
        const __m128i high = _mm_set1_epi8(static_cast<char>(line));
        const __m128i y_byte = _mm_set1_epi32(0xFF);
        const auto ys_of_four = [&](uint32_t first) {
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + first * 4)), y_byte);
        };
        const auto hits_of = [&](__m128i y) {
            const __m128i inside =
                _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(y, low), y), _mm_cmpeq_epi8(_mm_min_epu8(y, high), y));
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(inside)));
        };
        uint64_t hits = 0;
        for (uint32_t first = 0; first < 32; first += 16) {
            const __m128i y = _mm_packus_epi16(_mm_packs_epi32(ys_of_four(first), ys_of_four(first + 4)),
                                               _mm_packs_epi32(ys_of_four(first + 8), ys_of_four(first + 12)));
            hits |= hits_of(y) << first;
        }
        // Entries 32-39: the upper lanes hold y 0, never on a line.
        hits |= hits_of(_mm_packus_epi16(_mm_packs_epi32(ys_of_four(32), ys_of_four(36)), _mm_setzero_si128())) << 32;
        for (; hits && !select(static_cast<uint32_t>(__builtin_ctzll(hits))); hits &= hits - 1) {
        }
#else
        for (uint32_t entry = 0; entry < 40 && !select(entry); ++entry) {
        }
#endif
    }
    ppu->sprites = count;

    ppu->mode_cycles = 0;
    ppu->mode3_dots = 0;
    ppu->lx = 0;
    ppu->fetch_delay = static_cast<uint8_t>((ppu->scx & 7) + 12);
    ppu->stall_dots = 0;
    ppu->sprite_fetched_mask = 0;
    ppu->penalty_column_mask = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    if (ppu->ly == ppu->wy) ppu->wy_triggered = 1;
}
