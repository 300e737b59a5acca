// The serial output hook's verdict window and the interpreter report's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_test_support.h"
#include "interpreter_report.h"
#include "serial_hook.h"
#include "support/test_context.h"
#include "tinplate/clock.h"

namespace {

// Flag and window are globals that outlive a test. Both are cleared: the flag because it is
// sticky, the window because letters left in it could complete a word with the next text.
void reset_verdict() {
    vexo_serial_verdict_seen = 0;
    std::memset(vexo_serial_verdict_window, 0, sizeof vexo_serial_verdict_window);
}

// Shifts the text out byte by byte; the verdict flag after each byte.
std::string shift_out(const std::string& text, std::string* written = nullptr) {
    // Captures descriptor 1, so the hook's own output can be compared with what was sent and stays
    // out of the test log.
    CapturedStream out(1);
    std::string flags;
    for (char c : text) {
        vexo_serial_stdout(nullptr, static_cast<uint8_t>(c));
        flags += vexo_serial_verdict_seen ? '1' : '0';
    }
    if (written) *written = out.text();
    return flags;
}

TEST(SerialHook, VerdictSetByTheLastLetterAndSticky) {
    reset_verdict();
    std::string written;
    // Eight bytes give eight flags: the two leading x's and "Passe" leave the flag at 0, and the
    // final "d" turns it to 1.
    EXPECT_EQ(shift_out("xxPassed", &written), "00000001");
    EXPECT_EQ(written, "xxPassed");
    EXPECT_EQ(shift_out("more"), "1111");  // never cleared

    struct Case {
        const char* text;
        bool verdict;
    };
    // Near misses: wrong case, a space inside the word, and a word one letter short must all leave
    // the flag unset.
    for (Case c : {Case{"Failed", true}, Case{"passed", false}, Case{"PASSED", false}, Case{"Pass ed", false},
                   Case{"Passe", false}}) {
        SCOPED_TRACE(c.text);
        reset_verdict();
        shift_out(c.text);
        EXPECT_EQ(vexo_serial_verdict_seen != 0, c.verdict);
    }
    reset_verdict();
}

class InterpreterReport : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_context();
        ASSERT_TRUE(ctx_);
    }
    void TearDown() override {
        clear_interpreter_report();
        // Tests register with other limits, and this global would carry the last one into the next
        // test.
        vexo_interpreter_summary_limit = 8;
    }

    // Registers anew on each call, because a flush drops the registration; a test can therefore
    // ask for several reports in a row.
    std::string report(uint32_t limit) {
        register_interpreter_report(ctx_.get(), limit);
        CapturedStream err(2);
        vexo_flush_interpreter_summary();
        return err.text();
    }

    // Instructions and cycles are derived from entries by different factors, so swapped columns
    // show up: 5 entries print as 15 instructions and 60 cycles.
    void add_hotspot(size_t index, uint16_t address, uint64_t entries) {
        GBInterpreterHotspot& spot = ctx_->interpreter_hotspots[index];
        spot.used = 1;
        spot.bank = 1;
        spot.address = address;
        spot.entries = entries;
        spot.instructions = entries * 3;
        spot.cycles = entries * 12;
        spot.last_frame = 7;
    }

    ContextPtr ctx_;
};

TEST_F(InterpreterReport, NothingRecorded) {
    EXPECT_EQ(report(8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
}

TEST_F(InterpreterReport, SitesSummaryHotspotsAndCoverageGap) {
    GBFallbackSite& site = ctx_->fallback_sites[1];  // entry 0 unused: skipped, numbering keeps the position
    // The last six values are printed as compiled_bank_variants=2, entries=5, instructions=40,
    // cycles=160, first_frame=1 and last_frame=9; the report puts the variants at the end of its
    // line.
    site = {1, 1, 0x002, 0x4ABC, 2, 5, 40, 160, 1, 9};
    // Counts positions, not used entries: index 1 is reached only with a count of 2, and the
    // report prints sites=2 though one of them is empty.
    ctx_->fallback_site_count = 2;
    // Any dropped site means the list is not the whole story, hence complete=no in the expected
    // text.
    ctx_->fallback_sites_dropped = 3;
    ctx_->total_fallbacks = 5;
    // The totals differ from the sums over sites (5, 40, 160) and over hotspots (6, 18, 72), so
    // the summary must print these fields and not add up the lists.
    ctx_->interpreter_entries = 6;
    ctx_->interpreter_instructions = 41;
    ctx_->interpreter_cycles = 170;
    add_hotspot(0, 0x4ABC, 5);
    add_hotspot(2, 0x0150, 1);  // entry 1 unused: not counted
    ctx_->coverage_gap_seen = 1;
    ctx_->coverage_gap_opcode = 0xD3;
    ctx_->coverage_gap_bank = 0;
    ctx_->coverage_gap_address = 0x0200;

    EXPECT_EQ(report(8),
              "[INTERP] Fallback inventory: sites=2 dropped=3 complete=no\n"
              "[INTERP] Fallback site #2 002:4ABC reason=address_not_compiled entries=5 instructions=40 cycles=160 "
              "first_frame=1 last_frame=9 compiled_bank_variants=2\n"
              "[INTERP] Summary: fallbacks=5 interpreter_entries=6 interpreter_instructions=41 interpreter_cycles=170\n"
              "[INTERP] Hotspot #1 001:4ABC entries=5 instructions=15 cycles=60 last_frame=7\n"
              "[INTERP] Hotspot #2 001:0150 entries=1 instructions=3 cycles=12 last_frame=7\n"
              "[INTERP] Coverage gap: opcode=D3 at 000:0200\n");
}

TEST_F(InterpreterReport, HotspotLimit) {
    ctx_->interpreter_entries = 5;
    // Entries fall from 10 to 6, so the hotspots already stand in descending order.
    for (size_t i = 0; i < 5; ++i) add_hotspot(i, static_cast<uint16_t>(0x0100 + i), 10 - i);
    struct Case {
        uint32_t limit;
        size_t lines;
    };
    // Limit 0 drops the hotspot lines but keeps the summary, 3 cuts the list, and 16 exceeds the
    // five recorded, so five are printed.
    for (Case c : {Case{0, 0}, Case{3, 3}, Case{16, 5}}) {
        SCOPED_TRACE(c.limit);
        std::string text = report(c.limit);
        EXPECT_EQ(count_occurrences(text, "[INTERP] Summary: "), 1u);
        EXPECT_EQ(count_occurrences(text, "[INTERP] Hotspot #"), c.lines);
        if (c.lines) {
            EXPECT_NE(text.find("Hotspot #" + std::to_string(c.lines) + " "), std::string::npos);
        }
    }
}

TEST_F(InterpreterReport, PrintsOncePerRegistration) {
    register_interpreter_report(ctx_.get(), 8);
    EXPECT_EQ(vexo_instruction_limit_callback, &vexo_flush_interpreter_summary);
    EXPECT_EQ(vexo_interpreter_summary_atexit_registered, 1);
    CapturedStream err(2);
    vexo_flush_interpreter_summary();  // as the limit callback would
    const std::string first = err.text();
    vexo_flush_interpreter_summary();  // as the exit handler would
    // The captured text still holds the first report, so equality means the second flush added
    // nothing.
    EXPECT_EQ(err.text(), first);
    EXPECT_EQ(count_occurrences(first, "Fallback inventory"), 1u);
    // The flush clears both the context and the callback, which is what makes a later call from
    // the other path print nothing.
    EXPECT_EQ(vexo_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(vexo_instruction_limit_callback, nullptr);
}

}  // namespace
