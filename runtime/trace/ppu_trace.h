// Picture-unit trace lines ("VEXO_PPU_TRACE"). The writers are inline so that a
// run without the trace pays one test of the context's file per hook; the
// line itself, and the frame window, are checked out of line.
#pragma once

#include "tinplate/context.h"

// Opens the context's trace file when the process names one; closes it.
// Contexts of one process share one open file, and only the first open in a
// process truncates it: a later context adds to what earlier ones wrote.
void vexo_ppu_trace_open(GBContext* ctx);
void vexo_ppu_trace_close(GBContext* ctx);

// The picture unit catches up lazily: while it runs the dots of a catch-up,
// it lends the trace its count of dots still to run (null when done), so that
// each line carries the cycle its event happened at, not the catch-up's end.
void vexo_ppu_trace_catch_up(const GBContext* ctx, const uint32_t* dots_left);

void vexo_ppu_trace_dma_start(GBContext* ctx, uint8_t value);
void vexo_ppu_trace_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source);
void vexo_ppu_trace_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source);
void vexo_ppu_trace_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                                   uint8_t ly, uint32_t mode);
void vexo_ppu_trace_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before,
                                      uint8_t ie, uint8_t bit, uint16_t pc, uint16_t sp);
void vexo_ppu_trace_scanline(GBContext* ctx, uint8_t ly, uint32_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                             uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                             uint8_t window_line, uint8_t window_triggered);
void vexo_ppu_trace_oam_snapshot(GBContext* ctx, const char* reason);
void vexo_ppu_trace_stat_check(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                               uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous_level,
                               uint8_t new_level);
void vexo_ppu_trace_stat_request(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                                 uint8_t active, uint8_t if_before, uint8_t if_after);

inline bool vexo_ppu_trace_on(const GBContext* ctx) { return ctx && ctx->ppu_trace_file; }

inline void vexo_log_dma_start(GBContext* ctx, uint8_t value) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]] vexo_ppu_trace_dma_start(ctx, value);
}

inline void vexo_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]] vexo_ppu_trace_vram_write(ctx, address, value, stored, source);
}

inline void vexo_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]] vexo_ppu_trace_oam_write(ctx, address, value, stored, source);
}

inline void vexo_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                                        uint8_t ly, uint32_t mode) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]]
        vexo_ppu_trace_register_write(ctx, address, old_value, new_value, ly, mode);
}

// `bit` is the served source's IF mask (0x01-0x10), 0 for a cancelled entry;
// `sp` the stack pointer before the pushes.
inline void vexo_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before,
                                       uint8_t ie, uint8_t bit, uint16_t pc, uint16_t sp) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]]
        vexo_ppu_trace_interrupt_service(ctx, name, vector, if_before, ie, bit, pc, sp);
}

inline void vexo_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint32_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                                  uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                                  uint8_t window_line, uint8_t window_triggered) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]]
        vexo_ppu_trace_scanline(ctx, ly, mode, lcdc, stat, scx, scy, wx, wy, bgp, obp0, obp1, window_line,
                                window_triggered);
}

inline void vexo_log_oam_snapshot(GBContext* ctx, const char* reason) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]] vexo_ppu_trace_oam_snapshot(ctx, reason);
}

inline void vexo_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                                    uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous_level,
                                    uint8_t new_level) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]]
        vexo_ppu_trace_stat_check(ctx, reason, ly, mode, stat, sources, enables, active, previous_level, new_level);
}

inline void vexo_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                                      uint8_t active, uint8_t if_before, uint8_t if_after) {
    if (vexo_ppu_trace_on(ctx)) [[unlikely]]
        vexo_ppu_trace_stat_request(ctx, reason, ly, mode, stat, active, if_before, if_after);
}
