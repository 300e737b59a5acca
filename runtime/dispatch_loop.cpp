// The dispatch root shared by every game: entered on each RET of the game, so
// a pass stays a handful of flag tests and one table jump.
#include <cstdio>
#include <cstdlib>

#include "output_failures.h"
#include "rom_bank.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "tinplate/game.h"

namespace {

constexpr uint16_t kHramStart = 0xFF80;
constexpr uint16_t kHramEnd = 0xFFFE;

[[noreturn, gnu::noinline, gnu::cold]] void end_at_limit() {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                 static_cast<unsigned long long>(vexo_instruction_limit));
    std::exit(vexo_outputs_failed() ? 1 : 0);  // a failed output still fails the run
}

// True when HRAM holds the game's compiled routine byte for byte. While OAM DMA
// runs the bytes go through the bus, which sees what the CPU would.
bool holds_hram_routine(GBContext* ctx, const GBGameDispatch* game, uint16_t a) {
    const uint8_t* image = game->hram_routine;
    const uint32_t start = game->hram_routine_start;
    const uint32_t end = start + game->hram_routine_length;
    if (!image || a < start || a >= end || start < kHramStart || end > kHramEnd + 1u) return false;
    for (uint32_t address = start; address < end; ++address) {
        const uint8_t byte = ctx->dma.active ? gb_read8(ctx, static_cast<uint16_t>(address))
                                             : ctx->hram[address - kHramStart];
        if (byte != image[address - start]) return false;
    }
    return true;
}

void enter_page(GBContext* ctx, const GBGameDispatch* game, uint8_t page, uint16_t a, uint16_t bank) {
    if (GBPageDispatcher dispatcher = game->pages[page]) {
        dispatcher(ctx, a, bank);
    } else {
        vexo_execute_dispatch_fallback(ctx, bank, a, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    }
}

}  // namespace

void vexo_dispatch_loop(GBContext* ctx, uint16_t addr, const GBGameDispatch* game) {
    ctx->pc = addr;
    for (;;) {
        // An armed HALT bug leaves too: the run loop hands the next fetch to the interpreter.
        if (ctx->stopped || ctx->halted || ctx->halt_bug) return;
        const uint16_t a = ctx->pc;
        const uint16_t bank = a < 0x8000 ? vexo_rom_bank_at(ctx, a) : 0;

        // Every pass counts, whatever it then runs.
        if (vexo_instruction_limit != 0) {
            if (vexo_instruction_count >= vexo_instruction_limit) end_at_limit();
            ++vexo_instruction_count;
        }
        if (ctx->entry_trace_enabled == 1) vexo_log_trace(ctx, bank, a);
        if (vexo_trace_enabled == 1) std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", a, bank);

        // A stub that stopped the machine is caught at the loop head.
        if (a >= 0xC000 && (vexo_try_execute_hram_stub(ctx, a) || vexo_try_execute_highmem_stub(ctx, a) ||
                            vexo_try_execute_ram_stub(ctx, a))) {
            if (ctx->single_step) return;
            continue;
        }

        const uint8_t page = static_cast<uint8_t>(a >> 8);
        if (a >= kHramStart && a <= kHramEnd) {
            if (holds_hram_routine(ctx, game, a)) {
                enter_page(ctx, game, 0xFF, a, bank);
            } else {
                vexo_execute_dispatch_fallback(ctx, bank, a, GB_FALLBACK_WRITABLE_HRAM, 0);
            }
        } else if (page >= 0x80 && page != 0xFF) {
            vexo_execute_dispatch_fallback(ctx, bank, a, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        } else {
            enter_page(ctx, game, page, a, bank);
        }
        if (ctx->single_step) return;
    }
}
