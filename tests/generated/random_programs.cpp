#include "random_programs.h"

#include <cstdio>
#include <stdexcept>

#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"

namespace {

using namespace random_programs;

constexpr uint8_t kMbc5WithRam = 0x1A;
constexpr uint8_t kRam32KiB = 0x03;
constexpr uint16_t kCounters = 0xC000;  // one loop counter per nesting depth
constexpr uint16_t kHandlerCounts = 0xC010;
constexpr uint16_t kHandlerSamples = 0xC018;
constexpr uint16_t kBankRoutine = 0x4000;  // called by every interrupt handler, one per bank
constexpr uint16_t kBankEnd = 0x8000;
constexpr uint16_t kRamEnd = 0xCE00;  // the stack grows down from CFF0
constexpr uint32_t kProgramBudget = 0x500;  // bytes of items; a program's last item may run past it

// splitmix64: the same numbers on every host, unlike the standard distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    unsigned between(unsigned low, unsigned high) { return low + below(high - low + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
    template <class T, size_t N>
    T pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    uint64_t state_;
};

uint64_t program_seed(uint64_t seed, uint64_t number) { return Rng(seed ^ (number * 0xD6E8FEB86659FD93ull)).next(); }

// Registers that take any value without stopping a program's progress.
// VBK and SVBK (the CGB's VRAM and WRAM banks) are ignored on the DMG.
const uint8_t kFreeRegisters[] = {0x01, 0x04, 0x05, 0x07, 0x0F, 0x41, 0x42, 0x43, 0x45,
                                  0x47, 0x48, 0x4A, 0x4B, 0x4F, 0x70, 0xFF};
// In a handler IE, IF and TAC stay as the program set them, so a HALT it returns to still wakes,
// and TIMA too: set close to overflow by every timer interrupt, it would leave no time between them.
const uint8_t kHandlerRegisters[] = {0x01, 0x04, 0x41, 0x42, 0x43, 0x45, 0x47, 0x48, 0x4A, 0x4B, 0x4F, 0x70};
const uint8_t kReadRegisters[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x0F, 0x40, 0x41,
                                  0x42, 0x43, 0x44, 0x45, 0x47, 0x4D, 0x4F, 0x70, 0xFF};
const uint8_t kConditionalJr[] = {0x20, 0x28, 0x30, 0x38, 0x18};
const uint8_t kConditionalJp[] = {0xC2, 0xCA, 0xD2, 0xDA, 0xC3};
const uint8_t kCalls[] = {0xCD, 0xC4, 0xCC, 0xD4, 0xDC};
const uint8_t kConditionalRet[] = {0xC0, 0xC8, 0xD0, 0xD8};
const uint8_t kPushes[] = {0xC5, 0xD5, 0xE5, 0xF5};
const uint8_t kPops[] = {0xC1, 0xD1, 0xE1, 0xF1};
const uint8_t kHlSteps[] = {0x22, 0x32, 0x2A, 0x3A, 0x23, 0x2B};  // LD (HL+/-),A; LD A,(HL+/-); INC HL; DEC HL
const uint8_t kOamEdges[] = {0x00, 0x01, 0x02, 0x9F, 0xA0, 0xFE, 0xFF};
// Through (HL): reads only, and writes or read-modify-writes.
const uint8_t kHlReads[] = {0x46, 0x4E, 0x56, 0x5E, 0x66, 0x6E, 0x7E, 0x86, 0x8E, 0x96, 0x9E, 0xA6, 0xAE, 0xB6, 0xBE, 0x2A, 0x3A};
const uint8_t kHlWrites[] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x77, 0x36, 0x34, 0x35, 0x22, 0x32};

// One-instruction operations on registers and flags only (SP read at most).
std::vector<uint8_t> plain_opcodes() {
    std::vector<uint8_t> ops = {0x00, 0x01, 0x11, 0x21, 0x03, 0x13, 0x23, 0x0B, 0x1B, 0x2B, 0x07, 0x0F, 0x17,
                                0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x09, 0x19, 0x29, 0x39, 0xC6, 0xCE, 0xD6, 0xDE,
                                0xE6, 0xEE, 0xF6, 0xFE, 0xF8};
    for (uint8_t r = 0; r < 8; ++r) {
        if (r == 6) continue;
        ops.push_back(static_cast<uint8_t>(0x04 | r << 3));  // INC r
        ops.push_back(static_cast<uint8_t>(0x05 | r << 3));  // DEC r
        ops.push_back(static_cast<uint8_t>(0x06 | r << 3));  // LD r,n
    }
    for (unsigned op = 0x40; op < 0xC0; ++op)
        if ((op & 7) != 6 && (op < 0x70 || op > 0x77)) ops.push_back(static_cast<uint8_t>(op));
    return ops;
}
const std::vector<uint8_t> kPlain = plain_opcodes();

uint8_t operand_count(uint8_t op) {
    switch (op) {
    case 0x01: case 0x11: case 0x21: return 2;
    case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE: case 0xF8: return 1;
    default: return (op & 0xC7) == 0x06 ? 1 : 0;
    }
}

class Writer {
public:
    Writer(Rng& rng, Code& code, bool in_handler) : rng_(rng), c_(code), in_handler_(in_handler) {}

    uint16_t bank = 1;
    uint32_t start = 0;
    unsigned subroutines = 0;
    std::vector<uint16_t>* jump_targets = nullptr;

    // Up to `count` items at nesting `depth`; simple items only when `simple`.
    void items(unsigned count, unsigned depth, bool simple) {
        for (unsigned k = 0; k < count && c_.here() - start < kProgramBudget; ++k) item(depth, simple);
    }

    void label(const std::string& name) { c_.label(name.c_str()); }
    std::string fresh() { return "L" + std::to_string(labels_++); }

    // A subroutine: items, perhaps a conditional return among them, RET.
    void subroutine(unsigned number) {
        label("S" + std::to_string(number));
        items(rng_.between(2, 6), 2, false);
        if (rng_.chance(50)) c_.op({rng_.pick(kConditionalRet)});
        items(rng_.between(0, 4), 2, false);
        c_.op({0xC9});
    }

    void prologue() {
        // DI; LD SP,$CFF0: in the WRAM bank that SVBK leaves in place. The first
        // bytes of a Code go in as a vector: g++ 12 misreads a first list insert.
        c_.op(std::vector<uint8_t>{0xF3, 0x31, 0xF0, 0xCF});
        c_.op({0x3E, rng_.byte(), 0xE0, 0x07});
        c_.op({0x3E, value_for(0x06), 0xE0, 0x06});
        c_.op({0x3E, rng_.byte(), 0xE0, 0x05});
        if (rng_.chance(50)) c_.op({0x3E, rng_.byte(), 0xE0, 0x41});
        if (rng_.chance(30)) c_.op({0x3E, static_cast<uint8_t>(rng_.below(154)), 0xE0, 0x45});
        c_.op({0x3E, static_cast<uint8_t>(rng_.below(0x20)), 0xE0, 0xFF});
        c_.op({0x3E, rng_.chance(50) ? uint8_t{0} : static_cast<uint8_t>(rng_.below(0x20)), 0xE0, 0x0F});
        if (rng_.chance(60)) c_.op({0xFB});
    }

private:
    void item(unsigned depth, bool simple) {
        const unsigned roll = rng_.below(simple ? 62 : 100);
        if (roll < 28) return plain();
        if (roll < 40) return pointer_op();
        if (roll < 47) return read_register();
        if (roll < 54) return write_register();
        if (roll < 58) return cb_register();
        if (roll < 62) return daa();
        if (roll < 65) return cartridge_op();
        if (roll < 69) return push_pop(depth);
        if (roll < 72) return sp_op();
        if (roll < 75) return ei_or_di();
        if (roll < 80) return skip(depth);
        if (roll < 83) return halt();
        if (roll < 89) return depth < 2 ? loop(depth) : plain();
        if (roll < 93) return (subroutines > 0 && depth < 2) ? call() : plain();
        if (roll < 95) return rst();
        if (roll < 97) return oam_address();
        return jp_hl(depth);
    }

    void ei_or_di() { c_.op({rng_.chance(50) ? uint8_t{0xF3} : uint8_t{0xFB}}); }
    void rst() { c_.op({static_cast<uint8_t>(0xC7 | rng_.below(8) << 3)}); }

    void plain() {
        const uint8_t op = kPlain[rng_.below(static_cast<unsigned>(kPlain.size()))];
        c_.op({op});
        for (uint8_t k = operand_count(op); k > 0; --k) c_.op({rng_.byte()});
    }

    uint16_t free_address() {
        const unsigned roll = rng_.below(100);
        if (roll < 40) return static_cast<uint16_t>(kScratch + rng_.below(kScratchSize));
        if (roll < 55) return static_cast<uint16_t>(0xD000 + rng_.below(0x100));
        if (roll < 70) return static_cast<uint16_t>(kHramScratch + rng_.below(kHramScratchSize));
        if (roll < 80) return static_cast<uint16_t>(0xA000 + rng_.below(0x100));
        if (roll < 85) return static_cast<uint16_t>(0xE100 + rng_.below(0x100));  // echo of C100
        return static_cast<uint16_t>(0xFF00 | (in_handler_ ? rng_.pick(kHandlerRegisters) : rng_.pick(kFreeRegisters)));
    }

    uint16_t read_address() {
        const unsigned roll = rng_.below(100);
        if (roll < 25) return static_cast<uint16_t>(0xFF00 | rng_.pick(kReadRegisters));
        if (roll < 30) return static_cast<uint16_t>(rng_.below(0x8000));
        return free_address();
    }

    void word(uint16_t value) { c_.op({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}); }

    void pointer_op() {
        const unsigned roll = rng_.below(100);
        if (roll < 15) {
            const bool write = rng_.chance(50), via_bc = rng_.chance(50);
            c_.op({via_bc ? uint8_t{0x01} : uint8_t{0x11}});
            word(write ? free_address() : read_address());
            c_.op({static_cast<uint8_t>((via_bc ? 0x02 : 0x12) | (write ? 0 : 0x08))});  // LD (rr),A or LD A,(rr)
            return;
        }
        const bool write = roll < 55;
        const bool prefixed = rng_.chance(20);
        c_.op({0x21});
        word(write ? free_address() : read_address());
        if (prefixed) {
            // BIT only reads; RLC..SRL, RES and SET write back.
            const uint8_t cb = write ? static_cast<uint8_t>((rng_.chance(40) ? rng_.below(8) : rng_.between(16, 31)) << 3 | 6)
                                     : static_cast<uint8_t>(0x46 | rng_.below(8) << 3);
            c_.op({0xCB, cb});
        } else if (write) {
            const uint8_t op = rng_.pick(kHlWrites);
            c_.op({op});
            if (op == 0x36) c_.op({rng_.byte()});
        } else {
            c_.op({rng_.pick(kHlReads)});
        }
    }

    uint8_t value_for(uint8_t reg) {
        static const uint8_t kSerialControls[] = {0x00, 0x01, 0x80, 0x81};
        static const uint8_t kLcdControls[] = {0x91, 0x11, 0x93, 0x81, 0x95, 0x13};
        switch (reg) {
        case 0x00: return static_cast<uint8_t>(0x10 * rng_.between(1, 3));  // P1: one row or none
        case 0x02: return rng_.pick(kSerialControls);
        // TMA: an overflow at most every 1,024 cycles, so a handler leaves the program time to go on.
        case 0x06: return static_cast<uint8_t>(rng_.below(0xC1));
        case 0x40: return rng_.pick(kLcdControls);
        default: return rng_.byte();
        }
    }

    void read_register() {
        switch (rng_.below(3)) {
        case 0: c_.op({0xF0, rng_.chance(80) ? rng_.pick(kReadRegisters)
                                             : static_cast<uint8_t>(kHramScratch + rng_.below(kHramScratchSize))});
            return;
        case 1:
            c_.op({0xFA});
            word(read_address());
            return;
        default: c_.op({0x0E, rng_.pick(kReadRegisters), 0xF2}); return;
        }
    }

    void write_register() {
        const uint8_t constrained[] = {0x00, 0x02, 0x06, 0x40};
        const uint8_t reg = in_handler_ ? rng_.pick(kHandlerRegisters)
                            : rng_.chance(30) ? rng_.pick(constrained)
                                              : rng_.pick(kFreeRegisters);
        c_.op({0x3E, value_for(reg)});
        switch (rng_.below(3)) {
        case 0: c_.op({0xE0, reg}); return;
        case 1: c_.op({0xEA, reg, 0xFF}); return;
        default: c_.op({0x0E, reg, 0xE2}); return;
        }
    }

    void cb_register() {
        uint8_t cb = rng_.byte();
        if ((cb & 7) == 6) cb = static_cast<uint8_t>(cb ^ 1);
        c_.op({0xCB, cb});
    }

    uint8_t bcd() { return static_cast<uint8_t>(rng_.below(10) << 4 | rng_.below(10)); }

    void daa() {
        const uint8_t ops[] = {0xC6, 0xCE, 0xD6, 0xDE};
        c_.op({0x3E, bcd(), rng_.pick(ops), bcd(), 0x27});
    }

    void cartridge_op() {
        switch (rng_.below(3)) {
        case 0:  // RAM on or off
            c_.op({0x3E, rng_.chance(70) ? uint8_t{0x0A} : uint8_t{0x00}, 0xEA});
            word(static_cast<uint16_t>(rng_.below(0x2000)));
            return;
        case 1:  // RAM bank
            c_.op({0x3E, static_cast<uint8_t>(rng_.below(4)), 0xEA});
            word(static_cast<uint16_t>(0x4000 + rng_.below(0x2000)));
            return;
        default:
            // The program's own bank again: a write the controller sees that changes nothing.
            c_.op({0x3E, static_cast<uint8_t>(bank), 0xEA});
            word(static_cast<uint16_t>(0x2000 + rng_.below(0x1000)));
            c_.op({0xAF, 0xEA});
            word(static_cast<uint16_t>(0x3000 + rng_.below(0x1000)));
            return;
        }
    }

    void push_pop(unsigned depth) {
        c_.op({rng_.pick(kPushes)});
        items(rng_.below(4), depth, true);
        c_.op({rng_.pick(kPops)});
    }

    // An address in FE00-FEFF on the bus from a push or pop, INC/DEC HL or
    // LD (HL+/-): on the DMG during the OAM scan it corrupts rows, even where
    // the bytes land in echo RAM. No interrupt may push while SP points there,
    // so the stack case runs with IME off and puts SP back from scratch.
    void oam_address() {
        const uint8_t low = rng_.chance(40) ? rng_.pick(kOamEdges) : rng_.byte();
        if (rng_.chance(50)) {
            c_.op({0x21, low, 0xFE, rng_.pick(kHlSteps)});  // LD HL,$FExx; the step
            return;
        }
        // From FE00 or FE01 both bytes land in echo RAM, but the bus saw OAM first.
        const uint8_t sp_low = rng_.chance(50) ? static_cast<uint8_t>(rng_.below(2)) : low;
        const uint16_t saved = static_cast<uint16_t>(kScratch + rng_.below(kScratchSize - 1));
        c_.op({0xF3, 0x08});  // DI; LD (saved),SP
        word(saved);
        c_.op({0x31, sp_low, 0xFE});  // LD SP,$FExx
        c_.op({rng_.pick(kPushes), rng_.pick(kPops)});
        c_.op({0xFA});  // LD A,(saved); LD L,A; LD A,(saved+1); LD H,A; LD SP,HL
        word(saved);
        c_.op({0x6F, 0xFA});
        word(static_cast<uint16_t>(saved + 1));
        c_.op({0x67, 0xF9});
    }

    // SP moves down first: an interrupt between the pair then pushes below
    // the live stack instead of over a return address.
    void sp_op() {
        switch (rng_.below(5)) {
        case 0: {
            const uint8_t e = static_cast<uint8_t>(rng_.between(1, 127));
            c_.op({0xE8, static_cast<uint8_t>(-e), 0xE8, e});
            return;
        }
        case 1: c_.op({0x3B, 0x33}); return;  // DEC SP; INC SP
        case 2: c_.op({0xF8, 0x00, 0xF9}); return;  // LD HL,SP+0; LD SP,HL
        case 3:
            c_.op({0x08});  // LD (nn),SP
            word(static_cast<uint16_t>(kScratch + rng_.below(kScratchSize - 1)));
            return;
        default: c_.op({0xF8, rng_.byte()}); return;
        }
    }

    // The timer runs and is enabled, close to overflow, so the HALT ends; a
    // one-byte instruction after it, which the HALT bug may run twice.
    void halt() {
        c_.op({0x3E, static_cast<uint8_t>(0x04 | rng_.between(1, 3)), 0xE0, 0x07});
        c_.op({0x3E, static_cast<uint8_t>(rng_.between(0xF0, 0xFF)), 0xE0, 0x05});
        c_.op({0xF0, 0xFF, 0xF6, 0x04, 0xE0, 0xFF});
        if (rng_.chance(50)) c_.op({rng_.chance(50) ? uint8_t{0xF3} : uint8_t{0xFB}});
        c_.op({0x76});
        const uint8_t after[] = {0x00, 0x3C, 0x04, 0x0D, 0x23, 0x80, 0xA9, 0x37, 0x2F, 0x07};
        c_.op({rng_.pick(after)});
    }

    void skip(unsigned depth) {
        const std::string over = fresh();
        if (rng_.chance(60)) {
            c_.jr(rng_.pick(kConditionalJr), over.c_str());
        } else {
            c_.abs(rng_.pick(kConditionalJp), over.c_str());
        }
        items(rng_.between(1, 5), depth, true);
        label(over);
    }

    void loop(unsigned depth) {
        const uint16_t counter = static_cast<uint16_t>(kCounters + depth);
        c_.op({0x3E, static_cast<uint8_t>(rng_.between(1, 8)), 0xEA});
        word(counter);
        const std::string top = fresh();
        const uint32_t top_address = c_.here();
        label(top);
        items(rng_.between(2, 10), depth + 1, false);
        c_.op({0x21});
        word(counter);
        c_.op({0x35});  // DEC (HL)
        if (top_address + 128 >= c_.here() + 2) {
            c_.jr(0x20, top.c_str());
        } else {
            c_.abs(0xC2, top.c_str());
        }
    }

    void call() { c_.abs(rng_.pick(kCalls), ("S" + std::to_string(rng_.below(subroutines))).c_str()); }

    void jp_hl(unsigned depth) {
        const std::string target = fresh();
        c_.abs(0x21, target.c_str());
        c_.op({0xE9});
        items(rng_.between(1, 3), depth, true);
        if (jump_targets) jump_targets->push_back(static_cast<uint16_t>(c_.here()));
        label(target);
    }

private:
    Rng& rng_;
    Code& c_;
    bool in_handler_;
    unsigned labels_ = 0;
};

// One program at `origin`; its bytes, or empty when it would pass the bank's end.
std::vector<uint8_t> write_program(const RandomProgram& p, uint16_t origin, RandomProgram* placed,
                                   std::vector<uint16_t>* jump_targets) {
    Rng rng(p.seed);
    Code code(origin);
    Writer w(rng, code, false);
    w.bank = p.bank;
    w.start = origin;
    w.subroutines = rng.below(4);
    w.jump_targets = jump_targets;
    w.prologue();
    w.items(rng.between(16, 48), 0, false);
    code.op({0xF3, 0x3E, static_cast<uint8_t>(p.number), 0xEA});
    code.op({static_cast<uint8_t>(kMarker), static_cast<uint8_t>(kMarker >> 8)});
    code.op({0x3E, static_cast<uint8_t>(p.number >> 8), 0xEA});
    code.op({static_cast<uint8_t>(kMarker + 1), static_cast<uint8_t>((kMarker + 1) >> 8)});
    const uint32_t stop = code.here();
    code.op({0x18, 0xFE});
    for (unsigned s = 0; s < w.subroutines; ++s) w.subroutine(s);
    if (code.here() > (origin < kBankEnd ? kBankEnd : kRamEnd)) return {};
    *placed = p;
    placed->entry = origin;
    placed->stop = static_cast<uint16_t>(stop);
    placed->end = static_cast<uint16_t>(code.here());
    return code.bytes();
}

// The routine every interrupt handler calls in the bank mapped at the time.
std::vector<uint8_t> bank_routine(uint64_t seed, uint16_t bank) {
    Rng rng(seed ^ (0xB5ull << 56) ^ bank);
    Code code(kBankRoutine);
    Writer w(rng, code, true);
    w.bank = bank;
    w.start = kBankRoutine;
    code.op(std::vector<uint8_t>{0xF5, 0xC5, 0xD5, 0xE5});  // as a vector, as in the prologue
    w.items(rng.between(1, 6), 2, true);
    code.op({0xE1, 0xD1, 0xC1, 0xF1, 0xC9});
    return code.bytes();
}

void place_fixed_bank(RomBuilder& rom) {
    // RST vectors: small routines that return.
    const std::vector<std::vector<uint8_t>> rst = {
        {0xC6, 0x11, 0x27, 0xC9},                          // ADD A,$11; DAA
        {0xF5, 0xF0, 0x04, 0xEA, 0x20, 0xC0, 0xF1, 0xC9},  // keep DIV at C020
        {0xA8, 0x07, 0xC9},                                // XOR B; RLCA
        {0x21, 0x21, 0xC0, 0x34, 0xC9},                    // INC ($C021)
        {0x2F, 0x04, 0xC9},                                // CPL; INC B
        {0x50, 0x59, 0xCB, 0x33, 0xC9},                    // LD D,B; LD E,C; SWAP E
        {0xF0, 0x05, 0x81, 0xC9},                          // LDH A,(TIMA); ADD A,C
        {0xD6, 0x07, 0xC9},                                // SUB 7
    };
    for (size_t k = 0; k < rst.size(); ++k) rom.place(0, static_cast<uint16_t>(8 * k), rst[k]);
    // Interrupts: count, sample a register, and but for the STAT handler,
    // which may run on every line, call the bank's routine.
    const uint8_t sampled[] = {0x44, 0x41, 0x04, 0x01, 0x00};
    for (uint16_t k = 0; k < 5; ++k) {
        const uint16_t handler = static_cast<uint16_t>(0x0200 + 0x20 * k);
        rom.place(0, static_cast<uint16_t>(0x40 + 8 * k), {0xC3, static_cast<uint8_t>(handler), static_cast<uint8_t>(handler >> 8)});
        const uint16_t count = static_cast<uint16_t>(kHandlerCounts + k), sample = static_cast<uint16_t>(kHandlerSamples + k);
        const std::vector<uint8_t> body = {0xF5, 0xE5, 0x21, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                     0x34,  // INC (count)
                                     0xF0, sampled[k], 0xEA, static_cast<uint8_t>(sample), static_cast<uint8_t>(sample >> 8)};
        Code code(handler);
        code.op(body);
        if (k != 1) code.op({0xCD, static_cast<uint8_t>(kBankRoutine), static_cast<uint8_t>(kBankRoutine >> 8)});
        code.op({0xE1, 0xF1, 0xD9});
        rom.place(0, handler, code.bytes());
    }
    rom.place(0, 0x0150, {0xF3, 0x18, 0xFE});  // the cartridge's own start: nothing to run
}

}  // namespace

RandomProgramSet build_random_programs(uint64_t seed, size_t count) {
    struct Placed {
        uint16_t bank;
        uint16_t origin;
        std::vector<uint8_t> bytes;
    };
    std::vector<Placed> pieces;
    RandomProgramSet set;
    uint16_t bank = 1;
    uint16_t origin = 0;
    for (size_t n = 0; n < count; ++n) {
        RandomProgram p{static_cast<uint32_t>(n), program_seed(seed, n), bank, 0, 0, 0};
        for (int attempt = 0;; ++attempt) {
            if (origin == 0) {
                pieces.push_back({bank, kBankRoutine, bank_routine(seed, bank)});
                origin = static_cast<uint16_t>(kBankRoutine + pieces.back().bytes.size());
            }
            p.bank = bank;
            RandomProgram placed;
            std::vector<uint16_t> targets;
            std::vector<uint8_t> bytes = write_program(p, origin, &placed, &targets);
            if (!bytes.empty()) {
                pieces.push_back({bank, origin, std::move(bytes)});
                origin = placed.end;
                set.programs.push_back(placed);
                for (uint16_t t : targets) set.jump_targets.push_back({bank, t});
                break;
            }
            if (attempt > 0) throw std::logic_error("a random program does not fit in a bank");
            ++bank;
            origin = 0;
        }
    }
    size_t banks = 2;
    while (banks <= bank) banks *= 2;
    RomBuilder rom(banks, kMbc5WithRam, kRam32KiB);
    rom.title("RANDOM PROGRAMS");
    place_fixed_bank(rom);
    for (const Placed& piece : pieces) rom.place(piece.bank, piece.origin, piece.bytes);
    set.rom = rom.build();
    return set;
}

std::vector<uint8_t> random_program_in_ram(const RandomProgram& p, RandomProgram* placed) {
    std::vector<uint8_t> bytes = write_program(p, kRamOrigin, placed, nullptr);
    if (bytes.empty()) throw std::logic_error("a random program does not fit in WRAM");
    return bytes;
}

std::string random_program_entries(const RandomProgramSet& set) {
    std::string text = "# the programs, and the targets of their JP HL\n";
    char line[32];
    for (const RandomProgram& p : set.programs) {
        std::snprintf(line, sizeof line, "%u:%04x\n", p.bank, p.entry);
        text += line;
    }
    for (const auto& [bank, address] : set.jump_targets) {
        std::snprintf(line, sizeof line, "%u:%04x\n", bank, address);
        text += line;
    }
    return text;
}
