// Cheaper machine time must leave no trace: the picture unit's step does not
// depend on how its dots are split, its horizons hold, and a halted CPU that
// sleeps through quiet stretches in one tick ends where 4-cycle passes end.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_horizon.h"
#include "support/rom_builder.h"
#include "support/test_context.h"

namespace {

struct Seed {
    const char* what;
    uint32_t model;
    uint8_t lcdc;
    bool objects;
};

const Seed kSeeds[] = {
    {"dmg background", GB_MODEL_DMG, 0x91, false},
    {"dmg objects window", GB_MODEL_DMG, 0xF3, true},
    {"dmg tall objects", GB_MODEL_DMG, 0xE7, true},
    {"cgb objects window", GB_MODEL_CGB, 0xE3, true},
    {"cgb background off", GB_MODEL_CGB, 0xB2, true},
};

// A context whose VRAM, palettes, scroll, window and STAT sources come from the seed.
ContextPtr seeded_lcd(const Seed& seed, uint32_t salt) {
    ContextOptions options;
    options.model = seed.model;
    ContextPtr owner = make_context(options);
    GBContext* ctx = owner.get();
    std::mt19937 rng(salt);
    auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
    for (size_t i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = byte();
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) ctx->oam[i] = seed.objects ? byte() : 0;
    for (int i = 0; i < 64; ++i) {
        ctx->ppu->bg_palette_ram[i] = byte();
        ctx->ppu->obj_palette_ram[i] = byte();
    }
    const uint16_t registers[] = {0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B};
    for (uint16_t address : registers) ppu_write_register(ctx->ppu, ctx, address, byte());
    ppu_write_register(ctx->ppu, ctx, 0xFF4A, byte() % 150);
    ppu_write_register(ctx->ppu, ctx, 0xFF4B, byte() % 170);
    ppu_write_register(ctx->ppu, ctx, 0xFF45, byte() % 154);
    ppu_write_register(ctx->ppu, ctx, 0xFF41, byte() & 0x78);
    gb_write8(ctx, 0xFF40, 0x00);
    gb_write8(ctx, 0xFF40, seed.lcdc);
    ctx->io[GB_IO_IF] = 0;
    return owner;
}

// Everything ppu_tick may touch outside its record.
struct Outside {
    uint8_t iflag, frame_done, stat, ly;
    uint16_t stall;
    bool operator==(const Outside&) const = default;
};
Outside outside(const GBContext* ctx) {
    return {ctx->io[GB_IO_IF], ctx->frame_done, ctx->io[0x41], ctx->io[0x44], ctx->pending_stall_cycles};
}

// Random dot counts: mostly short, as the clock hands them out, sometimes whole lines.
uint32_t random_dots(std::mt19937& rng) {
    const uint32_t r = rng();
    return (r & 7) == 0 ? 1 + (r >> 8) % 1200 : 1 + (r >> 8) % 12;
}

TEST(MachineTime, PictureUnitStepIgnoresHowDotsAreSplit) {
    for (const Seed& seed : kSeeds) {
        for (uint32_t salt : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << seed.what << " salt " << salt);
            ContextPtr whole = seeded_lcd(seed, salt), split = seeded_lcd(seed, salt);
            std::mt19937 rng(salt * 7919);
            for (uint32_t done = 0; done < 2 * 70224 + 5000;) {
                const uint32_t chunk = random_dots(rng) * 3;
                ppu_tick(whole->ppu, whole.get(), chunk);
                for (uint32_t left = chunk; left != 0;) {
                    const uint32_t part = std::min(left, random_dots(rng));
                    ppu_tick(split->ppu, split.get(), part);
                    left -= part;
                }
                done += chunk;
                ASSERT_EQ(std::memcmp(whole->ppu, split->ppu, sizeof(GBPPU)), 0) << "after " << done << " dots";
                ASSERT_EQ(outside(whole.get()), outside(split.get())) << "after " << done << " dots";
                // The unit sets frame_done once per frame; the frame loop clears both flags.
                for (GBContext* ctx : {whole.get(), split.get()}) {
                    ctx->frame_done = 0;
                    ppu_clear_frame_ready(ctx->ppu);
                }
            }
        }
    }
}

TEST(MachineTime, HorizonsBoundWhatTheNextDotsDo) {
    uint32_t counted = 0, quiet_in_transfer = 0;
    for (const Seed& seed : kSeeds) {
        SCOPED_TRACE(seed.what);
        ContextPtr owner = seeded_lcd(seed, 11);
        GBContext* ctx = owner.get();
        GBPPU* ppu = ctx->ppu;
        std::mt19937 rng(29);
        for (int step = 0; step < 6000; ++step) {
            const GBPPU before = *ppu;
            const Outside around = outside(ctx);
            const uint32_t counting = ppu_counting_dots(ppu, ctx);
            const uint32_t quiet = ppu_quiet_dots(ppu, ctx);
            ASSERT_LE(counting, quiet);
            if (counting != 0) {
                // Up to the bound only mode_cycles moves; one dot more takes the mode's next step.
                ++counted;
                const uint32_t d = 1 + rng() % counting;
                ppu_tick(ppu, ctx, d);
                GBPPU expected = before;
                expected.mode_cycles += d;
                ASSERT_EQ(std::memcmp(&expected, ppu, sizeof(GBPPU)), 0) << "step " << step << ", " << d << " dots";
                ASSERT_EQ(outside(ctx), around);
                *ppu = before;
                ppu_tick(ppu, ctx, counting + 1);
                expected.mode_cycles = before.mode_cycles + counting + 1;
                ASSERT_NE(std::memcmp(&expected, ppu, sizeof(GBPPU)), 0) << "step " << step << ": bound not tight";
                *ppu = before;
                ctx->io[0x41] = around.stat;
                ctx->io[0x44] = around.ly;
                ctx->io[GB_IO_IF] = around.iflag;
                ctx->frame_done = around.frame_done;
            }
            if (ppu->mode == GB_PPU_MODE_TRANSFER && quiet != 0) {
                // The transfer may render and move STAT, but requests nothing before its end.
                ++quiet_in_transfer;
                const uint32_t d = 1 + rng() % quiet;
                ppu_tick(ppu, ctx, d);
                ASSERT_EQ(ppu->mode, GB_PPU_MODE_TRANSFER) << "step " << step;
                ASSERT_EQ(ctx->io[GB_IO_IF], around.iflag);
                ASSERT_EQ(ctx->pending_stall_cycles, around.stall);
            } else {
                ppu_tick(ppu, ctx, 1 + rng() % 7);
            }
            ctx->frame_done = 0;
            ppu_clear_frame_ready(ppu);
        }
    }
    EXPECT_GT(counted, 1000u);
    EXPECT_GT(quiet_in_transfer, 100u);
}

TEST(MachineTime, NothingCountsWhileTheLcdIsOff) {
    ContextPtr owner = make_context();
    GBContext* ctx = owner.get();
    gb_write8(ctx, 0xFF40, 0x00);
    EXPECT_EQ(ppu_counting_dots(ctx->ppu, ctx), 0u);
    EXPECT_EQ(ppu_quiet_dots(ctx->ppu, ctx), UINT32_MAX);
}

// ---- halted stretches ----

constexpr uint16_t kCode = 0x0150;

// Clears IF, halts, and goes round again; every vector returns at once.
std::vector<uint8_t> halting_rom(uint8_t cgb_flag) {
    RomBuilder rom;
    rom.cgb_flag(cgb_flag);
    for (uint16_t vector = 0x40; vector <= 0x60; vector += 8) rom.place(0, vector, {0xD9});  // RETI
    rom.place(0, kCode, {0xAF, 0xE0, 0x0F, 0x76, 0x00, 0x18, 0xF9});  // XOR A; LDH (0F),A; HALT; NOP; JR -7
    return rom.build();
}

struct HaltCase {
    const char* what;
    uint32_t model;
    uint8_t benchmark, double_speed, ime, ie, tac, tma, stat, lyc, lcdc;
    uint32_t budget;  // per gb_run_cycles call; 0 runs frames
};

const HaltCase kHaltCases[] = {
    {"cgb timer and vblank", GB_MODEL_CGB, 0, 0, 1, 0x05, 0x05, 0xC0, 0x00, 0, 0xE3, 0},
    {"cgb double speed hblank stat", GB_MODEL_CGB, 0, 1, 1, 0x01, 0x00, 0x00, 0x08, 0, 0xE3, 0},
    {"cgb lyc stat, no ime", GB_MODEL_CGB, 0, 0, 0, 0x02, 0x04, 0x00, 0x40, 77, 0xF3, 0},
    {"dmg timer and vblank", GB_MODEL_DMG, 0, 0, 1, 0x05, 0x04, 0xF0, 0x00, 0, 0xE3, 0},
    {"cgb benchmark timer", GB_MODEL_CGB, 1, 0, 1, 0x05, 0x06, 0x20, 0x00, 0, 0xE3, 0},
    {"cgb benchmark double speed", GB_MODEL_CGB, 1, 1, 1, 0x03, 0x07, 0x80, 0x20, 0, 0xE3, 0},
    {"cgb lcd off, budgets", GB_MODEL_CGB, 0, 0, 1, 0x04, 0x05, 0x00, 0x00, 0, 0x00, 7001},
    {"cgb timer, budgets", GB_MODEL_CGB, 0, 1, 1, 0x04, 0x04, 0xF8, 0x00, 0, 0xE3, 5003},
};

struct Machine {
    ContextPtr owner;
    GBContext* ctx;
};

Machine halting_machine(const HaltCase& c) {
    ContextOptions options;
    options.model = c.model;
    Machine m{make_context_with_rom(halting_rom(c.model == GB_MODEL_CGB ? 0x80 : 0x00), options), nullptr};
    GBContext* ctx = m.owner.get();
    m.ctx = ctx;
    std::mt19937 rng(5);
    for (size_t i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) ctx->oam[i] = static_cast<uint8_t>(rng());
    ctx->pc = kCode;
    ctx->sp = 0xD000;
    ctx->ime = c.ime;
    ctx->cgb_double_speed = c.double_speed;
    ctx->io[GB_IO_IE] = c.ie;
    gb_write8(ctx, 0xFF06, c.tma);
    gb_write8(ctx, 0xFF05, c.tma);
    gb_write8(ctx, 0xFF07, c.tac);
    gb_write8(ctx, 0xFF45, c.lyc);
    gb_write8(ctx, 0xFF41, c.stat);
    gb_write8(ctx, 0xFF40, 0x00);
    gb_write8(ctx, 0xFF40, c.lcdc);
    return m;
}

// The context with its pointers left out, then the memories and the picture unit.
void expect_same_machine(const GBContext* a, const GBContext* b) {
    GBContext x, y;
    std::memcpy(static_cast<void*>(&x), a, sizeof x);
    std::memcpy(static_cast<void*>(&y), b, sizeof y);
    for (GBContext* c : {&x, &y}) {
        c->port = nullptr;
        c->rom_data = c->eram = c->wram = c->vram = c->oam = c->hram = c->io = nullptr;
        c->data_mod = nullptr;
        c->ppu = nullptr;
        c->apu = nullptr;
        c->joypad_state = nullptr;
        c->entry_trace_file = c->ppu_trace_file = nullptr;
    }
    EXPECT_EQ(x.cycles, y.cycles);
    EXPECT_EQ(x.div_counter, y.div_counter);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "context fields differ";
    EXPECT_EQ(std::memcmp(a->io, b->io, GB_IO_SIZE), 0);
    EXPECT_EQ(std::memcmp(a->wram, b->wram, GB_WRAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(a->vram, b->vram, GB_VRAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(a->hram, b->hram, GB_HRAM_SIZE), 0);
    EXPECT_EQ(std::memcmp(a->ppu, b->ppu, sizeof(GBPPU)), 0) << "picture unit or frames differ";
}

// Runs the case's calls and returns the bus accesses with their cycles, which
// show a wake on another cycle even where the state converges again. With a
// limit set every tick is counted, so a halted CPU must take its passes 4
// cycles at a time: that run is the reference.
std::vector<BusAccess> run_halting(const HaltCase& c, GBContext* ctx, bool reference) {
    BusRecorder recorder(ctx);
    vexo_instruction_limit = reference ? UINT64_MAX : 0;
    vexo_benchmark_fast_tick_enabled = c.benchmark;
    for (int call = 0; call < 12; ++call) {
        if (c.budget) {
            gb_run_cycles(ctx, c.budget);
        } else {
            gb_run_cycles(ctx, 0);
        }
        if (ctx->frame_done) gb_reset_frame(ctx);
    }
    vexo_instruction_limit = 0;
    return recorder.accesses();
}

TEST(MachineTime, HaltedStretchesEndAsFourCyclePassesDo) {
    for (const HaltCase& c : kHaltCases) {
        SCOPED_TRACE(c.what);
        SwitchGuard guard;
        Machine batched = halting_machine(c), passes = halting_machine(c);
        const std::vector<BusAccess> expected = run_halting(c, passes.ctx, true);
        const std::vector<BusAccess> got = run_halting(c, batched.ctx, false);
        EXPECT_GT(expected.size(), 50u);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "access " << i << " at cycle " << got[i].cycle << " vs " << expected[i].cycle;
        }
        expect_same_machine(batched.ctx, passes.ctx);
    }
}

}  // namespace
