/*
 * Runs timed stack, jump, SP and HL operations on a small prepared machine and checks on which
 * cycles their bus accesses fall, how long they take and what they leave in the registers. The
 * table test sends one row at a time through a recorder, so timing and results come from the same
 * run. The other tests cover what the table leaves aside: a value surviving push and pop across
 * address 0, the interrupt state after RETI, and the flags of SP plus a signed operand. Each case
 * builds its own context, so none sees memory changed by another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"

// Internal linkage keeps this printer local while ADL still finds it.
static void PrintTo(const BusAccess& a, std::ostream* os) {
    *os << "{cycle " << a.cycle << ", " << std::hex << a.address << (a.is_write ? " <- " : " -> ") << int(a.value)
        << std::dec << "}";
}

namespace {

constexpr uint16_t kStack = 0xC100;    // holds 34 12: pops give 0x1234
constexpr uint16_t kOperand = 0xC200;  // signed operand of the SP arithmetic
constexpr uint16_t kPcBefore = 0x4321;
constexpr uint8_t kRom0 = 0x5A;  // byte at 0x0000, where a pop from FFFF wraps to

// Supplies known bytes for the operations to read: a return address, a default operand and the ROM
// byte a wrapped pop meets. IE and ime are zero, so a case starts with no interrupt enabled, and
// the row that pops from FFFF gets its low byte 0x00 from IE. kPcBefore differs from the jump
// targets in the table, so an operation that moves pc stands out.
ContextPtr prepared_context() {
    ContextPtr ctx = make_context_with_rom(RomBuilder().place(0, 0x0000, {kRom0}).build());
    gb_write8(ctx.get(), kStack, 0x34);
    gb_write8(ctx.get(), kStack + 1, 0x12);
    gb_write8(ctx.get(), kOperand, 0x01);
    ctx->io[GB_IO_IE] = 0x00;
    ctx->ime = 0;
    ctx->pc = kPcBefore;
    return ctx;
}

constexpr bool R = false, W = true;
// The results in the table are non-negative, so -1 can mark the operations that return nothing.
constexpr int kNoResult = -1;

struct TimedCase {
    const char* name;
    uint16_t sp, hl;
    // A plain function pointer, so the lambdas in the table cannot capture and must work through
    // the context alone.
    int (*run)(GBContext*);
    std::vector<BusAccess> accesses;  // cycle counted from the start of the operation
    uint32_t cycles;
    uint32_t ticks;  // gb_tick calls, zero-cycle ones included
    uint16_t sp_after, pc_after, hl_after;
    int result;
};

// In the push row, sp C100 puts the high byte 0xBE at C0FF on cycle 11 and the low byte 0xEF at
// C0FE on cycle 15, 16 cycles in total. "call after imm16" is the call row with 12 cycles taken
// off: 19 becomes 7, 23 becomes 11 and 24 becomes 12. A pop from FFFF takes 0x00 from IE and 0x5A
// from 0000, giving 0x5A00 with sp at 0001.
const TimedCase kCases[] = {
    {"push", kStack, 0, [](GBContext* c) { vexo_timed_push16(c, 0xBEEF); return kNoResult; },
     {{11, 0xC0FF, 0xBE, W}, {15, 0xC0FE, 0xEF, W}}, 16, 6, 0xC0FE, kPcBefore, 0, kNoResult},
    {"push at sp 0 wraps into IE", 0x0000, 0, [](GBContext* c) { vexo_timed_push16(c, 0xBEEF); return kNoResult; },
     {{11, 0xFFFF, 0xBE, W}, {15, 0xFFFE, 0xEF, W}}, 16, 6, 0xFFFE, kPcBefore, 0, kNoResult},
    {"rst", kStack, 0, [](GBContext* c) { vexo_timed_rst(c, 0x38, 0x1235); return kNoResult; },
     {{11, 0xC0FF, 0x12, W}, {15, 0xC0FE, 0x35, W}}, 16, 6, 0xC0FE, 0x0038, 0, kNoResult},
    {"call", kStack, 0, [](GBContext* c) { vexo_timed_call(c, 0x2000, 0x1236); return kNoResult; },
     {{19, 0xC0FF, 0x12, W}, {23, 0xC0FE, 0x36, W}}, 24, 6, 0xC0FE, 0x2000, 0, kNoResult},
    {"call after imm16", kStack, 0,
     [](GBContext* c) { vexo_timed_call_after_imm16(c, 0x2000, 0x1236); return kNoResult; },
     {{7, 0xC0FF, 0x12, W}, {11, 0xC0FE, 0x36, W}}, 12, 6, 0xC0FE, 0x2000, 0, kNoResult},
    {"pop", kStack, 0, [](GBContext* c) { return int(vexo_timed_pop16(c)); },
     {{7, 0xC100, 0x34, R}, {11, 0xC101, 0x12, R}}, 12, 5, 0xC102, kPcBefore, 0, 0x1234},
    {"pop at sp FFFF wraps to 0000", 0xFFFF, 0, [](GBContext* c) { return int(vexo_timed_pop16(c)); },
     {{7, 0xFFFF, 0x00, R}, {11, 0x0000, kRom0, R}}, 12, 5, 0x0001, kPcBefore, 0, kRom0 << 8},
    {"ret", kStack, 0, [](GBContext* c) { vexo_timed_ret(c); return kNoResult; },
     {{7, 0xC100, 0x34, R}, {11, 0xC101, 0x12, R}}, 16, 6, 0xC102, 0x1234, 0, kNoResult},
    {"ret cc taken", kStack, 0, [](GBContext* c) { vexo_timed_ret_cc(c); return kNoResult; },
     {{11, 0xC100, 0x34, R}, {15, 0xC101, 0x12, R}}, 20, 6, 0xC102, 0x1234, 0, kNoResult},
    {"reti", kStack, 0, [](GBContext* c) { vexo_timed_reti(c); return kNoResult; },
     {{7, 0xC100, 0x34, R}, {11, 0xC101, 0x12, R}}, 16, 6, 0xC102, 0x1234, 0, kNoResult},
    {"jump", kStack, 0, [](GBContext* c) { vexo_timed_jump(c, 0x3000, 16); return kNoResult; }, {}, 16, 2, kStack,
     0x3000, 0, kNoResult},
    {"jump with 0 cycles", kStack, 0, [](GBContext* c) { vexo_timed_jump(c, 0x3000, 0); return kNoResult; }, {}, 0,
     0, kStack, 0x3000, 0, kNoResult},
    {"inc sp wraps", 0xFFFF, 0, [](GBContext* c) { vexo_timed_inc16(c, &c->sp); return kNoResult; }, {}, 8, 2,
     0x0000, kPcBefore, 0, kNoResult},
    {"dec hl wraps", kStack, 0x0000, [](GBContext* c) { vexo_timed_dec16(c, &c->hl); return kNoResult; }, {}, 8, 2,
     kStack, kPcBefore, 0xFFFF, kNoResult},
    {"ld a,(hl+)", kStack, kStack, [](GBContext* c) { return int(vexo_timed_hl_read_auto(c, 1)); },
     {{7, 0xC100, 0x34, R}}, 8, 3, kStack, kPcBefore, 0xC101, 0x34},
    {"ld a,(hl+) at FFFF", kStack, 0xFFFF, [](GBContext* c) { return int(vexo_timed_hl_read_auto(c, 1)); },
     {{7, 0xFFFF, 0x00, R}}, 8, 3, kStack, kPcBefore, 0x0000, 0x00},
    {"ld (hl-),a", kStack, kStack, [](GBContext* c) { vexo_timed_hl_write_auto(c, 0x77, -1); return kNoResult; },
     {{7, 0xC100, 0x77, W}}, 8, 3, kStack, kPcBefore, 0xC0FF, kNoResult},
    {"add sp,e", kStack, 0, [](GBContext* c) { vexo_timed_add_sp(c, kOperand); return kNoResult; },
     {{7, kOperand, 0x01, R}}, 16, 2, kStack + 1, kPcBefore, 0, kNoResult},
    {"ld hl,sp+e", kStack, 0, [](GBContext* c) { vexo_timed_ld_hl_sp_n(c, kOperand); return kNoResult; },
     {{7, kOperand, 0x01, R}}, 12, 2, kStack, kPcBefore, kStack + 1, kNoResult},
};

TEST(TimedOps, AccessPointsCyclesAndRegisters) {
    SwitchGuard switches;
    // With a limit set every gb_tick call is counted, which exposes the portions.
    vexo_instruction_limit = UINT64_MAX;
    for (const TimedCase& k : kCases) {
        SCOPED_TRACE(k.name);
        // A push can overwrite the stack bytes or even IE, so rows must not share a context.
        ContextPtr ctx = prepared_context();
        GBContext* c = ctx.get();
        c->sp = k.sp;
        c->hl = k.hl;
        // Only the difference is checked, so the count the context starts with does not matter.
        const uint32_t start = c->cycles;
        // Reset after the setup, so that the ticks compared below belong to the operation alone.
        vexo_instruction_count = 0;
        int result;
        std::vector<BusAccess> seen;
        {
            // The recorder lives just for the run, and its list must be taken before the scope
            // ends.
            BusRecorder recorder(c);
            result = k.run(c);
            seen = recorder.accesses();
        }
        EXPECT_EQ(seen, k.accesses);
        EXPECT_EQ(c->cycles - start, k.cycles);
        EXPECT_EQ(vexo_instruction_count, k.ticks);
        EXPECT_EQ(c->sp, k.sp_after);
        EXPECT_EQ(c->pc, k.pc_after);
        EXPECT_EQ(c->hl, k.hl_after);
        if (k.result != kNoResult) {
            EXPECT_EQ(result, k.result);
        }
    }
}

// From sp 0 the high byte lands at FFFF, which is IE, and the low byte at FFFE, which is
// hram[0x7E] because HRAM starts at FF80. The pop then reads FFFE and FFFF and wraps sp back to 0.
TEST(TimedOps, PushAndPopRoundTripAcrossTheWrap) {
    ContextPtr ctx = prepared_context();
    GBContext* c = ctx.get();
    c->sp = 0x0000;
    vexo_timed_push16(c, 0xBEEF);
    EXPECT_EQ(c->io[GB_IO_IE], 0xBE);
    EXPECT_EQ(c->hram[0x7E], 0xEF);
    EXPECT_EQ(vexo_timed_pop16(c), 0xBEEF);
    EXPECT_EQ(c->sp, 0x0000);
}

TEST(TimedOps, RetiEnablesInterruptsAtOnceAndStopsOnlyWhenOneIsPending) {
    struct Case {
        uint8_t ie, if_, stopped_before, stopped_after;
    };
    // The outcome follows IE & IF & 0x1F: 0x10 & 0x1F leaves 0x10, so stopped rises, while 0xE0 &
    // 0xE0 leaves nothing within the mask. The last row starts with stopped set and nothing
    // pending, and shows that RETI does not clear it.
    const Case cases[] = {
        {0x01, 0x01, 0, 1},
        {0x10, 0x1F, 0, 1},
        {0x00, 0x1F, 0, 0},
        {0xE0, 0xE0, 0, 0},  // only the five interrupt lines count
        {0x00, 0x00, 1, 1},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = prepared_context();
        GBContext* c = ctx.get();
        c->sp = kStack;
        // With IME clear during the ticks, only RETI itself can raise stopped.
        c->ime = 0;
        c->ime_pending = 0;
        c->io[GB_IO_IE] = k.ie;
        c->io[GB_IO_IF] = k.if_;
        c->stopped = k.stopped_before;
        vexo_timed_reti(c);
        EXPECT_EQ(c->ime, 1);
        EXPECT_EQ(c->ime_pending, 0);
        EXPECT_EQ(c->stopped, k.stopped_after) << "IE " << int(k.ie) << " IF " << int(k.if_);
    }
}

// Half carry and carry come from adding the operand as an unsigned byte to the low byte of sp,
// even when it is negative. For FFF8 and 0xFF (-1) the result is FFF7, yet 8 + F passes F and F8 +
// FF passes FF, so both flags are set. For 1000 and 0xFF neither sum passes its limit, so both
// stay clear although the result borrows down to 0FFF.
TEST(TimedOps, SpArithmeticFlagsComeFromTheUnsignedLowByte) {
    struct Case {
        bool to_hl;
        uint16_t sp;
        uint8_t e;
        uint16_t result;
        uint8_t h, c;
    };
    const Case cases[] = {
        {false, 0x0FFF, 0x01, 0x1000, 1, 1},
        {false, 0xFFF8, 0xFF, 0xFFF7, 1, 1},
        {false, 0x1000, 0xFF, 0x0FFF, 0, 0},
        {true, 0x0080, 0x80, 0x0000, 0, 1},
        {true, 0x00F0, 0x10, 0x0100, 0, 1},
        {true, 0x000F, 0x01, 0x0010, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.to_hl ? "ld hl,sp+e" : "add sp,e") << " sp " << k.sp << " e "
                                        << int(k.e));
        ContextPtr ctx = prepared_context();
        GBContext* c = ctx.get();
        gb_write8(c, kOperand, k.e);
        c->sp = k.sp;
        // A marker value: the add to SP must leave it alone, the load into HL must replace it.
        c->hl = 0x5555;
        // Both start at 1, so the zeros expected below prove that the operation clears them
        // itself.
        c->f_z = c->f_n = 1;
        if (k.to_hl) {
            vexo_timed_ld_hl_sp_n(c, kOperand);
            EXPECT_EQ(c->hl, k.result);
            EXPECT_EQ(c->sp, k.sp);
        } else {
            vexo_timed_add_sp(c, kOperand);
            EXPECT_EQ(c->sp, k.result);
            EXPECT_EQ(c->hl, 0x5555);
        }
        EXPECT_EQ(c->f_z, 0);
        EXPECT_EQ(c->f_n, 0);
        EXPECT_EQ(c->f_h, k.h);
        EXPECT_EQ(c->f_c, k.c);
    }
}

}  // namespace
