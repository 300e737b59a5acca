/*
 * Drives vexo_dispatch_loop with a hand-built dispatch table and checks where each pass goes: into
 * a page dispatcher, to a stub that runs the opcode, or to the interpreter with a recorded
 * fallback site. The table's page entries point at a fake routine that logs its arguments in
 * g_entries, advances pc and raises stopped after g_stop_after entries, so tests read the path
 * from that log. The fixture's SetUp rebuilds the context and resets the log; several tests call
 * it again inside a loop to start each case afresh. The remaining tests cover halting, single
 * stepping, DMA, tracing and the instruction limit.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"

namespace {

// The defaulted comparison lets whole entry logs be checked against an expected vector with one
// EXPECT_EQ.
struct PageEntry {
    uint16_t addr;
    uint16_t bank;
    bool operator==(const PageEntry&) const = default;
};

std::vector<PageEntry> g_entries;
size_t g_stop_after = 1;  // page entries before a fake routine raises stopped

// Stands in for a compiled routine: notes where it was entered, moves on one
// byte and stops once enough entries have been seen.
void fake_page(GBContext* ctx, uint16_t addr, uint16_t bank) {
    g_entries.push_back({addr, bank});
    // Moving pc gives the next pass a new address, so repeated entries show up as 0x0150, 0x0151,
    // 0x0152.
    ctx->pc = static_cast<uint16_t>(addr + 1);
    if (g_entries.size() >= g_stop_after) ctx->stopped = 1;
}

// Serves both as the routine the table declares and as the bytes SetUp copies to HRAM, so the two
// agree until a test changes the HRAM copy.
constexpr uint8_t kRoutine[10] = {0x3E, 0xC5, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t kNullPage = 0x02;

GBGameDispatch make_game() {
    GBGameDispatch game = {};
    for (auto& page : game.pages) page = fake_page;
    // Has to follow the fill loop, which would otherwise overwrite the gap; addresses 0x0200 to
    // 0x02FF then have no dispatcher.
    game.pages[kNullPage] = nullptr;
    game.hram_routine = kRoutine;
    game.hram_routine_start = 0xFF80;
    game.hram_routine_length = sizeof kRoutine;
    return game;
}

const GBGameDispatch kGame = make_game();

class DispatchLoopTest : public testing::Test {
protected:
    // Also called by the tests themselves. Replacing ctx_ frees the previous context, so c must be
    // fetched again right after.
    void SetUp() override {
        ctx_ = make_context_with_rom(RomBuilder(4, 0x01).build());  // MBC1, four banks
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
        // Selects ROM bank 3 through the mapper, which is why an entry at 0x4123 is expected with
        // bank 3.
        gb_write8(c, 0x2000, 3);
        c->wram[0x0000] = 0xC5;  // PUSH BC: no stub takes it
        c->wram[0x0100] = 0x00;  // NOP: the RAM stub runs it
        c->io[0x7F] = 0x3E;      // LD A,d8 in the I/O page: the high-memory stub declines
        for (size_t i = 0; i < sizeof kRoutine; ++i) c->hram[i] = kRoutine[i];
        // This is address 0xFF90, past the routine's last byte at 0xFF89, and holds the opcode
        // that no stub takes.
        c->hram[0x10] = 0xC5;
        c->ime = 0;
        vexo_dispatch_fallback_tracking_enabled = 1;
        // The log is a global that outlives the context; leftover entries would make fake_page
        // stop too early.
        g_entries.clear();
        g_stop_after = 1;
    }

    SwitchGuard guard_;
    ContextPtr ctx_;
    GBContext* c = nullptr;
};

constexpr uint32_t kEntered = 0;  // reason slot: a page dispatcher was entered
// Shares the outcome field with the fallback reasons, so it must differ from the reasons used in
// kRoutes.
constexpr uint32_t kStubRan = 99;

struct RouteCase {
    const char* name;
    uint16_t pc;
    uint32_t outcome;  // kEntered, kStubRan or the fallback reason
    uint16_t bank;
    // Runs after SetUp, so it can alter the fresh context; null means no change.
    void (*setup)(GBContext*);
};

// Bank is 3 only for the switchable area and 0 elsewhere. The last case enters at 0xFF83 but
// alters the byte at 0xFF89, so a change anywhere in the routine, not just at the entry, has to
// rule out the compiled version.
const RouteCase kRoutes[] = {
    {"fixed area", 0x0150, kEntered, 0, nullptr},
    {"switchable area in the current bank", 0x4123, kEntered, 3, nullptr},
    {"page without dispatcher entry", 0x0250, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0, nullptr},
    {"VRAM", 0x8000, GB_FALLBACK_PAGE_NOT_COMPILED, 0, nullptr},
    {"WRAM the stubs decline", 0xC000, GB_FALLBACK_PAGE_NOT_COMPILED, 0, nullptr},
    {"WRAM the RAM stub runs", 0xC100, kStubRan, 0, nullptr},
    {"I/O page", 0xFF7F, kEntered, 0, nullptr},
    {"IE", 0xFFFF, kEntered, 0, nullptr},
    {"compiled HRAM routine", 0xFF81, kEntered, 0, nullptr},
    {"HRAM outside the routine", 0xFF90, GB_FALLBACK_WRITABLE_HRAM, 0, nullptr},
    {"HRAM routine with its last byte overwritten", 0xFF83, GB_FALLBACK_WRITABLE_HRAM, 0,
     [](GBContext* ctx) { ctx->hram[9] = 0x00; }},
};

TEST_F(DispatchLoopTest, RoutesEachAddressToPageStubOrFallback) {
    for (const RouteCase& route : kRoutes) {
        SCOPED_TRACE(route.name);
        SetUp();
        if (route.setup) route.setup(c);
        // A stub that runs a NOP does not raise stopped, so single stepping is what ends the loop
        // after one pass.
        c->single_step = 1;
        vexo_dispatch_loop(c, route.pc, &kGame);

        if (route.outcome == kEntered) {
            EXPECT_EQ(g_entries, (std::vector<PageEntry>{{route.pc, route.bank}}));
        } else {
            EXPECT_TRUE(g_entries.empty());
        }
        if (route.outcome == kEntered || route.outcome == kStubRan) {
            EXPECT_EQ(c->fallback_site_count, 0);
            // The cast matters for the IE case, where 0xFFFF + 1 wraps to 0x0000.
            EXPECT_EQ(c->pc, static_cast<uint16_t>(route.pc + 1));
            continue;
        }
        // An assertion, because the next line reads element 0; a failure here ends the whole test,
        // not just this route.
        ASSERT_EQ(c->fallback_site_count, 1);
        const GBFallbackSite& site = c->fallback_sites[0];
        EXPECT_EQ(site.reason, route.outcome);
        EXPECT_EQ(site.address, route.pc);
        EXPECT_EQ(site.bank, route.bank);
        EXPECT_EQ(site.compiled_bank_variants, 0);
        EXPECT_EQ(c->interpreter_entries, 1u);
    }
}

TEST_F(DispatchLoopTest, StoppedOrHaltedAtEntryOnlyStoresPc) {
    vexo_instruction_limit = 1000;
    // Starting from a nonzero count exposes both an unwanted increment and a reset.
    vexo_instruction_count = 10;
    for (uint8_t GBContext::*flag : {&GBContext::stopped, &GBContext::halted}) {
        SetUp();
        c->*flag = 1;
        vexo_dispatch_loop(c, 0x0150, &kGame);
        EXPECT_EQ(c->pc, 0x0150);
        EXPECT_TRUE(g_entries.empty());
        EXPECT_EQ(vexo_instruction_count, 10u);
        EXPECT_EQ(c->cycles, 0u);
    }
}

TEST_F(DispatchLoopTest, LoopsUntilStoppedAndSingleStepMakesOnePass) {
    vexo_instruction_limit = 1000;
    for (uint8_t single_step : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "single_step " << int(single_step));
        SetUp();
        // SetUp leaves this counter alone, so it is cleared for each round.
        vexo_instruction_count = 0;
        g_stop_after = 3;
        c->single_step = single_step;
        vexo_dispatch_loop(c, 0x0150, &kGame);
        const std::vector<PageEntry> three = {{0x0150, 0}, {0x0151, 0}, {0x0152, 0}};
        const std::vector<PageEntry> one = {{0x0150, 0}};
        EXPECT_EQ(g_entries, single_step ? one : three);
        EXPECT_EQ(vexo_instruction_count, single_step ? 1u : 3u);
    }
}

// Three one-byte opcodes at 0xC100 to 0xC102 take 4 cycles each, giving 12 cycles and pc 0xC103
// with no interpreter entry.
TEST_F(DispatchLoopTest, StubPassesContinueUntilAStubRaisesStopped) {
    vexo_test_breakpoint_enabled = 1;
    c->wram[0x0101] = 0x00;
    c->wram[0x0102] = 0x40;  // LD B,B: the breakpoint raises stopped
    vexo_dispatch_loop(c, 0xC100, &kGame);
    EXPECT_EQ(c->pc, 0xC103);
    EXPECT_EQ(c->cycles, 12u);
    EXPECT_EQ(c->interpreter_entries, 0u);
    EXPECT_TRUE(g_entries.empty());
}

// While OAM DMA runs the routine bytes are read through the bus; otherwise the
// stubs' own read of the opcode is the only bus access.
TEST_F(DispatchLoopTest, RoutineBytesGoThroughTheBusOnlyDuringDma) {
    for (uint8_t dma : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "dma.active " << int(dma));
        SetUp();
        c->dma.active = dma;
        c->single_step = 1;
        std::vector<uint16_t> routine_reads;
        {
            BusRecorder recorder(c);
            vexo_dispatch_loop(c, 0xFF81, &kGame);
            for (const BusAccess& access : recorder.accesses()) {
                // The opcode read at the entry address happens with or without DMA, so it is left
                // out of the comparison.
                if (!access.is_write && access.address != 0xFF81) routine_reads.push_back(access.address);
            }
        }
        EXPECT_EQ(g_entries, (std::vector<PageEntry>{{0xFF81, 0}}));
        std::vector<uint16_t> expected;
        if (dma) {
            // With DMA active, nine reads remain: 0xFF80, then 0xFF82 to 0xFF89 in ascending
            // order, each once.
            for (uint16_t a = 0xFF80; a <= 0xFF89; ++a) {
                if (a != 0xFF81) expected.push_back(a);
            }
        }
        EXPECT_EQ(routine_reads, expected);
    }
}

TEST_F(DispatchLoopTest, TracesEveryPassWithResolvedBank) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    c->entry_trace_file = file;
    // Two separate traces are on: this one writes bank:address lines to the file, while
    // vexo_trace_enabled prints to stderr.
    c->entry_trace_enabled = 1;
    vexo_trace_enabled = 1;
    g_stop_after = 2;
    testing::internal::CaptureStderr();
    vexo_dispatch_loop(c, 0x4123, &kGame);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TRACE] Dispatch 0x4123 (Bank 3)\n[TRACE] Dispatch 0x4124 (Bank 3)\n");
    // Detached before the fclose below, so the context never holds a closed stream.
    c->entry_trace_file = nullptr;
    c->entry_trace_enabled = 0;

    // A stream that was just written must be repositioned before it can be read.
    std::rewind(file);
    char text[64] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(text, length), "3:4123\n3:4124\n");
}

// Exit code 3 differs from the 0 the death test expects, so running the callback makes that test
// fail.
[[noreturn]] void limit_callback_must_not_run() { _exit(3); }

using DispatchLoopDeathTest = DispatchLoopTest;

// The first call takes the count from 4 to 5 and still enters the page; the next call finds the
// limit reached and exits with code 0.
TEST_F(DispatchLoopDeathTest, PassAtTheLimitEndsTheProcessWithoutTheCallback) {
    vexo_instruction_limit = 5;
    vexo_instruction_count = 4;
    vexo_instruction_limit_callback = limit_callback_must_not_run;
    vexo_dispatch_loop(c, 0x0150, &kGame);
    EXPECT_EQ(vexo_instruction_count, 5u);

    // fake_page raised stopped; left set, the loop would only store pc and never get to the limit
    // check.
    c->stopped = 0;
    EXPECT_EXIT(vexo_dispatch_loop(c, 0x0150, &kGame), testing::ExitedWithCode(0),
                "\\[LIMIT\\] Reached instruction limit 5\n");
    // The exiting call runs in a child process, so the log here holds just the entry from the
    // first call.
    EXPECT_EQ(g_entries.size(), 1u);
    vexo_instruction_limit_callback = nullptr;
}

}  // namespace
