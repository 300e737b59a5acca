/*
 * Drives the run loop and the functions around it: interrupt entry, HALT, STOP, budgeted runs,
 * frame reset, single debug steps and the instruction limit. The fixture's start builds a ROM with
 * the code under test at 0150, creates a context for it and puts registers and global switches in
 * a known state. Table tests call start or SetUp again for each row, then set up the case, make
 * one call and compare the context. Breakpoints on the interrupt vectors end a run soon after an
 * interrupt, so exact cycle totals can be expected.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "ppu/ppu.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"

// Static linkage lets this test program hold the same helper in more than one source file without
// a clash at link time.
static void PrintTo(const BusAccess& a, std::ostream* os) {
    *os << "{cycle " << a.cycle << ", " << std::hex << a.address << (a.is_write ? " <- " : " -> ") << int(a.value)
        << std::dec << "}";
}

namespace {

// With vexo_test_breakpoint_enabled set, LD B,B raises stopped and so ends a run; start turns that
// switch on.
constexpr uint8_t kNop = 0x00, kIncA = 0x3C, kHalt = 0x76, kEi = 0xFB, kBreak = 0x40;  // LD B,B
// The first address after the cartridge header, which ends at 014F.
constexpr uint16_t kCode = 0x0150;

// Every test's ROM: the code under test at 0150 and a breakpoint on each
// interrupt vector, so a serviced interrupt stops after one instruction.
std::vector<uint8_t> rom_with(std::initializer_list<uint8_t> code) {
    RomBuilder rom;
    // Covers the five vectors 40, 48, 50, 58 and 60. A run that services an interrupt and executes
    // the breakpoint therefore ends at vector + 1, such as 0051.
    for (uint16_t vector = 0x40; vector <= 0x60; vector += 8) rom.place(0, vector, {kBreak});
    rom.place(0, kCode, code);
    return rom.build();
}

class RunLoopTest : public testing::Test {
protected:
    // May be called again within a test: it replaces the context, so pointers taken from the
    // earlier one must not be used afterwards.
    void start(std::initializer_list<uint8_t> code, const ContextOptions& options = {}) {
        ctx_ = make_context_with_rom(rom_with(code), options);
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
        c->pc = kCode;
        // The first push goes to C0FF and C0FE, inside work RAM.
        c->sp = 0xC100;
        c->a = 0;
        c->ime = 0;
        c->io[GB_IO_IE] = 0;
        c->io[GB_IO_IF] = 0;
        // These two switches are globals, so they do not come with the new context and are set on
        // every start.
        vexo_test_breakpoint_enabled = 1;
        vexo_dispatch_fallback_tracking_enabled = 1;
    }
    // Table tests also call this by hand to give each row a new context.
    void SetUp() override { start({kNop}); }

    // Reads the word at sp low byte first, the way an interrupt entry leaves the return address.
    uint16_t stacked(uint16_t sp) { return static_cast<uint16_t>(gb_read8(c, sp) | gb_read8(c, sp + 1) << 8); }

    // Declared first, so it is constructed before the context and destroyed after it.
    SwitchGuard guard_;
    ContextPtr ctx_;
    // Borrowed from ctx_, which owns the context; start refreshes it.
    GBContext* c = nullptr;
};

struct EntryCase {
    const char* name;
    uint16_t sp, pc;
    // The values before entry. They can differ from the ones used to choose the vector, because
    // with SP at 0000 the first push lands on IE at FFFF.
    uint8_t ie, iflag;
    // 0000 when the high push leaves no enabled request. With pc 0234 the byte 02 goes into IE
    // while IF is 01, so nothing matches. With pc 0434 and IF 05, IE becomes 04 and the vector is
    // 0050.
    uint16_t vector;
    // For SP=FF11 the low push writes 00 over IF at FF0F. The request noted before that push still
    // selects 0040.
    uint8_t if_after, ie_after;
};

const EntryCase kEntries[] = {
    {"highest priority first", 0xC100, 0x1234, 0x05, 0x05, 0x0040, 0x04, 0x05},
    {"joypad", 0xC100, 0x1234, 0x1F, 0x10, 0x0060, 0x00, 0x1F},
    {"high push clears the only enable", 0x0000, 0x0234, 0x01, 0x01, 0x0000, 0x01, 0x02},
    {"high push enables another request", 0x0000, 0x0434, 0x01, 0x05, 0x0050, 0x01, 0x04},
    {"low push onto IF uses IF noted before it", 0xFF11, 0x1200, 0x01, 0x01, 0x0040, 0x00, 0x01},
};

TEST_F(RunLoopTest, InterruptEntryPushesOnFixedCyclesAndPicksFromSampledRegisters) {
    for (const EntryCase& e : kEntries) {
        SCOPED_TRACE(e.name);
        SetUp();
        c->ime = 1;
        // Halted and STOP mode are set so that the checks below can show that entry clears both.
        c->halted = 1;
        c->stop_mode_active = 1;
        c->sp = e.sp;
        c->pc = e.pc;
        c->io[GB_IO_IE] = e.ie;
        c->io[GB_IO_IF] = e.iflag;
        std::vector<BusAccess> writes;
        {
            BusRecorder recorder(c);
            gb_handle_interrupts(c);
            for (const BusAccess& a : recorder.accesses()) {
                if (a.is_write) writes.push_back(a);
            }
        }
        // The casts wrap SP=0000 to FFFF and FFFE.
        const uint16_t high_at = static_cast<uint16_t>(e.sp - 1), low_at = static_cast<uint16_t>(e.sp - 2);
        // Two idle machine cycles come first, so the pushes end on cycles 11 and 15, high byte
        // before low. Loading the vector completes the 20.
        EXPECT_EQ(writes, (std::vector<BusAccess>{{11, high_at, static_cast<uint8_t>(e.pc >> 8), true},
                                                  {15, low_at, static_cast<uint8_t>(e.pc), true}}));
        EXPECT_EQ(c->cycles, 20u);
        EXPECT_EQ(c->pc, e.vector);
        EXPECT_EQ(c->sp, low_at);
        // Bits 0 to 4 are the five requests; the upper bits are left out of the comparison.
        EXPECT_EQ(c->io[GB_IO_IF] & 0x1F, e.if_after);
        EXPECT_EQ(c->io[GB_IO_IE], e.ie_after);
        EXPECT_EQ(c->ime, 0);
        EXPECT_EQ(c->halted, 0);
        EXPECT_EQ(c->stop_mode_active, 0);
        // The entry itself raises stopped: pc still equals the vector, so the breakpoint there has
        // not run.
        EXPECT_EQ(c->stopped, 1);
    }
}

TEST_F(RunLoopTest, InterruptEntryNeedsImeAndAnEnabledRequest) {
    for (uint8_t ime : {0, 1}) {
        SetUp();
        c->ime = ime;
        // One condition is missing in each pass: first IME is off with a matching enable, then IME
        // is on but the enable is bit 1 while the request is bit 0.
        c->io[GB_IO_IE] = ime ? 0x02 : 0x01;
        c->io[GB_IO_IF] = 0x01;
        gb_handle_interrupts(c);
        EXPECT_EQ(c->cycles, 0u);
        EXPECT_EQ(c->pc, kCode);
        EXPECT_EQ(c->io[GB_IO_IF] & 0x1F, 0x01);
    }
}

struct HaltCase {
    const char* name;
    uint8_t ime, ie, iflag;
    // Expected state after HALT. A pending interrupt leads to the HALT bug with IME off, and to
    // halted plus stopped with IME on.
    uint8_t halted, halt_bug, stopped;
};

const HaltCase kHalts[] = {
    {"nothing pending", 0, 0x04, 0x00, 1, 0, 0},
    {"IME off with a pending interrupt arms the HALT bug", 0, 0x04, 0x04, 0, 1, 0},
    {"IME on with a pending interrupt halts and stops", 1, 0x04, 0x04, 1, 0, 1},
    {"request not enabled", 0, 0x02, 0x04, 1, 0, 0},
};

TEST_F(RunLoopTest, HaltDecidesBetweenHaltingAndTheHaltBug) {
    for (const HaltCase& h : kHalts) {
        SCOPED_TRACE(h.name);
        SetUp();
        // Preset so that the rows expecting 0 prove HALT clears an old flag instead of merely not
        // setting it.
        c->halt_bug = 1;
        c->ime = h.ime;
        c->io[GB_IO_IE] = h.ie;
        c->io[GB_IO_IF] = h.iflag;
        // The caller supplies the address after the opcode and the cycles to charge, and both must
        // show up in the context.
        vexo_execute_halt(c, kCode + 1, 4);
        EXPECT_EQ(c->pc, kCode + 1);
        EXPECT_EQ(c->cycles, 4u);
        EXPECT_EQ(c->halted, h.halted);
        EXPECT_EQ(c->halt_bug, h.halt_bug);
        EXPECT_EQ(c->stopped, h.stopped);
    }
}

// The byte after HALT runs twice; the dispatcher is bypassed, so no fallback.
TEST_F(RunLoopTest, HaltBugStepRunsTheInterpreterWithoutAdvancingPc) {
    // INC A at 0151 runs once without moving pc and once normally, so A is 2. The breakpoint at
    // 0152 then ends the step with pc at 0153.
    start({kHalt, kIncA, kBreak});
    c->pc = kCode + 1;
    c->halt_bug = 1;
    EXPECT_EQ(gb_step(c), 0u);
    EXPECT_EQ(c->a, 2);
    EXPECT_EQ(c->pc, kCode + 3);
    EXPECT_EQ(c->halt_bug, 0);
    EXPECT_EQ(c->total_fallbacks, 0u);
    // A single entry covers all three instructions; the interpreter is not left after the one
    // affected by the bug.
    EXPECT_EQ(c->interpreter_entries, 1u);
}

// EI; HALT with a request pending: HALT halts with IME on, its tick raises
// stopped, and the next pass services the interrupt and clears halted.
TEST_F(RunLoopTest, HaltWithImeWakesIntoTheInterruptOnTheNextPass) {
    start({kEi, kHalt});
    // Bit 2 in IE and IF selects the vector at 0050.
    c->io[GB_IO_IE] = 0x04;
    c->io[GB_IO_IF] = 0x04;
    // 4 cycles for EI and 4 for HALT use up the budget, so servicing is left to the next call.
    EXPECT_EQ(gb_run_cycles(c, 8), 8u);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->stopped, 1);
    EXPECT_EQ(c->pc, kCode + 2);

    // 20 cycles of entry plus 4 for the breakpoint at 0050. The return address is the byte after
    // HALT, so the program would go on from there.
    EXPECT_EQ(gb_run_cycles(c, 24), 24u);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->pc, 0x0051);
    EXPECT_EQ(c->io[GB_IO_IF] & 0x1F, 0);
    EXPECT_EQ(stacked(c->sp), kCode + 2);
}

// An interrupt pending at EI waits for one more instruction.
TEST_F(RunLoopTest, EiEnablesInterruptsAfterTheNextInstruction) {
    start({kEi, kIncA, kIncA, kIncA});
    c->io[GB_IO_IE] = 0x04;
    c->io[GB_IO_IF] = 0x04;
    // EI 4, one INC A 4, entry 20 and the breakpoint 4 make 32. A=1 and the stacked address 0152
    // show that the interrupt came after exactly one INC A.
    EXPECT_EQ(gb_run_cycles(c, 32), 32u);
    EXPECT_EQ(c->a, 1);
    EXPECT_EQ(stacked(c->sp), kCode + 2);
    EXPECT_EQ(c->pc, 0x0051);
}

struct StopCase {
    const char* name;
    uint32_t model;
    // Bit 0 of key1 arms the speed switch; it has an effect here on a CGB that is not in
    // compatibility mode.
    uint8_t compatibility, key1, double_speed;
    // A switch clears the stored arm bit and does not enter STOP mode. The other rows enter STOP
    // mode and keep key1 as it was.
    uint8_t double_after, stop_mode, key1_after;
};

const StopCase kStops[] = {
    {"CGB armed switches to double speed", GB_MODEL_CGB, 0, 0x01, 0, 1, 0, 0x00},
    {"CGB armed switches back", GB_MODEL_CGB, 0, 0x01, 1, 0, 0, 0x00},
    {"CGB not armed enters STOP mode", GB_MODEL_CGB, 0, 0x00, 0, 0, 1, 0x00},
    {"compatibility mode ignores KEY1", GB_MODEL_CGB, 1, 0x01, 0, 0, 1, 0x01},
    {"DMG ignores KEY1", GB_MODEL_DMG, 0, 0x01, 0, 0, 1, 0x01},
};

TEST_F(RunLoopTest, StopSwitchesSpeedOnlyWhenArmedInCgbMode) {
    for (const StopCase& s : kStops) {
        SCOPED_TRACE(s.name);
        start({kNop}, {.model = s.model, .compatibility = s.compatibility});
        // Stored straight into the register array, so rows on a DMG or in compatibility mode also
        // start with the chosen value.
        c->io[0x4D] = s.key1;
        c->cgb_double_speed = s.double_speed;
        gb_stop(c);
        EXPECT_EQ(c->cgb_double_speed, s.double_after);
        EXPECT_EQ(c->stop_mode_active, s.stop_mode);
        EXPECT_EQ(c->io[0x4D], s.key1_after);
        // Raised whether the speed switched or STOP mode began, and no cycles are charged either
        // way.
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->cycles, 0u);
    }
    // Passes if the call returns without touching the null context.
    gb_stop(nullptr);
}

// The joypad bytes are globals. The member initialisers save them on construction, and the
// destructor puts them back however the test leaves its scope.
struct JoypadGuard {
    uint8_t dpad = g_joypad_dpad, buttons = g_joypad_buttons;
    ~JoypadGuard() {
        g_joypad_dpad = dpad;
        g_joypad_buttons = buttons;
    }
};

struct ResumeCase {
    const char* name;
    // Select and key bits are active low: 0x10 selects the buttons, 0x20 the directions, 0x30
    // neither. Likewise 0xFE is a press on bit 0 and 0xFF no press.
    uint8_t stop_mode, p1_select, dpad, buttons, ie, iflag;
    bool resumes;
};

const ResumeCase kResumes[] = {
    {"not in STOP mode", 0, 0x10, 0xFF, 0xFE, 0x00, 0x00, false},
    {"nothing pressed", 1, 0x00, 0xFF, 0xFF, 0x00, 0x00, false},
    {"pressed button of an unselected group", 1, 0x20, 0xFF, 0xFE, 0x00, 0x00, false},
    {"pressed button of the selected group", 1, 0x10, 0xFF, 0xFE, 0x00, 0x00, true},
    {"pressed direction of the selected group", 1, 0x20, 0xF7, 0xFF, 0x00, 0x00, true},
    {"interrupt pending with IME off", 1, 0x30, 0xFF, 0xFF, 0x10, 0x10, true},
    {"request not enabled", 1, 0x30, 0xFF, 0xFF, 0x01, 0x10, false},
};

TEST_F(RunLoopTest, StopModeResumesOnSelectedInputOrPendingInterrupt) {
    JoypadGuard joypad;
    for (const ResumeCase& r : kResumes) {
        SCOPED_TRACE(r.name);
        SetUp();
        c->stop_mode_active = r.stop_mode;
        gb_write8(c, 0xFF00, r.p1_select);
        g_joypad_dpad = r.dpad;
        g_joypad_buttons = r.buttons;
        // Set after the write to FF00, so whatever that write does to IF is replaced by the row's
        // value.
        c->io[GB_IO_IE] = r.ie;
        c->io[GB_IO_IF] = r.iflag;
        EXPECT_EQ(gb_stop_should_resume(c), r.resumes);
    }
    EXPECT_FALSE(gb_stop_should_resume(nullptr));
}

TEST_F(RunLoopTest, StopModeTicksFourPerPassUntilAButtonIsPressed) {
    JoypadGuard joypad;
    start({kBreak});
    g_joypad_buttons = 0xFF;
    g_joypad_dpad = 0xFF;
    gb_write8(c, 0xFF00, 0x10);
    c->stop_mode_active = 1;
    // Three passes of 4 cycles without an instruction, since the selected buttons are all up.
    EXPECT_EQ(gb_run_cycles(c, 12), 12u);
    EXPECT_EQ(c->pc, kCode);
    EXPECT_EQ(c->stop_mode_active, 1);

    g_joypad_buttons = 0xFE;
    // The press ends STOP mode within the same pass, which leaves its 4 cycles for the breakpoint
    // at 0150.
    EXPECT_EQ(gb_run_cycles(c, 4), 4u);
    EXPECT_EQ(c->stop_mode_active, 0);
    EXPECT_EQ(c->pc, kCode + 1);
}

TEST_F(RunLoopTest, BudgetRunReturnsOnceSpentAndRestoresTheBudgetFields) {
    start({0x18, 0xFE});  // JR -2
    c->cycle_budget = 0;
    // An arbitrary marker: both budget fields must come back with the values they had before the
    // call.
    c->cycle_budget_start = 777;
    const uint32_t ran = gb_run_cycles(c, 70224);
    EXPECT_EQ(ran, c->cycles);
    // A completed frame may end the run earlier, so the bounds apply just to a run that used its
    // budget. An instruction is not cut short, so a 12-cycle JR can overshoot by 11 at most.
    if (!c->frame_done) {
        EXPECT_GE(ran, 70224u);
        EXPECT_LT(ran, 70224u + 12u);
    }
    EXPECT_EQ(c->cycle_budget, 0u);
    EXPECT_EQ(c->cycle_budget_start, 777u);

    // With the frame already done the call returns at once and must leave the budget fields alone.
    c->frame_done = 1;
    c->cycle_budget = 5000;
    EXPECT_EQ(gb_run_cycles(c, 100), 0u);
    EXPECT_EQ(c->cycle_budget, 5000u);
    EXPECT_EQ(c->cycle_budget_start, 777u);
}

struct HaltSkipCase {
    const char* name;
    uint32_t model;
    // Bit 7 of lcdc turns the LCD on, so 0x11 is off, and bit 2 of tac starts the timer. Either
    // condition prevents the skip.
    uint8_t lcdc, tac, ie, fast_tick;
    // The mode and the dots already spent in it. OAM scan lasts 80 dots, so 10 leaves 70 and the
    // skip is 68, the largest multiple of 4 that fits.
    uint32_t mode, mode_cycles;
    uint8_t line;
    // Usually one more than the skip, which tells the cases apart: 69 cycles are 68 + 1 with
    // skipping, but 18 passes of 4, or 72, without it.
    uint32_t budget;
    uint32_t ran;  // a skip of h then the rest in one pass, against 4 per pass
};

const HaltSkipCase kHaltSkips[] = {
    {"OAM scan to its end", GB_MODEL_DMG, 0x91, 0x00, 0x00, 0, GB_PPU_MODE_OAM, 10, 100, 69, 68 + 1},
    {"skip cut to the budget", GB_MODEL_DMG, 0x91, 0x00, 0x00, 0, GB_PPU_MODE_OAM, 10, 100, 30, 28 + 2},
    {"HBlank to its end", GB_MODEL_DMG, 0x91, 0x00, 0x00, 0, GB_PPU_MODE_HBLANK, 100, 100, 105, 104 + 1},
    {"transfer moves 4", GB_MODEL_DMG, 0x91, 0x00, 0x00, 0, GB_PPU_MODE_TRANSFER, 50, 100, 5, 4 + 1},
    {"VBlank line to its end", GB_MODEL_DMG, 0x91, 0x00, 0x00, 0, GB_PPU_MODE_VBLANK, 100, 150, 357, 356 + 1},
    {"LCD off", GB_MODEL_DMG, 0x11, 0x00, 0x00, 0, GB_PPU_MODE_OAM, 10, 100, 69, 72},
    {"timer running", GB_MODEL_DMG, 0x91, 0x04, 0x00, 0, GB_PPU_MODE_OAM, 10, 100, 69, 72},
    {"CGB", GB_MODEL_CGB, 0x91, 0x00, 0x00, 0, GB_PPU_MODE_OAM, 10, 100, 69, 72},
    {"benchmark to VBlank", GB_MODEL_DMG, 0x91, 0x00, 0x01, 1, GB_PPU_MODE_OAM, 10, 100, 20053, 20052 + 1},
    {"benchmark in VBlank to the next frame's", GB_MODEL_DMG, 0x91, 0x00, 0x01, 1, GB_PPU_MODE_VBLANK, 102, 150,
     67385, 67384 + 1},
    {"benchmark with another enable", GB_MODEL_DMG, 0x91, 0x00, 0x05, 1, GB_PPU_MODE_OAM, 10, 100, 69, 68 + 1},
};

TEST_F(RunLoopTest, HaltedDmgSkipsToTheEndOfThePictureUnitMode) {
    for (const HaltSkipCase& s : kHaltSkips) {
        SCOPED_TRACE(s.name);
        start({kNop}, {.model = s.model});
        vexo_benchmark_fast_tick_enabled = s.fast_tick;
        c->io[0x40] = s.lcdc;
        c->io[0x07] = s.tac;
        c->io[GB_IO_IE] = s.ie;
        GBPPU* ppu = c->ppu;
        ASSERT_NE(ppu, nullptr);
        // The picture unit holds its own copy of LCDC, so it is set to match the I/O register
        // above.
        ppu->lcdc = s.lcdc;
        ppu->mode = s.mode;
        ppu->mode_cycles = s.mode_cycles;
        ppu->line = ppu->ly = s.line;
        ppu->mode3_dots = 172;
        ppu->hblank_dots = 204;
        c->halted = 1;
        EXPECT_EQ(gb_run_cycles(c, s.budget), s.ran);
        // The benchmark runs end one cycle short of the next VBlank, so no request has arrived to
        // wake the CPU.
        EXPECT_EQ(c->halted, 1);
    }
}

TEST_F(RunLoopTest, ResetFrameCountsOnlyFramesThatRan) {
    // Nothing has run in this frame, so the counter must not move.
    gb_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 0u);

    c->frame_cycles = 5;
    c->frame_fallbacks = 3;
    c->first_fallback_address = 0x1234;
    c->last_fallback_bank = 2;
    c->frame_interpreter_cycles = 9;
    c->lcd_off_cycles = 7;
    c->ppu->frame_ready = 1;
    // Unlike the per-frame counters, stopped has to survive the reset.
    c->stopped = 1;
    gb_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 1u);
    EXPECT_EQ(c->frame_cycles, 0u);
    EXPECT_EQ(c->frame_fallbacks, 0u);
    EXPECT_EQ(c->first_fallback_address, 0);
    EXPECT_EQ(c->last_fallback_bank, 0);
    EXPECT_EQ(c->frame_interpreter_cycles, 0u);
    EXPECT_EQ(c->lcd_off_cycles, 0u);
    EXPECT_EQ(c->ppu->frame_ready, 0);
    EXPECT_EQ(c->stopped, 1);

    // frame_cycles is back at zero here, so it is the done flag that makes this frame count.
    c->frame_done = 1;
    gb_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 2u);
    EXPECT_EQ(c->frame_done, 0);

    EXPECT_EQ(gb_get_framebuffer(c), c->ppu->rgb_framebuffer);
    EXPECT_EQ(gb_get_framebuffer(nullptr), nullptr);
}

struct DebugStepCase {
    const char* name;
    uint8_t mode;
    void (*setup)(GBContext*);
    // The interrupt row charges 20 cycles for entry and 4 for the instruction at the vector, all
    // within one step.
    uint32_t cycles;
    // The HALT bug row stays at 0150 because its INC A runs without advancing pc.
    uint16_t pc_after;
    uint64_t fallbacks;
    bool executes;  // only a step that executes clears fallback_this_step
};

const DebugStepCase kDebugSteps[] = {
    {"mode 1 interprets", 1, nullptr, 4, kCode + 1, 0, true},
    {"mode 0 dispatches", 0, nullptr, 4, kCode + 1, 1, true},
    {"HALT bug interprets in mode 0", 0, [](GBContext* ctx) { ctx->halt_bug = 1; }, 4, kCode, 0, true},
    {"halted only ticks", 0, [](GBContext* ctx) { ctx->halted = 1; }, 4, kCode, 0, false},
    {"halted wakes on a request", 0,
     [](GBContext* ctx) {
         ctx->halted = 1;
         ctx->io[GB_IO_IE] = ctx->io[GB_IO_IF] = 0x04;
     },
     4, kCode + 1, 1, true},
    {"STOP mode only ticks", 0, [](GBContext* ctx) { ctx->stop_mode_active = 1; }, 4, kCode, 0, false},
    {"interrupt then one instruction", 0,
     [](GBContext* ctx) {
         ctx->ime = 1;
         ctx->io[GB_IO_IE] = ctx->io[GB_IO_IF] = 0x01;
     },
     24, 0x0041, 1, true},
};

TEST_F(RunLoopTest, DebugStepRunsExactlyOneInstruction) {
    JoypadGuard joypad;
    // No key is down, so the STOP mode row cannot resume and only ticks.
    g_joypad_buttons = g_joypad_dpad = 0xFF;
    for (const DebugStepCase& d : kDebugSteps) {
        SCOPED_TRACE(d.name);
        start({kIncA, kIncA});
        if (d.setup) d.setup(c);
        // Preset to 1 so that a step which executes and clears it differs from one that only ticks
        // and leaves it.
        c->fallback_this_step = 1;
        EXPECT_EQ(gb_debug_step(c, d.mode), d.cycles);
        EXPECT_EQ(c->pc, d.pc_after);
        EXPECT_EQ(c->total_fallbacks, d.fallbacks);
        EXPECT_EQ(c->fallback_this_step, d.executes ? d.fallbacks : 1u);
        EXPECT_EQ(c->single_step, 0);
    }
}

// Writes to stderr, the stream the death test matches against.
void report_limit_callback() { std::fprintf(stderr, "callback\n"); }

using RunLoopDeathTest = RunLoopTest;

TEST_F(RunLoopDeathTest, StepAtTheLimitPrintsRunsTheCallbackAndExits) {
    // One instruction short of the limit, so the NOP run by gb_step is the fifth and reaches it.
    vexo_instruction_limit = 5;
    vexo_instruction_count = 4;
    vexo_instruction_limit_callback = report_limit_callback;
    // The statement runs in a child process, so redirecting its stdout does not affect this one.
    // The message has to reach stderr to be matched, and turning off buffering keeps it ahead of
    // the callback's line.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            gb_step(c);
        },
        testing::ExitedWithCode(0), "Instruction limit reached \\(5\\)\ncallback\n");
    // The child exits, but here the global pointer is still set and would otherwise carry over
    // into later tests.
    vexo_instruction_limit_callback = nullptr;
}

}  // namespace
