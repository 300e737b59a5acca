// Picture-unit trace lines; every call is a no-op unless the trace file is open.
#pragma once

#include "tinplate/context.h"

void vexo_log_dma_start(GBContext* ctx, uint8_t value);
void vexo_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source);
void vexo_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source);
void vexo_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint32_t mode);
