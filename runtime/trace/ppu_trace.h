// Picture-unit trace lines; every call is a no-op unless the trace file is open.
#pragma once

#include "tinplate/context.h"

void vexo_log_dma_start(GBContext* ctx, uint8_t value);
void vexo_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source);
void vexo_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source);
void vexo_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint32_t mode);
void vexo_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp);
void vexo_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint32_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered);
void vexo_log_oam_snapshot(GBContext* ctx, const char* reason);
void vexo_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                             uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous_level,
                             uint8_t new_level);
void vexo_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after);
