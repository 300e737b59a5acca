// The lockstep comparison: context fields, picture unit, audio samples and the
// memories, in that order; the first difference is the message.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "apu/audio.h"
#include "differential/diff_scope.h"
#include "ppu/ppu.h"
#include "tinplate/bus.h"
#include "tinplate/cartridge.h"
#include "tinplate/cpu_ops.h"
#include "tinplate/differential.h"

namespace {

// Sets two machine states against each other and stops at the first difference, leaving its
// description in the caller's buffer, which must hold 256 bytes. Both public full and scoped
// comparisons go through compare_all, whose chained tests fix which difference is reported when
// there are several. A null step start means that the picture buffers are read whole; otherwise
// the LY and cycle count taken before the step pick the rows to read. That shortcut needs both
// sides to have been equal before the step.
constexpr size_t kMessageSize = 256;

// Eight-byte fields are printed at full width. Cut to 32 bits, 4294967297 and 1 would both appear
// as 1 in the message.
template <typename T>
bool same_field(const char* name, T generated, T interpreted, char* message) {
    if (generated == interpreted) return true;
    if constexpr (sizeof(T) == 8) {
        std::snprintf(message, kMessageSize, "%s mismatch: %llu != %llu", name,
                      static_cast<unsigned long long>(generated), static_cast<unsigned long long>(interpreted));
    } else {
        std::snprintf(message, kMessageSize, "%s mismatch: %u != %u", name, static_cast<unsigned>(generated),
                      static_cast<unsigned>(interpreted));
    }
    return false;
}

// The chain stops at the first unequal field, so its order decides the report: a difference in a
// hides one in pc. A message left by same_field is not overwritten by later fields.
bool compare_fields(const GBContext* g, const GBContext* i, char* m) {
#define SAME(field) same_field(#field, g->field, i->field, m)
    return SAME(a) && SAME(b) && SAME(c) && SAME(d) && SAME(e) && SAME(h) && SAME(l) && SAME(sp) && SAME(pc) &&
           SAME(f_z) && SAME(f_n) && SAME(f_h) && SAME(f_c) && SAME(ime) && SAME(ime_pending) && SAME(halted) &&
           SAME(stopped) && SAME(stop_mode_active) && SAME(halt_bug) && SAME(cgb_double_speed) &&
           SAME(cgb_system_cycle_remainder) && SAME(rom_bank) && SAME(ram_bank) && SAME(wram_bank) &&
           SAME(vram_bank) && SAME(config.model) && SAME(config.cgb_compatibility_mode) && SAME(mbc_type) &&
           SAME(ram_enabled) && SAME(mbc_mode) && SAME(rom_bank_upper) && SAME(rtc_mode) && SAME(rtc_reg) &&
           SAME(cycles) && SAME(frame_cycles) && SAME(last_sync_cycles) && SAME(frame_done) &&
           SAME(div_counter) && SAME(last_joypad) && SAME(dma.active) && SAME(dma.source_high) &&
           SAME(dma.active_source_high) && SAME(dma.progress) && SAME(dma.cycles_remaining) &&
           SAME(hdma.source) && SAME(hdma.dest) && SAME(hdma.blocks_remaining) && SAME(hdma.active) &&
           SAME(hdma.hblank_mode) && SAME(rtc.s) && SAME(rtc.m) && SAME(rtc.h) && SAME(rtc.dl) && SAME(rtc.dh) &&
           SAME(rtc.latched_s) && SAME(rtc.latched_m) && SAME(rtc.latched_h) && SAME(rtc.latched_dl) &&
           SAME(rtc.latched_dh) && SAME(rtc.latch_state) && SAME(rtc.last_time) && SAME(rtc.active);
#undef SAME
}

bool compare_ppu_fields(const GBPPU* g, const GBPPU* i, char* m) {
    char name[64];
    // Values are widened to 32 bits so one lambda serves all these fields. The prefixed name is
    // built only after a difference, which keeps the matching path to plain comparisons, as it
    // runs after every step.
    auto same = [&](const char* field, uint32_t first, uint32_t second) {
        if (first == second) return true;
        std::snprintf(name, sizeof name, "PPU field %s", field);
        return same_field(name, first, second, m);
    };
#define SAME(field) same(#field, g->field, i->field)
    return SAME(lcdc) && SAME(stat) && SAME(scy) && SAME(scx) && SAME(ly) && SAME(lyc) && SAME(dma) && SAME(bgp) &&
           SAME(obp0) && SAME(obp1) && SAME(wy) && SAME(wx) && SAME(bgpi) && SAME(obpi) && SAME(opri) &&
           SAME(stat_irq_state) && SAME(mode) && SAME(mode_cycles) && SAME(window_line) &&
           SAME(window_triggered) && SAME(frame_ready);
#undef SAME
}

bool compare_audio(const GBContext* g, const GBContext* i, char* m) {
    // Past this test both units exist or neither does, so checking one pointer below covers both.
    if ((g->apu == nullptr) != (i->apu == nullptr)) {
        std::snprintf(m, kMessageSize, "APU presence mismatch");
        return false;
    }
    if (!g->apu) return true;
    int16_t gl, gr, il, ir;
    // Only the current left and right samples are compared here, not the unit's inner state.
    gb_audio_get_samples(g->apu, &gl, &gr);
    gb_audio_get_samples(i->apu, &il, &ir);
    if (gl == il && gr == ir) return true;
    std::snprintf(m, kMessageSize, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
    return false;
}

// Two null blocks count as equal, one null block is a difference, and only two real blocks are
// read.
bool compare_memory_block(const char* name, const uint8_t* g, const uint8_t* i, size_t length, char* m) {
    if ((g == nullptr) != (i == nullptr)) {
        std::snprintf(m, kMessageSize, "%s presence mismatch", name);
        return false;
    }
    return !g || gb_diff_compare_region(name, g, i, length, m);
}

bool compare_memories(const GBContext* g, const GBContext* i, char* m) {
    // The sizes must agree first, because the generated side's size is used as the length of both
    // blocks below.
    if (g->eram_size != i->eram_size) {
        std::snprintf(m, kMessageSize, "eram_size mismatch: %zu != %zu", static_cast<size_t>(g->eram_size),
                      static_cast<size_t>(i->eram_size));
        return false;
    }
    // The order fixes which memory is named when several differ. With no cartridge RAM the two
    // eram pointers are not even looked at.
    return compare_memory_block("WRAM", g->wram, i->wram, GB_WRAM_SIZE, m) &&
           compare_memory_block("VRAM", g->vram, i->vram, GB_VRAM_SIZE, m) &&
           compare_memory_block("OAM", g->oam, i->oam, GB_OAM_SIZE, m) &&
           compare_memory_block("HRAM", g->hram, i->hram, GB_HRAM_SIZE, m) &&
           compare_memory_block("IO", g->io, i->io, GB_IO_SIZE, m) &&
           (g->eram_size == 0 || compare_memory_block("ERAM", g->eram, i->eram, g->eram_size, m));
}

}  // namespace

// The bulk memcmp settles the usual equal case; the byte search runs only to locate a difference.
// Offsets in the message count from the pointers passed in, which matters to callers that pass
// part of a buffer.
bool gb_diff_compare_region(const char* name, const uint8_t* first, const uint8_t* second, size_t length,
                            char* message) {
    // A zero length matches without touching either pointer. Past this line a differing byte
    // surely exists, so the search below needs no bound.
    if (length == 0 || std::memcmp(first, second, length) == 0) return true;
    size_t offset = 0;
    while (first[offset] == second[offset]) ++offset;
    std::snprintf(message, kMessageSize, "%s mismatch at offset 0x%zX: %02X != %02X", name, offset, first[offset],
                  second[offset]);
    return false;
}

namespace {

constexpr uint8_t kLastVisibleRow = GB_SCREEN_HEIGHT - 1;
// No lockstep step comes near a frame; one that passes this many cycles is compared whole.
constexpr uint32_t kLongStep = 456u * 100u;

const uint8_t* bytes_of(const void* buffer) { return static_cast<const uint8_t*>(buffer); }

// The rows of a buffer in the scope, lowest offsets first as the whole comparison reads them.
bool compare_rows(const char* name, const uint8_t* g, const uint8_t* i, size_t row_bytes, const GBDiffScope& scope,
                  char* message) {
    // Both row numbers are inclusive. With rows of 160 bytes, rows 2 to 4 start at byte 320 and
    // take 480 bytes.
    auto span = [&](size_t first, size_t last) {
        const size_t from = first * row_bytes;
        const size_t length = (last + 1 - first) * row_bytes;
        if (gb_diff_compare_region(name, g + from, i + from, length, message)) return true;
        // The offset within the buffer, not within the span.
        size_t at = from;
        while (g[at] == i[at]) ++at;
        // Replaces the message gb_diff_compare_region has just written. A difference 5 bytes into
        // a span that starts at row 2, with 160-byte rows, is reported at 0x145 and not at 0x5.
        std::snprintf(message, kMessageSize, "%s mismatch at offset 0x%zX: %02X != %02X", name, at, g[at], i[at]);
        return false;
    };
    // The span fields are not read when the scope is whole.
    if (scope.whole) return span(0, kLastVisibleRow);
    for (uint8_t k = 0; k < scope.spans; ++k)
        if (!span(scope.first_row[k], scope.last_row[k])) return false;
    // Also reached with no spans at all, when the step stayed within the lines below the picture.
    return true;
}

// A null start asks for whole buffers. When compare_memory is false only the registers and
// counters are compared, not the pixels or palettes.
bool compare_ppu(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                 const GBDiffStepStart* start, char* message) {
    const GBPPU* g = generated->ppu;
    const GBPPU* i = interpreted->ppu;
    if ((g == nullptr) != (i == nullptr)) {
        std::snprintf(message, kMessageSize, "PPU presence mismatch");
        return false;
    }
    if (!g) return true;
    // Must come before the scope is worked out: the scope reads LY and frame_ready from the
    // generated side alone, which is enough only once they are known to match.
    if (!compare_ppu_fields(g, i, message)) return false;
    if (!compare_memory) return true;
    const GBDiffScope scope = start ? gb_diff_step_scope(*start, generated) : GBDiffScope{true, 0, {}, {}, true};
    // Palette RAM is compared in full every time, as the scope covers only the picture buffers.
    // The ARGB buffer comes last and is skipped unless the scope asks for it.
    return compare_rows("PPU framebuffer", g->framebuffer, i->framebuffer, GB_SCREEN_WIDTH, scope, message) &&
           compare_rows("PPU color framebuffer", bytes_of(g->color_framebuffer), bytes_of(i->color_framebuffer),
                        GB_SCREEN_WIDTH * sizeof g->color_framebuffer[0], scope, message) &&
           gb_diff_compare_region("PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram,
                                  sizeof g->bg_palette_ram, message) &&
           gb_diff_compare_region("PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram,
                                  sizeof g->obj_palette_ram, message) &&
           (!scope.rgb || gb_diff_compare_region("PPU RGB framebuffer", bytes_of(g->rgb_framebuffer),
                                                 bytes_of(i->rgb_framebuffer), sizeof g->rgb_framebuffer, message));
}

// Fields go first because they are cheap and because their names say more than a memory offset.
// Without compare_memory the audio samples are still checked.
bool compare_all(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                 const GBDiffStepStart* start, char* message) {
    return compare_fields(generated, interpreted, message) &&
           compare_ppu(generated, interpreted, compare_memory, start, message) &&
           compare_audio(generated, interpreted, message) &&
           (!compare_memory || compare_memories(generated, interpreted, message));
}

}  // namespace

bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                         char* message) {
    return compare_ppu(generated, interpreted, compare_memory, nullptr, message);
}

// Call this before stepping. Without a picture unit the LY is 0 and has no effect, since the scope
// is then whole.
GBDiffStepStart gb_diff_step_start(const GBContext* generated, bool first_step) {
    return {first_step, generated->ppu ? generated->ppu->ly : uint8_t{0}, generated->cycles};
}

GBDiffScope gb_diff_step_scope(const GBDiffStepStart& start, const GBContext* generated) {
    const GBPPU* ppu = generated->ppu;
    GBDiffScope scope{};
    // Starts from the widest scope, so every early return compares too much rather than too
    // little.
    scope.whole = true;
    scope.rgb = true;
    // The subtraction is unsigned, so a cycle count that went down would give a huge difference
    // and also lead to the whole comparison.
    if (start.first || !ppu || generated->cycles - start.cycles >= kLongStep) return scope;
    scope.whole = false;
    scope.rgb = ppu->frame_ready != 0;
    auto add = [&](uint8_t first, uint8_t last) {
        if (first > kLastVisibleRow) return;  // lines past the visible ones are never drawn
        scope.first_row[scope.spans] = first;
        scope.last_row[scope.spans] = last > kLastVisibleRow ? kLastVisibleRow : last;
        ++scope.spans;
    };
    // Both end lines are included, as either may have been drawn during the step. If LY did not
    // move, the span is that single row.
    const uint8_t from = start.ly, to = ppu->ly;
    if (from <= to) {
        add(from, to);
    } else {  // through line 0
        // The low rows go first to keep the spans ascending. From 143 to 0 gives row 0 and then
        // row 143; from 153 to 1 gives rows 0 to 1, and the second call adds nothing.
        add(0, to);
        add(from, kLastVisibleRow);
    }
    return scope;
}

// The start must have been taken from the same generated context just before the step being
// compared.
bool gb_diff_compare_scoped(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                            const GBDiffStepStart& start, char* message) {
    return compare_all(generated, interpreted, compare_memory, &start, message);
}

// Needs no earlier match between the sides, because nothing is left out of the picture buffers.
bool gb_diff_compare(const GBContext* generated, const GBContext* interpreted, bool compare_memory, char* message) {
    return compare_all(generated, interpreted, compare_memory, nullptr, message);
}

// Prints one line per side with the same layout, so the two can be read against each other. The
// four separate flag fields appear as the single F byte.
void gb_diff_print_state(FILE* stream, const char* name, const GBContext* ctx) {
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
                 "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X "
                 "WRAM=%u VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 name, gb_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
                 ctx->h, ctx->l, gb_flag_byte(ctx), ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped,
                 ctx->stop_mode_active, ctx->halt_bug, ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder,
                 ctx->rom_bank, ctx->ram_bank, ctx->wram_bank, ctx->vram_bank, ctx->dma.progress,
                 ctx->dma.cycles_remaining, ctx->hdma.source, ctx->hdma.dest, ctx->hdma.blocks_remaining,
                 ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

void gb_diff_print_code_bytes(FILE* stream, const char* name, const GBContext* ctx, uint16_t address) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", name, gb_resolve_rom_bank(ctx, ctx->pc), address);
    // The cast wraps at the top of the address space: from 0xFFFC it prints four bytes, then goes
    // on at 0x0000.
    for (uint16_t k = 0; k < 8; ++k) std::fprintf(stream, " %02X", gb_peek8(ctx, static_cast<uint16_t>(address + k)));
    std::fprintf(stream, "\n");
}
