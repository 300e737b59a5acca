// Flag-exact SM83 data operations. Pure register and flag work: no bus, no cycles.
// Defined inline: every arithmetic instruction of the generated code calls one,
// and inlining lets the compiler drop flag stores that the next instruction
// overwrites anyway.
#pragma once

#include "tinplate/context.h"

namespace tinplate_cpu_detail {

// A + v + carry with the flags of ADD/ADC; returns the 8-bit sum.
inline uint8_t add_with_flags(GBContext* ctx, uint8_t v, unsigned carry) {
    // Widening A to unsigned keeps bit 8 of the sum, which the carry test below reads. A=3A plus
    // v=C6 gives 100: the result is 00, with Z, H and C all set.
    const unsigned a = ctx->a;
    const unsigned sum = a + v + carry;
    const uint8_t result = static_cast<uint8_t>(sum);
    ctx->f_z = result == 0;
    ctx->f_n = 0;
    // The incoming carry belongs in the nibble sum: 0F + 00 + 1 must set H although neither
    // operand alone crosses bit 3.
    ctx->f_h = (a & 0x0F) + (v & 0x0F) + carry > 0x0F;
    ctx->f_c = sum > 0xFF;
    return result;
}

// A - v - carry with the flags of SUB/SBC/CP; returns the 8-bit difference.
inline uint8_t sub_with_flags(GBContext* ctx, uint8_t v, unsigned carry) {
    const unsigned a = ctx->a;
    const uint8_t result = static_cast<uint8_t>(a - v - carry);
    ctx->f_z = result == 0;
    ctx->f_n = 1;
    // Both borrow tests add the carry to v in unsigned arithmetic, so v=FF with carry 1 counts as
    // 100 and borrows from any A instead of wrapping to 0.
    ctx->f_h = (v & 0x0FU) + carry > (a & 0x0FU);
    ctx->f_c = v + carry > a;
    return result;
}

// The caller supplies h because AND sets H while OR and XOR clear it; C is cleared for all three.
inline void logic_flags(GBContext* ctx, uint8_t result, uint8_t h) {
    ctx->f_z = result == 0;
    ctx->f_n = 0;
    ctx->f_h = h;
    ctx->f_c = 0;
}

// Flags shared by the CB-prefixed rotates and shifts.
inline uint8_t shift_flags(GBContext* ctx, uint8_t result, uint8_t carry_out) {
    ctx->f_z = result == 0;
    ctx->f_n = 0;
    ctx->f_h = 0;
    // carry_out must be exactly 0 or 1, since gb_rl, gb_rr, gb_rla and gb_rra shift f_c straight
    // into the operand.
    ctx->f_c = carry_out;
    return result;
}

// The accumulator rotates clear Z even when A becomes 0.
inline void accumulator_rotate_flags(GBContext* ctx, uint8_t carry_out) {
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = carry_out;
}

}  // namespace tinplate_cpu_detail

inline void gb_add8(GBContext* ctx, uint8_t v) { ctx->a = tinplate_cpu_detail::add_with_flags(ctx, v, 0); }
// The old carry is reduced to 0 or 1 and read as an argument, before the helper overwrites f_c.
inline void gb_adc8(GBContext* ctx, uint8_t v) {
    ctx->a = tinplate_cpu_detail::add_with_flags(ctx, v, ctx->f_c != 0);
}
inline void gb_sub8(GBContext* ctx, uint8_t v) { ctx->a = tinplate_cpu_detail::sub_with_flags(ctx, v, 0); }
inline void gb_sbc8(GBContext* ctx, uint8_t v) {
    ctx->a = tinplate_cpu_detail::sub_with_flags(ctx, v, ctx->f_c != 0);
}
// A subtraction whose difference is dropped: A stays as it was and only the flags change. A=10
// against v=20 sets C and leaves Z and H clear.
inline void gb_cp8(GBContext* ctx, uint8_t v) { tinplate_cpu_detail::sub_with_flags(ctx, v, 0); }

inline void gb_and8(GBContext* ctx, uint8_t v) {
    ctx->a &= v;
    tinplate_cpu_detail::logic_flags(ctx, ctx->a, 1);
}
inline void gb_or8(GBContext* ctx, uint8_t v) {
    ctx->a |= v;
    tinplate_cpu_detail::logic_flags(ctx, ctx->a, 0);
}
inline void gb_xor8(GBContext* ctx, uint8_t v) {
    ctx->a ^= v;
    tinplate_cpu_detail::logic_flags(ctx, ctx->a, 0);
}

// Leaves C alone, so a carry survives a counter update between two ADC or SBC steps. The caller
// stores the returned value.
inline uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    const uint8_t result = static_cast<uint8_t>(v + 1);
    ctx->f_z = result == 0;
    ctx->f_n = 0;
    ctx->f_h = (v & 0x0F) == 0x0F;
    return result;
}
inline uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    const uint8_t result = static_cast<uint8_t>(v - 1);
    ctx->f_z = result == 0;
    ctx->f_n = 1;
    // A low nibble of 0 must borrow from bit 4: 10 becomes 0F with H set.
    ctx->f_h = (v & 0x0F) == 0;
    return result;
}

// Z keeps its old value. H is the carry out of bit 11, so HL=0FFF plus 1 gives 1000 with H set and
// C clear.
inline void gb_add16(GBContext* ctx, uint16_t v) {
    const unsigned hl = ctx->hl;
    const unsigned sum = hl + v;
    ctx->f_n = 0;
    ctx->f_h = (hl & 0x0FFF) + (v & 0x0FFF) > 0x0FFF;
    ctx->f_c = sum > 0xFFFF;
    ctx->hl = static_cast<uint16_t>(sum);
}

// Bit 7 goes both to bit 0 and to C: 85 becomes 0B with C set.
inline uint8_t gb_rlc(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>((v << 1) | (v >> 7)), v >> 7);
}
inline uint8_t gb_rrc(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>((v >> 1) | (v << 7)), v & 1);
}
// A nine-bit rotate: the old C enters bit 0 while bit 7 becomes the new C. The argument is
// computed before shift_flags replaces f_c.
inline uint8_t gb_rl(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>((v << 1) | ctx->f_c), v >> 7);
}
inline uint8_t gb_rr(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>((v >> 1) | (ctx->f_c << 7)), v & 1);
}
inline uint8_t gb_sla(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>(v << 1), v >> 7);
}
// Bit 7 is kept as the sign, so 81 becomes C0 with C set, where gb_srl would give 40.
inline uint8_t gb_sra(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>((v >> 1) | (v & 0x80)), v & 1);
}
inline uint8_t gb_srl(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>(v >> 1), v & 1);
}
inline uint8_t gb_swap(GBContext* ctx, uint8_t v) {
    return tinplate_cpu_detail::shift_flags(ctx, static_cast<uint8_t>((v << 4) | (v >> 4)), 0);
}

// bit is masked so an out-of-range value cannot shift past the operand.
inline void gb_bit(GBContext* ctx, uint8_t bit, uint8_t v) {
    // Z is the inverse of the tested bit; C is left untouched.
    ctx->f_z = ((v >> (bit & 7)) & 1) == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
}

inline void gb_rlca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = static_cast<uint8_t>((a << 1) | (a >> 7));
    tinplate_cpu_detail::accumulator_rotate_flags(ctx, a >> 7);
}
inline void gb_rrca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = static_cast<uint8_t>((a >> 1) | (a << 7));
    tinplate_cpu_detail::accumulator_rotate_flags(ctx, a & 1);
}
inline void gb_rla(GBContext* ctx) {
    // The copy preserves the old bit 7, which is still needed for the carry after A has been
    // overwritten.
    const uint8_t a = ctx->a;
    ctx->a = static_cast<uint8_t>((a << 1) | ctx->f_c);
    tinplate_cpu_detail::accumulator_rotate_flags(ctx, a >> 7);
}
inline void gb_rra(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = static_cast<uint8_t>((a >> 1) | (ctx->f_c << 7));
    tinplate_cpu_detail::accumulator_rotate_flags(ctx, a & 1);
}

inline void gb_daa(GBContext* ctx) {
    unsigned x = ctx->a;
    if (ctx->f_n) {
        // After a subtraction the flags alone decide the correction, and C stays as it was. 42 -
        // 13 leaves 2F with H set, corrected to 29.
        if (ctx->f_h) x = (x - 6) & 0xFF;
        if (ctx->f_c) x -= 0x60;
    } else {
        // The low digit goes first, and x is wider than 8 bits, so its overflow reaches the test
        // for the high digit. 99 + 01 leaves 9A: adding 6 gives A0, adding 60 gives 100, so A=00
        // with C and Z set.
        if ((x & 0x0F) > 9 || ctx->f_h) x += 6;
        if (x >= 0xA0 || ctx->f_c) {
            x += 0x60;
            ctx->f_c = 1;
        }
    }
    ctx->f_h = 0;
    ctx->a = static_cast<uint8_t>(x);
    ctx->f_z = ctx->a == 0;
}

// The F register from the four flag bytes (the low nibble reads 0).
inline uint8_t gb_flag_byte(const GBContext* ctx) {
    // Any nonzero flag byte counts as set; Z and C together give 90.
    return static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                (ctx->f_c ? 0x10 : 0));
}

inline void gb_cpl(GBContext* ctx) {
    ctx->a = static_cast<uint8_t>(~ctx->a);
    ctx->f_n = 1;
    ctx->f_h = 1;
}
// Z is not touched here or in gb_ccf, while N and H are cleared in both.
inline void gb_scf(GBContext* ctx) {
    ctx->f_n = ctx->f_h = 0;
    ctx->f_c = 1;
}
inline void gb_ccf(GBContext* ctx) {
    ctx->f_n = ctx->f_h = 0;
    ctx->f_c = ctx->f_c ? 0 : 1;
}

// cond is the two-bit field of JR/JP/CALL/RET cc: NZ, Z, NC, C.
inline bool vexo_condition_true(const GBContext* ctx, uint8_t cond) {
    switch (cond) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        // Values above 3 do not fit the two-bit field and count as not taken.
        default: return false;
    }
}
