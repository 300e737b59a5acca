/*
 * Exercises three functions that recognise guest machine code at a given address and either run it
 * on a GBContext and return true, or return false and leave the state alone. The main test walks a
 * table: stub_context builds a known machine, the row's bytes are written at its pc, its setup
 * adjusts the state, and run_stub calls the chosen function. Cycles and pc are compared for every
 * row, the other registers where they matter. Later tests attach a BusRecorder to pin the cycle of
 * a memory access, or chain two stubs over one routine.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"

// Stays outside the anonymous namespace because googletest finds PrintTo by argument-dependent
// lookup on BusAccess. The int cast prints the value as a number instead of a character, and
// std::dec undoes the hex mode left on the stream.
static void PrintTo(const BusAccess& a, std::ostream* os) {
    *os << "{cycle " << a.cycle << ", " << std::hex << a.address << (a.is_write ? " <- " : " -> ") << int(a.value)
        << std::dec << "}";
}

namespace {

constexpr uint16_t kPcBefore = 0x4321;  // left alone by a stub that declines
constexpr uint16_t kIo = 0xFF78;        // unmapped I/O bytes on the DMG: they read back what was written
constexpr uint16_t kPopped = 0x1234;    // the stack at DFF0 holds 34 12

// Picks the entry point that run_stub calls. The same opcode can be taken by one and declined by
// another: DI runs in a Highmem row and is refused in a Ram row.
enum class Stub { Hram, Highmem, Ram };

// -1: not checked.
struct StubCase {
    const char* name;
    Stub stub;
    // Handed to the stub as an argument; the context's own pc holds kPcBefore, so a stub must work
    // from the argument.
    uint16_t pc;
    std::vector<uint8_t> bytes;  // placed at pc
    // Runs after the defaults and the bytes are in place; nullptr keeps the defaults.
    void (*setup)(GBContext*);
    // When false, the runner checks that the state did not change and ignores pc_after and the
    // fields below it.
    bool executed;
    // Clock cycles added by the call, four per machine cycle. The wait routines are written as
    // wait + 16, the 16 being the RET.
    uint32_t cycles;
    int pc_after;
    // An int instead of a byte, so that -1 stays distinct from 0x00, which is a real expectation
    // in the XOR A row.
    int a = -1;
    int flags = -1;  // Z N H C in bits 7-4
    int sp = -1;
    // 1 where the stub must ask the run loop to halt, as for a due interrupt or the LD B,B
    // breakpoint.
    int stopped = -1;
    int ime = -1;
};

// Packs the four separate flag fields in the order the F register uses, so a row can state them as
// one byte: Z, N and C set give 0xD0.
int flags_of(const GBContext* ctx) {
    return (ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0);
}

void set_z(GBContext* c) { c->f_z = 1; }
void set_c(GBContext* c) { c->f_c = 1; }
// From VRAM, so the transfer leaves the WRAM bus free: a stub that reads its
// opcode anyway would see the real byte.
void dma_active(GBContext* c) {
    // 0x80 is the high byte of 0x8000, the start of VRAM. Stubs at FDFF and FF78 must decline in
    // this state, while one in HRAM still runs.
    c->dma.active = 1;
    c->dma.source_high = c->dma.active_source_high = 0x80;
}
void ime_on(GBContext* c) { c->ime = 1; }
// Enables and requests bit 0 but leaves IME as it is. With IME off nothing is due yet, so an EI
// that takes effect at once is what makes the request count.
void vblank_requested(GBContext* c) {
    c->io[GB_IO_IE] = 0x01;
    c->io[GB_IO_IF] = 0x01;
}
void interrupt_due(GBContext* c) {
    ime_on(c);
    vblank_requested(c);
}
// Carry is set along with A because DEC leaves it alone: the wait loops must end with Z, N and C,
// 0xD0. The interrupt_due row does not come through here and so ends with 0xC0.
void a_is(GBContext* c, uint8_t v) {
    c->a = v;
    c->f_c = 1;
}
void a0(GBContext* c) { a_is(c, 0x00); }
void a1(GBContext* c) { a_is(c, 0x01); }
void a3(GBContext* c) { a_is(c, 0x03); }
void ac0(GBContext* c) { a_is(c, 0xC0); }
// IE sits at FFFF, so for the JP at FFFE this value is the low operand byte. With 0x12 from ROM
// address 0000 the target becomes 0x1234.
void ie_34(GBContext* c) { c->io[GB_IO_IE] = 0x34; }
// The switch is a global, not part of the context, which is why the parameter is unused.
void breakpoint(GBContext*) { vexo_test_breakpoint_enabled = 1; }

// LDH (46),A; LD A,40; then DEC A and JR NZ back to it; RET. The cost before the RET is 12 + 8 +
// 40 * 4 + 39 * 12 + 8 = 656. These vectors must be defined above kCases, which copies them during
// static initialisation.
const std::vector<uint8_t> kFull = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// The same routine without the write that starts the DMA, hence 656 - 12 = 644 cycles.
const std::vector<uint8_t> kDelay = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// For n passes the loop costs 4n + 12(n - 1) + 8 = 16n - 4: 12 for A=1 and 44 for A=3. A=0 wraps
// to FF on the first DEC, so n is 256 and the cost 4092.
const std::vector<uint8_t> kLoop = {0x3D, 0x20, 0xFD, 0xC9};

// Defaults: A=3C B=01 C=82 HL=C100 SP=DFF0, flags clear, IME off, IE 0.
const StubCase kCases[] = {
    // The OAM-DMA wait routines: whole routine plus the RET.
    {"full", Stub::Hram, 0xFF82, kFull, ac0, true, 656 + 16, kPopped, 0x00, 0xD0, 0xDFF2},
    {"delay", Stub::Hram, 0xFF80, kDelay, a1, true, 644 + 16, kPopped, 0x00, 0xD0, 0xDFF2},
    {"loop A=3", Stub::Hram, 0xFF80, kLoop, a3, true, 44 + 16, kPopped, 0x00, 0xD0},
    {"loop A=1", Stub::Hram, 0xFF80, kLoop, a1, true, 12 + 16, kPopped, 0x00, 0xD0},
    {"loop A=0 is 256 passes", Stub::Hram, 0xFF80, kLoop, a0, true, 4092 + 16, kPopped, 0x00, 0xD0},
    {"interrupt during the wait stops at the RET", Stub::Hram, 0xFF82, kFull, interrupt_due, true, 656, 0xFF89,
     0x00, 0xC0, 0xDFF0, 1},
    {"delay at FFFA reaches past FFFE", Stub::Hram, 0xFFFA, kDelay, nullptr, false, 0, -1},
    {"loop at FFFC reaches past FFFE", Stub::Hram, 0xFFFC, kLoop, nullptr, false, 0, -1},
    {"pattern in WRAM", Stub::Hram, 0xC000, kLoop, nullptr, false, 0, -1},
    {"other HRAM code", Stub::Hram, 0xFF80, {0x3E, 0xC5, 0xE0, 0x46}, nullptr, false, 0, -1},

    // Control flow in FF00-FF7F.
    {"NOP", Stub::Highmem, kIo, {0x00}, nullptr, true, 4, kIo + 1},
    {"DI", Stub::Highmem, kIo, {0xF3}, ime_on, true, 4, kIo + 1, -1, -1, -1, -1, 0},
    {"EI is immediate", Stub::Highmem, kIo, {0xFB}, nullptr, true, 4, kIo + 1, -1, -1, -1, 0, 1},
    {"EI with an interrupt requested stops", Stub::Highmem, kIo, {0xFB}, vblank_requested, true, 4, kIo + 1, -1, -1,
     -1, 1, 1},
    {"JR", Stub::Highmem, kIo, {0x18, 0x05}, nullptr, true, 12, kIo + 7},
    {"JR NZ taken", Stub::Highmem, kIo, {0x20, 0xFB}, nullptr, true, 12, kIo - 3},
    {"JR NZ not taken", Stub::Highmem, kIo, {0x20, 0x05}, set_z, true, 8, kIo + 2},
    {"JR C taken", Stub::Highmem, kIo, {0x38, 0x05}, set_c, true, 12, kIo + 7},
    {"JP", Stub::Highmem, kIo, {0xC3, 0x34, 0x12}, nullptr, true, 16, 0x1234},
    {"JP Z taken", Stub::Highmem, kIo, {0xCA, 0x34, 0x12}, set_z, true, 16, 0x1234},
    {"JP NZ not taken", Stub::Highmem, kIo, {0xC2, 0x34, 0x12}, set_z, true, 12, kIo + 3},
    {"CALL", Stub::Highmem, kIo, {0xCD, 0x34, 0x12}, nullptr, true, 24, 0x1234, -1, -1, 0xDFEE},
    {"CALL NC taken", Stub::Highmem, kIo, {0xD4, 0x34, 0x12}, nullptr, true, 24, 0x1234, -1, -1, 0xDFEE},
    {"CALL Z not taken", Stub::Highmem, kIo, {0xCC, 0x34, 0x12}, nullptr, true, 12, kIo + 3, -1, -1, 0xDFF0},
    {"RET", Stub::Highmem, kIo, {0xC9}, nullptr, true, 16, kPopped, -1, -1, 0xDFF2},
    {"RET NZ taken", Stub::Highmem, kIo, {0xC0}, nullptr, true, 20, kPopped, -1, -1, 0xDFF2},
    {"RET C not taken", Stub::Highmem, kIo, {0xD8}, nullptr, true, 8, kIo + 1, -1, -1, 0xDFF0},
    {"RETI", Stub::Highmem, kIo, {0xD9}, nullptr, true, 16, kPopped, -1, -1, 0xDFF2, 0, 1},
    {"RST 28", Stub::Highmem, kIo, {0xEF}, nullptr, true, 16, 0x0028, -1, -1, 0xDFEE},
    {"JP HL", Stub::Highmem, kIo, {0xE9}, nullptr, true, 4, 0xC100},
    {"LD A,d8 is not control flow", Stub::Highmem, kIo, {0x3E, 0x12}, nullptr, false, 0, -1},
    {"declines while OAM DMA runs", Stub::Highmem, kIo, {0x00}, dma_active, false, 0, -1},
    {"HRAM is not high memory", Stub::Highmem, 0xFF80, {0x00}, nullptr, false, 0, -1},

    // Single instructions in RAM.
    {"NOP", Stub::Ram, 0xC000, {0x00}, nullptr, true, 4, 0xC001},
    {"INC A", Stub::Ram, 0xC000, {0x3C}, set_c, true, 4, 0xC001, 0x3D, 0x10},
    {"DEC B", Stub::Ram, 0xC000, {0x05}, nullptr, true, 4, 0xC001, 0x3C, 0xC0},
    {"LD A,d8", Stub::Ram, 0xFF80, {0x3E, 0xC5}, nullptr, true, 8, 0xFF82, 0xC5},
    {"XOR A", Stub::Ram, 0xC000, {0xAF}, set_c, true, 4, 0xC001, 0x00, 0x80},
    {"AND d8", Stub::Ram, 0xC000, {0xE6, 0x0F}, nullptr, true, 8, 0xC002, 0x0C, 0x20},
    {"OR d8", Stub::Ram, 0xC000, {0xF6, 0x41}, nullptr, true, 8, 0xC002, 0x7D, 0x00},
    {"CP d8", Stub::Ram, 0xC000, {0xFE, 0x3D}, nullptr, true, 8, 0xC002, 0x3C, 0x70},
    {"LD B,B", Stub::Ram, 0xC000, {0x40}, nullptr, true, 4, 0xC001, -1, -1, -1, 0},
    {"LD B,B breakpoint", Stub::Ram, 0xC000, {0x40}, breakpoint, true, 4, 0xC001, -1, -1, -1, 1},
    {"LD A,(HL)", Stub::Ram, 0xC000, {0x7E}, nullptr, true, 8, 0xC001, 0x5A},
    {"LD A,(HL+)", Stub::Ram, 0xC000, {0x2A}, nullptr, true, 8, 0xC001, 0x5A},
    {"LDH A,(a8)", Stub::Ram, 0xC000, {0xF0, 0x81}, nullptr, true, 12, 0xC002, 0x42},
    {"LD A,(C)", Stub::Ram, 0xC000, {0xF2}, nullptr, true, 8, 0xC001, 0x43},
    {"LD A,(a16) at FFFD reads FFFE and FFFF", Stub::Ram, 0xFFFD, {0xFA, 0x00, 0xC1}, nullptr, true, 16, 0x0000, 0x5A},
    {"LD (a16),A at FFFE", Stub::Ram, 0xFFFE, {0xEA}, nullptr, false, 0, -1},
    {"LD A,(a16) at FFFE", Stub::Ram, 0xFFFE, {0xFA}, nullptr, false, 0, -1},
    {"ADD SP,e", Stub::Ram, 0xC000, {0xE8, 0xFF}, nullptr, true, 16, 0xC002, -1, 0x10, 0xDFEF},
    {"LD HL,SP+e", Stub::Ram, 0xC000, {0xF8, 0x10}, nullptr, true, 12, 0xC002, -1, 0x10, 0xDFF0},
    {"JR", Stub::Ram, 0xC000, {0x18, 0xFE}, nullptr, true, 12, 0xC000},
    {"JR Z not taken", Stub::Ram, 0xC000, {0x28, 0x10}, nullptr, true, 8, 0xC002},
    {"JR Z taken", Stub::Ram, 0xC000, {0x28, 0x10}, set_z, true, 12, 0xC012},
    {"JP at FFFE reads FFFF and 0000", Stub::Ram, 0xFFFE, {0xC3}, ie_34, true, 16, 0x1234},
    {"JP C taken", Stub::Ram, 0xC000, {0xDA, 0x34, 0x12}, set_c, true, 16, 0x1234},
    {"JP C not taken at FFFD wraps", Stub::Ram, 0xFFFD, {0xDA}, nullptr, true, 12, 0x0000},
    {"JP cc at FFFE", Stub::Ram, 0xFFFE, {0xC2}, nullptr, false, 0, -1},
    {"CALL", Stub::Ram, 0xFFFC, {0xCD, 0x34, 0x12}, nullptr, true, 24, 0x1234, -1, -1, 0xDFEE},
    {"CALL at FFFD", Stub::Ram, 0xFFFD, {0xCD}, nullptr, false, 0, -1},
    {"CALL cc at FFFD", Stub::Ram, 0xFFFD, {0xC4}, nullptr, false, 0, -1},
    {"CALL NZ not taken", Stub::Ram, 0xC000, {0xC4, 0x34, 0x12}, set_z, true, 12, 0xC003, -1, -1, 0xDFF0},
    {"RET", Stub::Ram, 0xC000, {0xC9}, nullptr, true, 16, kPopped, -1, -1, 0xDFF2},
    {"RET Z taken", Stub::Ram, 0xC000, {0xC8}, set_z, true, 20, kPopped, -1, -1, 0xDFF2},
    {"RET NC not taken", Stub::Ram, 0xC000, {0xD0}, set_c, true, 8, 0xC001, -1, -1, 0xDFF0},
    {"RETI", Stub::Ram, 0xC000, {0xD9}, nullptr, true, 16, kPopped, -1, -1, 0xDFF2, 0, 1},
    {"JP HL", Stub::Ram, 0xC000, {0xE9}, nullptr, true, 4, 0xC100},
    {"echo RAM", Stub::Ram, 0xFDFF, {0x00}, nullptr, true, 4, 0xFE00},
    {"echo RAM while OAM DMA runs", Stub::Ram, 0xFDFF, {0x00}, dma_active, false, 0, -1},
    {"HRAM while OAM DMA runs", Stub::Ram, 0xFF80, {0x00}, dma_active, true, 4, 0xFF81},
    {"cartridge RAM", Stub::Ram, 0xBFFF, {0x00}, nullptr, false, 0, -1},
    {"I/O", Stub::Ram, kIo, {0x00}, nullptr, false, 0, -1},
    {"IE", Stub::Ram, 0xFFFF, {0x00}, nullptr, false, 0, -1},
    {"CB prefix", Stub::Ram, 0xC000, {0xCB, 0x37}, nullptr, false, 0, -1},
    {"DI", Stub::Ram, 0xC000, {0xF3}, nullptr, false, 0, -1},
    {"EI", Stub::Ram, 0xC000, {0xFB}, nullptr, false, 0, -1},
    {"HALT", Stub::Ram, 0xC000, {0x76}, nullptr, false, 0, -1},
    {"STOP", Stub::Ram, 0xC000, {0x10, 0x00}, nullptr, false, 0, -1},
    {"PUSH BC", Stub::Ram, 0xC000, {0xC5}, nullptr, false, 0, -1},
    {"POP BC", Stub::Ram, 0xC000, {0xC1}, nullptr, false, 0, -1},
    {"RST 38", Stub::Ram, 0xC000, {0xFF}, nullptr, false, 0, -1},
    {"LD BC,d16", Stub::Ram, 0xC000, {0x01, 0x00, 0x00}, nullptr, false, 0, -1},
    {"LD B,C", Stub::Ram, 0xC000, {0x41}, nullptr, false, 0, -1},
    {"INC (HL)", Stub::Ram, 0xC000, {0x34}, nullptr, false, 0, -1},
    {"ADD A,B", Stub::Ram, 0xC000, {0x80}, nullptr, false, 0, -1},
};

// ROM byte 0 is 0x12: JP at FFFE takes its high byte from there.
ContextPtr stub_context() {
    ContextPtr ctx = make_context_with_rom(RomBuilder().place(0, 0x0000, {0x12}).build());
    GBContext* c = ctx.get();
    c->a = 0x3C;
    // C=82 makes LD A,(C) read FF82, and B=01 lets DEC B reach zero and set Z.
    c->bc = 0x0182;
    c->de = 0x0304;
    c->hl = 0xC100;
    // Leaves room on both sides: a CALL writes DFEF and DFEE and ends at DFEE, a RET reads DFF0
    // and DFF1 and ends at DFF2.
    c->sp = 0xDFF0;
    c->f_z = c->f_n = c->f_h = c->f_c = 0;
    c->ime = 0;
    c->stopped = 0;
    c->io[GB_IO_IE] = 0x00;
    // Distinct values at the three addresses show which one a load used: C100 for HL and a16, FF81
    // for LDH, FF82 for (C). Rows that place code over FF81 or FF82 replace the values there.
    gb_write8(c, 0xC100, 0x5A);
    gb_write8(c, 0xFF81, 0x42);
    gb_write8(c, 0xFF82, 0x43);
    // Low byte first, as RET pops it.
    gb_write8(c, 0xDFF0, 0x34);
    gb_write8(c, 0xDFF1, 0x12);
    c->pc = kPcBefore;
    return ctx;
}

// Returns the stub's own verdict. Ram shares the default branch, so each path returns a value.
bool run_stub(GBContext* ctx, Stub stub, uint16_t pc) {
    switch (stub) {
        case Stub::Hram: return vexo_try_execute_hram_stub(ctx, pc);
        case Stub::Highmem: return vexo_try_execute_highmem_stub(ctx, pc);
        default: return vexo_try_execute_ram_stub(ctx, pc);
    }
}

// Each row gets a fresh context, so neither memory nor registers carry over from the row before.
TEST(RamStubs, RecogniseTheirPatternsAndDeclineTheRest) {
    for (const StubCase& k : kCases) {
        SCOPED_TRACE(k.name);
        SwitchGuard guard;
        ContextPtr ctx = stub_context();
        GBContext* c = ctx.get();
        // A row near the top of memory can reach FFFF: the LD A,(a16) at FFFD puts its last byte,
        // C1, into IE, where the stub must then read it.
        for (size_t i = 0; i < k.bytes.size(); ++i) gb_write8(c, static_cast<uint16_t>(k.pc + i), k.bytes[i]);
        // Follows the code bytes, so they are written before dma_active marks a transfer as
        // running.
        if (k.setup) k.setup(c);
        // Copied after setup, so the differences below measure the stub alone and not the writes
        // that prepared the row.
        const GBContext before = *c;

        EXPECT_EQ(run_stub(c, k.stub, k.pc), k.executed);
        EXPECT_EQ(c->cycles - before.cycles, k.cycles);
        EXPECT_EQ(c->pc, k.executed ? k.pc_after : kPcBefore);
        // A declining stub must leave these registers as they were, because another way of running
        // the same code may be tried next.
        if (!k.executed) {
            EXPECT_EQ(c->af, before.af);
            EXPECT_EQ(flags_of(c), flags_of(&before));
            EXPECT_EQ(c->sp, before.sp);
            EXPECT_EQ(c->ime, before.ime);
            continue;
        }
        // The test is >= 0 and not a plain truth test, since zero is a valid expected value here
        // and in the checks below.
        if (k.a >= 0) {
            EXPECT_EQ(c->a, k.a);
        }
        if (k.flags >= 0) {
            EXPECT_EQ(flags_of(c), k.flags);
        }
        if (k.sp >= 0) {
            EXPECT_EQ(c->sp, k.sp);
        }
        if (k.stopped >= 0) {
            EXPECT_EQ(c->stopped, k.stopped);
        }
        if (k.ime >= 0) {
            EXPECT_EQ(c->ime, k.ime);
        }
    }
}

// The addresses lie inside the region each stub serves, so it is the null context and not the
// address that has to cause the refusal.
TEST(RamStubs, NullContextDeclines) {
    EXPECT_FALSE(vexo_try_execute_hram_stub(nullptr, 0xFF80));
    EXPECT_FALSE(vexo_try_execute_highmem_stub(nullptr, 0xFF00));
    EXPECT_FALSE(vexo_try_execute_ram_stub(nullptr, 0xC000));
}

TEST(RamStubs, FullWaitStartsDmaBeforeAnyCycleAndPopsAfter) {
    ContextPtr ctx = stub_context();
    GBContext* c = ctx.get();
    for (size_t i = 0; i < kFull.size(); ++i) gb_write8(c, static_cast<uint16_t>(0xFF82 + i), kFull[i]);
    c->a = 0xC0;
    // Created after the routine is in memory, so the writes that placed it are not among the
    // recorded accesses.
    BusRecorder recorder(c);
    ASSERT_TRUE(vexo_try_execute_hram_stub(c, 0xFF82));
    std::vector<BusAccess> data;
    for (const BusAccess& a : recorder.accesses()) {
        // Drops the reads of the routine itself, which occupies FF82 to FF89. The DMA register at
        // FF46 and the stack at DFF0 fall outside that range and stay.
        if (a.address < 0xFF80 || a.address >= 0xFF8A) data.push_back(a);
    }
    // The write to FF46 comes before any of the 656 cycles. The RET follows them: its opcode fetch
    // takes cycles 0 to 3, and the two pops land on the last cycle of the next two machine cycles,
    // 7 and 11.
    const std::vector<BusAccess> expected = {
        {0, 0xFF46, 0xC0, true}, {656 + 7, 0xDFF0, 0x34, false}, {656 + 11, 0xDFF1, 0x12, false}};
    EXPECT_EQ(data, expected);
}

TEST(RamStubs, PatternInsideALongerRoutineMatchesAtItsOwnStart) {
    // 3E C5 then dma_wait_full: the RAM stub takes the LD, the HRAM stub the rest.
    ContextPtr ctx = stub_context();
    GBContext* c = ctx.get();
    const uint8_t code[] = {0x3E, 0xC5, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    for (uint16_t i = 0; i < sizeof code; ++i) gb_write8(c, 0xFF80 + i, code[i]);
    // Matching starts exactly at the given address: the routine two bytes further on must not be
    // found from here. The refusal also leaves the state fit for the next attempt.
    EXPECT_FALSE(vexo_try_execute_hram_stub(c, 0xFF80));
    ASSERT_TRUE(vexo_try_execute_ram_stub(c, 0xFF80));
    EXPECT_EQ(c->a, 0xC5);
    EXPECT_EQ(c->pc, 0xFF82);
    EXPECT_TRUE(vexo_try_execute_hram_stub(c, 0xFF82));
    EXPECT_EQ(c->pc, kPopped);
    // The C5 loaded by the first stub is the DMA source page; the countdown in the second then
    // brings A to zero.
    EXPECT_EQ(c->a, 0x00);
}

TEST(RamStubs, RamAccessesFallOnTheLastCycle) {
    struct Timed {
        std::vector<uint8_t> bytes;
        BusAccess access;
    };
    // Cycles count from 0, so the last cycle of the second machine cycle is 7, of the third 11 and
    // of the fourth 15. CALL has an opcode, two operand bytes and an idle machine cycle before its
    // first push, which gives 19.
    const Timed cases[] = {
        {{0x77}, {7, 0xC100, 0x3C, true}},
        {{0x7E}, {7, 0xC100, 0x5A, false}},
        {{0x22}, {7, 0xC100, 0x3C, true}},
        {{0x3A}, {7, 0xC100, 0x5A, false}},
        {{0xE0, 0x80}, {11, 0xFF80, 0x3C, true}},
        {{0xE2}, {7, 0xFF82, 0x3C, true}},
        {{0xEA, 0x00, 0xC4}, {15, 0xC400, 0x3C, true}},
        {{0xFA, 0x00, 0xC1}, {15, 0xC100, 0x5A, false}},
        {{0xCD, 0x34, 0x12}, {19, 0xDFEF, 0xC0, true}},
    };
    for (const Timed& t : cases) {
        SCOPED_TRACE(int(t.bytes[0]));
        ContextPtr ctx = stub_context();
        GBContext* c = ctx.get();
        for (size_t i = 0; i < t.bytes.size(); ++i) gb_write8(c, static_cast<uint16_t>(0xC000 + i), t.bytes[i]);
        BusRecorder recorder(c);
        ASSERT_TRUE(vexo_try_execute_ram_stub(c, 0xC000));
        std::vector<BusAccess> data;
        for (const BusAccess& a : recorder.accesses()) {
            // Reads at cycle 0 are the stub looking at its code. Writes are kept whatever their
            // cycle, so one made too early would come first and fail the comparison.
            if (a.cycle != 0 || a.is_write) data.push_back(a);
        }
        // Stops the test before front() is called on an empty vector, which is undefined.
        ASSERT_FALSE(data.empty());
        // Compares the first access alone. CALL goes on to push the low byte 03 at DFEE, which is
        // not checked here.
        EXPECT_EQ(data.front(), t.access);
    }
}

}  // namespace
