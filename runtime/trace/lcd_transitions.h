// LCD on/off transition accounting and its optional log.
#pragma once

#include "tinplate/context.h"

void vexo_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint32_t mode);
