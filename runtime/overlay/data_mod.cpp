// Data overlays.
#include "overlay/data_mod.h"

// Overlay loading is not built yet, so there is never anything to release.
void vexo_data_mod_unload(GBContext* ctx) {
    if (!ctx) return;
    ctx->data_mod = nullptr;
}

// Without loaded overlays every read is the plain ROM byte.
uint8_t vexo_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool) {
    if (!ctx || !ctx->rom_data || offset >= ctx->rom_size) return 0xFF;
    return ctx->rom_data[offset];
}
