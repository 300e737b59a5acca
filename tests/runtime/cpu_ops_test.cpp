// The data operations are checked against reference formulations that work
// nibble by nibble (arithmetic) or bit by bit (logic) in plain int, so a slip
// in the shift-and-mask implementation cannot hide in a shared helper.
#include <gtest/gtest.h>

#include "tinplate/cpu_ops.h"

namespace {

// Lies outside the range of uint8_t, so it can never be mistaken for a real flag value.
constexpr int kKept = -1;  // flag must keep its value on entry
// Flags not used as inputs start at a value no operation may write, so a
// defined flag left unwritten, or a kept flag that was written, shows up.
constexpr uint8_t kUnwritten = 0xEE;

// Plain int fields, because a flag may hold kKept, which a uint8_t could not represent.
struct Expected {
    int result;
    int z, n, h, c;
};

// The tables fill this by position: accumulator, operand, then the flags on entry in the order Z,
// N, H, C.
struct Inputs {
    uint8_t a, v, z, n, h, c;
};

// Compares one outcome; returns false (after reporting) on a mismatch.
bool matches(const char* name, const Inputs& in, const GBContext& ctx, int result, const Expected& e) {
    // The comparison is exact, so a flag stored as some other nonzero value fails where 1 is
    // expected. For a kept flag the value on entry is the expected one, which lets kUnwritten
    // prove that nothing touched it.
    auto flag_ok = [](int expected, uint8_t on_entry, uint8_t actual) {
        return actual == (expected == kKept ? on_entry : expected);
    };
    if (result == e.result && flag_ok(e.z, in.z, ctx.f_z) && flag_ok(e.n, in.n, ctx.f_n) &&
        flag_ok(e.h, in.h, ctx.f_h) && flag_ok(e.c, in.c, ctx.f_c))
        return true;
    // The casts to int make the stream print numbers, since a uint8_t would be written as a
    // character. ADD_FAILURE records the problem without ending the test, so callers can go on to
    // further inputs.
    ADD_FAILURE() << name << " a=" << int(in.a) << " v=" << int(in.v) << " n,h,c in=" << int(in.n) << ","
                  << int(in.h) << "," << int(in.c) << ": result " << result << " (want " << e.result << ") z"
                  << int(ctx.f_z) << " n" << int(ctx.f_n) << " h" << int(ctx.f_h) << " c" << int(ctx.f_c)
                  << " (want " << e.z << e.n << e.h << e.c << ", -1 = kept)";
    return false;
}

using ByteRun = int (*)(GBContext*, uint8_t v);

// Loads A and all four flags before each run, which is what lets callers reuse one context for
// many inputs. The return value is whatever the case treats as its result: A for accumulator
// operations, the returned byte for the others.
int run_on(ByteRun run, const Inputs& in, GBContext& ctx) {
    ctx.a = in.a;
    ctx.f_z = in.z;
    ctx.f_n = in.n;
    ctx.f_h = in.h;
    ctx.f_c = in.c;
    return run(&ctx, in.v);
}

// Adds the low nibbles first and passes their carry to the high nibbles; the two carries are H and
// C. For 0x0F + 0x01, low is 16, so H is 1, high is 1 and the result is 0x10 with C 0.
Expected ref_add(int a, int v, int carry) {
    const int low = (a & 0xF) + (v & 0xF) + carry;
    const int high = (a >> 4) + (v >> 4) + (low >> 4);
    const int result = ((high & 0xF) << 4) | (low & 0xF);
    return {result, result == 0, 0, low >> 4, high >> 4};
}

// Mirrors ref_add with borrows. For 0x00 - 0x00 with carry 1, low is -1, which borrows and makes
// high -1 as well. Masking each with 0xF gives 0xFF, with H and C both 1.
Expected ref_sub(int a, int v, int carry) {
    const int low = (a & 0xF) - (v & 0xF) - carry;
    const int low_borrow = low < 0;
    const int high = (a >> 4) - (v >> 4) - low_borrow;
    const int result = ((high & 0xF) << 4) | (low & 0xF);
    return {result, result == 0, 1, low_borrow, high < 0};
}

// Any operator other than '&' or '|' is treated as exclusive or. H is 1 only for '&', and C is 0
// for all three.
Expected ref_logic(int a, int v, char op) {
    int result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const bool x = (a >> bit) & 1, y = (v >> bit) & 1;
        const bool r = op == '&' ? (x && y) : op == '|' ? (x || y) : (x != y);
        if (r) result += 1 << bit;
    }
    return {result, result == 0, 0, op == '&', 0};
}

// Pairs the operation under test with its reference. Both are plain function pointers, so the
// table can use lambdas only if they capture nothing. The reference always receives the incoming
// carry, even if it ignores it.
struct ExhaustiveCase {
    const char* name;
    ByteRun run;
    Expected (*reference)(int a, int v, int carry);
};

// The references for add8 and sub8 pass 0 as carry although the loop also runs them with carry 1,
// so an implementation that wrongly used the carry would fail.
const ExhaustiveCase kAluCases[] = {
    {"add8", [](GBContext* c, uint8_t v) { gb_add8(c, v); return int(c->a); },
     [](int a, int v, int) { return ref_add(a, v, 0); }},
    {"adc8", [](GBContext* c, uint8_t v) { gb_adc8(c, v); return int(c->a); }, ref_add},
    {"sub8", [](GBContext* c, uint8_t v) { gb_sub8(c, v); return int(c->a); },
     [](int a, int v, int) { return ref_sub(a, v, 0); }},
    {"sbc8", [](GBContext* c, uint8_t v) { gb_sbc8(c, v); return int(c->a); }, ref_sub},
    {"cp8", [](GBContext* c, uint8_t v) { gb_cp8(c, v); return int(c->a); },
     [](int a, int v, int) {
         // A compare sets the flags of a subtraction but must leave A alone, so only the result is
         // replaced.
         Expected e = ref_sub(a, v, 0);
         e.result = a;
         return e;
     }},
    {"and8", [](GBContext* c, uint8_t v) { gb_and8(c, v); return int(c->a); },
     [](int a, int v, int) { return ref_logic(a, v, '&'); }},
    {"or8", [](GBContext* c, uint8_t v) { gb_or8(c, v); return int(c->a); },
     [](int a, int v, int) { return ref_logic(a, v, '|'); }},
    {"xor8", [](GBContext* c, uint8_t v) { gb_xor8(c, v); return int(c->a); },
     [](int a, int v, int) { return ref_logic(a, v, '^'); }},
    {"inc8", [](GBContext* c, uint8_t v) { return int(gb_inc8(c, v)); },
     [](int, int v, int) {
         // Increment is an addition of 1 to the operand, except that C survives. The carry that
         // ref_add computes for 0xFF is therefore discarded.
         Expected e = ref_add(v, 1, 0);
         e.c = kKept;
         return e;
     }},
    {"dec8", [](GBContext* c, uint8_t v) { return int(gb_dec8(c, v)); },
     [](int, int v, int) {
         Expected e = ref_sub(v, 1, 0);
         e.c = kKept;
         return e;
     }},
};

TEST(CpuOps, EightBitArithmeticMatchesReferenceForAllOperandsAndCarry) {
    GBContext ctx{};
    for (const ExhaustiveCase& op : kAluCases) {
        // Limits the output for a broken operation. The limit is tested once per operand pair and
        // not per carry value, so up to six failures can be reported before the loops stop.
        int failures = 0;
        for (int a = 0; a < 256 && failures < 5; ++a)
            for (int v = 0; v < 256 && failures < 5; ++v)
                for (uint8_t carry = 0; carry < 2; ++carry) {
                    // Only the carry gets a real value, since it is the one flag these operations
                    // may read. The other three start as kUnwritten to expose a missing write.
                    const Inputs in{uint8_t(a), uint8_t(v), kUnwritten, kUnwritten, kUnwritten, carry};
                    const int result = run_on(op.run, in, ctx);
                    if (!matches(op.name, in, ctx, result, op.reference(a, v, carry))) ++failures;
                }
    }
}

TEST(CpuOps, CarryInCountsAnyNonzeroByteAsOne) {
    GBContext ctx{};
    // 0x10 + 0x01 + 1 gives 0x12. Adding the raw flag byte 0x80 would give 0x91, and looking only
    // at its lowest bit would give 0x11.
    ctx.a = 0x10;
    ctx.f_c = 0x80;
    gb_adc8(&ctx, 0x01);
    EXPECT_EQ(ctx.a, 0x12);
    EXPECT_EQ(ctx.f_c, 0);
    ctx.a = 0x10;
    ctx.f_c = 0x02;
    // 0x10 - 0x01 - 1 gives 0x0E. The low nibble goes to -2, so H must be 1.
    gb_sbc8(&ctx, 0x01);
    EXPECT_EQ(ctx.a, 0x0E);
    EXPECT_EQ(ctx.f_h, 1);
}

Expected ref_daa(int a, int n, int h, int c) {
    // Classic correction-byte formulation: the whole correction is chosen from
    // the input before it is applied.
    int correction = 0;
    // When subtracting, the carry passes through unchanged; only the addition path can raise it.
    // For 0x9A with N, H and C clear, both tests hold, so 0x66 is added, giving 0x100: result 0
    // and carry 1.
    int carry = c;
    if (n) {
        if (h) correction += 0x06;
        if (c) correction += 0x60;
        a -= correction;
    } else {
        if (h || (a & 0x0F) > 9) correction += 0x06;
        if (c || a > 0x99) {
            correction += 0x60;
            carry = 1;
        }
        a += correction;
    }
    // The remainder of a negative int is negative in C++, so 256 is added before the second
    // reduction. Subtracting 6 from 0 gives -6, which becomes 250, or 0xFA.
    const int result = ((a % 256) + 256) % 256;
    return {result, result == 0, kKept, 0, carry};
}

TEST(CpuOps, DaaMatchesReferenceForEveryInput) {
    GBContext ctx{};
    int failures = 0;
    for (int a = 0; a < 256 && failures < 5; ++a)
        for (uint8_t n = 0; n < 2; ++n)
            for (uint8_t h = 0; h < 2; ++h)
                for (uint8_t c = 0; c < 2; ++c) {
                    // N, H and C are all inputs to this operation, so they take real values, and N
                    // is expected to come back unchanged. Z alone starts as kUnwritten.
                    const Inputs in{uint8_t(a), 0, kUnwritten, n, h, c};
                    const int result = run_on([](GBContext* x, uint8_t) { gb_daa(x); return int(x->a); }, in, ctx);
                    if (!matches("daa", in, ctx, result, ref_daa(a, n, h, c))) ++failures;
                }
}

// Z follows the result, while N and H are always 0 for this group.
Expected shifted(int result, int carry) { return {result, result == 0, 0, 0, carry}; }
// The accumulator forms never set Z.
Expected accumulator(int result, int carry) { return {result, 0, 0, 0, carry}; }

// Rotates and shifts written with multiplication and division instead of shifts.
const ExhaustiveCase kShiftCases[] = {
    {"rlc", [](GBContext* c, uint8_t v) { return int(gb_rlc(c, v)); },
     [](int, int v, int) { return shifted(v * 2 % 256 + v / 128, v / 128); }},
    {"rrc", [](GBContext* c, uint8_t v) { return int(gb_rrc(c, v)); },
     [](int, int v, int) { return shifted(v / 2 + v % 2 * 128, v % 2); }},
    {"rl", [](GBContext* c, uint8_t v) { return int(gb_rl(c, v)); },
     [](int, int v, int cin) { return shifted(v * 2 % 256 + cin, v / 128); }},
    {"rr", [](GBContext* c, uint8_t v) { return int(gb_rr(c, v)); },
     [](int, int v, int cin) { return shifted(v / 2 + cin * 128, v % 2); }},
    {"sla", [](GBContext* c, uint8_t v) { return int(gb_sla(c, v)); },
     [](int, int v, int) { return shifted(v * 2 % 256, v / 128); }},
    {"sra", [](GBContext* c, uint8_t v) { return int(gb_sra(c, v)); },
     [](int, int v, int) { return shifted(v / 2 + v / 128 * 128, v % 2); }},
    {"srl", [](GBContext* c, uint8_t v) { return int(gb_srl(c, v)); },
     [](int, int v, int) { return shifted(v / 2, v % 2); }},
    {"swap", [](GBContext* c, uint8_t v) { return int(gb_swap(c, v)); },
     [](int, int v, int) { return shifted(v % 16 * 16 + v / 16, 0); }},
    {"rlca", [](GBContext* c, uint8_t) { gb_rlca(c); return int(c->a); },
     [](int a, int, int) { return accumulator(a * 2 % 256 + a / 128, a / 128); }},
    {"rrca", [](GBContext* c, uint8_t) { gb_rrca(c); return int(c->a); },
     [](int a, int, int) { return accumulator(a / 2 + a % 2 * 128, a % 2); }},
    {"rla", [](GBContext* c, uint8_t) { gb_rla(c); return int(c->a); },
     [](int a, int, int cin) { return accumulator(a * 2 % 256 + cin, a / 128); }},
    {"rra", [](GBContext* c, uint8_t) { gb_rra(c); return int(c->a); },
     [](int a, int, int cin) { return accumulator(a / 2 + cin * 128, a % 2); }},
};

TEST(CpuOps, RotatesShiftsAndSwapMatchReferenceForAllInputs) {
    GBContext ctx{};
    for (const ExhaustiveCase& op : kShiftCases) {
        int failures = 0;
        for (int x = 0; x < 256 && failures < 5; ++x)
            for (uint8_t carry = 0; carry < 2; ++carry) {
                // The same value goes into A and into the operand, because the accumulator forms
                // read A and the others read v. One loop then serves both kinds.
                const Inputs in{uint8_t(x), uint8_t(x), kUnwritten, kUnwritten, kUnwritten, carry};
                // The context is passed by reference, so matches sees the flags left by run_on,
                // which has finished before the body of matches starts.
                if (!matches(op.name, in, ctx, run_on(op.run, in, ctx), op.reference(x, x, carry))) ++failures;
            }
    }
}

TEST(CpuOps, BitTestsOneBitAndKeepsCarry) {
    GBContext ctx{};
    for (int bit = 0; bit < 8; ++bit)
        for (int v = 0; v < 256; ++v)
            for (uint8_t carry = 0; carry < 2; ++carry) {
                ctx.f_z = ctx.f_n = ctx.f_h = kUnwritten;
                ctx.f_c = carry;
                // An arbitrary marker: testing a bit must not change A.
                ctx.a = 0x5A;
                gb_bit(&ctx, uint8_t(bit), uint8_t(v));
                // Picks the bit by division, in keeping with the other references: for bit 7 of
                // 0x80, 128 / 128 % 2 is 1, so Z must be 0.
                const bool set = v / (1 << bit) % 2 == 1;
                ASSERT_EQ(ctx.f_z, set ? 0 : 1) << "bit " << bit << " of " << v;
                ASSERT_EQ(ctx.f_n, 0);
                ASSERT_EQ(ctx.f_h, 1);
                ASSERT_EQ(ctx.f_c, carry);
                ASSERT_EQ(ctx.a, 0x5A);
            }
}

// Worked examples pin the references above to known answers.
struct Example {
    const char* name;
    ByteRun run;
    Inputs in;
    Expected out;
};

int run_daa(GBContext* c, uint8_t) {
    gb_daa(c);
    return c->a;
}
constexpr uint8_t U = kUnwritten;

// Some rows start with carry 1 where 0 is expected, such as "cp equal" and "swap 00", to show that
// C is really written. The daa rows sit on the limits: 0x99 with H gains only 6 and becomes 0x9F,
// while 0xFA gains 0x66 and wraps to 0x60 with carry.
const Example kExamples[] = {
    {"add 0F+01", [](GBContext* c, uint8_t v) { gb_add8(c, v); return int(c->a); }, {0x0F, 0x01, U, U, U, 0},
     {0x10, 0, 0, 1, 0}},
    {"add FF+01", [](GBContext* c, uint8_t v) { gb_add8(c, v); return int(c->a); }, {0xFF, 0x01, U, U, U, 0},
     {0x00, 1, 0, 1, 1}},
    {"adc FF+00+1", [](GBContext* c, uint8_t v) { gb_adc8(c, v); return int(c->a); }, {0xFF, 0x00, U, U, U, 1},
     {0x00, 1, 0, 1, 1}},
    {"sbc 00-00-1", [](GBContext* c, uint8_t v) { gb_sbc8(c, v); return int(c->a); }, {0x00, 0x00, U, U, U, 1},
     {0xFF, 0, 1, 1, 1}},
    {"cp equal", [](GBContext* c, uint8_t v) { gb_cp8(c, v); return int(c->a); }, {0x42, 0x42, U, U, U, 1},
     {0x42, 1, 1, 0, 0}},
    {"inc FF", [](GBContext* c, uint8_t v) { return int(gb_inc8(c, v)); }, {0, 0xFF, U, U, U, 0},
     {0x00, 1, 0, 1, kKept}},
    {"dec 10", [](GBContext* c, uint8_t v) { return int(gb_dec8(c, v)); }, {0, 0x10, U, U, U, 1},
     {0x0F, 0, 1, 1, kKept}},
    {"dec 01", [](GBContext* c, uint8_t v) { return int(gb_dec8(c, v)); }, {0, 0x01, U, U, U, 0},
     {0x00, 1, 1, 0, kKept}},
    {"sra 81", [](GBContext* c, uint8_t v) { return int(gb_sra(c, v)); }, {0, 0x81, U, U, U, 0},
     {0xC0, 0, 0, 0, 1}},
    {"srl 01", [](GBContext* c, uint8_t v) { return int(gb_srl(c, v)); }, {0, 0x01, U, U, U, 0},
     {0x00, 1, 0, 0, 1}},
    {"swap 00", [](GBContext* c, uint8_t v) { return int(gb_swap(c, v)); }, {0, 0x00, U, U, U, 1},
     {0x00, 1, 0, 0, 0}},
    {"swap F0", [](GBContext* c, uint8_t v) { return int(gb_swap(c, v)); }, {0, 0xF0, U, U, U, 0},
     {0x0F, 0, 0, 0, 0}},
    {"rlca 80", [](GBContext* c, uint8_t) { gb_rlca(c); return int(c->a); }, {0x80, 0, U, U, U, 0},
     {0x01, 0, 0, 0, 1}},
    {"rlca 00", [](GBContext* c, uint8_t) { gb_rlca(c); return int(c->a); }, {0x00, 0, U, U, U, 0},
     {0x00, 0, 0, 0, 0}},
    {"rl 80", [](GBContext* c, uint8_t v) { return int(gb_rl(c, v)); }, {0, 0x80, U, U, U, 0},
     {0x00, 1, 0, 0, 1}},
    {"bit 7 of 80", [](GBContext* c, uint8_t v) { gb_bit(c, 7, v); return int(v); }, {0, 0x80, U, U, U, 1},
     {0x80, 0, 0, 1, kKept}},
    {"daa add 9A", run_daa, {0x9A, 0, U, 0, 0, 0}, {0x00, 1, kKept, 0, 1}},
    {"daa add 99 H", run_daa, {0x99, 0, U, 0, 1, 0}, {0x9F, 0, kKept, 0, 0}},
    {"daa add FA", run_daa, {0xFA, 0, U, 0, 0, 0}, {0x60, 0, kKept, 0, 1}},
    {"daa add 0A", run_daa, {0x0A, 0, U, 0, 0, 0}, {0x10, 0, kKept, 0, 0}},
    {"daa sub 00 H", run_daa, {0x00, 0, U, 1, 1, 0}, {0xFA, 0, kKept, 0, 0}},
    {"daa sub 00 C", run_daa, {0x00, 0, U, 1, 0, 1}, {0xA0, 0, kKept, 0, 1}},
};

TEST(CpuOps, WorkedExamples) {
    GBContext ctx{};
    // The return value can be ignored because matches has already reported any mismatch, and the
    // remaining rows still run.
    for (const Example& ex : kExamples) matches(ex.name, ex.in, ctx, run_on(ex.run, ex.in, ctx), ex.out);
}

struct Add16Expected {
    uint16_t hl;
    uint8_t h, c;
};

Add16Expected ref_add16(int hl, int v) {
    // Three-nibble low part, then the top nibble with its carry.
    const int low = (hl % 0x1000) + (v % 0x1000);
    // The low part holds 12 bits, so its overflow is the carry out of bit 11. For 0x0800 + 0x0800,
    // low is 0x1000, which gives H 1, high 1, HL 0x1000 and C 0.
    const int high = hl / 0x1000 + v / 0x1000 + low / 0x1000;
    return {uint16_t(high % 16 * 0x1000 + low % 0x1000), uint8_t(low / 0x1000), uint8_t(high / 16)};
}

TEST(CpuOps, Add16SetsHalfCarryFromBit11AndKeepsZero) {
    struct Case {
        uint16_t hl, v;
    };
    // Covers each carry alone and both together: 0x0FFF + 1 sets only H, 0x8000 + 0x8000 only C,
    // and 0xFFFF + 1 both.
    const Case worked[] = {{0x0FFF, 0x0001}, {0xFFFF, 0x0001}, {0x8000, 0x8000}, {0x0800, 0x0800}, {0, 0}};
    GBContext ctx{};
    // Leaves the outcome in ctx, so the caller can print the actual HL and flags after a failure.
    auto check = [&](uint16_t hl, uint16_t v) {
        ctx.hl = hl;
        ctx.f_z = kUnwritten;
        ctx.f_n = ctx.f_h = ctx.f_c = kUnwritten;
        gb_add16(&ctx, v);
        const Add16Expected e = ref_add16(hl, v);
        return ctx.hl == e.hl && ctx.f_h == e.h && ctx.f_c == e.c && ctx.f_n == 0 && ctx.f_z == kUnwritten;
    };
    for (const Case& k : worked) EXPECT_TRUE(check(k.hl, k.v)) << std::hex << k.hl << "+" << k.v;

    // Literal answers that do not go through ref_add16, so an error in the reference would not
    // hide one here.
    ctx.hl = 0x0FFF;
    gb_add16(&ctx, 0x0001);
    EXPECT_EQ(ctx.hl, 0x1000);
    EXPECT_EQ(ctx.f_h, 1);
    ctx.hl = 0xFFFF;
    gb_add16(&ctx, 0x0001);
    EXPECT_EQ(ctx.hl, 0x0000);
    EXPECT_EQ(ctx.f_c, 1);

    // A scrambled walk over both operands.
    int failures = 0;
    // The products wrap as unsigned arithmetic. Since 40503 is odd, the first operand takes all
    // 65536 values before repeating, so 200000 steps visit each at least three times, paired with
    // differing second operands. For i = 1 the pair is 0x9E37 and 0x6EF3.
    for (uint32_t i = 0; i < 200000 && failures < 5; ++i) {
        const uint16_t hl = uint16_t(i * 40503u), v = uint16_t(i * 2654435761u >> 7);
        if (!check(hl, v)) {
            ADD_FAILURE() << std::hex << hl << "+" << v << " gave " << ctx.hl << " h" << int(ctx.f_h) << " c"
                          << int(ctx.f_c);
            ++failures;
        }
    }
}

TEST(CpuOps, ConditionCodes) {
    GBContext ctx{};
    for (uint8_t z = 0; z < 2; ++z)
        for (uint8_t c = 0; c < 2; ++c) {
            ctx.f_z = z;
            ctx.f_c = c;
            EXPECT_EQ(vexo_condition_true(&ctx, 0), z == 0);
            EXPECT_EQ(vexo_condition_true(&ctx, 1), z == 1);
            EXPECT_EQ(vexo_condition_true(&ctx, 2), c == 0);
            EXPECT_EQ(vexo_condition_true(&ctx, 3), c == 1);
            // Codes above 3 must be false for every flag state. The counter is an int because a
            // uint8_t would wrap before reaching 256 and the loop would never end.
            for (int cond = 4; cond < 256; ++cond) ASSERT_FALSE(vexo_condition_true(&ctx, uint8_t(cond)));
        }
}

}  // namespace
