/*
 * Prints what the interpreter ran in place of generated code: the fallback sites, the totals, the
 * hotspots and a coverage gap if one was met. Registering stores the context in process-wide
 * variables and hooks the same flush function to the instruction limit and to process exit. The
 * flush that comes first prints and then clears the registration, so a later one stays silent. The
 * context is held as a bare pointer, so the report has to be flushed or cleared before that
 * context is destroyed.
 */
#include "interpreter_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tinplate/clock.h"
#include "tinplate/dispatch.h"

namespace {

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

void print_report(const GBContext* ctx, uint32_t limit) {
    // complete=no means that some sites were dropped, so the list below is partial.
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
                 static_cast<unsigned>(ctx->fallback_site_count), ull(ctx->fallback_sites_dropped),
                 ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    // The clamp keeps the loop inside the array even if the count exceeds its capacity.
    const size_t sites = std::min<size_t>(ctx->fallback_site_count, GB_FALLBACK_SITE_CAPACITY);
    for (size_t i = 0; i < sites; ++i) {
        const GBFallbackSite& site = ctx->fallback_sites[i];
        // A skipped slot keeps its number: slot 2 prints as #3 even when slot 1 is unused. The
        // hotspots below are numbered as printed instead.
        if (!site.used) continue;
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                     "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                     static_cast<unsigned>(i + 1), site.bank, site.address,
                     vexo_dispatch_fallback_reason_name(site.reason), ull(site.entries), ull(site.instructions),
                     ull(site.cycles), ull(site.first_frame), ull(site.last_frame),
                     static_cast<unsigned>(site.compiled_bank_variants));
    }

    // All three have to be clear: a coverage gap alone still gets the summary, with its opcode and
    // address at the end.
    if (ctx->total_fallbacks == 0 && ctx->interpreter_entries == 0 && !ctx->coverage_gap_seen) {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
        return;
    }
    std::fprintf(stderr,
                 "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                 "interpreter_cycles=%llu\n",
                 ull(ctx->total_fallbacks), ull(ctx->interpreter_entries), ull(ctx->interpreter_instructions),
                 ull(ctx->interpreter_cycles));
    uint32_t printed = 0;
    // The limit counts printed lines, not slots: with a limit of 8 and slot 0 unused, slots 1 to 8
    // can still print. Spots come in table order, and a limit of 0 prints none.
    for (size_t i = 0; i < GB_HOTSPOT_CAPACITY && printed < limit; ++i) {
        const GBInterpreterHotspot& spot = ctx->interpreter_hotspots[i];
        if (!spot.used || spot.entries == 0) continue;
        ++printed;
        std::fprintf(stderr,
                     "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                     static_cast<unsigned>(printed), spot.bank, spot.address, ull(spot.entries),
                     ull(spot.instructions), ull(spot.cycles), ull(spot.last_frame));
    }
    if (ctx->coverage_gap_seen) {
        std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", ctx->coverage_gap_opcode,
                     ctx->coverage_gap_bank, ctx->coverage_gap_address);
    }
}

}  // namespace

void vexo_flush_interpreter_summary(void) {
    // The exit handler cannot be withdrawn, so it also runs after the report was printed or
    // cleared; this test makes such a call do nothing.
    if (!vexo_interpreter_summary_ctx || !vexo_interpreter_summary_enabled) return;
    print_report(vexo_interpreter_summary_ctx, vexo_interpreter_summary_limit);
    clear_interpreter_report();
}

void clear_interpreter_report(void) {
    vexo_interpreter_summary_ctx = nullptr;
    vexo_interpreter_summary_enabled = 0;
    // Removes the callback only if it is this report's own, so one installed by other code stays
    // in place.
    if (vexo_instruction_limit_callback == vexo_flush_interpreter_summary) vexo_instruction_limit_callback = nullptr;
}

void register_interpreter_report(GBContext* ctx, uint32_t hotspot_limit) {
    vexo_interpreter_summary_ctx = ctx;
    vexo_interpreter_summary_limit = hotspot_limit;
    vexo_interpreter_summary_enabled = 1;
    vexo_instruction_limit_callback = vexo_flush_interpreter_summary;
    // atexit runs a function once for each time it was registered, so a second report in the same
    // process reuses the first handler. The handler looks up the context when it runs and so
    // reports the one registered last.
    if (!vexo_interpreter_summary_atexit_registered) {
        vexo_interpreter_summary_atexit_registered = 1;
        std::atexit(vexo_flush_interpreter_summary);
    }
}
