// Picture-unit trace writers.
#include "trace/ppu_trace.h"

namespace {

bool trace_open(const GBContext* ctx) { return ctx && ctx->ppu_trace_file; }

}  // namespace

// The trace line formats are not built yet: an open trace file receives nothing.
void vexo_log_dma_start(GBContext* ctx, uint8_t) {
    if (!trace_open(ctx)) return;
}

void vexo_log_vram_write(GBContext* ctx, uint16_t, uint8_t, bool, const char*) {
    if (!trace_open(ctx)) return;
}

void vexo_log_oam_write(GBContext* ctx, uint16_t, uint8_t, bool, const char*) {
    if (!trace_open(ctx)) return;
}

void vexo_log_ppu_register_write(GBContext* ctx, uint16_t, uint8_t, uint8_t, uint8_t, uint32_t) {
    if (!trace_open(ctx)) return;
}

// Interrupt-service line: not built yet either.
void vexo_log_interrupt_service(GBContext* ctx, const char*, uint16_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t) {
    if (!trace_open(ctx)) return;
}

// Scanline, OAM snapshot and STAT lines: not built yet either.
void vexo_log_ppu_scanline(GBContext* ctx, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {
    if (!trace_open(ctx)) return;
}

void vexo_log_oam_snapshot(GBContext* ctx, const char*) {
    if (!trace_open(ctx)) return;
}

void vexo_log_stat_irq_check(GBContext* ctx, const char*, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t,
                             uint8_t, uint8_t) {
    if (!trace_open(ctx)) return;
}

void vexo_log_stat_irq_request(GBContext* ctx, const char*, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t, uint8_t) {
    if (!trace_open(ctx)) return;
}
