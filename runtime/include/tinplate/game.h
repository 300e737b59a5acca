// What a generated game hands the runtime: its page dispatchers and its
// compiled HRAM routine. The emitted gb_dispatch passes this to the shared
// dispatch loop, so the loop's order of steps exists once.
#pragma once

#include "tinplate/context.h"

using GBPageDispatcher = void (*)(GBContext* ctx, uint16_t addr, uint16_t bank);

struct GBGameDispatch {
    // Indexed by the address's high byte. Pages 80-FE are never consulted
    // (page_not_compiled); a null entry of page 00-7F or FF means the page has
    // no compiled instruction (address_not_compiled).
    GBPageDispatcher pages[256];
    // Byte image of the compiled HRAM routine, tested before it is entered
    // through pages[0xFF]; null when the game has none.
    const uint8_t* hram_routine;
    uint16_t hram_routine_start;
    uint16_t hram_routine_length;
};

void vexo_dispatch_loop(GBContext* ctx, uint16_t addr, const GBGameDispatch* game);
