/*
 * Sets up a context by hand, charges it CPU cycles through gb_tick and compares the counters
 * afterwards. A tick converts CPU cycles to system cycles, advances the counters, brings
 * last_sync_cycles up to the clock, pays owed stall cycles, and finishes with the test for stopped
 * and then the delayed EI; benchmark mode puts the catch-up off to block ends or due interrupts.
 * The cartridge clock, audio span, instruction limit and trace line are checked along the same
 * path. The last part charges many cycles at once and compares the result with 4-cycle ticks on a
 * twin context.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "ppu/ppu.h"
#include "serial.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"

namespace {

// Nonzero, so ticks are counted, yet far beyond what these tests reach, since hitting the limit
// ends the process.
constexpr uint64_t kLargeLimit = 1'000'000'000;

// Clock tests watch last_sync_cycles rather than the picture unit itself, so the
// record is taken away while they run and handed back before destruction.
class ClockTest : public testing::Test {
protected:
    // These switches are process-wide, so a value left by another test would send gb_tick down a
    // different path.
    void SetUp() override {
        vexo_instruction_limit = 0;
        vexo_instruction_count = 0;
        vexo_trace_enabled = 0;
        vexo_benchmark_fast_tick_enabled = 0;
        vexo_force_eager_audio = 0;
        vexo_force_scalar_timer = 0;
        attach(make_context());
    }
    void TearDown() override {
        // The context must own its picture unit again before it is destroyed. ctx_ is still null
        // if no context could be made.
        if (ctx_) ctx_->ppu = saved_ppu_;
    }

    // Can be called again within a test to swap contexts. The old one gets its picture unit back
    // first, because the assignment destroys it. IF and IE are cleared so that no interrupt raises
    // stopped unless a test asks for one.
    void attach(ContextPtr ctx) {
        if (ctx_) ctx_->ppu = saved_ppu_;
        ctx_ = std::move(ctx);
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
        saved_ppu_ = c->ppu;
        c->ppu = nullptr;
        c->io[GB_IO_IF] = 0;
        c->io[GB_IO_IE] = 0;
    }

    // Declared ahead of ctx_, so it is destroyed after the context.
    SwitchGuard guard_;
    ContextPtr ctx_;
    GBPPU* saved_ppu_ = nullptr;
    GBContext* c = nullptr;
};

struct SpeedCase {
    bool double_speed;
    uint32_t cpu_cycles;
    uint8_t carry_in;
    uint32_t system_cycles;
    uint8_t carry_out;
};

// In double speed the system cycles are (CPU cycles + carry) / 2 and the remainder is the new
// carry: 5 with carry 1 gives 3 and 0, 1 with carry 0 gives 0 and 1. Normal speed passes the
// cycles through and drops an old carry.
const SpeedCase kSpeedCases[] = {
    {true, 5, 0, 2, 1}, {true, 5, 1, 3, 0}, {true, 1, 0, 0, 1}, {true, 1, 1, 1, 0},
    {true, 4, 1, 2, 1}, {true, 7, 1, 4, 0}, {true, 0, 1, 0, 1}, {false, 5, 1, 5, 0},
};

TEST_F(ClockTest, DoubleSpeedCarriesTheOddCpuCycle) {
    for (const SpeedCase& sc : kSpeedCases) {
        SCOPED_TRACE(testing::Message() << "cpu " << sc.cpu_cycles << " carry " << int(sc.carry_in)
                                        << (sc.double_speed ? " double" : " normal"));
        c->cgb_double_speed = sc.double_speed;
        c->cgb_system_cycle_remainder = sc.carry_in;
        // The context is shared by all rows, so the checks use differences from these values.
        uint32_t cycles = c->cycles;
        uint64_t total = c->total_cycles;
        uint32_t frame = c->frame_cycles;
        uint16_t div = c->div_counter;
        gb_tick(c, sc.cpu_cycles);
        EXPECT_EQ(c->cycles - cycles, sc.system_cycles);
        EXPECT_EQ(c->total_cycles - total, sc.system_cycles);
        EXPECT_EQ(c->frame_cycles - frame, sc.system_cycles);
        // The divider runs on CPU cycles, not system cycles. The cast keeps the difference right
        // when the 16-bit counter wraps.
        EXPECT_EQ(static_cast<uint16_t>(c->div_counter - div), sc.cpu_cycles);
        EXPECT_EQ(c->cgb_system_cycle_remainder, sc.carry_out);
    }
}

// Ten CPU cycles are exactly five system cycles; halving each charge on its own would give four.
TEST_F(ClockTest, ConsecutiveDoubleSpeedChargesSumExactly) {
    c->cgb_double_speed = 1;
    uint32_t start = c->cycles;
    gb_tick(c, 5);
    EXPECT_EQ(c->cycles - start, 2u);
    gb_tick(c, 5);
    EXPECT_EQ(c->cycles - start, 5u);
    EXPECT_EQ(c->cgb_system_cycle_remainder, 0);
}

struct ZeroCase {
    const char* name;
    bool double_speed;
    uint8_t carry;
    uint32_t cpu_cycles;
};

// Ticks that advance no system cycle skip the catch-up (and the stall payment)
// but still count the limit, run the stopped test and apply EI.
TEST_F(ClockTest, TicksWithoutSystemCyclesSkipOnlyTheCatchUp) {
    const ZeroCase cases[] = {{"normal_zero", false, 0, 0}, {"double_one", true, 0, 1}, {"double_zero", true, 0, 0}};
    for (const ZeroCase& zc : cases) {
        SCOPED_TRACE(zc.name);
        vexo_instruction_limit = kLargeLimit;
        vexo_instruction_count = 0;
        c->cgb_double_speed = zc.double_speed;
        c->cgb_system_cycle_remainder = zc.carry;
        // A lag of 50 cycles and a debt of 32 make a catch-up or payment visible: both must
        // survive the tick. frame_done supplies the reason for stopped to be raised.
        c->last_sync_cycles = c->cycles - 50;
        c->pending_stall_cycles = 32;
        c->frame_done = 1;
        c->stopped = 0;
        c->ime = 0;
        c->ime_pending = 1;
        uint32_t cycles = c->cycles;
        gb_tick(c, zc.cpu_cycles);
        EXPECT_EQ(c->cycles, cycles);
        EXPECT_EQ(c->last_sync_cycles, cycles - 50);
        EXPECT_EQ(c->pending_stall_cycles, 32);
        EXPECT_EQ(vexo_instruction_count, 1u);
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->ime, 1);
        EXPECT_EQ(c->ime_pending, 0);
    }
}

TEST_F(ClockTest, CatchUpBringsTheSyncPointToTheClock) {
    c->last_sync_cycles = c->cycles - 100;
    gb_tick(c, 4);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
}

struct StoppedCase {
    const char* name;
    uint32_t budget, budget_start, cycles;
    uint8_t frame_done, ime, if_reg, ie;
    bool stopped;
};

// The budget is compared with the unsigned distance from its start after the tick has been added:
// 96 + 4 spends a budget of 100, 92 + 4 does not. The distance also holds across the wrap, where
// 0xFFFFFFFC + 4 is 0 and lies 0x10 past 0xFFFFFFF0. A budget of 0 means none. An interrupt counts
// as due when ime is set and IF and IE share one of the low five bits, so 0xE0 in both does
// nothing.
TEST_F(ClockTest, StoppedIsRaisedByBudgetFrameOrDueInterrupt) {
    const StoppedCase cases[] = {
        {"budget_spent", 100, 0, 96, 0, 0, 0, 0, true},
        {"budget_left", 100, 0, 92, 0, 0, 0, 0, false},
        {"budget_across_wrap", 0x10, 0xFFFFFFF0u, 0xFFFFFFFCu, 0, 0, 0, 0, true},
        {"no_budget", 0, 0, 0xFFFFFFF0u, 0, 0, 0, 0, false},
        {"frame_done", 0, 0, 0, 1, 0, 0, 0, true},
        {"interrupt_due", 0, 0, 0, 0, 1, 0x04, 0x04, true},
        {"interrupt_masked_by_ime", 0, 0, 0, 0, 0, 0x04, 0x04, false},
        {"interrupt_not_enabled", 0, 0, 0, 0, 1, 0x04, 0x02, false},
        {"only_unused_bits", 0, 0, 0, 0, 1, 0xE0, 0xE0, false},
    };
    for (const StoppedCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        c->cycle_budget = sc.budget;
        c->cycle_budget_start = sc.budget_start;
        c->cycles = sc.cycles;
        c->last_sync_cycles = sc.cycles;
        c->frame_done = sc.frame_done;
        c->ime = sc.ime;
        c->io[GB_IO_IF] = sc.if_reg;
        c->io[GB_IO_IE] = sc.ie;
        c->stopped = 0;
        gb_tick(c, 4);
        EXPECT_EQ(c->stopped, sc.stopped ? 1 : 0);
    }
}

// The interrupt is already due, but the first tick tests stopped while ime is still 0 and sets ime
// afterwards. That gives the one-instruction delay of EI, and the second tick is the one that
// stops.
TEST_F(ClockTest, EiTakesEffectAfterTheStoppedTest) {
    c->io[GB_IO_IF] = 0x01;
    c->io[GB_IO_IE] = 0x01;
    c->ime_pending = 1;
    gb_tick(c, 4);
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->ime_pending, 0);
    EXPECT_EQ(c->stopped, 0);
    gb_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
}

TEST_F(ClockTest, LcdOffTimeIsCountedOnlyWhileOff) {
    gb_tick(c, 8);
    EXPECT_EQ(c->lcd_off_cycles, 0u);
    c->lcd_off = 1;
    c->cgb_double_speed = 1;
    // Off time is kept in system cycles, so 8 CPU cycles in double speed add 4.
    gb_tick(c, 8);
    EXPECT_EQ(c->lcd_off_cycles, 4u);
    EXPECT_EQ(c->lcd_off_total_cycles, 4u);
}

struct RtcCase {
    const char* name;
    uint8_t cart_type, active;
    bool double_speed;
    // System cycles gathered towards the next second, which is complete at 0x400000.
    uint64_t last_time;
    GBRtc before;  // s, m, h, dl, dh
    GBRtc after;
    uint64_t last_time_after;
};

GBRtc rtc_time(uint8_t s, uint8_t m, uint8_t h, uint8_t dl, uint8_t dh) {
    GBRtc r{};
    r.s = s;
    r.m = m;
    r.h = h;
    r.dl = dl;
    r.dh = dh;
    return r;
}

TEST_F(ClockTest, CartridgeClockCarriesEverySecond) {
    // One tick of 4 short of a full second, so the tick below lands exactly on it and last_time
    // starts again at 0.
    const uint64_t almost = 0x400000 - 4;
    // A field at or past its limit goes to 0 and carries, so 61 seconds become 0 with one more
    // minute. The day counter has nine bits, the top one being bit 0 of dh. On day 0x1FF with dh
    // 0x43 the day wraps to 0, bit 0 clears, bit 7 is set as the overflow flag and the other bits
    // stay, giving 0xC2. A halted clock or a cartridge without a timer does not even advance
    // last_time.
    const RtcCase cases[] = {
        {"sub_second", 0x10, 1, false, 100, rtc_time(5, 6, 7, 8, 0), rtc_time(5, 6, 7, 8, 0), 104},
        {"second_to_minute", 0x10, 1, false, almost, rtc_time(59, 34, 12, 5, 0), rtc_time(0, 35, 12, 5, 0), 0},
        {"day_bit8_set", 0x0F, 1, false, almost, rtc_time(59, 59, 23, 0xFF, 0x00), rtc_time(0, 0, 0, 0x00, 0x01), 0},
        {"day_0x1ff_wraps_with_carry", 0x10, 1, false, almost, rtc_time(59, 59, 23, 0xFF, 0x43),
         rtc_time(0, 0, 0, 0x00, 0xC2), 0},
        {"carry_stays_set", 0x10, 1, false, almost, rtc_time(59, 59, 23, 0x05, 0x80), rtc_time(0, 0, 0, 0x06, 0x80), 0},
        {"out_of_range_seconds_carry", 0x10, 1, false, almost, rtc_time(61, 10, 1, 0, 0), rtc_time(0, 11, 1, 0, 0), 0},
        {"out_of_range_hours_carry", 0x10, 1, false, almost, rtc_time(59, 59, 30, 1, 0), rtc_time(0, 0, 0, 2, 0), 0},
        {"system_cycles_in_double_speed", 0x10, 1, true, 0x400000 - 2, rtc_time(1, 0, 0, 0, 0),
         rtc_time(2, 0, 0, 0, 0), 0},
        {"halted_clock", 0x10, 0, false, almost, rtc_time(59, 59, 23, 0, 0), rtc_time(59, 59, 23, 0, 0), almost},
        {"cartridge_without_timer", 0x13, 1, false, almost, rtc_time(59, 0, 0, 0, 0), rtc_time(59, 0, 0, 0, 0),
         almost},
    };
    for (const RtcCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        attach(make_context_with_rom(RomBuilder(2, rc.cart_type, 0x03).build()));
        // Only the counting fields are copied, which leaves the latched copy as loading set it.
        c->rtc.s = rc.before.s;
        c->rtc.m = rc.before.m;
        c->rtc.h = rc.before.h;
        c->rtc.dl = rc.before.dl;
        c->rtc.dh = rc.before.dh;
        c->rtc.active = rc.active;
        c->rtc.last_time = rc.last_time;
        c->cgb_double_speed = rc.double_speed;
        gb_tick(c, 4);
        EXPECT_EQ(c->rtc.s, rc.after.s);
        EXPECT_EQ(c->rtc.m, rc.after.m);
        EXPECT_EQ(c->rtc.h, rc.after.h);
        EXPECT_EQ(c->rtc.dl, rc.after.dl);
        EXPECT_EQ(c->rtc.dh, rc.after.dh);
        EXPECT_EQ(c->rtc.last_time, rc.last_time_after);
    }
}

TEST_F(ClockTest, CartridgeClockIgnoresImagesTooShortForTheHeader) {
    // The image ends before the type byte at 0x147, so although it is filled with a timer type the
    // clock must not run.
    attach(make_context_with_rom(std::vector<uint8_t>(0x100, 0x10)));
    c->rtc.active = 1;
    c->rtc.last_time = 0x400000 - 4;
    gb_tick(c, 4);
    EXPECT_EQ(c->rtc.s, 0);
    EXPECT_EQ(c->rtc.last_time, 0x400000u - 4);
}

struct BenchmarkCase {
    const char* name;
    uint32_t start_cycles;
    uint32_t cpu_cycles;
    uint8_t tac;
    uint8_t ime, frame_done;
    bool catch_up;
    bool stopped;
};

TEST_F(ClockTest, BenchmarkPathsCatchUpOnlyAtBoundariesOrDueInterrupts) {
    // Blocks are 1024 cycles long and a charge catches up when it reaches or crosses a block end:
    // 1020 + 4 and 1016 + 8 land on 1024, and 1020 + 8 passes it. Inside a block the sync point
    // stays behind and a finished frame goes unnoticed until the boundary, here 2044 + 4 = 2048. A
    // due interrupt is the exception and forces the catch-up at once.
    const BenchmarkCase cases[] = {
        {"fast_path_inside_block", 1016, 4, 0x00, 0, 0, false, false},
        {"fast_path_refused_on_boundary", 1020, 4, 0x00, 0, 0, true, false},
        {"long_charge_across_boundary", 1020, 8, 0x00, 0, 0, true, false},
        {"long_charge_onto_boundary", 1016, 8, 0x00, 0, 0, true, false},
        {"long_charge_inside_block", 100, 8, 0x00, 0, 0, false, false},
        {"timer_enabled_inside_block", 100, 4, 0x05, 0, 0, false, false},
        {"interrupt_due", 100, 4, 0x00, 1, 0, true, true},
        {"finished_frame_lags_to_boundary", 100, 4, 0x00, 0, 1, false, false},
        {"finished_frame_seen_at_boundary", 2044, 4, 0x00, 0, 1, true, true},
    };
    vexo_benchmark_fast_tick_enabled = 1;
    vexo_instruction_limit = kLargeLimit;
    for (const BenchmarkCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        vexo_instruction_count = 0;
        c->cycles = bc.start_cycles;
        c->last_sync_cycles = bc.start_cycles;
        c->io[0x07] = bc.tac;
        // Bit 3 of the divider is set and falls when the count reaches 0x0010. With TAC 5 the
        // timer steps on that edge, so the timer has to advance even where the catch-up is put
        // off.
        c->div_counter = 0x000C;
        c->io[0x05] = 0x20;
        c->ime = bc.ime;
        c->io[GB_IO_IF] = 0x01;
        c->io[GB_IO_IE] = 0x01;
        c->frame_done = bc.frame_done;
        c->stopped = 0;
        // IF and IE match in every row, so ime alone decides whether an interrupt is due. This
        // pending EI must not stop the tick that applies it.
        c->ime_pending = 1;
        gb_tick(c, bc.cpu_cycles);
        EXPECT_EQ(c->cycles, bc.start_cycles + bc.cpu_cycles);
        EXPECT_EQ(c->last_sync_cycles, bc.catch_up ? c->cycles : bc.start_cycles);
        EXPECT_EQ(c->stopped, bc.stopped ? 1 : 0);
        EXPECT_EQ(c->div_counter, 0x000C + bc.cpu_cycles);
        EXPECT_EQ(c->io[0x04], 0);
        EXPECT_EQ(c->io[0x05], (bc.tac & 4) ? 0x21 : 0x20);  // the bit-3 edge at 0x0010
        EXPECT_EQ(c->ime, 1);
        EXPECT_EQ(vexo_instruction_count, 0u);
    }
}

TEST_F(ClockTest, DoubleSpeedIgnoresTheBenchmarkSwitch) {
    vexo_benchmark_fast_tick_enabled = 1;
    vexo_instruction_limit = kLargeLimit;
    c->cgb_double_speed = 1;
    c->cycles = 100;
    c->last_sync_cycles = 100;
    gb_tick(c, 4);
    EXPECT_EQ(c->cycles, 102u);
    EXPECT_EQ(c->last_sync_cycles, 102u);
    EXPECT_EQ(vexo_instruction_count, 1u);
}

struct StallCase {
    const char* name;
    bool double_speed, benchmark, in_progress;
    uint32_t start_cycles;
    uint16_t owed;
    uint32_t system_cycles;  // advanced by the tick of 4 CPU cycles, stall included
    uint16_t owed_after;
    uint64_t limit_counts;
};

// The debt is in CPU cycles: 64 owed in double speed are 32 system cycles, which with the 2 of the
// tick itself make 34. Payment is a second gb_tick, so the limit counts 2. While stall_in_progress
// is set the debt is left alone, which keeps the nested tick from paying it again. In benchmark
// mode it waits for the block end and nothing is counted.
TEST_F(ClockTest, OwedStallCyclesArePaidByANestedTick) {
    const StallCase cases[] = {
        {"normal_speed", false, false, false, 100, 32, 36, 0, 2},
        {"double_speed", true, false, false, 100, 64, 34, 0, 2},
        {"already_paying", false, false, true, 100, 32, 4, 32, 1},
        {"benchmark_inside_block", false, true, false, 100, 32, 4, 32, 0},
        {"benchmark_at_boundary", false, true, false, 1020, 32, 36, 0, 0},
    };
    vexo_instruction_limit = kLargeLimit;
    for (const StallCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        vexo_benchmark_fast_tick_enabled = sc.benchmark;
        vexo_instruction_count = 0;
        c->cgb_double_speed = sc.double_speed;
        c->cgb_system_cycle_remainder = 0;
        c->cycles = sc.start_cycles;
        c->last_sync_cycles = sc.start_cycles;
        c->pending_stall_cycles = sc.owed;
        c->stall_in_progress = sc.in_progress;
        uint16_t div = c->div_counter;
        gb_tick(c, 4);
        EXPECT_EQ(c->cycles - sc.start_cycles, sc.system_cycles);
        EXPECT_EQ(c->pending_stall_cycles, sc.owed_after);
        EXPECT_EQ(c->stall_in_progress, sc.in_progress ? 1 : 0);
        EXPECT_EQ(vexo_instruction_count, sc.limit_counts);
        // The stall is CPU time: the divider sees it in CPU cycles.
        EXPECT_EQ(static_cast<uint16_t>(c->div_counter - div), 4 + sc.owed - sc.owed_after);
    }
}

// Stands in for an HBlank block reached inside the nested stall tick: the serial
// completion runs within that tick and owes another block.
void owe_another_block(GBContext* ctx, uint8_t) { ctx->pending_stall_cycles += 32; }

TEST_F(ClockTest, StallOwedDuringThePaymentIsPaidBeforeTheTickReturns) {
    vexo_instruction_limit = kLargeLimit;
    c->callbacks.serial_byte = owe_another_block;
    gb_serial_write_control(c, 0x81);
    // Set after the control write to place the completion inside the nested tick: the outer tick
    // of 4 leaves 16, and the stall of 32 uses them up. The callback then owes 32 more, so three
    // ticks run for 4 + 32 + 32 = 68 cycles.
    c->serial_cycles_remaining = 20;
    c->pending_stall_cycles = 32;
    uint32_t start = c->cycles;
    gb_tick(c, 4);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->cycles - start, 68u);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
    EXPECT_EQ(c->pending_stall_cycles, 0);
    EXPECT_EQ(c->stall_in_progress, 0);
    EXPECT_EQ(vexo_instruction_count, 3u);
}

TEST_F(ClockTest, SyncPaysOwedStallCycles) {
    c->cycles = 500;
    c->last_sync_cycles = 400;
    // The debt is added to the clock and synced too, so both end at 500 + 32 rather than at 500.
    c->pending_stall_cycles = 32;
    gb_sync(c);
    EXPECT_EQ(c->cycles, 532u);
    EXPECT_EQ(c->last_sync_cycles, 532u);
    EXPECT_EQ(c->pending_stall_cycles, 0);
    gb_sync(nullptr);
}

TEST_F(ClockTest, AddCyclesChecksTheBudget) {
    c->cycle_budget = 10;
    c->cycle_budget_start = c->cycles;
    gb_add_cycles(c, 9);
    EXPECT_EQ(c->stopped, 0);
    gb_add_cycles(c, 1);
    EXPECT_EQ(c->stopped, 1);
}

TEST_F(ClockTest, LimitCountsOnlyWhileSet) {
    vexo_instruction_count = 7;
    gb_tick(c, 4);
    EXPECT_EQ(vexo_instruction_count, 7u);
    vexo_instruction_limit = kLargeLimit;
    gb_tick(c, 4);
    EXPECT_EQ(vexo_instruction_count, 8u);
}

// The limit callback takes no argument, so the context reaches it through this global.
GBContext* g_limit_ctx = nullptr;

void report_cycles_at_limit() { std::fprintf(stderr, "callback at %u\n", g_limit_ctx->cycles); }

using ClockDeathTest = ClockTest;

// The count goes from 4 to the limit of 5 within the tick. The callback still sees cycle 100, so
// the limit is handled before the clock advances. The exit happens in the child process of the
// death test and leaves this one running.
TEST_F(ClockDeathTest, ReachingTheLimitPrintsRunsTheCallbackAndExits) {
    vexo_instruction_limit = 5;
    vexo_instruction_count = 4;
    vexo_instruction_limit_callback = report_cycles_at_limit;
    g_limit_ctx = c;
    c->cycles = 100;
    // Standard output is folded into standard error so the line can be matched.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            gb_tick(c, 4);
        },
        testing::ExitedWithCode(0), "Instruction limit reached \\(5\\)\ncallback at 100\n");
    // SetUp does not clear the callback, so it is removed here before a later test can run it.
    vexo_instruction_limit_callback = nullptr;
}

// last_log is process-wide: two ticks 2^31 apart leave it at a known value.
uint32_t prime_trace_log(GBContext* ctx) {
    testing::internal::CaptureStderr();
    // Tracing must already be on. Whether or not this tick prints, the next one is far more than
    // 10000 cycles from the last logged value, so it prints and sets last_log to 0xC0000000.
    ctx->cycles = 0x40000000u;
    gb_tick(ctx, 4);
    ctx->cycles = 0xC0000000u;
    gb_tick(ctx, 4);
    testing::internal::GetCapturedStderr();
    return 0xC0000000u;
}

TEST_F(ClockTest, TraceLinePrintsEveryTenThousandCycles) {
    vexo_trace_enabled = 1;
    uint32_t base = prime_trace_log(c);
    c->pc = 0x1234;
    c->ime = 1;
    // IF and IE share no bit, so ime can be 1 without an interrupt becoming due. Both are printed
    // whole, unused bits included.
    c->io[GB_IO_IF] = 0xE2;
    c->io[GB_IO_IE] = 0x1D;

    testing::internal::CaptureStderr();
    c->cycles = base + 9999;
    gb_tick(c, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // The line shows the clock before the tick is added: 3221225472 + 10000. The silent tick at
    // 9999 must not have moved last_log, or this one would stay silent as well.
    c->cycles = base + 10000;
    gb_tick(c, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TICK] Cycles: 3221235472, PC: 0x1234, IME: 1, IF: 0xE2, IE: 0x1D\n");

    vexo_trace_enabled = 0;
    testing::internal::CaptureStderr();
    c->cycles = base + 50000;
    gb_tick(c, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

class ClockAudioTest : public ClockTest {
protected:
    void SetUp() override {
        ClockTest::SetUp();
        attach(make_context({.audio = 1}));
        ASSERT_NE(c->apu, nullptr);
    }
    // Puts the context in the middle of a span. pending counts CPU cycles and to_sample system
    // cycles; the divider value is a marker that must not change while the same span goes on.
    void open_span(uint32_t pending, uint32_t to_sample, uint8_t double_speed) {
        c->audio_pending_cycles = pending;
        c->audio_cycles_to_sample = to_sample;
        c->audio_pending_div = 0x1234;
        c->audio_pending_double_speed = double_speed;
    }
};

TEST_F(ClockAudioTest, OpenSpanGrowsUntilTheSampleFallsDue) {
    open_span(100, 10, 0);
    gb_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 104u);
    EXPECT_EQ(c->audio_cycles_to_sample, 6u);
    EXPECT_EQ(c->audio_pending_div, 0x1234);
    gb_tick(c, 4);
    EXPECT_EQ(c->audio_cycles_to_sample, 2u);
    gb_tick(c, 4);  // the sample falls due inside this tick: the span is handed over
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    EXPECT_EQ(c->audio_cycles_to_sample, 0u);
}

TEST_F(ClockAudioTest, DoubleSpeedCountsSampleTimeInSystemCycles) {
    c->cgb_double_speed = 1;
    open_span(100, 10, 1);
    // Eight CPU cycles lengthen the span by 8 but bring the sample only 4 system cycles closer.
    gb_tick(c, 8);
    EXPECT_EQ(c->audio_pending_cycles, 108u);
    EXPECT_EQ(c->audio_cycles_to_sample, 6u);
}

TEST_F(ClockAudioTest, SpeedChangeClosesTheSpan) {
    // The sample is far off, so the change of speed is what ends the span.
    open_span(100, 1000, 0);
    c->cgb_double_speed = 1;
    uint16_t d0 = c->div_counter;
    gb_tick(c, 4);
    // Whatever the audio unit answers, the old span is gone: either none is open
    // or a fresh one starts at this tick in double speed.
    if (c->audio_pending_cycles != 0) {
        EXPECT_EQ(c->audio_pending_cycles, 4u);
        EXPECT_EQ(c->audio_pending_div, d0);
        EXPECT_EQ(c->audio_pending_double_speed, 1);
    }
    EXPECT_NE(c->audio_pending_cycles, 104u);
}

TEST_F(ClockAudioTest, EagerAudioLeavesNoSpanOpen) {
    vexo_force_eager_audio = 1;
    open_span(100, 1000, 0);
    gb_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    gb_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}

TEST_F(ClockAudioTest, SyncClosesTheSpan) {
    open_span(100, 1000, 0);
    vexo_audio_sync(c);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    EXPECT_EQ(c->audio_cycles_to_sample, 0u);
    vexo_audio_sync(nullptr);
}

TEST_F(ClockTest, WithoutAudioUnitNoSpanIsKept) {
    gb_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}

struct SampleSink {
    static inline int calls = 0;
    static inline int16_t left = 0, right = 0;
    static void receive(GBContext*, int16_t l, int16_t r) {
        ++calls;
        left = l;
        right = r;
    }
};

TEST_F(ClockTest, AudioCallbackForwardsToTheInstalledSlot) {
    // The counters are static and outlive the test, so they start from 0 here. With an empty slot
    // or a null context the sample is dropped.
    SampleSink::calls = 0;
    gb_audio_callback(c, 1, 2);
    gb_audio_callback(nullptr, 1, 2);
    EXPECT_EQ(SampleSink::calls, 0);
    c->callbacks.audio_sample = SampleSink::receive;
    gb_audio_callback(c, -300, 400);
    EXPECT_EQ(SampleSink::calls, 1);
    EXPECT_EQ(SampleSink::left, -300);
    EXPECT_EQ(SampleSink::right, 400);
}

}  // namespace

namespace {

// A situation for a charge of many cycles at once: what it starts from.
struct QuietCase {
    const char* name;
    bool benchmark;
    bool double_speed;
    uint8_t tac;
    uint16_t div;
    uint8_t ime;
    uint8_t ime_pending;
    uint32_t budget;  // 0: none
    // Length of the charge in CPU cycles, whereas the budget is in system cycles. That is why the
    // double-speed row has 12 where the normal one has 24: both run out after 24 CPU cycles.
    uint32_t cycles;
};

const QuietCase kQuietCases[] = {
    {"plain", false, false, 0x00, 0x0000, 0, 0, 0, 48},
    {"plain_benchmark", true, false, 0x00, 0x0000, 0, 0, 0, 48},
    {"plain_double_speed", false, true, 0x00, 0x0000, 0, 0, 0, 48},
    {"timer_overflow_inside", false, false, 0x05, 0x000C, 1, 0, 0, 48},
    {"timer_edge_inside_benchmark", true, false, 0x05, 0x000C, 0, 0, 0, 48},
    {"timer_far_from_edge", false, false, 0x04, 0x0100, 0, 0, 0, 48},
    {"budget_ends_inside", false, false, 0x00, 0x0000, 0, 0, 24, 48},
    {"budget_ends_inside_double_speed", false, true, 0x00, 0x0000, 0, 0, 12, 48},
    {"ei_pending", false, false, 0x00, 0x0000, 0, 1, 0, 48},
    {"long_run_meets_the_picture_unit", false, false, 0x00, 0x0000, 0, 0, 0, 4000},
    {"long_run_meets_the_block_end", true, false, 0x00, 0x0000, 0, 0, 0, 2048},
};

ContextPtr quiet_context(const QuietCase& qc) {
    ContextOptions options;
    options.model = GB_MODEL_CGB;
    options.audio = 1;
    ContextPtr owner = make_context(options);
    GBContext* ctx = owner.get();
    ctx->cgb_double_speed = qc.double_speed ? 1 : 0;
    ctx->io[0x07] = qc.tac;
    ctx->div_counter = qc.div;
    // One step below overflow, so the first timer edge raises the interrupt when the timer is on.
    ctx->io[0x05] = 0xFF;
    ctx->ime = qc.ime;
    ctx->ime_pending = qc.ime_pending;
    ctx->io[GB_IO_IF] = 0;
    ctx->io[GB_IO_IE] = 0x1F;
    gb_tick(ctx, 4);  // opens the audio span, as the steps before a run do
    // The budget is set after the opening tick so that it covers the charge alone, and stopped is
    // cleared in case that tick raised it.
    ctx->cycle_budget = qc.budget;
    ctx->cycle_budget_start = ctx->cycles;
    ctx->stopped = 0;
    return owner;
}

// What the rest of the machine can tell about a charge.
std::vector<uint64_t> visible(const GBContext* ctx) {
    // The picture unit's position is given as if it were caught up, by adding the cycles since the
    // last sync to mode_cycles. Two contexts at the same clock can therefore match even if they
    // synced at different moments, and last_sync_cycles itself is left out.
    return {ctx->cycles, ctx->total_cycles, ctx->frame_cycles, ctx->div_counter, ctx->io[0x04], ctx->io[0x05],
            ctx->io[GB_IO_IF], ctx->stopped, ctx->ime, ctx->ime_pending, ctx->ei_cycles, ctx->cgb_system_cycle_remainder,
            ctx->audio_pending_cycles, ctx->audio_cycles_to_sample, ctx->ppu->mode, ctx->ppu->line,
            ctx->ppu->mode_cycles + (ctx->cycles - ctx->last_sync_cycles), ctx->io[0x41], ctx->io[0x44]};
}

}  // namespace

// A charge at once either declines and changes nothing, or ends where
// 4-cycle ticks end (once caught up), and never stops a run or takes an
// interrupt that the steps would have met inside.
TEST(QuietCharge, AgreesWithFourCycleTicksOrDeclines) {
    SwitchGuard guard;
    for (const QuietCase& qc : kQuietCases) {
        SCOPED_TRACE(qc.name);
        // Set before the contexts are built, because their opening tick already depends on it.
        vexo_benchmark_fast_tick_enabled = qc.benchmark ? 1 : 0;
        ContextPtr at_once = quiet_context(qc);
        ContextPtr stepped = quiet_context(qc);
        const std::vector<uint64_t> before = visible(at_once.get());
        bool steps_stop_inside = false;
        for (uint32_t done = 0; done < qc.cycles; done += 4) {
            gb_tick(stepped.get(), 4);
            // A stop on the last tick does not count, since the charge ends there too. For 48
            // cycles the ticks ending at 4 to 44 are inside.
            if (stepped->stopped && done + 4 < qc.cycles) steps_stop_inside = true;
        }
        if (!vexo_charge_quiet(at_once.get(), qc.cycles)) {
            EXPECT_EQ(visible(at_once.get()), before);
            continue;
        }
        EXPECT_FALSE(steps_stop_inside);
        // At normal settings the charge may leave the picture unit behind while the ticks keep it
        // caught up, so both are synced first. In benchmark mode ticks lag as well, and the two
        // are compared as they stand.
        if (!qc.benchmark) {
            gb_sync(at_once.get());
            gb_sync(stepped.get());
        }
        EXPECT_EQ(visible(at_once.get()), visible(stepped.get()));
    }
    // The plain cases must take the charge, or the fast paths never run.
    for (int i = 0; i < 3; ++i) {
        vexo_benchmark_fast_tick_enabled = kQuietCases[i].benchmark ? 1 : 0;
        ContextPtr ctx = quiet_context(kQuietCases[i]);
        EXPECT_TRUE(vexo_charge_quiet(ctx.get(), kQuietCases[i].cycles)) << kQuietCases[i].name;
    }
}

// The room is what the charge takes: the whole of it at once, or a part and
// then the rest, and no 4-cycle tick inside it would stop the run.
TEST(QuietCharge, RoomIsTakenWholeOrInParts) {
    SwitchGuard guard;
    for (const QuietCase& qc : kQuietCases) {
        SCOPED_TRACE(qc.name);
        vexo_benchmark_fast_tick_enabled = qc.benchmark ? 1 : 0;
        ContextPtr whole = quiet_context(qc), parts = quiet_context(qc), stepped = quiet_context(qc);
        const uint32_t room = vexo_quiet_room(whole.get());
        EXPECT_EQ(room % 4, 0u);
        if (&qc < kQuietCases + 3) {  // the plain cases
            EXPECT_GE(room, qc.cycles);
        }
        if (room == 0) continue;
        EXPECT_TRUE(vexo_charge_quiet(whole.get(), room));
        EXPECT_TRUE(vexo_charge_quiet(parts.get(), 4));
        // Taking a part must shrink the room by exactly that part, so a run can be charged
        // piecewise without losing any of it.
        EXPECT_EQ(vexo_quiet_room(parts.get()), room - 4);
        if (room > 4) {
            EXPECT_TRUE(vexo_charge_quiet(parts.get(), room - 4));
        }
        // Stricter than the comparison above: the last tick, which ends exactly at the room, must
        // not stop the run either.
        for (uint32_t done = 0; done < room; done += 4) {
            gb_tick(stepped.get(), 4);
            EXPECT_FALSE(stepped->stopped) << "after " << done + 4 << " of " << room;
        }
    }
}
