// Picture-unit trace writers and the trace file's life.
#include "trace/ppu_trace.h"

#include <cstdio>
#include <string>
#include <vector>

#include "output_failures.h"
#include "portable.h"
#include "ppu/ppu.h"
#include "tinplate/cartridge.h"
#include "tinplate/clock.h"

namespace {

// One open file per name, whatever the number of contexts writing to it: two
// streams on one file would each truncate it and write over each other.
struct SharedTraceFile {
    // The key for sharing, compared as plain text with the configured filename.
    std::string name;
    std::FILE* file = nullptr;
    bool standard_stream = false;  // stdout or stderr itself: never closed here
    // Counts the opens not yet closed; the entry leaves the list when this drops to zero.
    unsigned users = 0;
};

// Contexts keep the FILE pointer and never a pointer to an entry, so the vector may move its
// entries when it grows or shrinks.
std::vector<SharedTraceFile> g_open_files;
// Names stay here after their file is closed, so that reopening one adds to the earlier trace
// instead of wiping it.
std::vector<std::string> g_started_names;  // truncated once in this process; later opens add

// There is one slot for the whole process, so only one context at a time can have its catch-up
// reflected in the trace.
const GBContext* g_catch_up_ctx = nullptr;
// Points at the caller's own counter and is read anew for each line, so the counter must outlive
// its registration here.
const uint32_t* g_catch_up_dots_left = nullptr;

bool started(const std::string& name) {
    for (const std::string& seen : g_started_names)
        if (seen == name) return true;
    return false;
}

bool in_window(const GBContext* ctx) {
    // Each trace writer asks this first, so a null context or one without an open file is a quiet
    // no-op.
    if (!ctx || !ctx->ppu_trace_file || !vexo_ppu_trace_filename) return false;
    // Frames are numbered from 1: while the first one runs, completed_frames is still 0.
    const uint64_t frame = ctx->completed_frames + 1;
    // Two zeros mean no limit. Otherwise both ends are included: 3 to 5 traces while
    // completed_frames is 2, 3 or 4.
    if (vexo_ppu_trace_start_frame == 0 && vexo_ppu_trace_end_frame == 0) return true;
    return vexo_ppu_trace_start_frame <= frame && frame <= vexo_ppu_trace_end_frame;
}

unsigned long long frame_of(const GBContext* ctx) {
    return static_cast<unsigned long long>(ctx->completed_frames + 1);
}

// The frame cycle the event happened at: a catch-up in progress has not yet
// reached the context's present.
unsigned cycle_of(const GBContext* ctx) {
    uint32_t behind = 0;
    // With frame_cycles at 1000 and 40 dots left to catch up, the event is logged at 960. Other
    // contexts get their plain frame_cycles.
    if (g_catch_up_ctx == ctx && g_catch_up_dots_left) behind = *g_catch_up_dots_left;
    return static_cast<unsigned>(ctx->frame_cycles - behind);
}

unsigned bank_of(const GBContext* ctx, uint16_t pc) { return gb_resolve_rom_bank(ctx, pc); }

const char* or_dash(const char* text) { return text ? text : "-"; }

unsigned io_ly(const GBContext* ctx) { return ctx->io[0x44]; }
unsigned io_mode(const GBContext* ctx) { return ctx->io[0x41] & 3u; }

void write_memory_line(GBContext* ctx, const char* tag, uint16_t address, uint8_t value, bool stored,
                       const char* source) {
    // Refused writes are logged too, with accepted=0. The line and mode come from the I/O
    // registers as they stand, not from the caller.
    std::fprintf(ctx->ppu_trace_file,
                 "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u reason=%s\n",
                 tag, frame_of(ctx), cycle_of(ctx), ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx), io_mode(ctx),
                 address, value, stored ? 1u : 0u, or_dash(source));
}

}  // namespace

void vexo_ppu_trace_catch_up(const GBContext* ctx, const uint32_t* dots_left) {
    // Replaces the earlier registration. A null dots_left ends the adjustment, and the caller has
    // to do that before its counter goes away.
    g_catch_up_ctx = ctx;
    g_catch_up_dots_left = dots_left;
}

void vexo_ppu_trace_open(GBContext* ctx) {
    if (!ctx || !vexo_ppu_trace_filename) return;
    const std::string name(vexo_ppu_trace_filename);
    SharedTraceFile* shared = nullptr;
    for (SharedTraceFile& open : g_open_files)
        if (open.name == name) shared = &open;
    if (!shared) {
        bool standard = false;
        // The name is looked up before it is recorded below, so the first open in this process
        // starts the file afresh and later ones append.
        std::FILE* file = vexo_os_open_output_stream(name.c_str(), started(name), &standard);
        if (!file) {
            vexo_report_trace_failure(VEXO_OUTPUT_PPU_TRACE, false);
            return;
        }
        // Recorded only after a successful open; a failed attempt must not make the next one
        // append to an old file.
        if (!started(name)) g_started_names.push_back(name);
        // Starts with zero users because the increment below counts new and shared files alike.
        g_open_files.push_back(SharedTraceFile{name, file, standard, 0});
        shared = &g_open_files.back();
    }
    // Needs one close for each open. The close clears the context's pointer, so a context opened
    // twice could give back only one of its two counts.
    ++shared->users;
    ctx->ppu_trace_file = shared->file;
    std::fprintf(stderr, "[VEXO] Tracing PPU state to %s (frames %llu-%llu)\n", name.c_str(),
                 static_cast<unsigned long long>(vexo_ppu_trace_start_frame),
                 static_cast<unsigned long long>(vexo_ppu_trace_end_frame));
}

void vexo_ppu_trace_close(GBContext* ctx) {
    if (!ctx || !ctx->ppu_trace_file) return;
    std::FILE* file = ctx->ppu_trace_file;
    // Cleared before anything else, so a repeated close returns at once and later trace calls for
    // this context write nothing.
    ctx->ppu_trace_file = nullptr;
    bool standard = false;
    for (auto it = g_open_files.begin(); it != g_open_files.end(); ++it) {
        if (it->file != file) continue;
        // Other contexts still write to this file, so it stays open, and no write failure is
        // reported until the last one closes.
        if (--it->users != 0) return;
        standard = it->standard_stream;
        g_open_files.erase(it);
        // The erase invalidates the iterator, so the loop has to end here.
        break;
    }
    // A file handed to the context some other way is the context's to close too.
    const bool written = standard ? std::fflush(file) == 0 && !std::ferror(file) : vexo_close_output_stream(file);
    // The flag separates a failure found while finishing the file from a failed open, which passes
    // false.
    if (!written) vexo_report_trace_failure(VEXO_OUTPUT_PPU_TRACE, true);
}

void vexo_ppu_trace_dma_start(GBContext* ctx, uint8_t value) {
    if (!in_window(ctx)) return;
    // The value is the high byte of the source address: 0xC1 is printed as C100.
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 frame_of(ctx), cycle_of(ctx), ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx), io_mode(ctx), value);
}

void vexo_ppu_trace_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source) {
    if (in_window(ctx)) write_memory_line(ctx, "VRAM-WRITE", address, value, stored, source);
}

void vexo_ppu_trace_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool stored, const char* source) {
    if (in_window(ctx)) write_memory_line(ctx, "OAM-WRITE", address, value, stored, source);
}

void vexo_ppu_trace_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                                   uint8_t ly, uint32_t mode) {
    if (!in_window(ctx)) return;
    // The line and mode are the caller's, unlike in the memory writes, where they are read from
    // the registers.
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 frame_of(ctx), cycle_of(ctx), ly, mode, address, old_value, new_value);
}

void vexo_ppu_trace_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before,
                                      uint8_t ie, uint8_t bit, uint16_t pc, uint16_t sp) {
    if (!in_window(ctx)) return;
    // Uses the pc and sp handed in, and resolves the bank from that same pc, so the line stays
    // consistent even if the context's registers have moved on.
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 frame_of(ctx), cycle_of(ctx), pc, bank_of(ctx, pc), sp, vector, or_dash(name), bit, if_before, ie);
}

void vexo_ppu_trace_scanline(GBContext* ctx, uint8_t ly, uint32_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                             uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                             uint8_t window_line, uint8_t window_triggered) {
    // The line also prints fields of the picture unit itself, so a context without one gets no
    // line.
    if (!in_window(ctx) || !ctx->ppu) return;
    const GBPPU* ppu = ctx->ppu;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                 "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X "
                 "obp1=%02X window_line=%u window_triggered=%u\n",
                 frame_of(ctx), cycle_of(ctx), ly, mode, ppu->visible_mode, ppu->irq_mode, ppu->mode3_dots,
                 ppu->hblank_dots, ppu->sprites, lcdc, stat, scx, scy, wx, wy, bgp, obp0, obp1, window_line,
                 window_triggered);
}

void vexo_ppu_trace_oam_snapshot(GBContext* ctx, const char* reason) {
    if (!in_window(ctx)) return;
    // Taken once, so the header and its 40 entries carry the same frame number and can be matched
    // up.
    const unsigned long long frame = frame_of(ctx);
    std::fprintf(ctx->ppu_trace_file, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                 frame, cycle_of(ctx), ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx), io_mode(ctx), or_dash(reason));
    for (int i = 0; i < 40; ++i) {
        // Each entry takes four bytes, so the loop covers 160 bytes: entry 39 starts at offset
        // 156.
        const uint8_t* entry = ctx->oam + i * 4;
        std::fprintf(ctx->ppu_trace_file, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame, i,
                     entry[0], entry[1], entry[2], entry[3]);
    }
}

void vexo_ppu_trace_stat_check(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                               uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous_level,
                               uint8_t new_level) {
    if (!in_window(ctx)) return;
    // IF and IE are read from the registers at the time of the call, while the STAT value and the
    // levels are the ones the caller worked with.
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X reason=%s "
                 "state=%X enable=%X active=%X prev=%u line=%u\n",
                 frame_of(ctx), cycle_of(ctx), ctx->pc, bank_of(ctx, ctx->pc), ly, mode, stat, ctx->io[GB_IO_IF],
                 ctx->io[GB_IO_IE], or_dash(reason), sources, enables, active, previous_level, new_level);
}

void vexo_ppu_trace_stat_request(GBContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                                 uint8_t active, uint8_t if_before, uint8_t if_after) {
    if (!in_window(ctx)) return;
    // Both IF values come from the caller, since reading the register here could show only one
    // side of the request.
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 frame_of(ctx), cycle_of(ctx), ctx->pc, bank_of(ctx, ctx->pc), ly, mode, stat, or_dash(reason),
                 active, if_before, if_after);
}
