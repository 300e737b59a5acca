/*
 * Checks the two DMA engines by filling memory with known patterns, starting a transfer and
 * comparing the copied bytes, the flags and the cycle counts. The OAM tests write a source page
 * with gb_dma_write_register, then advance time and watch bytes arrive in OAM one by one. The Hdma
 * fixture loads the source and destination registers, after which gb_hdma_start either copies
 * everything at once or arms a transfer that moves one block per vexo_hdma_hblank call. Time for
 * an immediate copy is charged on the spot, while H-blank copies add to pending_stall_cycles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dma.h"
#include "support/test_context.h"

namespace {

// Yields 1 to 160 over a transfer, never 0, so an OAM byte that is still zero cannot pass for a
// copied one.
uint8_t page_c1(int i) { return static_cast<uint8_t>(i + 1); }
// Differs from page_c1 by 0x60 at the same index, so an OAM byte tells which page supplied it. The
// cast wraps the last value: 159 + 0x61 is 0x100, stored as 0.
uint8_t page_c2(int i) { return static_cast<uint8_t>(i + 0x61); }

void fill_wram_page(GBContext* ctx, uint16_t address, uint8_t (*pattern)(int)) {
    // WRAM starts at 0xC000, so address 0xC100 fills from wram[0x100]; the address must not be
    // lower than 0xC000.
    for (int i = 0; i < 160; ++i) ctx->wram[(address - 0xC000) + i] = pattern(i);
}

void run_dma(GBContext* ctx, uint32_t cycles, uint32_t chunk) {
    // Runs whole chunks, so a total that is not a multiple of chunk is overshot; 648 in chunks of
    // 4 is exactly 162 ticks.
    for (uint32_t done = 0; done < cycles; done += chunk) gb_dma_tick(ctx, chunk);
}

TEST(OamDma, BytesLandOneSlotAfterTheStartDelayWhateverTheSplit) {
    for (uint32_t chunk : {1u, 4u, 7u}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk);
        ContextPtr ctx = make_context();
        ASSERT_TRUE(ctx);
        GBContext* c = ctx.get();
        fill_wram_page(c, 0xC100, page_c1);
        gb_dma_write_register(c, 0xC1);
        EXPECT_EQ(c->io[0x46], 0xC1);

        // Zero means not yet seen, which works because the first observation is at t = chunk.
        std::vector<uint32_t> landed(160, 0);
        uint32_t inactive_at = 0;
        for (uint32_t t = chunk; t <= 700; t += chunk) {
            gb_dma_tick(c, chunk);
            for (int i = 0; i < 160; ++i) {
                if (!landed[i] && c->oam[i] == page_c1(i)) landed[i] = t;
            }
            // Both flags must be clear, or a transfer still waiting out its start delay could be
            // taken for a finished one.
            if (!inactive_at && !c->dma.active && !c->dma.start_pending) inactive_at = t;
        }
        // Rounds up to the end of the tick in which an event becomes visible. With chunk 7, the
        // first byte due at cycle 12 is seen at 14, and the end at 648 is seen at 651.
        auto observed = [chunk](uint32_t cycle) { return (cycle + chunk - 1) / chunk * chunk; };
        // Byte 0 is due at cycle 12 and each later byte 4 cycles after the one before, so byte 159
        // lands at 648, when the transfer also ends.
        for (int i = 0; i < 160; ++i) ASSERT_EQ(landed[i], observed(12 + 4 * i)) << "byte " << i;
        EXPECT_EQ(inactive_at, observed(648));
        EXPECT_EQ(c->dma.progress, 160);
    }
}

TEST(OamDma, WriteDuringTransferLetsItRunThroughTheDelayThenRestarts) {
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    fill_wram_page(c, 0xC100, page_c1);
    fill_wram_page(c, 0xC200, page_c2);
    gb_dma_write_register(c, 0xC1);
    gb_dma_tick(c, 100);
    // Byte 22 is due at 12 + 4 * 22 = 100, so 23 bytes are done.
    ASSERT_EQ(c->dma.progress, 23);

    gb_dma_write_register(c, 0xC2);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    EXPECT_EQ(c->dma.progress, 23);
    // The old transfer still delivers bytes 23 and 24 during these 8 cycles, then the new source
    // takes over and progress returns to 0.
    gb_dma_tick(c, 8);
    EXPECT_EQ(c->oam[23], page_c1(23));
    EXPECT_EQ(c->oam[24], page_c1(24));
    EXPECT_EQ(c->oam[25], 0);
    EXPECT_EQ(c->dma.active_source_high, 0xC2);
    EXPECT_EQ(c->dma.progress, 0);

    // Completes 12 cycles since the second write, when its first byte lands; byte 1 still comes
    // from the old page.
    gb_dma_tick(c, 4);
    EXPECT_EQ(c->oam[0], page_c2(0));
    EXPECT_EQ(c->oam[1], page_c1(1));
    // 8 + 4 + 636 makes 648 cycles since the second write, the length of a full transfer.
    gb_dma_tick(c, 636);
    EXPECT_FALSE(c->dma.active);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(c->oam[i], page_c2(i)) << "byte " << i;
}

struct SourcePageCase {
    const char* name;
    uint32_t model;
    uint8_t page;
    int read_from;  // CPU address the bytes come from, or -1 for 0xFF
};

// On DMG, pages from 0xE0 up read WRAM 0x2000 lower, so 0xE1 gives 0xC100 and 0xFE gives 0xDE00;
// on CGB the two high pages tested copy 0xFF.
TEST(OamDma, HighSourcePagesDependOnTheModel) {
    const SourcePageCase cases[] = {
        {"dmg_fe_reads_wram_behind_echo", GB_MODEL_DMG, 0xFE, 0xDE00},
        {"dmg_e1_reads_echo_of_c1", GB_MODEL_DMG, 0xE1, 0xC100},
        {"dmg_vram_page", GB_MODEL_DMG, 0x80, 0x8000},
        {"cgb_fe_copies_ff", GB_MODEL_CGB, 0xFE, -1},
        {"cgb_e1_copies_ff", GB_MODEL_CGB, 0xE1, -1},
        {"cgb_wram_page", GB_MODEL_CGB, 0xC1, 0xC100},
    };
    for (const SourcePageCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        ContextPtr ctx = make_context({.model = pc.model});
        ASSERT_TRUE(ctx);
        GBContext* c = ctx.get();
        for (size_t i = 0; i < 0x2000; ++i) c->wram[i] = static_cast<uint8_t>(i * 7 + 3);
        for (size_t i = 0; i < 0x2000; ++i) c->vram[i] = static_cast<uint8_t>(i * 5 + 1);
        gb_dma_write_register(c, pc.page);
        run_dma(c, 648, 4);
        ASSERT_FALSE(c->dma.active);
        for (int i = 0; i < 160; ++i) {
            uint8_t expected = 0xFF;
            // The WRAM test comes first because its addresses also satisfy the VRAM comparison
            // below.
            if (pc.read_from >= 0xC000) expected = c->wram[pc.read_from - 0xC000 + i];
            else if (pc.read_from >= 0x8000) expected = c->vram[pc.read_from - 0x8000 + i];
            ASSERT_EQ(c->oam[i], expected) << "byte " << i;
        }
    }
}

TEST(OamDma, CountsCpuCyclesSoDoubleSpeedHalvesTheSystemTime) {
    ContextPtr ctx = make_context({.model = GB_MODEL_CGB});
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    fill_wram_page(c, 0xC100, page_c1);
    c->cgb_double_speed = 1;
    uint32_t start = c->cycles;
    gb_dma_write_register(c, 0xC1);
    // 162 ticks of 4 make the 648 CPU cycles a transfer needs, while c->cycles advances by half of
    // that, 324.
    for (int i = 0; i < 162; ++i) gb_tick(c, 4);
    EXPECT_EQ(c->cycles - start, 324u);
    EXPECT_FALSE(c->dma.active);
    EXPECT_EQ(c->oam[159], page_c1(159));
}

// CGB-mode context with WRAM C000-C0FF as the HDMA source and 0x8000 as destination.
class Hdma : public testing::Test {
protected:
    void SetUp() override { make({.model = GB_MODEL_CGB}); }

    // Can be called repeatedly within a test; each call replaces the context, so c must be
    // refreshed and the patterns and registers set again.
    void make(const ContextOptions& options) {
        ctx_ = make_context(options);
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
        // The pattern is zero only where the low index byte is 0xA5, beyond the blocks copied
        // here, so cleared VRAM never matches the source by accident.
        for (int i = 0; i < 0x200; ++i) c->wram[i] = static_cast<uint8_t>(i ^ 0xA5);
        std::memset(c->vram, 0, GB_VRAM_SIZE);
        set_registers(0xC000, 0x8000);
    }
    void set_registers(uint16_t source, uint16_t dest) {
        c->io[0x51] = static_cast<uint8_t>(source >> 8);
        c->io[0x52] = static_cast<uint8_t>(source);
        c->io[0x53] = static_cast<uint8_t>(dest >> 8);
        c->io[0x54] = static_cast<uint8_t>(dest);
    }
    // Bytes of VRAM bank `bank` from `offset` that hold the source bytes from C000 + `source`.
    int copied(int bank, int offset, int count, int source = -1) const {
        // Source and destination both start at offset 0 by default, so equal offsets match; a test
        // that moves the destination passes the source offset itself.
        if (source < 0) source = offset;
        int n = 0;
        for (int i = 0; i < count; ++i) n += c->vram[bank * 0x2000 + offset + i] == c->wram[source + i];
        return n;
    }

    ContextPtr ctx_;
    GBContext* c = nullptr;
};

struct GeneralCase {
    const char* name;
    bool double_speed;
    uint8_t vram_bank;
    // In double speed the same system time spans twice as many CPU cycles, hence 96 against 192.
    uint32_t system_cycles, cpu_cycles;
};

TEST_F(Hdma, GeneralTransferCopiesAllBlocksInsideTheWrite) {
    const GeneralCase cases[] = {{"normal_speed", false, 0, 96, 96}, {"double_speed_bank1", true, 1, 96, 192}};
    for (const GeneralCase& gc : cases) {
        SCOPED_TRACE(gc.name);
        make({.model = GB_MODEL_CGB});
        c->cgb_double_speed = gc.double_speed;
        c->vram_bank = gc.vram_bank;
        uint32_t cycles = c->cycles;
        uint16_t div = c->div_counter;
        // Bit 7 clear asks for an immediate copy, and the low bits hold the block count minus one:
        // 0x02 is three blocks, 48 bytes, at 32 system cycles each.
        gb_hdma_start(c, 0x02);
        EXPECT_EQ(c->cycles - cycles, gc.system_cycles);
        // div_counter advances in CPU cycles; the cast keeps the difference right if the 16-bit
        // counter wraps.
        EXPECT_EQ(static_cast<uint16_t>(c->div_counter - div), gc.cpu_cycles);
        EXPECT_EQ(copied(gc.vram_bank, 0, 48), 48);
        EXPECT_EQ(c->vram[gc.vram_bank * 0x2000 + 48], 0);
        EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
        // Source and destination have both moved on by 0x30. The destination high byte reads 0x00,
        // not 0x80, as it is kept as an offset into VRAM.
        const uint8_t registers[] = {0xC0, 0x30, 0x00, 0x30, 0xFF};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c->io[0x51 + i], registers[i]) << "HDMA" << i + 1;
        EXPECT_EQ(c->pending_stall_cycles, 0);
    }
}

TEST_F(Hdma, HblankTransferCopiesOneBlockPerHblank) {
    // Bit 7 set selects H-blank mode with two blocks. Status then reads blocks left minus one,
    // going 0x01, 0x00 and finally 0xFF when done.
    gb_hdma_start(c, 0x81);
    EXPECT_EQ(gb_hdma_status_read(c), 0x01);
    EXPECT_EQ(copied(0, 0, 16), 0);

    vexo_hdma_hblank(c);
    EXPECT_EQ(copied(0, 0, 16), 16);
    EXPECT_EQ(copied(0, 16, 16), 0);
    EXPECT_EQ(gb_hdma_status_read(c), 0x00);
    EXPECT_EQ(c->io[0x55], 0x00);
    EXPECT_EQ(c->pending_stall_cycles, 32);

    vexo_hdma_hblank(c);
    EXPECT_EQ(copied(0, 0, 32), 32);
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
    // The debt adds up, 32 per block, because nothing in this test ticks the context to pay it
    // off.
    EXPECT_EQ(c->pending_stall_cycles, 64);

    vexo_hdma_hblank(c);  // nothing left
    EXPECT_EQ(c->vram[32], 0);
    EXPECT_EQ(c->pending_stall_cycles, 64);
}

TEST_F(Hdma, CancelKeepsTheRemainingBlocksVisible) {
    gb_hdma_start(c, 0x81);
    vexo_hdma_hblank(c);
    // With an H-blank transfer running, a write with bit 7 clear cancels it instead of starting an
    // immediate copy. Status becomes 0x80 plus the one remaining block minus one.
    gb_hdma_start(c, 0x00);
    EXPECT_EQ(gb_hdma_status_read(c), 0x80);
    EXPECT_EQ(c->io[0x55], 0x80);
    EXPECT_EQ(c->hdma.blocks_remaining, 1);
    vexo_hdma_hblank(c);
    EXPECT_EQ(copied(0, 16, 16), 0);
    EXPECT_EQ(c->pending_stall_cycles, 32);
}

// Of four blocks requested, the two skipped H-blanks move none; the third copies the first block,
// leaving three, so status reads 0x02.
TEST_F(Hdma, HblanksWhileHaltedOrStoppedAreNotMadeUp) {
    gb_hdma_start(c, 0x83);
    c->halted = 1;
    vexo_hdma_hblank(c);
    c->halted = 0;
    c->stop_mode_active = 1;
    vexo_hdma_hblank(c);
    c->stop_mode_active = 0;
    EXPECT_EQ(copied(0, 0, 16), 0);
    EXPECT_EQ(c->pending_stall_cycles, 0);
    vexo_hdma_hblank(c);
    EXPECT_EQ(copied(0, 0, 16), 16);
    EXPECT_EQ(copied(0, 16, 16), 0);
    EXPECT_EQ(gb_hdma_status_read(c), 0x02);
}

TEST_F(Hdma, DoubleSpeedOwesTheSameSystemTime) {
    c->cgb_double_speed = 1;
    gb_hdma_start(c, 0x80);
    vexo_hdma_hblank(c);
    // The stall is counted in CPU cycles, so one block owes 64 here against 32 at normal speed.
    EXPECT_EQ(c->pending_stall_cycles, 64);
}

TEST_F(Hdma, TransferEndsWhenTheDestinationReachesTheEndOfVram) {
    set_registers(0xC000, 0x9FF0);
    uint32_t cycles = c->cycles;
    // Four blocks are requested, but the first fills 0x9FF0 to 0x9FFF. The copy stops there
    // without wrapping to the start of VRAM and charges 32 cycles for that one block.
    gb_hdma_start(c, 0x03);
    EXPECT_EQ(copied(0, 0x1FF0, 16, 0), 16);
    EXPECT_EQ(c->vram[0], 0);
    EXPECT_EQ(c->cycles - cycles, 32u);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
}

TEST_F(Hdma, OnlyCgbModeHasHdma) {
    // A CGB running in compatibility mode must ignore HDMA just as a DMG does.
    const ContextOptions variants[] = {{.model = GB_MODEL_DMG}, {.model = GB_MODEL_CGB, .compatibility = 1}};
    for (const ContextOptions& options : variants) {
        make(options);
        uint32_t cycles = c->cycles;
        gb_hdma_start(c, 0x02);
        gb_hdma_start(c, 0x81);
        vexo_hdma_hblank(c);
        EXPECT_EQ(c->cycles, cycles);
        EXPECT_EQ(copied(0, 0, 48), 0);
        EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
    }
    // A null context is accepted by all three functions, and the status read then gives 0xFF, the
    // same as when no HDMA exists.
    gb_hdma_start(nullptr, 0x02);
    vexo_hdma_hblank(nullptr);
    EXPECT_EQ(gb_hdma_status_read(nullptr), 0xFF);
}

}  // namespace
