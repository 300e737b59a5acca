// LCD on/off transitions.
#include "trace/lcd_transitions.h"

// The span accounting and its log are not built yet: only the LCD-off flag is kept.
void vexo_note_lcd_transition(GBContext* ctx, bool on, uint8_t, uint8_t, uint8_t, uint32_t) {
    if (!ctx) return;
    ctx->lcd_off = on ? 0 : 1;
}
