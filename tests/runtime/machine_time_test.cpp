// Cheaper machine time must leave no trace: the picture unit's step does not
// depend on how its dots are split, its horizons hold, and a halted CPU that
// sleeps through quiet stretches in one tick ends where 4-cycle passes end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_horizon.h"
#include "tinplate/bus.h"
#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"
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

// Catch-ups that cover whole modes take each in one step; the unit forced eager, one dot at a
// time, steps every event on its own. Both must end every stretch in the same record, with
// each STAT source (the checks the whole steps make) and with none.
TEST(MachineTime, WholeModeStepsMatchEveryEventStepped) {
    const uint8_t enables[] = {0x00, 0x08, 0x10, 0x20, 0x40, 0x48};
    for (const Seed& seed : kSeeds) {
        for (uint8_t enabled : enables) {
            SCOPED_TRACE(testing::Message() << seed.what << " STAT sources " << std::hex << int{enabled});
            ContextPtr whole = seeded_lcd(seed, enabled + 11u), stepped = seeded_lcd(seed, enabled + 11u);
            for (GBContext* ctx : {whole.get(), stepped.get()}) ppu_write_register(ctx->ppu, ctx, 0xFF41, enabled);
            std::mt19937 rng(enabled + 5u);
            // Stretches from a few dots to several lines, over enough frames that some end
            // between any two of a line's events.
            for (uint32_t done = 0; done < 8 * 70224;) {
                const uint32_t r = rng();
                const uint32_t chunk = (r & 3) == 0 ? 1 + (r >> 8) % 40 : 80 + (r >> 8) % 1500;
                ppu_tick(whole->ppu, whole.get(), chunk);
                vexo_force_eager_ppu = 1;
                for (uint32_t i = 0; i < chunk; ++i) ppu_tick(stepped->ppu, stepped.get(), 1);
                vexo_force_eager_ppu = 0;
                done += chunk;
                ppu_draw_pending(whole->ppu, whole.get());  // the eager unit has drawn the transfer's pixels so far
                ASSERT_EQ(std::memcmp(whole->ppu, stepped->ppu, sizeof(GBPPU)), 0) << "after " << done << " dots";
                ASSERT_EQ(outside(whole.get()), outside(stepped.get())) << "after " << done << " dots";
                // Each stretch's requests are its own: a flag left set would hide the next ones.
                for (GBContext* ctx : {whole.get(), stepped.get()}) {
                    ctx->frame_done = 0;
                    ctx->io[GB_IO_IF] = 0;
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

// A context of the model running the ROM's code at kCode, with VRAM and OAM
// drawn from rng (a CGB flag for the CGB model).
Machine rom_machine(std::vector<uint8_t> (*rom)(uint8_t), uint32_t model, std::mt19937& rng) {
    ContextOptions options;
    options.model = model;
    Machine m{make_context_with_rom(rom(model == GB_MODEL_CGB ? 0x80 : 0x00), options), nullptr};
    GBContext* ctx = m.owner.get();
    m.ctx = ctx;
    for (size_t i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) ctx->oam[i] = static_cast<uint8_t>(rng());
    ctx->pc = kCode;
    return m;
}

Machine halting_machine(const HaltCase& c) {
    std::mt19937 rng(5);
    Machine m = rom_machine(halting_rom, c.model, rng);
    GBContext* ctx = m.ctx;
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
        c->ppu_defer_limit = 0;  // eager runs never leave a lag to allow
        c->line_memory = nullptr;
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

// ---- the picture unit left behind while it is quiet ----

namespace deferral {

constexpr uint16_t kVBlank = 0x0200, kStat = 0x0240;

// A raster-effect loop: it polls STAT for mode 3 and changes SCX, BGP, LCDC,
// WX, a CGB palette and OPRI there, polls for HBlank and writes and reads VRAM
// at the edge, moves WY from LY, starts OAM DMA from VRAM and halts now and
// then. The VBlank handler scrolls, starts HBlank DMA and, when HRAM FF90 is
// set, has the loop switch the speed in mode 3; the LYC handler moves LYC and SCX.
std::vector<uint8_t> raster_rom(uint8_t cgb_flag) {
    Code main;
    main.op({0x31, 0x00, 0xD0})                            // LD SP,D000
        .op({0x3E, 0x40, 0xE0, 0x41})                      // STAT: LYC source
        .op({0x3E, 0x30, 0xE0, 0x45})                      // LYC 0x30
        .op({0x3E, 0x03, 0xE0, 0xFF})                      // IE: VBlank, STAT
        .op({0xFB, 0x21, 0x00, 0x98, 0x01, 0x00, 0x00})    // EI; LD HL,9800; LD BC,0
        .label("loop")
        .label("w3")
        .op({0xF0, 0x41, 0xE6, 0x03, 0xFE, 0x03})          // STAT mode 3?
        .jr(0x20, "w3")
        .op({0x78, 0xE0, 0x47})                            // BGP = B
        .op({0xF0, 0x43, 0x3C, 0xE0, 0x43})                // SCX + 1
        .op({0xF0, 0x40, 0xEE, 0x06, 0xE0, 0x40})          // LCDC ^= objects, tall objects
        .op({0x79, 0xE6, 0x7F, 0xE0, 0x4B})                // WX = C & 7F
        .op({0x00, 0x00, 0x00, 0x00, 0x00, 0x00})          // pixels go by
        .op({0xF0, 0x91, 0xA7})                            // speed switch asked for?
        .jr(0x28, "same_speed")
        .op({0xAF, 0xE0, 0x91, 0x10, 0x00})                // clear the request; STOP
        .label("same_speed")
        .op({0x79, 0xF6, 0x81, 0xE0, 0x40})                // LCDC = C | 81, unread
        .op({0x78, 0xE0, 0x68, 0x79, 0xE0, 0x69})          // BCPS = B, BCPD = C
        .op({0x78, 0xE0, 0x6C})                            // OPRI = B
        .label("w0")
        .op({0xF0, 0x41, 0xE6, 0x03})                      // STAT mode 0?
        .jr(0x20, "w0")
        .op({0x79, 0x22, 0x7E, 0xCB, 0xA4})                // (HL+) = C; A = (HL); keep HL in 9800-9BFF
        .op({0xF0, 0x44, 0xE0, 0x4A, 0x0C})                // WY = LY; INC C
        .op({0x79, 0xE6, 0x3F})
        .jr(0x20, "no_dma")
        .op({0x3E, 0x80, 0xE0, 0x46})                      // OAM DMA from 8000
        .label("no_dma")
        .op({0x79, 0xE6, 0x0F})
        .jr(0x20, "no_halt")
        .op({0x76, 0x00})                                  // HALT
        .label("no_halt")
        .jr(0x18, "loop");

    Code vblank;
    vblank.op({0xF5, 0xF0, 0x42, 0xC6, 0x03, 0xE0, 0x42, 0x04})  // PUSH AF; SCY += 3; INC B
        .op({0x78, 0xE6, 0x07})
        .jr(0x20, "no_hdma")
        .op({0x3E, 0xC0, 0xE0, 0x51, 0xAF, 0xE0, 0x52})         // source C000
        .op({0x3E, 0x08, 0xE0, 0x53, 0xAF, 0xE0, 0x54})         // destination 8800
        .op({0x3E, 0x87, 0xE0, 0x55})                           // HBlank DMA, 8 blocks
        .label("no_hdma")
        .op({0xF0, 0x90, 0xA7})
        .jr(0x28, "done")
        .op({0x78, 0xE6, 0x03})
        .jr(0x20, "done")
        .op({0x3E, 0x01, 0xE0, 0x4D, 0xE0, 0x91})               // KEY1 armed; the loop switches in mode 3
        .label("done")
        .op({0xF1, 0xD9});                                      // POP AF; RETI

    Code stat;
    stat.op({0xF5, 0xF0, 0x45, 0xC6, 0x11, 0xE6, 0x7F, 0xE0, 0x45})  // LYC = (LYC + 0x11) & 7F
        .op({0xF0, 0x43, 0xEE, 0x55, 0xE0, 0x43, 0xF1, 0xD9});       // SCX ^= 55; RETI

    RomBuilder rom;
    rom.cgb_flag(cgb_flag);
    rom.place(0, 0x0040, {0xC3, kVBlank & 0xFF, kVBlank >> 8});
    rom.place(0, 0x0048, {0xC3, kStat & 0xFF, kStat >> 8});
    rom.place(0, kCode, main.bytes());
    rom.place(0, kVBlank, vblank.bytes());
    rom.place(0, kStat, stat.bytes());
    return rom.build();
}

struct Case {
    const char* what;
    uint32_t model;
    uint8_t benchmark, double_speed, speed_switches;
};

const Case kCases[] = {
    {"cgb double speed", GB_MODEL_CGB, 0, 1, 0},
    {"cgb double speed, benchmark", GB_MODEL_CGB, 1, 1, 0},
    {"cgb normal speed", GB_MODEL_CGB, 0, 0, 0},
    {"cgb speed switches", GB_MODEL_CGB, 0, 0, 1},
    {"cgb speed switches, benchmark", GB_MODEL_CGB, 1, 0, 1},
    {"dmg", GB_MODEL_DMG, 0, 0, 0},
};

Machine raster_machine(const Case& c) {
    std::mt19937 rng(17);
    Machine m = rom_machine(raster_rom, c.model, rng);
    GBContext* ctx = m.ctx;
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i) ctx->wram[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < 64; ++i) {
        ctx->ppu->bg_palette_ram[i] = static_cast<uint8_t>(rng());
        ctx->ppu->obj_palette_ram[i] = static_cast<uint8_t>(rng());
    }
    ctx->cgb_double_speed = c.double_speed;
    ctx->hram[0x10] = c.speed_switches;
    gb_write8(ctx, 0xFF40, 0x00);
    gb_write8(ctx, 0xFF40, 0xE3);
    return m;
}

// A bus access with the LCD register images at that moment where they can be
// seen: generated code in benchmark runs at normal speed reads FF40-FF4B from
// them without catching the unit up; every other reader catches it up first.
struct Seen {
    BusAccess access;
    std::array<uint8_t, 12> lcd;
    bool operator==(const Seen&) const = default;
};

struct Watch {
    GBContext* ctx = nullptr;
    std::vector<Seen> seen;
    uint32_t lagging = 0;  // accesses made while the unit was behind
};
Watch* watching[2] = {};

void observe(GBContext* ctx, uint16_t address, uint8_t value, bool is_write) {
    for (Watch* watch : watching) {
        if (!watch || ctx != watch->ctx) continue;
        Seen s{{ctx->cycles, address, value, is_write}, {}};
        if (vexo_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
            std::memcpy(s.lcd.data(), ctx->io + 0x40, s.lcd.size());
        }
        watch->seen.push_back(s);
        if (ctx->last_sync_cycles != ctx->cycles) ++watch->lagging;
    }
}

TEST(MachineTime, LeavingThePictureUnitBehindChangesNothing) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SwitchGuard guard;
        vexo_benchmark_fast_tick_enabled = c.benchmark;
        Machine deferred = raster_machine(c), eager = raster_machine(c);
        Watch got, expected;
        got.ctx = deferred.ctx;
        expected.ctx = eager.ctx;
        watching[0] = &got;
        watching[1] = &expected;
        gb_bus_observer = &observe;
        // Frame by frame, so that every frame's pictures are compared.
        for (int frame = 0; frame < 12 && !HasFailure(); ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            vexo_force_eager_ppu = 1;
            gb_run_cycles(eager.ctx, 0);
            vexo_force_eager_ppu = 0;
            gb_run_cycles(deferred.ctx, 0);
            expect_same_machine(deferred.ctx, eager.ctx);
            gb_reset_frame(deferred.ctx);
            gb_reset_frame(eager.ctx);
        }
        gb_bus_observer = nullptr;
        watching[0] = watching[1] = nullptr;
        // Benchmark runs at normal speed lag by design.
        if (!c.benchmark) {
            EXPECT_EQ(expected.lagging, 0u);
        }
        if (!c.benchmark || c.double_speed || c.speed_switches) {
            EXPECT_GT(got.lagging, 1000u) << "nothing was deferred";
        }
        ASSERT_GT(expected.seen.size(), 10000u);
        ASSERT_EQ(got.seen.size(), expected.seen.size());
        for (size_t i = 0; i < got.seen.size(); ++i) {
            const BusAccess& a = got.seen[i].access;
            ASSERT_EQ(got.seen[i], expected.seen[i]) << "access " << i << " to " << std::hex << a.address << " at cycle "
                                                      << std::dec << a.cycle << " vs " << expected.seen[i].access.cycle;
        }
    }
}

// A CGB in double speed, a few pixels into a line's transfer.
ContextPtr drawing_machine() {
    ContextOptions options;
    options.model = GB_MODEL_CGB;
    ContextPtr owner = make_context(options);
    GBContext* ctx = owner.get();
    ctx->cgb_double_speed = 1;
    gb_write8(ctx, 0xFF40, 0x00);
    gb_write8(ctx, 0xFF40, 0x91);
    vexo_force_eager_ppu = 1;
    while (!(ctx->ppu->line == 5 && ctx->ppu->mode == GB_PPU_MODE_TRANSFER && ctx->ppu->lx > 10)) gb_tick(ctx, 4);
    vexo_force_eager_ppu = 0;
    gb_sync(ctx);  // a catch-up without the switch sets the lag the next ticks may leave
    return owner;
}

TEST(MachineTime, TheClockCatchesUpWhereADeferralCouldBeSeen) {
    struct Hold {
        const char* what;
        void (*set)(GBContext*);
        bool deferred;
    };
    static FILE* trace = std::tmpfile();
    const Hold holds[] = {
        {"nothing", [](GBContext*) {}, true},
        {"forced eager", [](GBContext*) { vexo_force_eager_ppu = 1; }, false},
        // Engines set from outside announce it as a loaded state does.
        {"oam dma pending", [](GBContext* ctx) { gb_write8(ctx, 0xFF46, 0xC0); }, false},
        {"oam dma running", [](GBContext* ctx) { ctx->dma.active = 1; vexo_clock_units_changed(ctx); }, false},
        {"hdma block", [](GBContext* ctx) { ctx->hdma.active = 1; vexo_clock_units_changed(ctx); }, false},
        {"trace file", [](GBContext* ctx) { ctx->ppu_trace_file = trace; }, false},
    };
    ASSERT_NE(trace, nullptr);
    for (const Hold& hold : holds) {
        SCOPED_TRACE(hold.what);
        SwitchGuard guard;
        ContextPtr owner = drawing_machine();
        GBContext* ctx = owner.get();
        hold.set(ctx);
        const uint16_t lx = ctx->ppu->lx;
        gb_tick(ctx, 8);
        EXPECT_EQ(ctx->last_sync_cycles != ctx->cycles, hold.deferred);
        EXPECT_EQ(ctx->ppu->lx == lx, hold.deferred);
        ctx->ppu_trace_file = nullptr;
        vexo_force_eager_ppu = 0;
        ctx->dma.start_pending = ctx->dma.active = ctx->hdma.active = 0;
    }
    // A register write draws the pixels before it with the old value; a WRAM
    // write leaves the unit where it is; the end of the run catches up.
    SwitchGuard guard;
    ContextPtr owner = drawing_machine();
    GBContext* ctx = owner.get();
    gb_tick(ctx, 8);
    gb_write8(ctx, 0xC000, 1);
    EXPECT_NE(ctx->last_sync_cycles, ctx->cycles);
    gb_write8(ctx, 0xFF43, 3);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
    gb_tick(ctx, 8);
    ctx->cycle_budget = 0;
    gb_run_cycles(ctx, 1);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
}

// HBlank DMA armed while the unit may lag far ahead (no STAT source enabled,
// so the next event is VBlank): each HBlank still copies its block and stalls
// the CPU on the same cycle as with the unit caught up on every tick.
TEST(MachineTime, AnHBlankDmaArmedWhileTheUnitLagsCopiesAtEachHBlank) {
    SwitchGuard guard;
    ContextPtr deferred = drawing_machine(), eager = drawing_machine();
    for (GBContext* ctx : {deferred.get(), eager.get()}) {
        ASSERT_EQ(ctx->io[0x41] & 0x78, 0);
        for (const auto& [reg, value] : {std::pair{0xFF51, 0xC0}, {0xFF52, 0x00}, {0xFF53, 0x08}, {0xFF54, 0x00}}) {
            gb_write8(ctx, static_cast<uint16_t>(reg), static_cast<uint8_t>(value));
        }
        gb_tick(ctx, 4);
        gb_write8(ctx, 0xFF55, 0x83);  // four blocks, one per HBlank
    }
    for (int tick = 0; tick < 3000 && !HasFailure(); ++tick) {
        vexo_force_eager_ppu = 1;
        gb_tick(eager.get(), 4);
        vexo_force_eager_ppu = 0;
        gb_tick(deferred.get(), 4);
        ASSERT_EQ(deferred->cycles, eager->cycles) << "tick " << tick;
        ASSERT_EQ(deferred->hdma.blocks_remaining, eager->hdma.blocks_remaining) << "tick " << tick;
    }
    EXPECT_EQ(eager->hdma.blocks_remaining, 0u);
}

}  // namespace deferral
