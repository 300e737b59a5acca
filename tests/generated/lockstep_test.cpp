// The lockstep fixture as a compiled game: its generated code against the
// interpreter one instruction at a time, and the routine form's rules for
// resuming, stopping and leaving compiled code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "emit_units.h"
#include "entries.h"
#include "generated_roms.h"
#include "support/register_log.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

// Emitted by the generator under the prefix made from the title "LOCKSTEP".
const GBConfig* LOCKSTEP_default_config(void);
void LOCKSTEP_init_with_rom(GBContext* ctx, const uint8_t* rom, uint64_t size);
// The symbol names encode where the code lives: func_03a0 is kEndsAtUnusedOpcode in bank 0,
// func_01_5000 is kBankStore in bank 1. Moving either address in the fixture changes the name, so
// these declarations and the two tests that call them directly must follow.
extern "C" void func_03a0(GBContext* ctx);
extern "C" void func_01_5000(GBContext* ctx);

namespace {

using namespace lockstep;
using EntryFunction = void (*)(GBContext* ctx);

// Built on first use and kept until the process exits, so the pointer that boot hands to the
// generated init function stays valid for each context.
const std::vector<uint8_t>& rom() {
    static const std::vector<uint8_t> image = build_lockstep_rom();
    return image;
}

ContextPtr boot() {
    GBConfig config = *LOCKSTEP_default_config();
    ContextPtr ctx(gb_context_create(&config));
    LOCKSTEP_init_with_rom(ctx.get(), rom().data(), rom().size());
    return ctx;
}

// The first field or memory cell in which the two machines differ, or "".
std::string difference(const GBContext* g, const GBContext* i) {
    std::ostringstream out;
    // Only the first mismatch is written: once anything is in the stream, tellp is no longer 0 and
    // later fields are skipped. The order of the calls below therefore decides which difference a
    // failure names, registers before timing and timing before memory.
    auto field = [&](const char* name, unsigned gv, unsigned iv) {
        if (gv != iv && out.tellp() == 0) out << name << ": generated " << gv << ", interpreter " << iv;
    };
    field("a", g->a, i->a);
    field("f", g->f, i->f);
    field("bc", g->bc, i->bc);
    field("de", g->de, i->de);
    field("hl", g->hl, i->hl);
    field("sp", g->sp, i->sp);
    field("pc", g->pc, i->pc);
    // The packed register f and the four separate flag fields are stored apart and can disagree,
    // so both forms are compared; prepare, for one, sets the four fields and leaves f alone.
    field("f_z", g->f_z, i->f_z);
    field("f_n", g->f_n, i->f_n);
    field("f_h", g->f_h, i->f_h);
    field("f_c", g->f_c, i->f_c);
    field("ime", g->ime, i->ime);
    field("ime_pending", g->ime_pending, i->ime_pending);
    field("halted", g->halted, i->halted);
    field("halt_bug", g->halt_bug, i->halt_bug);
    field("cycles", g->cycles, i->cycles);
    field("div_counter", g->div_counter, i->div_counter);
    field("rom_bank", g->rom_bank, i->rom_bank);
    field("dma.active", g->dma.active, i->dma.active);
    // The memcmp keeps the common equal case cheap, and the byte loop runs only to find the first
    // differing cell. It prints the offset in the array, not the bus address, so a mismatch in
    // kTimerCount (C0F0) shows as wram[f0]. The unary plus makes the bytes print as numbers
    // instead of characters.
    auto memory = [&](const char* name, const uint8_t* gm, const uint8_t* im, size_t size) {
        if (out.tellp() != 0 || std::memcmp(gm, im, size) == 0) return;
        for (size_t k = 0; k < size && out.tellp() == 0; ++k)
            if (gm[k] != im[k]) out << name << "[" << std::hex << k << "]: generated " << +gm[k] << ", interpreter " << +im[k];
    };
    memory("wram", g->wram, i->wram, GB_WRAM_SIZE);
    memory("hram", g->hram, i->hram, GB_HRAM_SIZE);
    memory("io", g->io, i->io, GB_IO_SIZE);
    memory("oam", g->oam, i->oam, GB_OAM_SIZE);
    return out.str();
}

// Two machines booted alike, with fallbacks counted.
struct MachinePair {
    // Declared first, so it is constructed before the constructor body changes the global tracking
    // switch and destroyed after both contexts.
    SwitchGuard switches;
    ContextPtr gen;
    ContextPtr interp;
    MachinePair() {
        vexo_dispatch_fallback_tracking_enabled = 1;
        gen = boot();
        interp = boot();
    }
};

TEST(GeneratedLockstep, AgreesWithTheInterpreterAfterEveryInstruction) {
    MachinePair machines;
    ASSERT_TRUE(machines.gen && machines.interp);
    GBContext* gen = machines.gen.get();
    GBContext* interp = machines.interp.get();
    RegisterLog log(gen, interp);

    constexpr int kSteps = 30000;
    for (int step = 0; step < kSteps; ++step) {
        // Taken before the step, because afterwards pc already points at the next instruction and
        // the message would name the wrong one.
        const uint16_t pc = gen->pc;
        log.clear();
        // The second argument picks the engine: 0 steps through the compiled code, 1 through the
        // interpreter.
        gb_debug_step(gen, 0);
        gb_debug_step(interp, 1);
        std::string diff = difference(gen, interp);
        // Two machines can end a step in equal states and still have touched the registers
        // differently, so the access log is consulted once the state agrees.
        if (diff.empty()) diff = log.first_difference();
        ASSERT_EQ(diff, "") << "step " << step << " from pc " << std::hex << pc;
    }
    // An instruction that fell back would have been interpreted on both sides, and its agreement
    // would say nothing about the generated code.
    EXPECT_EQ(gen->total_fallbacks, 0u) << "every instruction the fixture runs is compiled";
    EXPECT_GE(gen->wram[kLoopCount - 0xC000], 8) << "the main loop ran several times";
    EXPECT_GT(gen->wram[kTimerCount - 0xC000], 0) << "timer interrupts were taken";
}

// The compiled game run as the frame loop runs it, in slices of gb_run_cycles,
// with the interpreter brought one instruction at a time to the same cycle after
// every slice and compared, register accesses of the slice included.
class FrameLoopLockstep {
public:
    // The contexts are borrowed and must outlive this object; the log observes the same two
    // machines from construction on.
    FrameLoopLockstep(GBContext* gen, GBContext* interp) : gen_(gen), interp_(interp), log_(gen, interp) {}

    // The first difference in `frames` frames, or "".
    std::string run(int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            gb_reset_frame(gen_);
            gb_reset_frame(interp_);
            gen_->stopped = 0;
            // The compiled machine alone decides when a frame ends. gb_run_cycles may return
            // before that, so a frame can take several slices, each compared on its own.
            for (int slice = 0; !gen_->frame_done; ++slice) {
                log_.clear();
                // The compiled game runs first and sets the cycle to reach. The interpreter then
                // steps while the signed difference of the counters is negative, which survives a
                // wrap: interpreter FFFFFFF0 against generated 00000010 gives -32, so it keeps
                // stepping. If it overshoots, the cycles field reports it.
                gb_run_cycles(gen_, kFrameCycles);
                while (static_cast<int32_t>(interp_->cycles - gen_->cycles) < 0) gb_debug_step(interp_, 1);
                std::string diff = difference(gen_, interp_);
                if (diff.empty()) diff = log_.first_difference();
                if (!diff.empty()) return "frame " + std::to_string(frame) + " slice " + std::to_string(slice) + ": " + diff;
            }
        }
        return "";
    }

    // Cycles of the compiled game's writes to `address` in the last slice.
    std::vector<uint32_t> writes_to(uint16_t address) const {
        // run clears the log at the start of each slice and not at its end, so after it returns
        // the accesses of the final slice are still there to read.
        std::vector<uint32_t> cycles;
        for (const RegisterAccess& access : log_.generated())
            if (access.is_write && access.address == address) cycles.push_back(access.cycle);
        return cycles;
    }

private:
    // 154 lines of 456 cycles, a whole frame as the budget of one slice.
    static constexpr uint32_t kFrameCycles = 70224;

    GBContext* gen_;
    GBContext* interp_;
    RegisterLog log_;
};

TEST(GeneratedLockstep, AgreesWithTheInterpreterThroughTheFrameLoop) {
    MachinePair machines;
    ASSERT_TRUE(machines.gen && machines.interp);
    GBContext* gen = machines.gen.get();
    EXPECT_EQ(FrameLoopLockstep(gen, machines.interp.get()).run(8), "");
    EXPECT_EQ(gen->total_fallbacks, 0u) << "every instruction the fixture runs is compiled";
    EXPECT_GE(gen->wram[kLoopCount - 0xC000], 8) << "the main loop ran several times";
}

TEST(GeneratedLockstep, AHaltThatDoesNotHaltRunsTheNextInstructionTwiceInEveryPass) {
    struct Case {
        const char* after_halt;
        uint16_t start;
        // Cycles of one loop pass with the repeated instruction counted. The two loads, two LDH
        // and HALT take 8+12+8+12+4 = 44 and JR takes 12. INC A twice and INC B add 12, giving 68;
        // INC BC twice, or INC A twice and INC BC, add 16, giving 72.
        uint32_t pass_cycles;
    };
    const Case cases[] = {
        {"INC A; INC B", kHaltBugPrograms[0], 68},
        {"INC BC", kHaltBugPrograms[1], 72},
        {"INC A; INC BC", kHaltBugPrograms[2], 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_halt);
        MachinePair machines;
        ASSERT_TRUE(machines.gen && machines.interp);
        GBContext* gen = machines.gen.get();
        gen->pc = machines.interp->pc = c.start;
        FrameLoopLockstep lockstep(gen, machines.interp.get());
        EXPECT_EQ(lockstep.run(4), "");
        EXPECT_EQ(gen->total_fallbacks, 0u);
        // Each pass writes IF once.
        const std::vector<uint32_t> writes = lockstep.writes_to(0xFF0F);
        // With fewer than two writes there is no gap to measure, and the loop below would pass
        // without checking anything.
        ASSERT_GE(writes.size(), 2u);
        // Agreement with the interpreter cannot show an error both engines share, so the length of
        // a pass is also held to a fixed number.
        for (size_t k = 1; k < writes.size(); ++k) ASSERT_EQ(writes[k] - writes[k - 1], c.pass_cycles) << "pass " << k;
    }
}

// Bank 1 at 5000 selects bank 2 through HL; what follows must come from bank 2.
void enter_bank_store(GBContext* ctx) {
    // The write goes through the mapper, so that 5000 reads from bank 1 before pc is put there. BC
    // starts at zero because the tests read the INC B and INC C counts from it, and interrupts are
    // off so that none diverts the run.
    gb_write8(ctx, 0x2000, 1);
    ctx->bc = 0;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->pc = kBankStore;
}

TEST(GeneratedLockstep, AStoreThroughAPointerThatSelectsABankGoesOnInThatBank) {
    MachinePair machines;
    ASSERT_TRUE(machines.gen && machines.interp);
    GBContext* gen = machines.gen.get();
    enter_bank_store(gen);
    enter_bank_store(machines.interp.get());
    EXPECT_EQ(FrameLoopLockstep(gen, machines.interp.get()).run(2), "");
    EXPECT_EQ(gen->wram[kBankStoreMarker - 0xC000], 2) << "bank 2's code ran after the store";
    // B is 1 from the INC B between the two stores, C is 4 from bank 2's four INC C. Carrying on
    // in bank 1 would have given 0500 instead.
    EXPECT_EQ(gen->bc, 0x0104);
    EXPECT_EQ(gen->total_fallbacks, 0u);
}

TEST(GeneratedLockstep, AStoreThatKeepsTheBankStaysInCompiledCode) {
    ContextPtr ctx = boot();
    enter_bank_store(ctx.get());
    // With single_step set the routine would not run on through several instructions, which is
    // what this test is about.
    ctx->single_step = 0;
    // One call runs past the store of bank 1 and returns after the store of bank 2.
    func_01_5000(ctx.get());
    // Returning after the first store would leave pc at 5005 and B at 0. Reaching 5008 with B at 1
    // and bank 2 mapped shows that only the store that changed the bank ended the call.
    EXPECT_EQ(ctx->pc, kAfterBankStore);
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x4000), 2);
}

// Gives both machines the same starting point for one instruction. Memory is not reset, so it
// carries over from earlier runs, which is harmless only as long as both contexts get the same
// sequence of calls.
void prepare(GBContext* ctx, uint16_t bank, uint16_t pc, unsigned flags) {
    if (bank != 0) gb_write8(ctx, 0x2000, static_cast<uint8_t>(bank));
    ctx->a = 0x5A;
    // BC, DE, HL and SP all point into work RAM, so stores through them miss the mapper and the
    // I/O registers. C is 80, which makes an access through FF00+C land on FF80 in HRAM.
    ctx->bc = 0xC280;
    ctx->de = 0xC2C0;
    ctx->hl = 0xC180;
    ctx->sp = 0xDFF0;
    ctx->f_z = flags & 1;
    ctx->f_c = (flags >> 1) & 1;
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->halt_bug = 0;
    ctx->stopped = 0;
    ctx->frame_done = 0;
    ctx->single_step = 1;
    ctx->pc = pc;
}

TEST(GeneratedLockstep, EveryEntryResumesAtEveryInstructionOfItsBody) {
    // The generator's own view of the fixture says which entries share a body.
    std::istringstream profile(lockstep_entries());
    AnalysisOptions options;
    std::string error;
    ASSERT_TRUE(parse_entries(profile, "profile", &options.entries, &error)) << error;
    const Analysis analysis = analyse_rom(RomImage{rom()}, options);

    ContextPtr gen = boot();
    ContextPtr interp = boot();
    size_t shared_bodies = 0;
    size_t runs = 0;
    for (const RoutineBody& body : analysis.bodies) {
        if (body.space == SpaceKind::hram) continue;  // the core's stubs run HRAM code in the interpreter
        shared_bodies += body.entries.size() > 1;
        for (size_t e = 0; e < body.entries.size(); ++e) {
            const std::string name = entry_function_name(body.space, body.bank, body.entries[e]);
            // dlsym finds only symbols in the dynamic table, so the test program has to export the
            // generated functions; otherwise the assertion below fails for the first name.
            auto entry = reinterpret_cast<EntryFunction>(dlsym(RTLD_DEFAULT, name.c_str()));
            ASSERT_NE(entry, nullptr) << name;
            for (const CompiledInstruction& ci : body.instructions) {
                const uint16_t pc = ci.decoded.address;
                const unsigned flags = static_cast<unsigned>(pc + e) & 3;  // both ways of every condition
                prepare(gen.get(), body.bank, pc, flags);
                prepare(interp.get(), body.bank, pc, flags);
                // The entry is called with pc anywhere in the shared body, not just at its own
                // address, and must take up execution at pc. The interpreter is given the same
                // address as the reference.
                entry(gen.get());
                gb_interpret(interp.get(), pc);
                ASSERT_EQ(difference(gen.get(), interp.get()), "")
                    << name << " entered with pc " << std::hex << pc << " (" << ci.decoded.text << ")";
                ++runs;
            }
        }
    }
    // These floors keep the test from passing on an analysis that found few or no bodies, where
    // the loops above would have little to compare.
    EXPECT_GE(shared_bodies, 2u);
    EXPECT_GT(runs, 2000u);
}

// Single steps of the compiled game until it stands at `pc` in `bank`.
bool run_to(GBContext* ctx, uint16_t pc, uint16_t bank) {
    for (int step = 0; step < 100000; ++step) {
        // Tested before stepping, so on success the instruction at pc has not run yet. The bank
        // matters because an address in 4000-7FFF exists in several banks, and the step limit
        // turns an unreachable target into false instead of a hang.
        if (ctx->pc == pc && !ctx->halted && gb_resolve_rom_bank(ctx, pc) == bank) return true;
        gb_debug_step(ctx, 0);
    }
    return false;
}

TEST(GeneratedLockstep, AStopRaisedDuringAnInstructionLetsItComplete) {
    struct Case {
        const char* name;
        uint16_t pc;
        uint16_t bank;
        uint32_t cycles;
        uint16_t pc_after;
        int pushed;  // bytes the instruction leaves on the stack
    };
    const Case cases[] = {
        {"CALL to another routine", kCallBlock, 0, 24, kBlock, 2},
        {"taken JR back into its own body", kBankLoopJump, 3, 12, kBankLoopTarget, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = boot();
        ASSERT_TRUE(run_to(ctx.get(), c.pc, c.bank));
        ctx->ime = 0;  // no interrupt service before the instruction
        ctx->ime_pending = 0;
        ctx->stopped = 0;
        gb_reset_frame(ctx.get());
        const uint16_t sp = ctx->sp;
        // The budget runs out on the first cycle; the instruction still finishes, and nothing after it runs.
        EXPECT_EQ(gb_run_cycles(ctx.get(), 1), c.cycles);
        EXPECT_EQ(ctx->pc, c.pc_after);
        // The subtraction is done in int, so the cast brings the expected value back to 16 bits.
        // CALL leaves SP two lower, JR leaves it unchanged.
        EXPECT_EQ(ctx->sp, static_cast<uint16_t>(sp - c.pushed));
        if (c.pushed) {
            // The return address is the byte after the three-byte CALL: 0183 for the call at 0180.
            EXPECT_EQ(gb_read16(ctx.get(), ctx->sp), c.pc + 3);
        }
    }
}

// Sites are keyed by bank and address together. The result points into the context's own table,
// and is null if no fallback was recorded there.
const GBFallbackSite* fallback_site(const GBContext* ctx, uint16_t bank, uint16_t address) {
    for (size_t i = 0; i < ctx->fallback_site_count; ++i)
        if (ctx->fallback_sites[i].bank == bank && ctx->fallback_sites[i].address == address) return &ctx->fallback_sites[i];
    return nullptr;
}

TEST(GeneratedLockstep, AddressesWithoutCodeFallBackWithReasonAndBankCount) {
    SwitchGuard switches;
    vexo_dispatch_fallback_tracking_enabled = 1;
    struct Case {
        const char* name;
        uint16_t address;
        uint8_t bank;  // mapped at 4000-7FFF
        uint32_t reason;  // 0: compiled, no fallback
        // The number of banks that do have code at the address. 4000 is compiled in banks 2 and 3,
        // so with bank 1 mapped the count is 2; an address compiled nowhere gives 0.
        uint16_t variants;
    };
    const Case cases[] = {
        {"operand byte", kOperandByte, 1, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0},
        {"compiled in banks 2 and 3 only", kSwitchableEntry, 1, GB_FALLBACK_BANK_NOT_COMPILED, 2},
        {"compiled in the mapped bank", kSwitchableEntry, 3, 0, 0},
        {"IE, on the HRAM page", 0xFFFF, 1, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine for each case, so the counts and sites belong to this dispatch alone.
        ContextPtr ctx = boot();
        gb_write8(ctx.get(), 0x2000, c.bank);
        ctx->single_step = 1;
        gb_dispatch(ctx.get(), c.address);
        // The site is looked up under the bank the address resolves to, not under c.bank: 0152
        // lies below 4000, in the fixed bank, whatever is mapped above it.
        const uint16_t bank = gb_resolve_rom_bank(ctx.get(), c.address);
        const GBFallbackSite* site = fallback_site(ctx.get(), bank, c.address);
        if (c.reason == 0) {
            EXPECT_EQ(ctx->total_fallbacks, 0u);
            continue;
        }
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->reason, c.reason);
        EXPECT_EQ(site->compiled_bank_variants, c.variants);
    }
}

TEST(GeneratedLockstep, ARunEndsWhereNoCodeWasCompiled) {
    ContextPtr ctx = boot();
    ctx->pc = kEndsAtUnusedOpcode;
    ctx->a = 0x41;
    // Booting may leave the counter at any value, so the cost is measured as a difference.
    const uint32_t cycles = ctx->cycles;
    func_03a0(ctx.get());
    // INC A is the whole run: one byte, 4 cycles, A from 41 to 42. The routine then returns with
    // pc at 03A1, on the unused opcode, without executing it.
    EXPECT_EQ(ctx->pc, kEndsAtUnusedOpcode + 1);
    EXPECT_EQ(ctx->a, 0x42);
    EXPECT_EQ(ctx->cycles - cycles, 4u);
}

}  // namespace
