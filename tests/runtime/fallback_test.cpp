/*
 * Checks the bookkeeping kept on the context around interpreted runs: fallback counters and sites,
 * the sorted hotspot table, the entry trace and the performance report. The fallback tests run a
 * tiny ROM program, so their instruction and cycle counts come from real execution, while the
 * hotspot tests hand made-up counts straight to the runtime. Counts add up within a test, so later
 * expectations include the earlier calls. Tests that change process-wide switches hold a
 * SwitchGuard while they run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"

namespace {

// At 0150: NOP; NOP; JR -2 (3 instructions, 20 cycles). From 0151: 2 and 16.
constexpr uint16_t kLoop = 0x0150;

// Gives each test a fresh context whose ROM holds the short loop at kLoop, with tracking switched
// on.
class FallbackTest : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_context_with_rom(RomBuilder().place(0, kLoop, {0x00, 0x00, 0x18, 0xFE}).build());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use c without
        // a null check.
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
        // An enabled interrupt could end the run early and change the 3 instructions and 20 cycles
        // expected below.
        c->ime = 0;
        vexo_dispatch_fallback_tracking_enabled = 1;
    }

    void fallback(uint16_t bank, uint16_t address, uint32_t reason, uint16_t variants) {
        vexo_execute_dispatch_fallback(c, bank, address, reason, variants);
    }

    // Declared first, so it is built before SetUp changes the tracking switch and destroyed after
    // the context.
    SwitchGuard guard_;
    ContextPtr ctx_;
    // Borrowed from ctx_, which owns the context.
    GBContext* c = nullptr;
};

// With the switch off the code is still interpreted and noted as a session and a hotspot; just the
// fallback counters and the site table stay untouched.
TEST_F(FallbackTest, TrackingOffRecordsNoFallbackButStillNotesTheRun) {
    vexo_dispatch_fallback_tracking_enabled = 0;
    fallback(0, kLoop, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);

    // The run ends on the JR at 0152, which jumps to itself.
    EXPECT_EQ(c->pc, kLoop + 2);
    EXPECT_EQ(c->fallback_this_step, 0);
    EXPECT_EQ(c->frame_fallbacks, 0u);
    EXPECT_EQ(c->total_fallbacks, 0u);
    EXPECT_EQ(c->fallback_site_count, 0);
    EXPECT_EQ(c->interpreter_entries, 1u);
    EXPECT_EQ(c->interpreter_instructions, 3u);
    // Two NOPs at 4 cycles each plus a taken JR at 12.
    EXPECT_EQ(c->interpreter_cycles, 20u);
    const GBInterpreterHotspot& hot = c->interpreter_hotspots[0];
    EXPECT_EQ(hot.used, 1);
    EXPECT_EQ(hot.address, kLoop);
    EXPECT_EQ(hot.cycles, 20u);
}

// Five fallbacks produce four sites, because the fourth call repeats the bank, address and reason
// of the first.
TEST_F(FallbackTest, SitesAreKeyedByBankAddressAndReason) {
    // Sites are stamped with completed_frames + 1, the frame in progress, so 4 here gives
    // first_frame 5.
    c->completed_frames = 4;
    fallback(0, kLoop, GB_FALLBACK_BANK_NOT_COMPILED, 7);
    fallback(0, kLoop, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    fallback(0, kLoop + 1, GB_FALLBACK_BANK_NOT_COMPILED, 3);
    EXPECT_EQ(c->first_fallback_address, kLoop);
    EXPECT_EQ(c->last_fallback_address, kLoop + 1);
    EXPECT_EQ(c->fallback_address, kLoop + 1);

    c->completed_frames = 5;
    // Same key as the first call, so it joins slot 0; the variant count 9 does not replace the 7
    // stored there.
    fallback(0, kLoop, GB_FALLBACK_BANK_NOT_COMPILED, 9);
    // Differs from the call above in the bank alone, which is enough for a new site in slot 3.
    fallback(1, kLoop, GB_FALLBACK_BANK_NOT_COMPILED, 9);

    // A flag, not a count: it stays 1 after five fallbacks.
    EXPECT_EQ(c->fallback_this_step, 1);
    EXPECT_EQ(c->frame_fallbacks, 5u);
    EXPECT_EQ(c->total_fallbacks, 5u);
    EXPECT_EQ(c->first_fallback_address, kLoop);
    EXPECT_EQ(c->last_fallback_bank, 1);
    EXPECT_EQ(c->last_fallback_address, kLoop);
    ASSERT_EQ(c->fallback_site_count, 4);

    const GBFallbackSite& twice = c->fallback_sites[0];
    EXPECT_EQ(twice.used, 1);
    EXPECT_EQ(twice.reason, GB_FALLBACK_BANK_NOT_COMPILED);
    EXPECT_EQ(twice.compiled_bank_variants, 7);  // from the first fallback
    EXPECT_EQ(twice.entries, 2u);
    // Two runs of 3 instructions and 20 cycles each.
    EXPECT_EQ(twice.instructions, 6u);
    EXPECT_EQ(twice.cycles, 40u);
    EXPECT_EQ(twice.first_frame, 5u);
    EXPECT_EQ(twice.last_frame, 6u);
    EXPECT_EQ(c->fallback_sites[1].reason, GB_FALLBACK_ADDRESS_NOT_COMPILED);
    // This site entered at 0151, past the first NOP: 4 + 12 cycles.
    EXPECT_EQ(c->fallback_sites[2].cycles, 16u);
    EXPECT_EQ(c->fallback_sites[3].bank, 1);
    EXPECT_EQ(c->fallback_sites[3].entries, 1u);

    // A new frame takes its first-fallback fields from its own first fallback.
    c->frame_fallbacks = 0;
    fallback(0, kLoop + 1, GB_FALLBACK_BANK_NOT_COMPILED, 3);
    // total_fallbacks was not reset, so it is the zero frame_fallbacks that makes the next
    // fallback count as the first.
    EXPECT_EQ(c->first_fallback_address, kLoop + 1);
}

// The table holds 256 sites. A further new key is counted as dropped, while the frame, total and
// session counters go on.
TEST_F(FallbackTest, FullSiteTableDropsNewSitesButKeepsCountingFallbacks) {
    c->stopped = 1;  // every run ends before its first instruction
    // Addresses 0 to 256 are 257 different keys, one more than fits.
    for (uint16_t address = 0; address <= 256; ++address) fallback(0, address, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    EXPECT_EQ(c->fallback_site_count, 256);
    EXPECT_EQ(c->fallback_sites_dropped, 1u);
    EXPECT_EQ(c->frame_fallbacks, 257u);
    EXPECT_EQ(c->total_fallbacks, 257u);
    EXPECT_EQ(c->interpreter_entries, 257u);

    // Address 0 already owns slot 0, so the full table still finds and updates it and the drop
    // count stays at 1.
    fallback(0, 0, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    EXPECT_EQ(c->fallback_sites_dropped, 1u);
    const GBFallbackSite& first = c->fallback_sites[0];
    EXPECT_EQ(first.entries, 2u);
    EXPECT_EQ(first.instructions, 0u);
    EXPECT_EQ(first.cycles, 0u);
}

// There is nothing to compare; the test passes if all four calls return.
TEST_F(FallbackTest, NullContextIsIgnored) {
    vexo_execute_dispatch_fallback(nullptr, 0, kLoop, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    vexo_note_interpreter_session(nullptr, 0, kLoop, 1, 4);
    vexo_report_performance_counters(nullptr);
    vexo_log_trace(nullptr, 0, kLoop);
}

TEST(FallbackReasonName, NamesEveryReasonAndUnknown) {
    // Zero, 5 and the largest 32-bit value lie outside the named reasons and must still give a
    // string, not null.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "unknown"},
        {GB_FALLBACK_ADDRESS_NOT_COMPILED, "address_not_compiled"},
        {GB_FALLBACK_BANK_NOT_COMPILED, "bank_not_compiled"},
        {GB_FALLBACK_PAGE_NOT_COMPILED, "page_not_compiled"},
        {GB_FALLBACK_WRITABLE_HRAM, "writable_hram"},
        {5, "unknown"},
        {0xFFFFFFFF, "unknown"},
    };
    for (const auto& [reason, name] : cases) EXPECT_STREQ(vexo_dispatch_fallback_reason_name(reason), name);
}

// The part of a hotspot that the order tests compare. The defaulted equality lets whole vectors be
// checked in one expectation.
struct Spot {
    uint16_t bank, address;
    uint64_t cycles;
    bool operator==(const Spot&) const = default;
};

// Lists the used slots in table order, so comparing the result checks the sorting as well as the
// contents.
std::vector<Spot> spots(const GBContext* ctx) {
    std::vector<Spot> out;
    for (const GBInterpreterHotspot& h : ctx->interpreter_hotspots) {
        if (h.used) out.push_back({h.bank, h.address, h.cycles});
    }
    return out;
}

// Needs no ROM, since the sessions are reported directly with chosen instruction and cycle counts.
class HotspotTest : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_context();
        ASSERT_TRUE(ctx_);
        c = ctx_.get();
    }
    ContextPtr ctx_;
    GBContext* c = nullptr;
};

// Sixteen sessions of 100 to 1600 cycles fill the table, and two more entry points then each push
// out the last slot.
TEST_F(HotspotTest, NewEntryPointInAFullTableReplacesTheColdestThenSorts) {
    for (uint16_t i = 0; i < 16; ++i) vexo_note_interpreter_session(c, 0, 0x1000 + i, 2, (i + 1) * 100u);
    std::vector<Spot> expected;
    for (int i = 15; i >= 0; --i) expected.push_back({0, static_cast<uint16_t>(0x1000 + i), (i + 1) * 100u});
    ASSERT_EQ(spots(c), expected);

    // However small the run, it takes entry 15.
    vexo_note_interpreter_session(c, 0, 0x2000, 0, 0);
    // The 100-cycle entry 1000 was the coldest and gives way, although the newcomer has 0 cycles.
    expected.back() = {0, 0x2000, 0};
    EXPECT_EQ(spots(c), expected);
    const GBInterpreterHotspot& small = c->interpreter_hotspots[15];
    EXPECT_EQ(small.entries, 1u);
    EXPECT_EQ(small.instructions, 0u);

    c->completed_frames = 8;
    vexo_note_interpreter_session(c, 0, 0x3000, 1, 550);
    expected.pop_back();
    // Slots 0 to 10 hold 1600 down to 600 cycles, so 550 belongs at index 11, just ahead of 500.
    expected.insert(expected.begin() + 11, Spot{0, 0x3000, 550});
    EXPECT_EQ(spots(c), expected);
    const GBInterpreterHotspot& hot = c->interpreter_hotspots[11];
    EXPECT_EQ(hot.entries, 1u);
    EXPECT_EQ(hot.instructions, 1u);
    EXPECT_EQ(hot.last_frame, 9u);
    // 16 + 1 + 1 sessions: evicting a hotspot does not take its run out of the totals.
    EXPECT_EQ(c->interpreter_entries, 18u);
    // 100 + 200 + ... + 1600 is 13600; the session at 2000 added 0.
    EXPECT_EQ(c->frame_interpreter_cycles, 13600u + 550u);
}

// The first three sessions tie on cycles, entries and instructions, which leaves bank and then
// address to decide.
TEST_F(HotspotTest, RepeatedRunsAccumulateAndTiesOrderByBankThenAddress) {
    vexo_note_interpreter_session(c, 2, 0x4000, 1, 8);
    vexo_note_interpreter_session(c, 1, 0x5000, 1, 8);
    vexo_note_interpreter_session(c, 1, 0x4000, 1, 8);
    EXPECT_EQ(spots(c), (std::vector<Spot>{{1, 0x4000, 8}, {1, 0x5000, 8}, {2, 0x4000, 8}}));

    // 8 + 4 cycles lift bank 2 from last place to first.
    vexo_note_interpreter_session(c, 2, 0x4000, 3, 4);
    EXPECT_EQ(spots(c), (std::vector<Spot>{{2, 0x4000, 12}, {1, 0x4000, 8}, {1, 0x5000, 8}}));
    EXPECT_EQ(c->interpreter_hotspots[0].entries, 2u);
    EXPECT_EQ(c->interpreter_hotspots[0].instructions, 4u);
}

// The table against a model that adds each run and sorts everything anew:
// runs over more entry points than slots, with ties, evictions and returns.
TEST_F(HotspotTest, TableMatchesAFullSortAfterEveryRun) {
    std::vector<GBInterpreterHotspot> model;
    // Sorts with the runtime's own comparison, so this test checks eviction and placement;
    // HotspotOrder checks the comparison itself.
    auto sorted = [](std::vector<GBInterpreterHotspot> v) {
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return vexo_compare_hotspots_desc(&a, &b) < 0;
        });
        return v;
    };
    // The fixed seed gives the same sequence on each execution, so a failing run number can be
    // reproduced.
    std::mt19937 random(13);
    for (int run = 0; run < 3000; ++run) {
        // 3 banks by 12 addresses make 36 possible entry points.
        const uint16_t bank = static_cast<uint16_t>(random() % 3);
        const uint16_t address = static_cast<uint16_t>(0x4000 + random() % 12);
        const uint32_t instructions = random() % 4;
        // Just 0, 4 or 8 cycles, to make ties frequent.
        const uint32_t cycles = (random() % 3) * 4;
        c->completed_frames = static_cast<uint64_t>(run / 50);

        auto hit = std::find_if(model.begin(), model.end(),
                                [&](const auto& h) { return h.bank == bank && h.address == address; });
        if (hit == model.end()) {
            // The model is left sorted after each run, so its last element is the coldest. An
            // entry point that returns after eviction starts again from zero.
            if (model.size() == GB_HOTSPOT_CAPACITY) model.pop_back();
            GBInterpreterHotspot fresh{};
            fresh.used = 1;
            fresh.bank = bank;
            fresh.address = address;
            model.push_back(fresh);
            // push_back may move the storage, so the iterator is taken anew.
            hit = model.end() - 1;
        }
        hit->entries += 1;
        hit->instructions += instructions;
        hit->cycles += cycles;
        hit->last_frame = c->completed_frames + 1;
        model = sorted(model);

        vexo_note_interpreter_session(c, bank, address, instructions, cycles);
        for (size_t i = 0; i < GB_HOTSPOT_CAPACITY; ++i) {
            const GBInterpreterHotspot expected = i < model.size() ? model[i] : GBInterpreterHotspot{};
            // Comparing bytes also covers fields that the ordering ignores, such as last_frame,
            // and requires slots past the model's end to be all zero.
            ASSERT_EQ(std::memcmp(&c->interpreter_hotspots[i], &expected, sizeof expected), 0)
                << "run " << run << ", slot " << i;
        }
    }
}

// In the used-against-used cases with a winner, the deciding field wins even where a later one
// points the other way: 31 cycles beat 30 despite 0 entries against 10.
TEST(HotspotOrder, FirstDifferenceDecides) {
    const GBInterpreterHotspot base = {1, 0, 3, 0x4000, {}, 10, 20, 30, 0};
    auto with = [&base](auto change) {
        GBInterpreterHotspot h = base;
        change(h);
        return h;
    };
    GBInterpreterHotspot unused = with([](auto& h) { h.used = 0; });
    GBInterpreterHotspot other_unused = with([](auto& h) { h.used = 0, h.cycles = 99; });
    struct Case {
        const char* name;
        GBInterpreterHotspot a, b;
        int expected;
    };
    const Case cases[] = {
        {"equal", base, with([](auto& h) { h.last_frame = 7; }), 0},
        {"two unused", unused, other_unused, 0},
        {"used before unused", with([](auto& h) { h.cycles = 0; }), unused, -1},
        {"more cycles", with([](auto& h) { h.cycles = 31, h.entries = 0; }), base, -1},
        {"more entries", with([](auto& h) { h.entries = 11, h.instructions = 0; }), base, -1},
        {"more instructions", with([](auto& h) { h.instructions = 21, h.bank = 9; }), base, -1},
        {"lower bank", with([](auto& h) { h.bank = 2, h.address = 0x7000; }), base, -1},
        {"lower address", with([](auto& h) { h.address = 0x3FFF; }), base, -1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(vexo_compare_hotspots_desc(&t.a, &t.b), t.expected);
        // Swapping the arguments must flip the sign, or sorting with this comparison would be
        // inconsistent.
        EXPECT_EQ(vexo_compare_hotspots_desc(&t.b, &t.a), -t.expected);
    }
}

// Rewinding is needed both to start at the first byte and to switch the stream from writing to
// reading. ch is an int so that EOF differs from a byte FF.
std::string read_back(FILE* file) {
    std::rewind(file);
    std::string text;
    for (int ch; (ch = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(ch));
    return text;
}

// The bank is written in decimal and the address as four lowercase hex digits.
TEST(EntryTrace, WritesBankAndAddressOnlyWhileEnabled) {
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    c->entry_trace_file = file;
    c->entry_trace_enabled = 1;
    vexo_log_trace(c, 10, 0x4A2F);
    vexo_log_trace(c, 0, 0x0000);
    // The flag has to be exactly 1; 2 writes nothing, and neither does 1 with a null file below.
    c->entry_trace_enabled = 2;
    vexo_log_trace(c, 1, 0x4000);
    c->entry_trace_file = nullptr;
    c->entry_trace_enabled = 1;
    vexo_log_trace(c, 1, 0x4000);
    c->entry_trace_enabled = 0;
    EXPECT_EQ(read_back(file), "10:4a2f\n0:0000\n");
    std::fclose(file);
}

TEST(EntryTrace, TraceFileNameIsAnOwnedCopyThatNullClears) {
    SwitchGuard guard;
    std::string path = testing::TempDir() + "entry_trace_name_test.txt";
    std::string name = path;
    vexo_set_trace_file(name.c_str());
    // Changing the caller's buffer must not show in the stored name.
    name[0] = '#';
    ASSERT_NE(vexo_trace_filename, nullptr);
    EXPECT_STREQ(vexo_trace_filename, path.c_str());
    {
        // Creating a context while a name is set opens the trace and reports it. The inner scope
        // destroys that context before the name is cleared and the file removed.
        testing::internal::CaptureStderr();
        ContextPtr traced = make_context();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VEXO] Tracing entry points to " + path + "\n");
        EXPECT_EQ(traced->entry_trace_enabled, 1);
    }
    vexo_set_trace_file(nullptr);
    EXPECT_EQ(vexo_trace_filename, nullptr);
    ContextPtr untraced = make_context();
    EXPECT_EQ(untraced->entry_trace_enabled, 0);
    EXPECT_EQ(untraced->entry_trace_file, nullptr);
    std::remove(path.c_str());
}

TEST(PerformanceCounters, ReportsEveryCounterInOrder) {
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    // A distinct value per counter makes a swapped, missing or repeated column visible in the
    // text.
    for (int i = 0; i < GB_PERF_COUNTER_COUNT; ++i) ctx->perf_counters[i] = 100 + i;
    testing::internal::CaptureStderr();
    vexo_report_performance_counters(ctx.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=100 tick_cycles=101 generated_safepoints=102 "
              "direct_transitions=103 indirect_dispatches=104 generic_reads=105 specialized_reads=106 "
              "generic_writes=107 specialized_writes=108 interpreter_fallbacks=109 ppu_tick_calls=110 "
              "ppu_dots=111 ppu_draw_dots=112 ppu_rendered_pixels=113 ppu_stable_spans=114 "
              "ppu_stable_span_dots=115 audio_samples=116\n");
}

}  // namespace
