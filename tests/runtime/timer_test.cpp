/*
 * Checks the timer's divider, TIMA counting, overflow reload and interrupt flag against
 * hand-written tables and against a per-cycle stepper. The tables run twice, once for each stepper
 * that gb_timer_tick can use, with vexo_force_scalar_timer choosing between them. The random test
 * feeds identical charges and register writes to two contexts and compares their state after each
 * step. The tests use prepare to set the starting state directly in the context, before the first
 * timer call.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/test_context.h"

namespace {

enum class Op { Tick, WriteDiv, WriteTac };

// One step of a scenario and the timer state expected right after it.
struct Row {
    Op op;
    uint32_t arg;  // cycles for Tick, the value for WriteTac
    uint16_t div;
    uint8_t tima;
    uint8_t if_bits;  // IF AND 0x1F
    // Counts 4 to 1 between an overflow and the reload, then 0x84 to 0x81 over the four cycles
    // from the reload on, and is 0 otherwise.
    uint8_t reload;
};

struct Scenario {
    const char* name;
    uint32_t model;
    uint16_t div;
    uint8_t tima, tma, tac;
    std::vector<Row> rows;
};

Row tick(uint32_t cycles, uint16_t div, uint8_t tima, uint8_t if_bits, uint8_t reload) {
    return {Op::Tick, cycles, div, tima, if_bits, reload};
}
// The write function takes no value, so arg is just a filler here.
Row write_div(uint16_t div, uint8_t tima, uint8_t if_bits, uint8_t reload) {
    return {Op::WriteDiv, 0, div, tima, if_bits, reload};
}
Row write_tac(uint8_t value, uint16_t div, uint8_t tima, uint8_t if_bits, uint8_t reload) {
    return {Op::WriteTac, value, div, tima, if_bits, reload};
}

// Counting follows the fall of one divider bit: bit 3 for TAC 0x05, bit 9 for 0x04 and bit 5 for
// 0x06. In the first scenario div goes from 0x000F, with bit 3 set, to 0x0013, with it clear, and
// TIMA steps from 0x10 to 0x11. An overflow shows TIMA as 0x00 for four cycles: it happens at div
// 0x0010, and at 0x0014 TMA is loaded and IF gains 0x04.
const std::vector<Scenario>& scenarios() {
    // Register writes can make the signal fall too. Clearing div at 0x1238 drops bit 3 and counts,
    // while at 0x1230 it was already clear. Switching the timer off with the bit high counts on
    // DMG but not on CGB. Enabling also counts when the chosen bit fell on that very cycle, as at
    // div 0x0010 with TAC 0x05, but no longer at 0x0011.
    static const std::vector<Scenario> all = {
        {"bit3_edge_increments_on_the_fall",
         GB_MODEL_DMG,
         0x0007,
         0x10,
         0x00,
         0x05,
         {tick(4, 0x000B, 0x10, 0, 0), tick(4, 0x000F, 0x10, 0, 0), tick(4, 0x0013, 0x11, 0, 0)}},
        {"overflow_reload_sequence_cycle_by_cycle",
         GB_MODEL_DMG,
         0x000E,
         0xFF,
         0x42,
         0x05,
         {tick(1, 0x000F, 0xFF, 0, 0), tick(1, 0x0010, 0x00, 0, 4), tick(1, 0x0011, 0x00, 0, 3),
          tick(1, 0x0012, 0x00, 0, 2), tick(1, 0x0013, 0x00, 0, 1), tick(1, 0x0014, 0x42, 0x04, 0x84),
          tick(1, 0x0015, 0x42, 0x04, 0x83), tick(1, 0x0016, 0x42, 0x04, 0x82), tick(1, 0x0017, 0x42, 0x04, 0x81),
          tick(1, 0x0018, 0x42, 0x04, 0)}},
        {"overflow_inside_4_cycle_charges",
         GB_MODEL_DMG,
         0x000C,
         0xFF,
         0x42,
         0x05,
         {tick(4, 0x0010, 0x00, 0, 4), tick(4, 0x0014, 0x42, 0x04, 0x84), tick(4, 0x0018, 0x42, 0x04, 0)}},
        {"overflow_inside_one_12_cycle_charge",
         GB_MODEL_DMG,
         0x000C,
         0xFF,
         0x42,
         0x05,
         {tick(12, 0x0018, 0x42, 0x04, 0)}},
        {"reload_then_count_on_from_tma_in_one_charge",
         GB_MODEL_DMG,
         0x0000,
         0xFE,
         0xFE,
         0x05,
         // Edges at 16, 32 (overflow, reload at 36), 48 (TMA 0xFE + 1), 64 (overflow, reload at 68).
         {tick(60, 0x003C, 0xFF, 0x04, 0), tick(8, 0x0044, 0xFE, 0x04, 0x84)}},
        {"disabled_timer_only_counts_the_divider",
         GB_MODEL_DMG,
         0xFFF0,
         0xFF,
         0x00,
         0x01,
         {tick(0x20, 0x0010, 0xFF, 0, 0), tick(0, 0x0010, 0xFF, 0, 0)}},
        {"div_write_with_selected_bit_set_increments",
         GB_MODEL_DMG,
         0x1238,
         0x10,
         0x00,
         0x05,
         {write_div(0x0000, 0x11, 0, 0), tick(4, 0x0004, 0x11, 0, 0)}},
        {"div_write_with_selected_bit_clear_does_not",
         GB_MODEL_DMG,
         0x1230,
         0x10,
         0x00,
         0x05,
         {write_div(0x0000, 0x10, 0, 0)}},
        {"div_write_at_ff_starts_the_reload",
         GB_MODEL_DMG,
         0x0008,
         0xFF,
         0x77,
         0x05,
         {write_div(0x0000, 0x00, 0, 4), tick(4, 0x0004, 0x77, 0x04, 0x84)}},
        {"div_write_while_disabled_does_not_increment",
         GB_MODEL_DMG,
         0x0008,
         0x10,
         0x00,
         0x01,
         {write_div(0x0000, 0x10, 0, 0)}},
        {"select_change_with_bit9_set_bit3_clear_increments",
         GB_MODEL_DMG,
         0x0200,
         0x20,
         0x00,
         0x04,
         {write_tac(0x05, 0x0200, 0x21, 0, 0)}},
        {"select_change_keeping_the_signal_high_does_not",
         GB_MODEL_DMG,
         0x0208,
         0x20,
         0x00,
         0x04,
         {write_tac(0x05, 0x0208, 0x20, 0, 0)}},
        {"disable_with_signal_high_increments_on_dmg",
         GB_MODEL_DMG,
         0x0200,
         0x20,
         0x00,
         0x04,
         {write_tac(0x00, 0x0200, 0x21, 0, 0)}},
        {"disable_with_signal_high_is_silent_on_cgb",
         GB_MODEL_CGB,
         0x0200,
         0x20,
         0x00,
         0x04,
         {write_tac(0x00, 0x0200, 0x20, 0, 0)}},
        {"select_change_on_cgb_still_increments",
         GB_MODEL_CGB,
         0x0200,
         0x20,
         0x00,
         0x04,
         {write_tac(0x05, 0x0200, 0x21, 0, 0)}},
        {"enable_right_after_the_bit_fell_increments",
         GB_MODEL_DMG,
         0x000F,
         0x30,
         0x00,
         0x00,
         {tick(1, 0x0010, 0x30, 0, 0), write_tac(0x05, 0x0010, 0x31, 0, 0)}},
        {"enable_one_cycle_later_does_not",
         GB_MODEL_DMG,
         0x0010,
         0x30,
         0x00,
         0x00,
         {tick(1, 0x0011, 0x30, 0, 0), write_tac(0x05, 0x0011, 0x30, 0, 0)}},
        {"enable_at_ff_starts_the_reload",
         GB_MODEL_DMG,
         0x0040,
         0xFF,
         0x05,
         0x00,
         {write_tac(0x06, 0x0040, 0x00, 0, 4), tick(4, 0x0044, 0x05, 0x04, 0x84)}},
    };
    return all;
}

// Holds an index into scenarios() instead of a copy, so the order of that list must stay fixed
// while the tests run.
struct StepperCase {
    size_t scenario;
    bool scalar;
};

void PrintTo(const StepperCase& sc, std::ostream* os) {
    *os << scenarios()[sc.scenario].name << (sc.scalar ? " (scalar)" : " (batched)");
}

// GoogleTest needs unique parameter names made of letters, digits and underscores, so scenario
// names must keep to these; the suffix separates the two runs of one scenario.
std::string case_name(const testing::TestParamInfo<StepperCase>& info) {
    return std::string(scenarios()[info.param.scenario].name) + (info.param.scalar ? "_scalar" : "_batched");
}

std::vector<StepperCase> all_cases() {
    std::vector<StepperCase> cases;
    for (size_t i = 0; i < scenarios().size(); ++i) {
        cases.push_back({i, false});
        cases.push_back({i, true});
    }
    return cases;
}

// Stores the fields directly because gb_timer_write_div and gb_timer_write_tac can themselves
// increment TIMA or start a reload. The DIV register at 0x04 has to match the high byte of
// div_counter, so both are set together.
void prepare(GBContext* ctx, uint16_t div, uint8_t tima, uint8_t tma, uint8_t tac) {
    ctx->div_counter = div;
    ctx->io[0x04] = static_cast<uint8_t>(div >> 8);
    ctx->tima_reload_state = 0;
    ctx->io[0x05] = tima;
    ctx->io[0x06] = tma;
    ctx->io[0x07] = tac;
    ctx->io[GB_IO_IF] = 0;
}

class TimerTable : public testing::TestWithParam<StepperCase> {};

TEST_P(TimerTable, FollowsTheTable) {
    SwitchGuard guard;
    const Scenario& sc = scenarios()[GetParam().scenario];
    vexo_force_scalar_timer = GetParam().scalar ? 1 : 0;
    ContextPtr ctx = make_context({.model = sc.model});
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    prepare(c, sc.div, sc.tima, sc.tma, sc.tac);
    // Rows build on each other: the state one leaves is where the next begins, so a changed row
    // affects those after it.
    for (size_t i = 0; i < sc.rows.size(); ++i) {
        const Row& row = sc.rows[i];
        switch (row.op) {
            case Op::Tick: gb_timer_tick(c, row.arg); break;
            case Op::WriteDiv: gb_timer_write_div(c); break;
            case Op::WriteTac: gb_timer_write_tac(c, static_cast<uint8_t>(row.arg)); break;
        }
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(c->div_counter, row.div);
        EXPECT_EQ(c->io[0x04], row.div >> 8);
        EXPECT_EQ(c->io[0x05], row.tima);
        EXPECT_EQ(c->io[GB_IO_IF] & 0x1F, row.if_bits);
        EXPECT_EQ(c->tima_reload_state, row.reload);
    }
}

INSTANTIATE_TEST_SUITE_P(Timer, TimerTable, testing::ValuesIn(all_cases()), case_name);

struct TimerSnapshot {
    uint16_t div;
    uint8_t div_reg, tima, if_reg, reload;
    bool operator==(const TimerSnapshot&) const = default;
};

TimerSnapshot snapshot(const GBContext* ctx) {
    return {ctx->div_counter, ctx->io[0x04], ctx->io[0x05], ctx->io[GB_IO_IF], ctx->tima_reload_state};
}

void PrintTo(const TimerSnapshot& s, std::ostream* os) {
    *os << std::hex << "div=" << s.div << " DIV=" << int(s.div_reg) << " TIMA=" << int(s.tima)
        << " IF=" << int(s.if_reg) << " reload=" << int(s.reload);
}

// The batched stepper must agree with the per-cycle reference after every charge,
// whatever the split, TAC value or intervening register write.
TEST(TimerProperty, BatchedEqualsPerCycleOverRandomSplits) {
    SwitchGuard guard;
    vexo_force_scalar_timer = 0;
    ContextPtr batched = make_context();
    ContextPtr scalar = make_context();
    ASSERT_TRUE(batched && scalar);
    // The fixed seed makes each execution draw the same sequence, so the run and step printed on a
    // failure can be reproduced.
    std::mt19937 rng(0x71A3u);
    auto pick = [&rng](uint32_t bound) { return static_cast<uint32_t>(rng() % bound); };

    for (int run = 0; run < 200; ++run) {
        auto div = static_cast<uint16_t>(rng());
        // A third of the runs force TIMA into 0xF0 to 0xFF, and half force TMA into 0xFC to 0xFF,
        // so that overflows come soon and repeat: from 0xFC the fourth increment overflows again.
        auto tima = static_cast<uint8_t>(pick(3) == 0 ? 0xF0 + pick(16) : rng());
        auto tma = static_cast<uint8_t>(pick(2) == 0 ? 0xFF - pick(4) : rng());
        auto tac = static_cast<uint8_t>(rng());
        prepare(batched.get(), div, tima, tma, tac);
        prepare(scalar.get(), div, tima, tma, tac);
        // The contexts are not reset between steps, so reloads may be split across charges or
        // interrupted by a write.
        for (int step = 0; step < 60; ++step) {
            uint32_t kind = pick(20);
            if (kind == 0) {
                auto value = static_cast<uint8_t>(rng());
                gb_timer_write_tac(batched.get(), value);
                gb_timer_write_tac(scalar.get(), value);
            } else if (kind == 1) {
                gb_timer_write_div(batched.get());
                gb_timer_write_div(scalar.get());
            } else {
                // Kind 2 draws up to 19999 cycles, kinds 3 to 7 draw 0 to 8 to land inside the
                // reload window, and the rest draw up to 299.
                uint32_t cycles = kind == 2 ? pick(20000) : pick(kind < 8 ? 9 : 300);
                gb_timer_tick(batched.get(), cycles);
                gb_timer_tick_scalar(scalar.get(), cycles);
            }
            // A fatal check, since after the first mismatch later steps would only repeat it.
            ASSERT_EQ(snapshot(batched.get()), snapshot(scalar.get()))
                << "run " << run << " step " << step << " tac " << int(batched->io[0x07]);
        }
    }
}

// Both contexts run 37 cycles from div 0x00F0. Bit 3 falls at 0x0100 and overflows TIMA, TMA 0x10
// is loaded at 0x0104, and the fall at 0x0110 makes it 0x11 before the end at 0x0115. The charge
// thus crosses a whole reload.
TEST(TimerProperty, ForcedScalarSwitchRoutesEveryTick) {
    SwitchGuard guard;
    ContextPtr a = make_context();
    ContextPtr b = make_context();
    ASSERT_TRUE(a && b);
    prepare(a.get(), 0x00F0, 0xFF, 0x10, 0x05);
    prepare(b.get(), 0x00F0, 0xFF, 0x10, 0x05);
    vexo_force_scalar_timer = 1;
    gb_timer_tick(a.get(), 37);
    vexo_force_scalar_timer = 0;
    gb_timer_tick_scalar(b.get(), 37);
    EXPECT_EQ(snapshot(a.get()), snapshot(b.get()));
}

}  // namespace
