// OAM DMA and CGB HDMA engines. Own the dma and hdma groups, pending_stall_cycles
// and the I/O bytes FF46 and FF51-FF55.
#pragma once

#include "tinplate/context.h"

void gb_dma_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_dma_advance_active(GBContext* ctx, uint32_t cpu_cycles);
void gb_dma_write_register(GBContext* ctx, uint8_t value);  // FF46 write (after the catch-up)
void gb_hdma_start(GBContext* ctx, uint8_t value);
void vexo_hdma_hblank(GBContext* ctx);
void gb_hdma_copy_block(GBContext* ctx);
void gb_hdma_refresh_registers(GBContext* ctx);
uint8_t gb_hdma_status_read(const GBContext* ctx);
