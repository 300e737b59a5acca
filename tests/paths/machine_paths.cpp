/*
 * Runs a machine for one frame along a chosen path and works out whether two machines ended up
 * alike. run_frame drives the core until frame_done is set; frame_hash then condenses the pictures
 * to one number, and first_difference puts the first mismatch into words. It goes through two
 * tables of members by byte offset, the memories and the frame buffers, looking further only while
 * what came before agrees. A member missing from its table goes unnoticed, so new machine state
 * has to be listed there.
 */
#include "paths/machine_paths.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <sstream>

#include "ppu/ppu.h"

namespace {

// The frame loop's slice bound: a frame's worth of cycles.
constexpr uint32_t kSliceCycles = 70224;

// One member as a run of raw bytes in its record. A member holding a pointer could differ between
// two machines that agree, so only plain values belong in the tables.
struct Field {
    const char* name;
    size_t offset;
    size_t size;
};

#define CONTEXT_FIELD(f) Field{#f, offsetof(GBContext, f), sizeof(GBContext::f)}
// What the machine is, not what it reports about how it ran: fallback and
// interpreter bookkeeping, performance counters and the deferral limit differ
// by path on purpose.
const Field kContextFields[] = {
    CONTEXT_FIELD(af), CONTEXT_FIELD(bc), CONTEXT_FIELD(de), CONTEXT_FIELD(hl), CONTEXT_FIELD(sp), CONTEXT_FIELD(pc),
    CONTEXT_FIELD(f_z), CONTEXT_FIELD(f_n), CONTEXT_FIELD(f_h), CONTEXT_FIELD(f_c), CONTEXT_FIELD(ime),
    CONTEXT_FIELD(ime_pending), CONTEXT_FIELD(halted), CONTEXT_FIELD(stop_mode_active), CONTEXT_FIELD(halt_bug),
    CONTEXT_FIELD(cgb_double_speed), CONTEXT_FIELD(cgb_system_cycle_remainder), CONTEXT_FIELD(dma),
    CONTEXT_FIELD(hdma), CONTEXT_FIELD(pending_stall_cycles), CONTEXT_FIELD(stall_in_progress),
    CONTEXT_FIELD(rom_bank), CONTEXT_FIELD(ram_bank), CONTEXT_FIELD(wram_bank), CONTEXT_FIELD(vram_bank),
    CONTEXT_FIELD(mbc_type), CONTEXT_FIELD(ram_enabled), CONTEXT_FIELD(mbc_mode), CONTEXT_FIELD(rom_bank_lower),
    CONTEXT_FIELD(rom_bank_upper), CONTEXT_FIELD(rtc_mode), CONTEXT_FIELD(rtc_reg), CONTEXT_FIELD(cycles),
    CONTEXT_FIELD(total_cycles), CONTEXT_FIELD(frame_cycles), CONTEXT_FIELD(last_sync_cycles),
    CONTEXT_FIELD(frame_done), CONTEXT_FIELD(lcd_off), CONTEXT_FIELD(lcd_off_cycles), CONTEXT_FIELD(lcd_transitions),
    CONTEXT_FIELD(lcd_off_total_cycles), CONTEXT_FIELD(div_counter), CONTEXT_FIELD(tima_reload_state),
    CONTEXT_FIELD(serial_active), CONTEXT_FIELD(serial_fast_clock), CONTEXT_FIELD(serial_cycles_remaining),
    CONTEXT_FIELD(rtc), CONTEXT_FIELD(ppu_undrawn), CONTEXT_FIELD(completed_frames),
};
#undef CONTEXT_FIELD

#define PPU_FIELD(f) Field{#f, offsetof(GBPPU, f), sizeof(GBPPU::f)}
// The frame buffers stay out of this table because first_difference compares them pixel by pixel,
// which gives a screen position instead of a byte number.
const Field kPpuFields[] = {
    PPU_FIELD(lcdc), PPU_FIELD(stat), PPU_FIELD(scy), PPU_FIELD(scx), PPU_FIELD(ly), PPU_FIELD(line),
    PPU_FIELD(lyc), PPU_FIELD(dma), PPU_FIELD(bgp), PPU_FIELD(obp0), PPU_FIELD(obp1), PPU_FIELD(wy),
    PPU_FIELD(wx), PPU_FIELD(bgpi), PPU_FIELD(obpi), PPU_FIELD(opri), PPU_FIELD(latched_lcdc),
    PPU_FIELD(latched_scy), PPU_FIELD(latched_scx), PPU_FIELD(latched_bgp), PPU_FIELD(latched_obp0),
    PPU_FIELD(latched_obp1), PPU_FIELD(latched_wy), PPU_FIELD(latched_wx), PPU_FIELD(stat_irq_state),
    PPU_FIELD(mode), PPU_FIELD(visible_mode), PPU_FIELD(irq_mode), PPU_FIELD(vblank_oam_irq), PPU_FIELD(startup),
    PPU_FIELD(mode_cycles), PPU_FIELD(mode3_dots), PPU_FIELD(hblank_dots), PPU_FIELD(lx), PPU_FIELD(fetch_delay),
    PPU_FIELD(stall_dots), PPU_FIELD(sprites), PPU_FIELD(sprite_oam_index), PPU_FIELD(sprite_x),
    PPU_FIELD(sprite_y), PPU_FIELD(sprite_height), PPU_FIELD(sprite_fetched_mask), PPU_FIELD(penalty_column_mask),
    PPU_FIELD(window_line), PPU_FIELD(window_triggered), PPU_FIELD(wy_triggered), PPU_FIELD(window_active),
    PPU_FIELD(window_drawn), PPU_FIELD(window_x), PPU_FIELD(bg_palette_ram), PPU_FIELD(obj_palette_ram),
    PPU_FIELD(frame_ready),
};
#undef PPU_FIELD

std::string compare_fields(const char* what, const void* a, const void* b, const Field* fields, size_t count) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        const Field& f = fields[i];
        for (size_t k = 0; k < f.size; ++k) {
            if (x[f.offset + k] == y[f.offset + k]) continue;
            std::ostringstream out;
            out << what << f.name;
            // Written before std::hex takes effect, so the byte number is decimal. The unary plus
            // below promotes uint8_t to int; without it the stream would print a character.
            if (f.size > 8) out << " byte " << k;
            out << ": 0x" << std::hex << +x[f.offset + k] << " vs 0x" << +y[f.offset + k];
            return out.str();
        }
    }
    return "";
}

// Pixel i of a frame buffer of elements of type T.
template <class T>
std::string compare_pixels(const char* what, const T* a, const T* b) {
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        if (a[i] == b[i]) continue;
        std::ostringstream out;
        // Rows lie one after another: on a 160-pixel line, pixel 161 is x 1, y 1.
        out << what << " at x " << i % GB_SCREEN_WIDTH << ", y " << i / GB_SCREEN_WIDTH << ": 0x" << std::hex
            << +a[i] << " vs 0x" << +b[i];
        return out.str();
    }
    return "";
}

std::string compare_bytes(const char* what, const uint8_t* a, const uint8_t* b, size_t size, uint32_t base) {
    // Size 0 returns before the pointers are used. Past this line a mismatch exists, which is what
    // stops the search below without a bound of its own.
    if (size == 0 || std::memcmp(a, b, size) == 0) return "";
    size_t i = 0;
    while (a[i] == b[i]) ++i;
    std::ostringstream out;
    out << what << " at 0x" << std::hex << base + i << ": 0x" << +a[i] << " vs 0x" << +b[i];
    return out.str();
}

}  // namespace

// A new RunPath needs its own case here, since whatever is not listed gets the eager unit's name.
const char* run_path_name(RunPath path) {
    switch (path) {
    case RunPath::Slices: return "frame loop slices";
    case RunPath::Steps: return "single steps";
    case RunPath::Traced: return "picture-unit trace on";
    default: return "eager picture unit";
    }
}

void run_frame(GBContext* ctx, RunPath path) {
    gb_reset_frame(ctx);
    ctx->stopped = 0;
    // Single steps leave before the eager switch is touched and run under the value the caller
    // left in it.
    if (path == RunPath::Steps) {
        while (!ctx->frame_done) gb_debug_step(ctx, 0);
        return;
    }
    const uint8_t eager = vexo_force_eager_ppu;
    // Slices and Traced write 0 instead of leaving the global alone, so a value the caller left on
    // cannot turn them eager. Tracing is not started here; it has to be set up before the context
    // is made.
    vexo_force_eager_ppu = path == RunPath::Eager ? 1 : 0;
    while (!ctx->frame_done) gb_run_cycles(ctx, kSliceCycles);
    vexo_force_eager_ppu = eager;
}

uint64_t frame_hash(const GBContext* ctx) {
    // FNV-1a over the three frame buffers, which lie back to back in the record.
    const auto* bytes = reinterpret_cast<const uint8_t*>(ctx->ppu) + offsetof(GBPPU, framebuffer);
    // The size is the distance between two members, so it relies on bg_palette_ram following the
    // last frame buffer directly; a member declared between them would join the hash.
    const size_t size = offsetof(GBPPU, bg_palette_ram) - offsetof(GBPPU, framebuffer);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

std::string first_difference(const GBContext* a, const GBContext* b) {
    std::string d = compare_fields("", a, b, kContextFields, std::size(kContextFields));
    // The last argument turns an index into the address reported: index 0x47 of the I/O block
    // reads 0xff47. WRAM, VRAM and cartridge RAM pass 0 and report an offset into the array.
    if (d.empty()) d = compare_bytes("I/O", a->io, b->io, GB_IO_SIZE, 0xFF00);
    if (d.empty()) d = compare_bytes("WRAM", a->wram, b->wram, GB_WRAM_SIZE, 0);
    if (d.empty()) d = compare_bytes("VRAM", a->vram, b->vram, GB_VRAM_SIZE, 0);
    if (d.empty()) d = compare_bytes("OAM", a->oam, b->oam, GB_OAM_SIZE, 0xFE00);
    if (d.empty()) d = compare_bytes("HRAM", a->hram, b->hram, GB_HRAM_SIZE, 0xFF80);
    if (d.empty() && a->eram_size == b->eram_size) d = compare_bytes("cartridge RAM", a->eram, b->eram, a->eram_size, 0);
    if (d.empty()) d = compare_fields("picture unit ", a->ppu, b->ppu, kPpuFields, std::size(kPpuFields));
    // Pixels come last, so a differing register or memory byte is reported ahead of the picture it
    // may have changed.
    if (d.empty()) d = compare_pixels("shade", a->ppu->framebuffer, b->ppu->framebuffer);
    if (d.empty()) d = compare_pixels("colour", a->ppu->color_framebuffer, b->ppu->color_framebuffer);
    if (d.empty()) d = compare_pixels("host colour", a->ppu->rgb_framebuffer, b->ppu->rgb_framebuffer);
    return d;
}
