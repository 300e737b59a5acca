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
