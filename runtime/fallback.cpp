// Dispatch fallback into the interpreter, its site and hotspot statistics,
// the entry-point trace and the performance-counter report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_failures.h"
#include "tinplate/clock.h"
#include "tinplate/dispatch.h"

namespace {

// Looks only at the claimed front of fallback_sites and needs all three keys to match, so one
// address reached for two reasons holds two sites. The clamp keeps the scan inside the table.
GBFallbackSite* find_site(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason) {
    const size_t count =
        ctx->fallback_site_count < GB_FALLBACK_SITE_CAPACITY ? ctx->fallback_site_count : GB_FALLBACK_SITE_CAPACITY;
    for (size_t i = 0; i < count; ++i) {
        GBFallbackSite& site = ctx->fallback_sites[i];
        if (site.bank == bank && site.address == address && site.reason == reason) return &site;
    }
    return nullptr;
}

// Appends a zeroed site with its key and leaves the run counts to the caller. Null once the table
// is full: sites are never evicted, so those claimed first keep their slots.
// compiled_bank_variants is stored here alone; later fallbacks at the same site do not update it.
GBFallbackSite* claim_site(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                           uint16_t compiled_bank_variants) {
    if (ctx->fallback_site_count >= GB_FALLBACK_SITE_CAPACITY) return nullptr;
    GBFallbackSite& site = ctx->fallback_sites[ctx->fallback_site_count++];
    site = GBFallbackSite{};
    site.used = 1;
    site.reason = reason;
    site.bank = bank;
    site.address = address;
    site.compiled_bank_variants = compiled_bank_variants;
    // Frames are numbered from 1, the one in progress being completed_frames + 1: with none
    // completed, both fields become 1.
    site.first_frame = site.last_frame = ctx->completed_frames + 1;
    return &site;
}

void claim_hotspot(GBInterpreterHotspot& entry, uint16_t bank, uint16_t address) {
    entry.used = 1;
    entry.bank = bank;
    entry.address = address;
    entry.entries = entry.instructions = entry.cycles = 0;
}

// The table stays sorted hottest first; the entry of a run is found or
// claimed (a free slot, else the coldest gives way), and as its counts only
// grow it moves towards the front alone, so one run costs a short scan and
// few comparisons rather than a sort of the table.
size_t find_hotspot(GBContext* ctx, uint16_t bank, uint16_t address) {
    GBInterpreterHotspot* table = ctx->interpreter_hotspots;
    for (size_t i = 0; i < GB_HOTSPOT_CAPACITY; ++i) {
        GBInterpreterHotspot& entry = table[i];
        // Used entries are packed at the front, so the first free slot ends the search: no match
        // can lie behind it.
        if (!entry.used) {
            claim_hotspot(entry, bank, address);
            return i;
        }
        if (entry.bank == bank && entry.address == address) return i;
    }
    size_t coldest = 0;
    for (size_t i = 1; i < GB_HOTSPOT_CAPACITY; ++i) {
        // A positive result means table[i] sorts after the coldest entry seen so far.
        if (vexo_compare_hotspots_desc(&table[i], &table[coldest]) > 0) coldest = i;
    }
    GBInterpreterHotspot& evicted = table[coldest];
    std::memset(&evicted, 0, sizeof evicted);
    claim_hotspot(evicted, bank, address);
    return coldest;
}

// Moves one grown entry forward and stops at the first neighbour that sorts before it, which is
// enough because the rest is already in order. With cycles 90, 50, 40 and the last raised to 60,
// it passes 50 and stops behind 90.
void move_up(GBInterpreterHotspot* table, size_t i) {
    for (; i > 0 && vexo_compare_hotspots_desc(&table[i], &table[i - 1]) < 0; --i) {
        const GBInterpreterHotspot moved = table[i];
        table[i] = table[i - 1];
        table[i - 1] = moved;
    }
}

template <typename T>
int descending(T a, T b) {
    return a > b ? -1 : (a < b ? 1 : 0);
}

template <typename T>
int ascending(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Runs the interpreter from address and books the run under its site. The latest-fallback fields
// and the fallback counts are set before the interpreter starts; the site's own counts are
// differences between the totals before and after, so they follow it.
void vexo_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                    uint16_t compiled_bank_variants) {
    if (!ctx) return;
    if (vexo_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, address);
        return;
    }
    if (ctx->frame_fallbacks == 0) {
        ctx->first_fallback_bank = bank;
        ctx->first_fallback_address = address;
    }
    const uint64_t instructions_before = ctx->interpreter_instructions;
    const uint32_t cycles_before = ctx->cycles;
    ctx->fallback_this_step = 1;
    ctx->fallback_bank = ctx->last_fallback_bank = bank;
    ctx->fallback_address = ctx->last_fallback_address = address;
    ctx->frame_fallbacks += 1;
    ctx->total_fallbacks += 1;

    GBFallbackSite* site = find_site(ctx, bank, address, reason);
    if (!site) site = claim_site(ctx, bank, address, reason, compiled_bank_variants);
    // A full table costs only the per-site detail: the fallback is already in the frame and total
    // counts, and the drop is counted.
    if (!site) {
        ctx->fallback_sites_dropped += 1;
        gb_interpret(ctx, address);
        return;
    }
    gb_interpret(ctx, address);
    site->entries += 1;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    // The 32-bit difference stays right when cycles wraps once: from 0xFFFFFFF0 to 0x10 gives
    // 0x20.
    site->cycles += static_cast<uint32_t>(ctx->cycles - cycles_before);
    site->last_frame = ctx->completed_frames + 1;
}

const char* vexo_dispatch_fallback_reason_name(uint32_t reason) {
    switch (reason) {
    case GB_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
    case GB_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
    case GB_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
    case GB_FALLBACK_WRITABLE_HRAM: return "writable_hram";
    default: return "unknown";
    }
}

void vexo_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t instructions,
                                   uint32_t cycles) {
    if (!ctx) return;
    ctx->interpreter_entries += 1;
    ctx->interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interpreter_instructions += instructions;
    ctx->frame_interpreter_cycles += cycles;

    const size_t index = find_hotspot(ctx, bank, address);
    GBInterpreterHotspot& entry = ctx->interpreter_hotspots[index];
    entry.entries += 1;
    entry.instructions += instructions;
    entry.cycles += cycles;
    entry.last_frame = ctx->completed_frames + 1;
    // Comes after the counts, as they decide the order; index may no longer point to this entry
    // afterwards.
    move_up(ctx->interpreter_hotspots, index);
}

// Negative when a sorts first. Unused or null entries go last and equal each other; used ones go
// by cycles, entries, then instructions, larger first. Bank and address break the remaining ties,
// so two different sites never compare equal.
int vexo_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    const bool a_used = a && a->used;
    const bool b_used = b && b->used;
    if (a_used != b_used) return a_used ? -1 : 1;
    if (!a_used) return 0;
    if (int c = descending(a->cycles, b->cycles)) return c;
    if (int c = descending(a->entries, b->entries)) return c;
    if (int c = descending(a->instructions, b->instructions)) return c;
    if (int c = ascending(a->bank, b->bank)) return c;
    return ascending(a->address, b->address);
}

// Keeps its own copy, so the caller's buffer may go away after the call. The old name is released
// first; a null name or a failed allocation therefore leaves no name set.
void vexo_set_trace_file(const char* name) {
    std::free(vexo_trace_filename);
    vexo_trace_filename = nullptr;
    if (!name) return;
    const size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return;
    std::memcpy(copy, name, length + 1);
    vexo_trace_filename = copy;
}

// Writes one line per entry, the bank in decimal and the address in four hex digits: bank 5,
// address 0x4A gives 5:004a.
void vexo_log_trace(GBContext* ctx, uint16_t bank, uint16_t address) {
    if (!ctx || ctx->entry_trace_enabled != 1 || !ctx->entry_trace_file) return;
    if (std::fprintf(ctx->entry_trace_file, "%d:%04x\n", static_cast<int>(bank), static_cast<unsigned>(address)) < 0) {
        // Caught here as well as at the close, which a run ended by the instruction limit never reaches.
        vexo_report_trace_failure(VEXO_OUTPUT_ENTRY_TRACE, true);
    }
}

void vexo_report_performance_counters(GBContext* ctx) {
    if (!ctx) return;
    // Audio may lag behind the clock as a pending span, so it is caught up before audio_samples is
    // read.
    vexo_audio_sync(ctx);
    // The cast matches %llu; the values below must stay in the order of the names in the format.
    const auto c = [ctx](GBPerfCounter counter) { return static_cast<unsigned long long>(ctx->perf_counters[counter]); };
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu generated_safepoints=%llu "
                 "direct_transitions=%llu indirect_dispatches=%llu generic_reads=%llu specialized_reads=%llu "
                 "generic_writes=%llu specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
                 "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu ppu_stable_spans=%llu "
                 "ppu_stable_span_dots=%llu audio_samples=%llu\n",
                 c(GB_PERF_TICK_COMMITS), c(GB_PERF_TICK_CYCLES), c(GB_PERF_GENERATED_SAFEPOINTS),
                 c(GB_PERF_DIRECT_TRANSITIONS), c(GB_PERF_INDIRECT_DISPATCHES), c(GB_PERF_GENERIC_READS),
                 c(GB_PERF_SPECIALIZED_READS), c(GB_PERF_GENERIC_WRITES), c(GB_PERF_SPECIALIZED_WRITES),
                 c(GB_PERF_INTERPRETER_FALLBACKS), c(GB_PERF_PPU_TICK_CALLS), c(GB_PERF_PPU_DOTS),
                 c(GB_PERF_PPU_DRAW_DOTS), c(GB_PERF_PPU_RENDERED_PIXELS), c(GB_PERF_PPU_STABLE_SPANS),
                 c(GB_PERF_PPU_STABLE_SPAN_DOTS), c(GB_PERF_AUDIO_SAMPLES));
}
