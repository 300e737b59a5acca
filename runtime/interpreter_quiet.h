// The interpreter's quiet steps: instructions whose every access goes to ROM,
// WRAM or HRAM, which no unit watches, run with their cycles added up and
// charged later in one quiet charge, while the clock's room says that the
// ticks they stand for would change nothing anyone sees. Anything else is
// left to the full step (which pays what is owed first).
#pragma once

#include <array>

#include "interpreter.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"
#include "tinplate/opcode_table.h"

namespace tinplate_quiet {

using tinplate_decode::alu8;
using tinplate_decode::cb_result;
using tinplate_decode::kPair;
using tinplate_decode::reg8;

// What a quiet step needs of an opcode: its length, its cycles (not taken,
// for conditional transfers) and the most it can take, 0 where it is never
// quiet: HALT, STOP, DI, EI and RETI change what the clock may skip, LD B,B
// is the test breakpoint, and unused opcodes report themselves.
struct QuietOp {
    uint8_t need, length, cycles, unused;
};

inline constexpr std::array<QuietOp, 256> kOps = [] {
    std::array<QuietOp, 256> ops{};
    for (unsigned op = 0; op < 256; ++op) {
        const GBOpcodeInfo& info = GB_OPCODES[op];
        const bool never = gb_opcode_is_unused(static_cast<uint8_t>(op)) || op == 0x10 || op == 0x40 || op == 0x76 ||
                           op == 0xD9 || op == 0xF3 || op == 0xFB;
        ops[op] = {static_cast<uint8_t>(never ? 0 : op == 0xCB ? 16 : info.cycles_taken), info.length, info.cycles, 0};
    }
    return ops;
}();

// A WRAM, echo or HRAM cell (IE is a register); null elsewhere.
inline uint8_t* ram_cell(GBContext* ctx, uint16_t address) {
    if (address >= 0xC000 && address < 0xFE00) return vexo_wram_cell(ctx, address);
    if (address >= 0xFF80 && address != 0xFFFF) return &ctx->hram[address - 0xFF80u];
    return nullptr;
}

// Those cells and the ROM without the data overlay.
inline bool read_quiet(GBContext* ctx, uint16_t address, uint8_t& value) {
    if (address < 0x8000) {
        if (ctx->data_mod) return false;
        value = vexo_plain_rom_byte(ctx, address);
        return true;
    }
    const uint8_t* cell = ram_cell(ctx, address);
    if (!cell) return false;
    value = *cell;
    return true;
}

// The ROM bank or WRAM page at pc, read in place while the bus is plain: pc
// reads bytes[pc - lo] while pc - lo < span, which leaves the two bytes
// after it inside. Empty (span 0) elsewhere, and while a HALT bug repeats
// the next fetch, which is the full step's business.
struct Window {
    const uint8_t* bytes = nullptr;
    uint32_t lo = 0, span = 0;
};

[[gnu::noinline]] inline Window window_at(GBContext* ctx, uint16_t pc) {
    if (!vexo_bus_is_plain(ctx) || ctx->halt_bug) return {};
    Window w;
    uint32_t hi;
    if (pc < 0x8000) {
        if (ctx->data_mod || !ctx->rom_data) return {};
        const uint64_t offset = vexo_rom_bank_at(ctx, pc) * 0x4000ull;
        if (offset + 0x4000 > ctx->rom_size) return {};
        w.bytes = ctx->rom_data + offset;
        w.lo = pc & 0xC000u;
        hi = w.lo + 0x4000u;
    } else if (pc >= 0xC000 && pc < 0xFE00) {
        w.lo = pc & 0xF000u;
        hi = w.lo == 0xF000u ? 0xFE00u : w.lo + 0x1000u;
        w.bytes = vexo_wram_cell(ctx, static_cast<uint16_t>(w.lo));
    } else {
        return {};
    }
    w.span = hi - w.lo - 2;
    return w;
}

// Pays what quiet steps owe; the room promised this charge, so the full tick
// is only a safety net.
[[gnu::noinline]] inline void pay_owed(GBContext* ctx, uint32_t owed) {
    if (!vexo_charge_quiet(ctx, owed)) gb_tick(ctx, owed);
}

[[gnu::noinline]] inline uint32_t room_after_paying(GBContext* ctx, uint32_t owed) {
    if (owed != 0) pay_owed(ctx, owed);
    return vexo_quiet_room(ctx);
}

// The room left, the room when the owed cycles were last paid (the
// difference is owed), and the window the code runs from. Held in the run
// loop's registers: nothing takes its address.
struct Deferred {
    uint32_t room = 0;
    uint32_t granted = 0;
    Window window;

    void pay(GBContext* ctx) {
        if (granted != room) pay_owed(ctx, granted - room);
        granted = room;
    }
    // After a full step the room and the mapping may have changed.
    void forget() {
        room = granted = 0;
        window.span = 0;
    }
    bool make_room(GBContext* ctx, uint32_t need) {
        room = granted = room_after_paying(ctx, granted - room);
        return room >= need;
    }
    bool open_window(GBContext* ctx, uint16_t pc) {
        window = window_at(ctx, pc);
        return pc - window.lo < window.span;
    }
};

enum class Step { done, end, full };

// The two cells a push writes, or false where they are not both quiet. A push
// from FE00-FEFF puts an OAM address on the bus first (on the DMG it corrupts
// a row), though both bytes land in echo RAM.
inline bool push_cells(GBContext* ctx, uint8_t*& high, uint8_t*& low) {
    if ((ctx->sp >> 8) == 0xFE) return false;
    high = ram_cell(ctx, static_cast<uint16_t>(ctx->sp - 1));
    low = ram_cell(ctx, static_cast<uint16_t>(ctx->sp - 2));
    return high && low;
}

inline void push_quiet(GBContext* ctx, uint8_t* high, uint8_t* low, uint16_t value) {
    *high = static_cast<uint8_t>(value >> 8);
    *low = static_cast<uint8_t>(value);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
}

// A taken transfer to target: code in RAM goes on, code in ROM ends the run
// there (traced where it jumps).
inline Step transfer(GBContext* ctx, Deferred& d, uint16_t pc, uint16_t target, uint32_t cycles, bool traced) {
    ctx->pc = target;
    d.room -= cycles;
    if (pc >= 0xC000) return Step::done;
    if (traced) vexo_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
    return Step::end;
}

inline bool condition(const GBContext* ctx, uint8_t op) { return vexo_condition_true(ctx, (op >> 3) & 3); }

inline uint16_t imm16(const uint8_t* code) { return static_cast<uint16_t>(code[1] | (code[2] << 8)); }

inline Step call(GBContext* ctx, Deferred& d, uint16_t pc, uint16_t next, uint16_t target) {
    uint8_t *high, *low;
    if (!push_cells(ctx, high, low)) return Step::full;
    push_quiet(ctx, high, low, next);
    return transfer(ctx, d, pc, target, 24, true);
}

// The two stack bytes, or false where they are not both quiet.
inline bool pop_quiet(GBContext* ctx, uint16_t& value) {
    const uint8_t* low = ram_cell(ctx, ctx->sp);
    const uint8_t* high = ram_cell(ctx, static_cast<uint16_t>(ctx->sp + 1));
    if (!high || !low) return false;
    value = static_cast<uint16_t>(*low | (*high << 8));
    ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
    return true;
}

// The instruction op at pc, its cycles owed; the opcode is a constant, so
// registers and operations are chosen at compile time.
template <unsigned kOp>
[[gnu::always_inline]] inline Step body(GBContext* ctx, Deferred& d, uint16_t pc, const uint8_t* code) {
    constexpr uint8_t op = kOp;
    constexpr QuietOp info = kOps[kOp];
    const uint16_t next = static_cast<uint16_t>(pc + info.length);
    uint32_t cycles = info.cycles;

    switch (op) {
        case 0x00: break;
        case 0x01: case 0x11: case 0x21: case 0x31: ctx->*kPair[op >> 4] = imm16(code); break;
        case 0x02: case 0x12: {
            uint8_t* cell = ram_cell(ctx, op == 0x02 ? ctx->bc : ctx->de);
            if (!cell) return Step::full;
            *cell = ctx->a;
            break;
        }
        case 0x0A: case 0x1A:
            if (!read_quiet(ctx, op == 0x0A ? ctx->bc : ctx->de, ctx->a)) return Step::full;
            break;
        case 0x03: case 0x13: case 0x23: case 0x33:
        case 0x0B: case 0x1B: case 0x2B: case 0x3B: {
            uint16_t& pair = ctx->*kPair[op >> 4];
            if ((pair & 0xFF00) == 0xFE00) return Step::full;  // OAM corruption, the full step's business
            pair = static_cast<uint16_t>(pair + ((op & 8) ? -1 : 1));
            break;
        }
        case 0x09: case 0x19: case 0x29: case 0x39: gb_add16(ctx, ctx->*kPair[op >> 4]); break;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t& r = reg8(ctx, op >> 3);
            r = gb_inc8(ctx, r);
            break;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t& r = reg8(ctx, op >> 3);
            r = gb_dec8(ctx, r);
            break;
        }
        case 0x34: case 0x35: {
            uint8_t* cell = ram_cell(ctx, ctx->hl);
            if (!cell) return Step::full;
            *cell = op == 0x34 ? gb_inc8(ctx, *cell) : gb_dec8(ctx, *cell);
            break;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            reg8(ctx, op >> 3) = code[1];
            break;
        case 0x36: {
            uint8_t* cell = ram_cell(ctx, ctx->hl);
            if (!cell) return Step::full;
            *cell = code[1];
            break;
        }
        case 0x07: gb_rlca(ctx); break;
        case 0x0F: gb_rrca(ctx); break;
        case 0x17: gb_rla(ctx); break;
        case 0x1F: gb_rra(ctx); break;
        case 0x27: gb_daa(ctx); break;
        case 0x2F: gb_cpl(ctx); break;
        case 0x37: gb_scf(ctx); break;
        case 0x3F: gb_ccf(ctx); break;
        case 0x08: {
            uint8_t* low = ram_cell(ctx, imm16(code));
            uint8_t* high = ram_cell(ctx, static_cast<uint16_t>(imm16(code) + 1));
            if (!low || !high) return Step::full;
            *low = static_cast<uint8_t>(ctx->sp);
            *high = static_cast<uint8_t>(ctx->sp >> 8);
            break;
        }
        case 0x18: return transfer(ctx, d, pc, static_cast<uint16_t>(next + static_cast<int8_t>(code[1])), 12, true);
        case 0x20: case 0x28: case 0x30: case 0x38:
            if (!condition(ctx, op)) break;
            return transfer(ctx, d, pc, static_cast<uint16_t>(next + static_cast<int8_t>(code[1])), 12, true);
        case 0x22: case 0x32: {
            uint8_t* cell = ram_cell(ctx, ctx->hl);
            if (!cell) return Step::full;
            *cell = ctx->a;
            ctx->hl = static_cast<uint16_t>(ctx->hl + (op == 0x22 ? 1 : -1));
            break;
        }
        case 0x2A: case 0x3A:
            if (!read_quiet(ctx, ctx->hl, ctx->a)) return Step::full;
            ctx->hl = static_cast<uint16_t>(ctx->hl + (op == 0x2A ? 1 : -1));
            break;
        case 0x41 ... 0x75: case 0x77 ... 0x7F: {
            const unsigned dst = (op >> 3) & 7;
            const unsigned src = op & 7;
            if (src == 6) {
                if (!read_quiet(ctx, ctx->hl, reg8(ctx, dst))) return Step::full;
            } else if (dst == 6) {
                uint8_t* cell = ram_cell(ctx, ctx->hl);
                if (!cell) return Step::full;
                *cell = reg8(ctx, src);
            } else {
                reg8(ctx, dst) = reg8(ctx, src);
            }
            break;
        }
        case 0x80 ... 0xBF: {
            const unsigned src = op & 7;
            uint8_t v;
            if (src != 6) {
                v = reg8(ctx, src);
            } else if (!read_quiet(ctx, ctx->hl, v)) {
                return Step::full;
            }
            alu8(ctx, op >> 3, v);
            break;
        }
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu8(ctx, op >> 3, code[1]);
            break;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8: case 0xC9: {
            if (op != 0xC9 && !condition(ctx, op)) break;
            uint16_t target;
            if (!pop_quiet(ctx, target)) return Step::full;
            return transfer(ctx, d, pc, target, op == 0xC9 ? 16 : 20, false);
        }
        case 0xC1: case 0xD1: case 0xE1: case 0xF1: {
            uint16_t v;
            if (!pop_quiet(ctx, v)) return Step::full;
            if (op != 0xF1) {
                ctx->*kPair[(op >> 4) & 3] = v;
                break;
            }
            ctx->af = static_cast<uint16_t>(v & 0xFFF0);
            ctx->f_z = (v >> 7) & 1;
            ctx->f_n = (v >> 6) & 1;
            ctx->f_h = (v >> 5) & 1;
            ctx->f_c = (v >> 4) & 1;
            break;
        }
        case 0xC5: case 0xD5: case 0xE5: case 0xF5: {
            uint8_t *high, *low;
            if (!push_cells(ctx, high, low)) return Step::full;
            if (op == 0xF5) ctx->f = gb_flag_byte(ctx);
            push_quiet(ctx, high, low, op == 0xF5 ? static_cast<uint16_t>(ctx->af & 0xFFF0) : ctx->*kPair[(op >> 4) & 3]);
            break;
        }
        case 0xC3: return transfer(ctx, d, pc, imm16(code), 16, true);
        case 0xC2: case 0xCA: case 0xD2: case 0xDA:
            if (!condition(ctx, op)) break;
            return transfer(ctx, d, pc, imm16(code), 16, true);
        case 0xCD: return call(ctx, d, pc, next, imm16(code));
        case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            if (!condition(ctx, op)) break;
            return call(ctx, d, pc, next, imm16(code));
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF: {
            uint8_t *high, *low;
            if (!push_cells(ctx, high, low)) return Step::full;
            push_quiet(ctx, high, low, next);
            ctx->pc = op & 0x38;
            d.room -= 16;
            return Step::end;
        }
        case 0xE9: return transfer(ctx, d, pc, ctx->hl, 4, true);
        case 0xCB: {
            const uint8_t cb = code[1];
            const unsigned index = cb & 7;
            const bool is_bit = (cb & 0xC0) == 0x40;
            cycles = gb_cb_opcode_cycles(cb);
            if (index == 6) {
                uint8_t* cell = ram_cell(ctx, ctx->hl);
                uint8_t v;
                if (is_bit ? !read_quiet(ctx, ctx->hl, v) : !cell) return Step::full;
                if (is_bit) {
                    gb_bit(ctx, (cb >> 3) & 7, v);
                } else {
                    *cell = cb_result(ctx, cb, *cell);
                }
            } else if (is_bit) {
                gb_bit(ctx, (cb >> 3) & 7, reg8(ctx, index));
            } else {
                uint8_t& r = reg8(ctx, index);
                r = cb_result(ctx, cb, r);
            }
            break;
        }
        case 0xE0: case 0xE2: case 0xEA: {
            const uint16_t address = op == 0xE0 ? 0xFF00 | code[1] : op == 0xE2 ? 0xFF00 | ctx->c : imm16(code);
            uint8_t* cell = ram_cell(ctx, address);
            if (!cell) return Step::full;
            *cell = ctx->a;
            break;
        }
        case 0xF0: case 0xF2: case 0xFA: {
            const uint16_t address = op == 0xF0 ? 0xFF00 | code[1] : op == 0xF2 ? 0xFF00 | ctx->c : imm16(code);
            if (!read_quiet(ctx, address, ctx->a)) return Step::full;
            break;
        }
        case 0xE8: case 0xF8: {
            const uint8_t e = code[1];
            const unsigned sp = ctx->sp;
            ctx->f_z = 0;
            ctx->f_n = 0;
            ctx->f_h = (sp & 0x0F) + (e & 0x0F) > 0x0F;
            ctx->f_c = (sp & 0xFF) + e > 0xFF;
            const uint16_t sum = static_cast<uint16_t>(sp + static_cast<int8_t>(e));
            if (op == 0xE8) {
                ctx->sp = sum;
            } else {
                ctx->hl = sum;
            }
            break;
        }
        case 0xF9: ctx->sp = ctx->hl; break;
        default: return Step::full;
    }
    ctx->pc = next;
    d.room -= cycles;
    return Step::done;
}

#define TINPLATE_QUIET_CASE(n) \
    case n: return body<n>(ctx, d, pc, code);
#define TINPLATE_QUIET_CASES4(n) \
    TINPLATE_QUIET_CASE(n) TINPLATE_QUIET_CASE(n + 1) TINPLATE_QUIET_CASE(n + 2) TINPLATE_QUIET_CASE(n + 3)
#define TINPLATE_QUIET_CASES16(n) \
    TINPLATE_QUIET_CASES4(n) TINPLATE_QUIET_CASES4(n + 4) TINPLATE_QUIET_CASES4(n + 8) TINPLATE_QUIET_CASES4(n + 12)
#define TINPLATE_QUIET_CASES64(n) \
    TINPLATE_QUIET_CASES16(n) TINPLATE_QUIET_CASES16(n + 16) TINPLATE_QUIET_CASES16(n + 32) TINPLATE_QUIET_CASES16(n + 48)

// One instruction at pc, its cycles owed: done, or end where it ended the
// run (a taken transfer from ROM, or an RST); full with nothing changed
// where it must take the full step. Code in RAM goes on across transfers
// as the RAM stubs do; code in ROM ends at a taken one as the full step does.
[[gnu::always_inline]] inline Step step(GBContext* ctx, Deferred& d) {
    const uint16_t pc = ctx->pc;
    if (pc - d.window.lo >= d.window.span && !d.open_window(ctx, pc)) return Step::full;
    const uint8_t* code = d.window.bytes + (pc - d.window.lo);
    const uint8_t op = code[0];
    const uint32_t need = kOps[op].need;
    // One compare for both: a need of 0 wraps above any room.
    if (need - 1u >= d.room && (need == 0 || !d.make_room(ctx, need))) return Step::full;
    switch (op) {
        TINPLATE_QUIET_CASES64(0x00)
        TINPLATE_QUIET_CASES64(0x40)
        TINPLATE_QUIET_CASES64(0x80)
        TINPLATE_QUIET_CASES64(0xC0)
    }
    return Step::full;
}

#undef TINPLATE_QUIET_CASES64
#undef TINPLATE_QUIET_CASES16
#undef TINPLATE_QUIET_CASES4
#undef TINPLATE_QUIET_CASE

}  // namespace tinplate_quiet
