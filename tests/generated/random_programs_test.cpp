// Random programs run in the compiled game through gb_run_cycles, in slices of
// random length, and in the interpreter one instruction at a time brought to
// the same cycle after every slice: the whole machine and every register
// access with its cycle must agree, up to each program's end.
//
// The programs are fixed when the build is configured (TINPLATE_RANDOM_PROGRAMS,
// TINPLATE_RANDOM_PROGRAM_SEED); their inputs (registers, RAM, cartridge RAM
// and the slices) come from TINPLATE_RANDOM_SEED, and TINPLATE_RANDOM_RUNS
// (4 by default) runs each program with that many different inputs, every
// second run on the CGB, and every third and fourth of four copied to WRAM,
// where the compiled game runs it through its paths for code in RAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <span>
#include <sstream>
#include <string>

#include "decode.h"
#include "paths/machine_paths.h"
#include "random_programs.h"
#include "support/register_log.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

// Emitted by the generator under the prefix the build gives.
const GBConfig* RANDOM_PROGRAMS_default_config(void);
void RANDOM_PROGRAMS_init_with_rom(GBContext* ctx, const uint8_t* rom, uint64_t size);

namespace {

using namespace random_programs;

constexpr unsigned kGroups = 8;  // ctest runs the groups side by side
constexpr uint32_t kCycleLimit = 20000000;
constexpr unsigned kReportedFailures = 3;

const RandomProgramSet& programs() {
    static const RandomProgramSet set = build_random_programs(kRandomProgramSeed, kRandomProgramCount);
    return set;
}

uint64_t environment_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    return (*end == '\0') ? value : fallback;
}

// The cartridge is a DMG one; on the CGB model it runs in CGB mode all the same.
ContextPtr boot(bool cgb) {
    GBConfig config = *RANDOM_PROGRAMS_default_config();
    if (cgb) {
        config.model = GB_MODEL_CGB;
        config.cgb_compatibility_mode = 0;
    }
    ContextPtr ctx(gb_context_create(&config));
    RANDOM_PROGRAMS_init_with_rom(ctx.get(), programs().rom.data(), programs().rom.size());
    return ctx;
}

// Where a run's program lies: in its bank of ROM, or copied to WRAM.
struct Layout {
    RandomProgram at;          // entry, stop and end where it runs
    std::vector<uint8_t> ram;  // the bytes copied to kRamOrigin; empty for ROM
};

Layout layout(const RandomProgram& p, bool in_ram) {
    Layout l{p, {}};
    if (in_ram) l.ram = random_program_in_ram(p, &l.at);
    return l;
}

// What a run starts from besides the program: registers, flags, RAM contents.
struct Inputs {
    uint8_t a;
    uint16_t bc, de, hl;
    uint8_t flags;
    bool cartridge_ram_on;
    uint8_t wram[kScratchSize], wram_high[0x100], hram[kHramScratchSize], cartridge_ram[0x100];

    explicit Inputs(std::mt19937_64& rng) {
        auto byte = [&] { return static_cast<uint8_t>(rng()); };
        a = byte();
        bc = static_cast<uint16_t>(rng());
        de = static_cast<uint16_t>(rng());
        hl = static_cast<uint16_t>(rng());
        flags = byte();
        cartridge_ram_on = rng() & 1;
        for (uint8_t& b : wram) b = byte();
        for (uint8_t& b : wram_high) b = byte();
        for (uint8_t& b : hram) b = byte();
        for (uint8_t& b : cartridge_ram) b = byte();
    }

    void apply(GBContext* ctx, const Layout& where) const {
        const RandomProgram& p = where.at;
        for (size_t k = 0; k < where.ram.size(); ++k) gb_write8(ctx, static_cast<uint16_t>(kRamOrigin + k), where.ram[k]);
        gb_write8(ctx, 0x2000, static_cast<uint8_t>(p.bank));
        gb_write8(ctx, 0x3000, static_cast<uint8_t>(p.bank >> 8));
        gb_write8(ctx, 0x0000, 0x0A);
        for (uint16_t k = 0; k < 0x100; ++k) {
            gb_write8(ctx, static_cast<uint16_t>(0xA000 + k), cartridge_ram[k]);
            gb_write8(ctx, static_cast<uint16_t>(0xD000 + k), wram_high[k]);
            if (k < kScratchSize) gb_write8(ctx, static_cast<uint16_t>(kScratch + k), wram[k]);
            if (k < kHramScratchSize) gb_write8(ctx, static_cast<uint16_t>(kHramScratch + k), hram[k]);
        }
        gb_write8(ctx, 0x0000, cartridge_ram_on ? 0x0A : 0x00);
        ctx->a = a;
        ctx->bc = bc;
        ctx->de = de;
        ctx->hl = hl;
        ctx->f_z = flags & 1;
        ctx->f_n = (flags >> 1) & 1;
        ctx->f_h = (flags >> 2) & 1;
        ctx->f_c = (flags >> 3) & 1;
        ctx->pc = p.entry;
    }
};

std::string listing(const Layout& where) {
    const RandomProgram& p = where.at;
    const RomImage image{programs().rom};
    const std::span<const uint8_t> ram(where.ram);
    std::ostringstream out;
    out << std::hex;
    for (uint32_t address = p.entry; address < p.end;) {
        const DecodedInstruction d = ram.empty() ? decode_instruction(image, p.bank, static_cast<uint16_t>(address))
                                                 : decode_bytes(ram.subspan(address - kRamOrigin), static_cast<uint16_t>(address));
        out << "  " << p.bank << ":" << address << "  " << d.text << (address == p.stop ? "   <- the end" : "") << "\n";
        address += d.length ? d.length : 1;
    }
    return out.str();
}

bool ended(const GBContext* ctx, const RandomProgram& p) {
    const uint16_t marker = static_cast<uint16_t>(ctx->wram[kMarker - 0xC000] | ctx->wram[kMarker + 1 - 0xC000] << 8);
    return ctx->pc == p.stop && !ctx->halted && marker == static_cast<uint16_t>(p.number);
}

// What the programs exercised, so that a generator that stopped producing
// interrupts or register accesses shows.
struct Exercised {
    uint64_t interrupts[5] = {};  // VBlank, STAT, timer, serial, joypad
    uint64_t register_accesses = 0;
    uint64_t cartridge_writes = 0;
    uint64_t runs_without_fallback = 0;
};

// The first difference of one run of a program, or "".
std::string run(const Layout& where, uint64_t input_seed, bool cgb, bool double_speed, Exercised* exercised) {
    const RandomProgram& p = where.at;
    std::mt19937_64 rng(input_seed);
    const Inputs inputs(rng);
    ContextPtr gen_owner = boot(cgb), interp_owner = boot(cgb);
    GBContext* gen = gen_owner.get();
    GBContext* interp = interp_owner.get();
    inputs.apply(gen, where);
    inputs.apply(interp, where);
    gen->cgb_double_speed = interp->cgb_double_speed = double_speed ? 1 : 0;

    RegisterLog log(gen, interp);
    const uint32_t start = gen->cycles;
    for (unsigned slice = 0;; ++slice) {
        if (gen->frame_done) {
            gb_reset_frame(gen);
            gb_reset_frame(interp);
            gen->stopped = 0;
        }
        // Budgets from a few cycles to a frame, so slices end anywhere.
        const unsigned kind = static_cast<unsigned>(rng() % 10);
        const uint32_t budget = static_cast<uint32_t>(kind < 3 ? 1 + rng() % 64 : kind < 7 ? 1 + rng() % 4096 : 1 + rng() % 70224);
        const uint16_t pc = gen->pc;
        gb_run_cycles(gen, budget);
        while (static_cast<int32_t>(interp->cycles - gen->cycles) < 0) gb_debug_step(interp, 1);
        std::string diff = first_difference(gen, interp);
        if (diff.empty()) diff = log.first_difference();
        if (!diff.empty()) {
            std::ostringstream out;
            out << "slice " << slice << " of " << budget << " cycles from pc 0x" << std::hex << pc << std::dec
                << ", ending on cycle " << gen->cycles - start << " of the program: " << diff << " (generated vs interpreter)";
            return out.str();
        }
        for (const RegisterAccess& access : log.generated()) {
            ++exercised->register_accesses;
            exercised->cartridge_writes += access.is_write && access.address < 0x8000;
        }
        log.clear();
        if (ended(gen, p)) break;
        if (gen->cycles - start > kCycleLimit) {
            std::ostringstream out;
            out << "no end within " << kCycleLimit << " cycles; pc 0x" << std::hex << gen->pc << (gen->halted ? ", halted" : "")
                << ", IE 0x" << +gen->io[GB_IO_IE] << ", IF 0x" << +gen->io[GB_IO_IF] << ", TAC 0x" << +gen->io[0x07] << ", TIMA 0x" << +gen->io[0x05] << ", TMA 0x" << +gen->io[0x06]
                << ", IME " << +gen->ime << ", DIV counter " << gen->div_counter << ", STOP " << +gen->stop_mode_active
                << ", reload " << +gen->tima_reload_state << ", speed " << +gen->cgb_double_speed;
            return out.str();
        }
    }
    for (int k = 0; k < 5; ++k) exercised->interrupts[k] += gen->wram[0x10 + k];
    exercised->runs_without_fallback += gen->total_fallbacks == 0;
    return "";
}

class RandomPrograms : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomPrograms, AgreeWithTheInterpreter) {
    const unsigned group = GetParam();
    SwitchGuard switches;
    vexo_dispatch_fallback_tracking_enabled = 1;
    const uint64_t runs = environment_number("TINPLATE_RANDOM_RUNS", 4);
    const uint64_t input_seed = environment_number("TINPLATE_RANDOM_SEED", 1);
    ASSERT_GE(programs().programs.size(), kRandomProgramCount);
    Exercised exercised;
    unsigned failures = 0, ran = 0;
    for (const RandomProgram& p : programs().programs) {
        if (p.number % kGroups != group) continue;
        // On the CGB every other pair of programs runs in double speed, where
        // a charge of odd cycles carries half a system cycle.
        for (uint64_t r = 0; r < runs && failures < kReportedFailures; ++r) {
            const uint64_t seed = input_seed ^ (p.seed + r * 0x9E3779B97F4A7C15ull);
            const bool cgb = r % 2 == 1, in_ram = r % 4 >= 2, double_speed = cgb && (p.number & 2);
            const Layout where = layout(p, in_ram);
            const std::string diff = run(where, seed, cgb, double_speed, &exercised);
            ++ran;
            if (diff.empty()) continue;
            ++failures;
            ADD_FAILURE() << "program " << p.number << (cgb ? " in CGB mode" : " on the DMG")
                          << (double_speed ? " in double speed" : "") << (in_ram ? ", copied to WRAM" : "")
                          << " (build seed "
                          << kRandomProgramSeed << ", program seed 0x" << std::hex << p.seed << ", input seed 0x" << seed
                          << std::dec << "; rerun with TINPLATE_RANDOM_SEED=" << input_seed
                          << " TINPLATE_RANDOM_RUNS=" << runs << "): " << diff << "\n" << listing(where);
        }
    }
    std::printf("group %u: %u runs; interrupts VBlank %llu, STAT %llu, timer %llu, serial %llu; %llu register accesses, "
                "%llu of them cartridge writes; %llu runs without a fallback to the interpreter\n",
                group, ran, static_cast<unsigned long long>(exercised.interrupts[0]),
                static_cast<unsigned long long>(exercised.interrupts[1]),
                static_cast<unsigned long long>(exercised.interrupts[2]),
                static_cast<unsigned long long>(exercised.interrupts[3]),
                static_cast<unsigned long long>(exercised.register_accesses),
                static_cast<unsigned long long>(exercised.cartridge_writes),
                static_cast<unsigned long long>(exercised.runs_without_fallback));
    if (failures != 0) return;
    for (int k = 0; k < 4; ++k) EXPECT_GT(exercised.interrupts[k], 0u) << "interrupt " << k << " never taken";
    EXPECT_GT(exercised.cartridge_writes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Groups, RandomPrograms, ::testing::Range(0u, kGroups));

}  // namespace
