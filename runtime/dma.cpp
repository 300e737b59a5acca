// OAM DMA (FF46) and CGB HDMA (FF51-FF55).
#include "dma.h"

#include "ppu/ppu.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "trace/ppu_trace.h"

namespace {

// Copies bytes into OAM over time and into VRAM in 16-byte blocks. For OAM a register write arms a
// delay, and gb_dma_tick runs it down and then moves one byte every four cycles. For VRAM
// gb_hdma_start either copies all blocks at once, advancing the clock after each, or arms a mode
// in which vexo_hdma_hblank copies one block per call. Both paths have pending lines drawn before
// they change memory the picture is made from.
constexpr uint8_t kOamDmaStartDelay = 8;
// Four cycles for each of the 160 bytes.
constexpr uint16_t kOamDmaCycles = 640;
constexpr uint8_t kOamBytes = 160;
constexpr uint16_t kHdmaBlockBytes = 16;
constexpr uint32_t kHdmaBlockCycles = 32;

void start_oam_transfer(GBContext* ctx, uint8_t page) {
    ctx->dma.active_source_high = page;
    ctx->dma.progress = 0;
    ctx->dma.cycles_remaining = kOamDmaCycles;
}

uint8_t oam_dma_source_byte(GBContext* ctx, uint16_t address) {
    if (address >= 0xE000) {
        // CGB hardware sees nothing on these pages; the DMG reaches the WRAM behind the echo.
        if (gb_is_model_cgb(ctx)) return 0xFF;
        // Clearing bit 13 moves the address down by 0x2000, so 0xFE00 reads 0xDE00.
        address &= 0xDFFF;
    }
    return gb_direct_read_dma_source(ctx, address);
}

// HDMA blocks take the same 32 system cycles in either speed.
uint32_t hdma_block_cycles(const GBContext* ctx) {
    // In double speed that is 64 CPU cycles instead of 32.
    return ctx->cgb_double_speed ? 2 * kHdmaBlockCycles : kHdmaBlockCycles;
}

}  // namespace

void gb_dma_write_register(GBContext* ctx, uint8_t value) {
    if (ctx->ppu) ctx->ppu->dma = value;
    ctx->io[0x46] = value;
    vexo_log_dma_start(ctx, value);
    // Holds the requested page, while active_source_high keeps the page being copied until the
    // delay has run out.
    ctx->dma.source_high = value;
    // A running transfer keeps copying through the start delay; the new page takes over after it.
    if (!ctx->dma.active) start_oam_transfer(ctx, value);
    ctx->dma.start_delay = kOamDmaStartDelay;
    ctx->dma.start_pending = 1;
    vexo_clock_units_changed(ctx);
}

void gb_dma_tick(GBContext* ctx, uint32_t cpu_cycles) {
    uint32_t c = cpu_cycles;
    if (ctx->dma.start_pending) {
        // With a delay of 8 and 12 cycles to spend, 8 finish the delay under the old transfer, if
        // one is running. The other 4 copy the first byte of the new one.
        uint32_t s = c < ctx->dma.start_delay ? c : ctx->dma.start_delay;
        if (s != 0 && ctx->dma.active) gb_dma_advance_active(ctx, s);
        ctx->dma.start_delay = static_cast<uint8_t>(ctx->dma.start_delay - s);
        if (ctx->dma.start_delay != 0) return;
        c -= s;
        ctx->dma.active = 1;
        ctx->dma.start_pending = 0;
        start_oam_transfer(ctx, ctx->dma.source_high);
    }
    if (c != 0 && ctx->dma.active) gb_dma_advance_active(ctx, c);
}

void gb_dma_advance_active(GBContext* ctx, uint32_t cpu_cycles) {
    GBOamDma& dma = ctx->dma;
    uint32_t c = cpu_cycles;
    while (c != 0 && dma.active) {
        // Steps to the next multiple of four, where a byte is due. With 637 cycles left it takes
        // 1, reaches 636 and copies; a step cut short by c is completed by a later call.
        uint32_t step = dma.cycles_remaining & 3u;
        if (step == 0) step = 4;
        if (step > c) step = c;
        dma.cycles_remaining = static_cast<uint16_t>(dma.cycles_remaining - step);
        if (dma.progress < kOamBytes && (dma.cycles_remaining & 3u) == 0) {
            uint16_t address = static_cast<uint16_t>(dma.active_source_high << 8 | dma.progress);
            // Lines not yet drawn must still see the old OAM contents, so they are drawn before
            // the byte changes.
            if (ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);
            ctx->oam[dma.progress] = oam_dma_source_byte(ctx, address);
            ++dma.progress;
        }
        if (dma.progress >= kOamBytes || dma.cycles_remaining == 0) dma.active = 0;
        c -= step;
    }
}

void gb_hdma_start(GBContext* ctx, uint8_t value) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    GBHdma& hdma = ctx->hdma;
    // Writing with bit 7 clear while the H-blank mode is armed cancels it and starts nothing. The
    // block count is kept for the status register.
    if (!(value & 0x80) && hdma.hblank_mode) {
        hdma.active = 0;
        hdma.hblank_mode = 0;
        gb_hdma_refresh_registers(ctx);
        return;
    }
    const uint8_t* io = ctx->io;
    // The field holds the count less one: 0x00 is one block of 16 bytes, 0x7F is 128 blocks or
    // 2048 bytes.
    hdma.blocks_remaining = static_cast<uint8_t>((value & 0x7F) + 1);
    hdma.source = static_cast<uint16_t>(io[0x51] << 8 | (io[0x52] & 0xF0));
    // The masks keep the destination on a 16-byte boundary between 0x8000 and 0x9FF0.
    hdma.dest = static_cast<uint16_t>(0x8000 + ((io[0x53] & 0x1F) << 8) + (io[0x54] & 0xF0));
    hdma.hblank_mode = value >> 7;
    hdma.active = 1;
    vexo_clock_units_changed(ctx);
    if (hdma.hblank_mode) {
        // In this mode active marks only a block in progress. Left set, it would make
        // vexo_hdma_hblank return without copying.
        hdma.active = 0;
        gb_hdma_refresh_registers(ctx);
        return;
    }
    // General transfer: the CPU is held while the blocks go by.
    do {
        gb_hdma_copy_block(ctx);
        gb_tick(ctx, hdma_block_cycles(ctx));
    } while (hdma.active && hdma.blocks_remaining != 0);
    gb_hdma_refresh_registers(ctx);
}

void vexo_hdma_hblank(GBContext* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return;
    if (!ctx->hdma.hblank_mode || ctx->hdma.active || ctx->halted || ctx->stop_mode_active) return;
    ctx->hdma.active = 1;
    gb_hdma_copy_block(ctx);
    // The time is queued as a stall, not ticked here as in the general transfer.
    ctx->pending_stall_cycles = static_cast<uint16_t>(ctx->pending_stall_cycles + hdma_block_cycles(ctx));
}

void gb_hdma_copy_block(GBContext* ctx) {
    GBHdma& hdma = ctx->hdma;
    if (!gb_is_cgb_mode(ctx) || hdma.blocks_remaining == 0) return;
    uint8_t* bank = ctx->vram + (ctx->vram_bank & 1) * 0x2000;
    // Pending lines have to be drawn from VRAM as it was before this block.
    ppu_draw_pending(ctx->ppu, ctx);
    for (uint16_t i = 0; i < kHdmaBlockBytes; ++i) {
        uint16_t dest = static_cast<uint16_t>(hdma.dest + i);
        if (dest < 0x8000 || dest > 0x9FFF) continue;
        bank[dest & 0x1FFF] = gb_direct_read_dma_source(ctx, static_cast<uint16_t>(hdma.source + i));
    }
    hdma.source = static_cast<uint16_t>(hdma.source + kHdmaBlockBytes);
    hdma.dest = static_cast<uint16_t>(hdma.dest + kHdmaBlockBytes);
    --hdma.blocks_remaining;
    // A transfer also ends at the top of VRAM: a block at 0x9FF0 moves the destination to 0xA000,
    // and the blocks still left are dropped.
    if (hdma.blocks_remaining == 0 || hdma.dest >= 0xA000) {
        hdma.hblank_mode = 0;
        hdma.blocks_remaining = 0;
        hdma.active = 0;
    } else if (hdma.hblank_mode) {
        hdma.active = 0;
    }
    gb_hdma_refresh_registers(ctx);
}

// Stores the advanced addresses, so a later start that does not rewrite them goes on where the
// last one stopped.
void gb_hdma_refresh_registers(GBContext* ctx) {
    uint8_t* io = ctx->io;
    io[0x51] = static_cast<uint8_t>(ctx->hdma.source >> 8);
    io[0x52] = static_cast<uint8_t>(ctx->hdma.source & 0xF0);
    io[0x53] = static_cast<uint8_t>((ctx->hdma.dest >> 8) & 0x1F);
    io[0x54] = static_cast<uint8_t>(ctx->hdma.dest & 0xF0);
    io[0x55] = gb_hdma_status_read(ctx);
}

uint8_t gb_hdma_status_read(const GBContext* ctx) {
    if (!ctx || !gb_is_cgb_mode(ctx)) return 0xFF;
    const GBHdma& hdma = ctx->hdma;
    // Three blocks left read as 2 while a transfer is armed or running, and as 0x82 after a
    // cancel. With none left the result is 0xFF.
    uint8_t left = static_cast<uint8_t>((hdma.blocks_remaining - 1) & 0x7F);
    if (hdma.active || hdma.hblank_mode) return left;
    if (hdma.blocks_remaining != 0) return static_cast<uint8_t>(0x80 | left);
    return 0xFF;
}
