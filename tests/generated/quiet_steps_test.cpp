// The interpreter's quiet steps (cycles owed across ROM, WRAM and HRAM
// instructions and paid in one charge) against its full steps: the random
// programs run in the interpreter alone, in ROM and copied to WRAM, in the
// frame loop's slices of random length, once as they are and once with a bus
// observer listening, which sends every instruction through the full step
// with each tick at its cycle. The machines must agree after every slice.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "paths/machine_paths.h"
#include "random_programs.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

namespace {

using namespace random_programs;

constexpr uint32_t kCycleLimit = 20000000;

void listen(GBContext*, uint16_t, uint8_t, bool) {}

ContextPtr boot(const RandomProgramSet& set, const RandomProgram& p, const std::vector<uint8_t>& ram, bool cgb,
                bool double_speed, std::mt19937_64 rng) {
    ContextOptions options;
    options.model = cgb ? GB_MODEL_CGB : GB_MODEL_DMG;
    ContextPtr owner = make_context_with_rom(set.rom, options);
    GBContext* ctx = owner.get();
    ctx->cgb_double_speed = double_speed ? 1 : 0;
    for (size_t k = 0; k < ram.size(); ++k) gb_write8(ctx, static_cast<uint16_t>(kRamOrigin + k), ram[k]);
    gb_write8(ctx, 0x2000, static_cast<uint8_t>(p.bank));
    gb_write8(ctx, 0x3000, static_cast<uint8_t>(p.bank >> 8));
    gb_write8(ctx, 0x0000, 0x0A);
    for (uint16_t k = 0; k < 0x100; ++k) {
        gb_write8(ctx, static_cast<uint16_t>(0xA000 + k), static_cast<uint8_t>(rng()));
        gb_write8(ctx, static_cast<uint16_t>(0xD000 + k), static_cast<uint8_t>(rng()));
        gb_write8(ctx, static_cast<uint16_t>(kScratch + k), static_cast<uint8_t>(rng()));
        if (k < kHramScratchSize) gb_write8(ctx, static_cast<uint16_t>(kHramScratch + k), static_cast<uint8_t>(rng()));
    }
    ctx->a = static_cast<uint8_t>(rng());
    ctx->bc = static_cast<uint16_t>(rng());
    ctx->de = static_cast<uint16_t>(rng());
    ctx->hl = static_cast<uint16_t>(rng());
    ctx->f_z = rng() & 1;
    ctx->f_c = rng() & 1;
    ctx->pc = p.entry;
    return owner;
}

bool ended(const GBContext* ctx, const RandomProgram& p) {
    const uint16_t marker = static_cast<uint16_t>(ctx->wram[kMarker - 0xC000] | ctx->wram[kMarker + 1 - 0xC000] << 8);
    return ctx->pc == p.stop && !ctx->halted && marker == static_cast<uint16_t>(p.number);
}

// The first difference of one run, or "".
std::string run(const RandomProgramSet& set, const RandomProgram& program, bool in_ram, bool cgb, bool double_speed,
                uint64_t seed) {
    RandomProgram p = program;
    std::vector<uint8_t> ram;
    if (in_ram) ram = random_program_in_ram(program, &p);
    std::mt19937_64 rng(seed);
    ContextPtr quiet_owner = boot(set, p, ram, cgb, double_speed, rng),
               full_owner = boot(set, p, ram, cgb, double_speed, rng);
    GBContext* quiet = quiet_owner.get();
    GBContext* full = full_owner.get();
    const uint32_t start = quiet->cycles;
    for (unsigned slice = 0;; ++slice) {
        for (GBContext* ctx : {quiet, full}) {
            if (!ctx->frame_done) continue;
            gb_reset_frame(ctx);
            ctx->stopped = 0;
        }
        const unsigned kind = static_cast<unsigned>(rng() % 10);
        const uint32_t budget =
            static_cast<uint32_t>(kind < 3 ? 1 + rng() % 64 : kind < 7 ? 1 + rng() % 4096 : 1 + rng() % 70224);
        gb_run_cycles(quiet, budget);
        gb_bus_observer = &listen;
        gb_run_cycles(full, budget);
        gb_bus_observer = nullptr;
        const std::string diff = first_difference(quiet, full);
        if (!diff.empty()) {
            std::ostringstream out;
            out << "slice " << slice << " of " << budget << " cycles, ending on cycle " << quiet->cycles - start
                << ": " << diff << " (quiet vs full steps)";
            return out.str();
        }
        if (ended(quiet, p)) return "";
        if (quiet->cycles - start > kCycleLimit) return "no end within the cycle limit";
    }
}

TEST(QuietSteps, AgreeWithFullStepsOnRandomPrograms) {
    SwitchGuard switches;
    const RandomProgramSet set = build_random_programs(kRandomProgramSeed, kRandomProgramCount);
    unsigned failures = 0;
    for (const RandomProgram& p : set.programs) {
        // Odd programs run with the benchmark tick, whose room is counted
        // apart; on the CGB every other pair of them in double speed.
        vexo_benchmark_fast_tick_enabled = p.number & 1;
        for (unsigned way = 0; way < 4 && failures < 3; ++way) {
            const bool cgb = way & 1, in_ram = way & 2, double_speed = cgb && (p.number & 2);
            const std::string diff = run(set, p, in_ram, cgb, double_speed, p.seed + way);
            if (diff.empty()) continue;
            ++failures;
            ADD_FAILURE() << "program " << p.number << (cgb ? " on the CGB" : " on the DMG")
                          << (double_speed ? " in double speed" : "")
                          << (in_ram ? ", copied to WRAM" : "") << (p.number & 1 ? ", benchmark tick" : "") << ": "
                          << diff;
        }
    }
}

}  // namespace
