// DMG OAM corruption: while the picture unit scans OAM, a CPU access that puts
// an FE00-FEFF address on the bus garbles the row being scanned with the one
// before it (and, for some read rows, further rows above).
#include "oam_bug.h"

#include <cstdio>

#include "ppu/ppu.h"
#include "tinplate/clock.h"

namespace {

constexpr size_t kRowBytes = 8;
constexpr uint32_t kLastBase = 151;  // bases past it would select row 20, past OAM's end

uint16_t word(const uint8_t* oam, size_t row, unsigned index) {
    const size_t at = row + index * 2u;
    return static_cast<uint16_t>(oam[at] | (oam[at + 1] << 8));
}

void set_word(uint8_t* oam, size_t row, unsigned index, uint16_t value) {
    const size_t at = row + index * 2u;
    oam[at] = static_cast<uint8_t>(value);
    oam[at + 1] = static_cast<uint8_t>(value >> 8);
}

void copy_row(uint8_t* oam, size_t to, size_t from) {
    for (size_t i = 0; i < kRowBytes; ++i) oam[to + i] = oam[from + i];
}

}  // namespace

bool vexo_dmg_accessed_oam_row(const GBContext* ctx, size_t* row) {
    const GBPPU* ppu = ctx->ppu;
    if (!ppu || gb_is_model_cgb(ctx) || !(ppu->lcdc & 0x80) || ppu->ly > 143) return false;
    const uint32_t dot = ppu->mode_cycles;
    uint32_t base;
    if (ppu->mode == GB_PPU_MODE_OAM) {
        if (dot > kLastBase / 2) return false;
        base = 2 * dot;
    } else if (ppu->mode == GB_PPU_MODE_HBLANK && ppu->startup == 1) {
        if (dot < 6 || dot > (kLastBase + 12) / 2) return false;
        base = 2 * dot - 12;
    } else {
        return false;
    }
    *row = (base & 0xF8u) + kRowBytes;
    return true;
}

void vexo_oam_bug_corrupt_write(uint8_t* oam, size_t r) {
    const size_t prev = r - kRowBytes;
    const uint16_t a = word(oam, r, 0);
    const uint16_t b = word(oam, prev, 0);
    const uint16_t c = word(oam, prev, 2);
    set_word(oam, r, 0, static_cast<uint16_t>(((a ^ c) & (b ^ c)) ^ c));
    for (unsigned w = 1; w < 4; ++w) set_word(oam, r, w, word(oam, prev, w));
}

void vexo_oam_bug_corrupt_read(uint8_t* oam, size_t r) {
    const size_t prev = r - kRowBytes;
    const uint16_t cur0 = word(oam, r, 0);
    const uint16_t prev0 = word(oam, prev, 0);
    const uint16_t prev1 = word(oam, prev, 1);
    const uint16_t prev2 = word(oam, prev, 2);
    if ((r & 0x18) != 0) {
        // Rows 8, 16 and 24 of every 32 reach at most two rows up, which always exist.
        if ((r & 0x18) == 0x10) {
            const size_t two = r - 2 * kRowBytes;
            const uint16_t p2 = word(oam, two, 0);
            set_word(oam, prev, 0, static_cast<uint16_t>((prev0 & (cur0 | p2 | prev2)) | (cur0 & p2 & prev2)));
            copy_row(oam, two, prev);
        } else {
            set_word(oam, prev, 0, static_cast<uint16_t>(prev0 | (cur0 & prev2)));
        }
        copy_row(oam, r, prev);
        return;
    }
    const size_t two = r - 2 * kRowBytes;
    const size_t four = r - 4 * kRowBytes;
    const uint16_t p2 = word(oam, two, 0);
    const uint16_t p4 = word(oam, four, 0);
    uint16_t value;
    switch (r) {
        case 32: value = static_cast<uint16_t>((prev0 & (p2 | p4 | prev2 | cur0)) | (cur0 & p4 & p2 & prev2)); break;
        case 64: {
            const uint16_t p2w1 = word(oam, two, 1);
            value = static_cast<uint16_t>((prev0 & (prev2 | p2 | p4 | (~prev1 & p2w1) | cur0)) | (p2 & prev2 & p4));
            break;
        }
        case 96: value = static_cast<uint16_t>((prev0 & (p2 | p4 | cur0 | prev2)) | (p2 & prev2 & p4)); break;
        default: value = static_cast<uint16_t>(prev0 | (p4 & cur0 & p2 & prev2)); break;  // 128
    }
    set_word(oam, prev, 0, value);
    copy_row(oam, two, prev);
    copy_row(oam, four, prev);
    copy_row(oam, r, prev);
    if (r == 128) copy_row(oam, 0, r);
}

void vexo_oam_bug_access(GBContext* ctx, uint16_t address, bool write) {
    // The CGB never corrupts; only the trace wants its line there.
    if (gb_is_model_cgb(ctx) && vexo_trace_enabled != 1) return;
    gb_sync(ctx);  // the scan position at this very cycle
    size_t r = 0;
    const bool hit = vexo_dmg_accessed_oam_row(ctx, &r);
    if (vexo_trace_enabled == 1) {
        const GBPPU* ppu = ctx->ppu;
        std::fprintf(stderr,
                     "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
                     "cycles=%u pc=%04X\n",
                     write ? "write" : "read", address, ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
                     ppu ? ppu->visible_mode : 0u, ppu ? ppu->startup : 0u, ppu ? ppu->mode_cycles : 0u,
                     hit ? "" : "none/", hit ? r : size_t{0}, ctx->cycles, ctx->pc);
    }
    if (!hit || !ctx->oam) return;
    if (ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);  // pixels owed were drawn from the old rows
    if (write) {
        vexo_oam_bug_corrupt_write(ctx->oam, r);
    } else {
        vexo_oam_bug_corrupt_read(ctx->oam, r);
    }
}
