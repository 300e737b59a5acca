// Save-state files: capture, the checked loader and its commit, which cannot fail.
#include "tinplate/save_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "apu/audio.h"
#include "portable.h"
#include "ppu/ppu.h"
#include "ppu/ppu_horizon.h"
#include "ppu/ppu_line_memory.h"
#include "tinplate/clock.h"

// The picture unit's struct is written to the file as raw bytes, so its size is part of the
// format. A member that changes the size stops the build here.
static_assert(sizeof(GBPPU) == GB_PPU_STATE_SIZE);

namespace {

// Our own start value: files hashed from another one are another ROM's.
constexpr uint64_t kRomHashStart = 0x7469'6E70'6C61'7465ull;  // "tinplate"
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// External RAM, picture unit and audio unit are not demanded: each may be absent and then adds no
// bytes to the file.
bool saveable(const GBContext* ctx) {
    return ctx && ctx->rom_data && ctx->rom_size != 0 && ctx->wram && ctx->vram && ctx->oam && ctx->hram && ctx->io;
}

size_t ppu_size(const GBContext* ctx) { return ctx->ppu ? sizeof(GBPPU) : 0; }
size_t apu_size(const GBContext* ctx) { return ctx->apu ? gb_audio_state_size() : 0; }

// Must add up the same blocks that save_state_bytes writes and vexo_load_state_bytes takes. The
// sum sizes the buffer on one side and is the only bounds check on the other, so a new block has
// to be added in all three places.
size_t body_size(const GBContext* ctx) {
    return sizeof(GBCoreState) + ctx->eram_size + GB_WRAM_SIZE + GB_VRAM_SIZE + GB_OAM_SIZE + GB_HRAM_SIZE +
           GB_IO_SIZE + ppu_size(ctx) + apu_size(ctx);
}

GBSaveStateHeader make_header(const GBContext* ctx) {
    GBSaveStateHeader header{};
    header.magic = GB_SAVE_STATE_MAGIC;
    header.version = GB_SAVE_STATE_VERSION;
    // The hash runs over the whole image, and this function serves saving and loading alike, so
    // both pay for it.
    header.rom_hash = vexo_save_state_rom_hash(ctx->rom_data, ctx->rom_size);
    header.rom_size = static_cast<uint32_t>(ctx->rom_size);
    header.eram_size = static_cast<uint32_t>(ctx->eram_size);
    header.wram_size = GB_WRAM_SIZE;
    header.vram_size = GB_VRAM_SIZE;
    header.oam_size = GB_OAM_SIZE;
    header.hram_size = GB_HRAM_SIZE;
    header.io_size = GB_IO_SIZE;
    header.ppu_state_size = static_cast<uint32_t>(ppu_size(ctx));
    header.apu_state_size = static_cast<uint32_t>(apu_size(ctx));
    return header;
}

// The parts of a file in file order, each a view into the loaded bytes.
struct StateParts {
    // The core record is a copy, because the loaded bytes promise no alignment for it. The
    // pointers below stay valid only as long as the buffer they were cut from.
    GBCoreState core;
    const uint8_t* eram;
    const uint8_t* wram;
    const uint8_t* vram;
    const uint8_t* oam;
    const uint8_t* hram;
    const uint8_t* io;
    const uint8_t* ppu;  // null without a picture unit
    const uint8_t* apu;  // null without an audio unit
};

// A stored byte other than 0 or 1 is refused, not read as true.
bool flag(uint8_t value) { return value <= 1; }

// The save identifier names files in the persistence directory: terminated,
// and nothing that could lead out of it.
bool safe_save_id(const char (&id)[64]) {
    const size_t length = strnlen(id, sizeof id);
    // A length equal to the field's size means that no terminator was found. An empty identifier
    // passes.
    if (length == sizeof id) return false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
        // Single dots are allowed, two in a row are not: "game.v1" passes and "game..v1" is
        // refused.
        if (c == '.' && i + 1 < length && id[i + 1] == '.') return false;
    }
    return true;
}

// The first field of the core record that the system itself never leaves
// there, or null. Values that only count or report are taken as stored.
const char* invalid_core_field(const GBContext* ctx, const GBCoreState& s) {
    const uint8_t flags[] = {s.f_z, s.f_n, s.f_h, s.f_c, s.ime, s.ime_pending, s.halted, s.stopped,
                             s.stop_mode_active, s.halt_bug, s.single_step, s.cgb_double_speed,
                             s.cgb_system_cycle_remainder, s.ei_fresh};
    for (uint8_t value : flags) {
        if (!flag(value)) return "cpu flags";
    }
    const GBConfig& config = s.config;
    // The compatibility mode is accepted only together with the CGB model.
    if (config.model > GB_MODEL_CGB || !flag(config.cgb_compatibility_mode) ||
        (config.model != GB_MODEL_CGB && config.cgb_compatibility_mode) || !flag(config.audio_enabled) ||
        !flag(config.serial_enabled) || !flag(config.rtc_override_enabled) || !flag(config.ignore_rtc_persistence)) {
        return "config";
    }
    if (s.cgb_double_speed && config.model != GB_MODEL_CGB) return "cgb_double_speed";
    if (!safe_save_id(s.save_id)) return "save_id";

    // The banking registers below belong to one kind of controller, so the type must match the
    // loaded cartridge and is not taken over from the file.
    if (s.mbc_type != ctx->mbc_type) return "mbc_type";
    if (s.mbc1_multicart != ctx->mbc1_multicart) return "mbc1_multicart";
    // Controllers wrap the bank at the image's size; the single-register kind keeps up to 0x1F.
    const uint64_t banks = ctx->rom_size / 0x4000;
    // A 32 KiB image has 2 banks, yet the limit is 0x20 and a stored bank of 0x1F passes. With 2
    // MiB there are 128 banks, and 127 is the highest accepted.
    const uint64_t bank_limit = banks > 0x20 ? banks : 0x20;
    if (s.rom_bank >= bank_limit) return "rom_bank";
    if (s.rom_bank_upper > 3) return "rom_bank_upper";
    if (s.ram_bank > 0x0F) return "ram_bank";
    if (s.wram_bank > 7) return "wram_bank";
    if (s.vram_bank > 1) return "vram_bank";
    if (!flag(s.ram_enabled) || !flag(s.mbc_mode)) return "mbc registers";
    // Either no clock register is selected, stored as 0, or one of the five numbers 8 to 12.
    if (!flag(s.rtc_mode) || (s.rtc_reg != 0 && (s.rtc_reg < 8 || s.rtc_reg > 12))) return "rtc register";
    // Clock registers count on past any value (a clock file may hold any); the
    // sub-second count must stay below a second or the catch-up runs for ages.
    if (!flag(s.rtc_latch_state) || !flag(s.rtc_active) || s.rtc_last_time >= 0x400000) return "rtc";

    // A progress equal to the OAM size is allowed, since it means that all bytes were copied. The
    // 640 cycles are 160 bytes at 4 cycles each.
    if (!flag(s.dma_active) || !flag(s.dma_start_pending) || s.dma_progress > GB_OAM_SIZE ||
        s.dma_cycles_remaining > 640 || s.dma_start_delay > 8) {
        return "dma";
    }
    // The destination must lie in VRAM, 0x8000 to 0x9FFF, but only while a transfer is active; an
    // idle one may hold any leftover address.
    if (!flag(s.hdma_active) || !flag(s.hdma_hblank_mode) || s.hdma_blocks_remaining > 0x80 ||
        (s.hdma_active && (s.hdma_dest < 0x8000 || s.hdma_dest >= 0xA000))) {
        return "hdma";
    }
    if (!flag(s.stall_in_progress)) return "stall_in_progress";
    if (!flag(s.serial_active) || !flag(s.serial_fast_clock) || s.serial_cycles_remaining > 4096) return "serial";
    if (!flag(s.frame_done) || !flag(s.lcd_off) || !flag(s.fallback_this_step) || !flag(s.coverage_gap_seen)) {
        return "frame flags";
    }
    for (const GBInterpreterHotspot& spot : s.interpreter_hotspots) {
        if (!flag(spot.used)) return "interpreter_hotspots";
    }
    return nullptr;
}

// The picture-unit record: what its tick takes as it is, and every field that
// indexes a table or a buffer.
const char* invalid_ppu_field(const GBPPU& p) {
    if (p.mode > GB_PPU_MODE_TRANSFER) return "ppu mode";
    if (p.ly > ppu_horizon::kLastLine || p.line > ppu_horizon::kLastLine) return "ppu ly";
    if (p.lx > GB_SCREEN_WIDTH) return "ppu lx";
    if (p.sprites > 10) return "ppu sprites";
    // Mode and line have passed their own range checks by now; this one judges whether they go
    // together.
    if (!ppu_horizon::record_fits(&p)) return "ppu mode and line";
    for (uint8_t entry : p.sprite_oam_index) {
        // OAM has 160 bytes at 4 per sprite, so the valid indices are 0 to 39.
        if (entry >= 40) return "ppu sprite_oam_index";
    }
    if (p.sprite_height > 16) return "ppu sprite_height";
    if (p.visible_mode > 3 || p.irq_mode > 3) return "ppu visible mode";
    const uint8_t flags[] = {p.vblank_oam_irq,   p.window_triggered, p.wy_triggered,
                             p.window_active,    p.window_drawn,     p.frame_ready};
    for (uint8_t value : flags) {
        if (!flag(value)) return "ppu flags";
    }
    return nullptr;
}

// The most a running unit is left behind the clock: the clock defers a few
// lines at most, so a frame's worth is plenty; more would have the first
// catch-up draw frame after frame. With the LCD off the unit has nothing to do.
constexpr uint32_t kLongestPpuLag = 70224;

const char* invalid_field(const GBContext* ctx, const StateParts& parts) {
    if (const char* field = invalid_core_field(ctx, parts.core)) return field;
    if (parts.ppu) {
        GBPPU ppu;
        // Copied out for checking, since the view into the file may not be aligned for the struct.
        std::memcpy(&ppu, parts.ppu, sizeof ppu);
        if (const char* field = invalid_ppu_field(ppu)) return field;
        // Bit 7 of LCDC says that the display is on. The limit is one frame of 154 lines at 456
        // cycles: a lag of 70224 passes and 70225 does not.
        if ((ppu.lcdc & 0x80) && parts.core.cycles - parts.core.last_sync_cycles > kLongestPpuLag) {
            return "last_sync_cycles";
        }
    }
    if (parts.apu) {
        // The audio record is tried on a throwaway unit, which leaves the context's own unit
        // unchanged if the record is bad. commit then loads the same bytes without looking at the
        // result.
        GBAudio probe;
        if (!gb_audio_load_state(&probe, parts.apu, gb_audio_state_size())) return "audio";
    }
    return nullptr;
}

// Everything has been checked: nothing here can fail. The picture unit draws
// what it still owes and forgets what its lines were drawn from, since every
// input of them is replaced.
void commit(GBContext* ctx, const StateParts& parts) {
    // This has to come before the copies: the owed pixels belong to the old VRAM, OAM and
    // registers and would otherwise be drawn from the new ones.
    if (ctx->ppu && ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);
    // The block is skipped at size 0, when the context's pointer may be null.
    if (ctx->eram_size) std::memcpy(ctx->eram, parts.eram, ctx->eram_size);
    std::memcpy(ctx->wram, parts.wram, GB_WRAM_SIZE);
    std::memcpy(ctx->vram, parts.vram, GB_VRAM_SIZE);
    std::memcpy(ctx->oam, parts.oam, GB_OAM_SIZE);
    std::memcpy(ctx->hram, parts.hram, GB_HRAM_SIZE);
    std::memcpy(ctx->io, parts.io, GB_IO_SIZE);
    if (parts.ppu) std::memcpy(ctx->ppu, parts.ppu, sizeof(GBPPU));
    if (parts.apu) gb_audio_load_state(ctx->apu, parts.apu, gb_audio_state_size());
    vexo_restore_core_state(ctx, &parts.core);

    // A saved state owes no pixels, because save_state_bytes draws them before it captures. The
    // old count must not be applied to the new picture.
    ctx->ppu_undrawn = 0;
    ppu_line_memory_forget(ctx->line_memory);
    ctx->ppu_defer_limit = 0;  // the next tick catches the unit up and sets it anew

    // Saving synchronises the audio first, so a loaded state starts with no cycles waiting. The
    // divider, phase and speed marks are read from the context and therefore have to follow
    // vexo_restore_core_state.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
    ctx->audio_pending_div = ctx->div_counter;
    ctx->audio_pending_phase = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_pending_double_speed = ctx->cgb_double_speed ? 1 : 0;
}

template <typename T>
void take(const uint8_t*& at, T* out) {
    // Copies and moves the cursor without checking bounds; the caller has compared the buffer with
    // body_size beforehand. T must be a type that may be copied byte by byte.
    std::memcpy(out, at, sizeof *out);
    at += sizeof *out;
}

const uint8_t* take_block(const uint8_t*& at, size_t size) {
    // Returns a view and copies nothing, so checking a state leaves the context's memory as it
    // was.
    const uint8_t* block = at;
    at += size;
    return block;
}

bool save_state_bytes(GBContext* ctx, uint8_t** data, size_t* size, bool* audio_failed) {
    *data = nullptr;
    *size = 0;
    // The outputs have been cleared by now, so after any failure the caller holds null and 0. On
    // success it owns the buffer and releases it with std::free.
    if (!saveable(ctx)) return false;
    // Every cycle played so far, and every pixel passed, is in the records.
    vexo_audio_sync(ctx);
    // Drawing may change the picture unit's record, so it happens before that record is copied
    // below.
    if (ctx->ppu && ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);

    const size_t total = sizeof(GBSaveStateHeader) + body_size(ctx);
    auto* out = static_cast<uint8_t*>(std::malloc(total));
    if (!out) return false;
    uint8_t* at = out;
    auto put = [&at](const void* source, size_t bytes) {
        // Source pointers of absent parts may be null, and memcpy does not allow a null source
        // even for zero bytes.
        if (bytes) std::memcpy(at, source, bytes);
        at += bytes;
    };
    const GBSaveStateHeader header = make_header(ctx);
    put(&header, sizeof header);
    GBCoreState core;
    vexo_capture_core_state(ctx, &core);
    put(&core, sizeof core);
    put(ctx->eram, ctx->eram_size);
    put(ctx->wram, GB_WRAM_SIZE);
    put(ctx->vram, GB_VRAM_SIZE);
    put(ctx->oam, GB_OAM_SIZE);
    put(ctx->hram, GB_HRAM_SIZE);
    put(ctx->io, GB_IO_SIZE);
    put(ctx->ppu, ppu_size(ctx));
    // The audio unit writes its own record straight at the cursor. It is the last block, so the
    // cursor need not move on; a block added after it would have to advance it first.
    if (ctx->apu && !gb_audio_save_state(ctx->apu, at, gb_audio_state_size())) {
        std::free(out);
        if (audio_failed) *audio_failed = true;
        return false;
    }
    *data = out;
    *size = total;
    return true;
}

}  // namespace

uint64_t vexo_save_state_rom_hash(const uint8_t* data, uint64_t size) {
    uint64_t hash = kRomHashStart;
    // Each byte is XORed in before the multiplication, the FNV-1a order, so swapped bytes change
    // the result as well as altered ones. Any change to the start value or to this step makes
    // existing state files fail the ROM check.
    for (uint64_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * kFnvPrime;
    return hash;
}

namespace {

// Copies a context member into the record or back; arrays as a whole.
template <typename To, typename From>
void copy_field(To& to, const From& from) {
    // Arrays cannot be assigned, so they are copied as bytes, and the size check stops the build
    // if record and context disagree. Other members use plain assignment, which also converts
    // between differing types.
    if constexpr (std::is_array_v<To>) {
        static_assert(sizeof to == sizeof from);
        std::memcpy(to, from, sizeof to);
    } else {
        to = from;
    }
}

// Every (record, context) pair that capture and restore both copy as it is,
// one list for the two directions so that neither can miss a field. The
// fresh-EI mark is not in it: capture derives it, restore derives ei_cycles.
template <typename Context, typename State, typename Copy>
void core_fields(Context& ctx, State& s, Copy copy) {
    // The record's member comes first and the context's second in each call; the callers' lambdas
    // rely on that to choose the direction. The side being read is passed as const, so a copy the
    // wrong way round does not compile.
    copy(s.f, ctx.f), copy(s.a, ctx.a), copy(s.c, ctx.c), copy(s.b, ctx.b);
    copy(s.e, ctx.e), copy(s.d, ctx.d), copy(s.l, ctx.l), copy(s.h, ctx.h);
    copy(s.sp, ctx.sp), copy(s.pc, ctx.pc);
    copy(s.f_z, ctx.f_z), copy(s.f_n, ctx.f_n), copy(s.f_h, ctx.f_h), copy(s.f_c, ctx.f_c);
    copy(s.ime, ctx.ime), copy(s.ime_pending, ctx.ime_pending), copy(s.halted, ctx.halted), copy(s.stopped, ctx.stopped);
    copy(s.stop_mode_active, ctx.stop_mode_active), copy(s.halt_bug, ctx.halt_bug), copy(s.single_step, ctx.single_step);
    copy(s.cgb_double_speed, ctx.cgb_double_speed);
    copy(s.cgb_system_cycle_remainder, ctx.cgb_system_cycle_remainder);
    copy(s.config, ctx.config);
    copy(s.save_id, ctx.save_id);
    copy(s.rom_bank, ctx.rom_bank);
    copy(s.ram_bank, ctx.ram_bank), copy(s.wram_bank, ctx.wram_bank), copy(s.vram_bank, ctx.vram_bank);
    copy(s.mbc_type, ctx.mbc_type), copy(s.ram_enabled, ctx.ram_enabled), copy(s.mbc_mode, ctx.mbc_mode);
    copy(s.rom_bank_lower, ctx.rom_bank_lower), copy(s.rom_bank_upper, ctx.rom_bank_upper);
    copy(s.mbc1_multicart, ctx.mbc1_multicart), copy(s.rtc_mode, ctx.rtc_mode), copy(s.rtc_reg, ctx.rtc_reg);
    copy(s.last_joypad, ctx.last_joypad);
    copy(s.fallback_this_step, ctx.fallback_this_step);
    copy(s.fallback_bank, ctx.fallback_bank);
    copy(s.coverage_gap_seen, ctx.coverage_gap_seen), copy(s.coverage_gap_opcode, ctx.coverage_gap_opcode);
    copy(s.coverage_gap_bank, ctx.coverage_gap_bank);
    copy(s.first_fallback_bank, ctx.first_fallback_bank), copy(s.last_fallback_bank, ctx.last_fallback_bank);
    copy(s.fallback_address, ctx.fallback_address), copy(s.first_fallback_address, ctx.first_fallback_address);
    copy(s.last_fallback_address, ctx.last_fallback_address);
    copy(s.div_counter, ctx.div_counter);
    copy(s.tima_reload_state, ctx.tima_reload_state);
    copy(s.dma_active, ctx.dma.active), copy(s.dma_start_pending, ctx.dma.start_pending);
    copy(s.dma_source_high, ctx.dma.source_high), copy(s.dma_active_source_high, ctx.dma.active_source_high);
    copy(s.dma_progress, ctx.dma.progress), copy(s.dma_cycles_remaining, ctx.dma.cycles_remaining);
    copy(s.dma_start_delay, ctx.dma.start_delay);
    copy(s.hdma_source, ctx.hdma.source), copy(s.hdma_dest, ctx.hdma.dest);
    copy(s.hdma_blocks_remaining, ctx.hdma.blocks_remaining), copy(s.hdma_active, ctx.hdma.active);
    copy(s.hdma_hblank_mode, ctx.hdma.hblank_mode);
    copy(s.pending_stall_cycles, ctx.pending_stall_cycles), copy(s.stall_in_progress, ctx.stall_in_progress);
    copy(s.serial_active, ctx.serial_active), copy(s.serial_fast_clock, ctx.serial_fast_clock);
    copy(s.serial_cycles_remaining, ctx.serial_cycles_remaining);
    // Deduced with auto so that the reference is const during capture and writable during restore.
    auto& rtc = ctx.rtc;
    copy(s.rtc_s, rtc.s), copy(s.rtc_m, rtc.m), copy(s.rtc_h, rtc.h), copy(s.rtc_dl, rtc.dl), copy(s.rtc_dh, rtc.dh);
    copy(s.rtc_latched_s, rtc.latched_s), copy(s.rtc_latched_m, rtc.latched_m), copy(s.rtc_latched_h, rtc.latched_h);
    copy(s.rtc_latched_dl, rtc.latched_dl), copy(s.rtc_latched_dh, rtc.latched_dh), copy(s.rtc_latch_state, rtc.latch_state);
    copy(s.rtc_last_time, rtc.last_time), copy(s.rtc_active, rtc.active);
    copy(s.cycles, ctx.cycles), copy(s.total_cycles, ctx.total_cycles);
    copy(s.frame_cycles, ctx.frame_cycles), copy(s.last_sync_cycles, ctx.last_sync_cycles);
    copy(s.cycle_budget, ctx.cycle_budget), copy(s.cycle_budget_start, ctx.cycle_budget_start);
    copy(s.frame_done, ctx.frame_done), copy(s.lcd_off, ctx.lcd_off);
    copy(s.lcd_off_start_cycles, ctx.lcd_off_start_cycles), copy(s.lcd_off_start_frame_cycles, ctx.lcd_off_start_frame_cycles);
    copy(s.lcd_off_cycles, ctx.lcd_off_cycles), copy(s.lcd_transitions, ctx.lcd_transitions);
    copy(s.lcd_spans, ctx.lcd_spans), copy(s.last_lcd_off_span, ctx.last_lcd_off_span);
    copy(s.lcd_off_total_cycles, ctx.lcd_off_total_cycles), copy(s.lcd_transition_count, ctx.lcd_transition_count);
    copy(s.lcd_span_index, ctx.lcd_span_index);
    copy(s.frame_fallbacks, ctx.frame_fallbacks), copy(s.total_fallbacks, ctx.total_fallbacks);
    copy(s.interpreter_entries, ctx.interpreter_entries), copy(s.interpreter_instructions, ctx.interpreter_instructions);
    copy(s.interpreter_cycles, ctx.interpreter_cycles);
    copy(s.frame_interpreter_instructions, ctx.frame_interpreter_instructions);
    copy(s.frame_interpreter_cycles, ctx.frame_interpreter_cycles);
    copy(s.coverage_gap_address, ctx.coverage_gap_address);
    copy(s.interpreter_hotspots, ctx.interpreter_hotspots);
    copy(s.completed_frames, ctx.completed_frames);
}

}  // namespace

void vexo_capture_core_state(const GBContext* ctx, GBCoreState* s) {
    // Clearing the record first gives padding and unlisted members a fixed value, so no leftover
    // memory reaches the file.
    std::memset(s, 0, sizeof *s);
    core_fields(*ctx, *s, [](auto& record, const auto& context) { copy_field(record, context); });
    // Kept only while no cycle has passed since the EI; the load takes the EI's cycle from the count.
    s->ei_fresh = ctx->ei_fresh && ctx->ei_cycles == ctx->cycles ? 1 : 0;
}

void vexo_restore_core_state(GBContext* ctx, const GBCoreState* s) {
    // The same list as for capture with the two arguments swapped, so the values flow from the
    // record into the context.
    core_fields(*ctx, *s, [](const auto& record, auto& context) { copy_field(context, record); });
    ctx->ei_fresh = s->ei_fresh;
    // Capture marks the EI as fresh only when its cycle equals the current one, so the restored
    // cycle count is the EI's own cycle too. Without the mark the value has no meaning to capture.
    ctx->ei_cycles = s->cycles;
}

bool vexo_save_state_bytes(GBContext* ctx, uint8_t** data, size_t* size) {
    return save_state_bytes(ctx, data, size, nullptr);
}

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    if (!saveable(ctx) || !path || !*path) return false;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool audio_failed = false;
    if (!save_state_bytes(ctx, &data, &size, &audio_failed)) {
        // A failed audio record prints this line and the general one after it; other failures
        // print only the general one.
        if (audio_failed) std::fprintf(stderr, "[VEXO] Failed to serialize APU state for savestate: %s\n", path);
        std::fprintf(stderr, "[VEXO] Failed to write savestate: %s\n", path);
        return false;
    }
    // Staged and moved into place: after any failure the previous file stays whole.
    const VexoWriteResult result = vexo_os_write_output_file(path, data, size, nullptr, true);
    // The buffer is no longer needed once the write returned, and freeing it here covers all three
    // ways out below.
    std::free(data);
    if (result.failed == VEXO_WRITE_OPEN) {
        std::fprintf(stderr, "[VEXO] Failed to open savestate for writing: %s\n", path);
        return false;
    }
    if (!result.ok()) {
        std::fprintf(stderr, "[VEXO] Failed to write savestate: %s\n", path);
        return false;
    }
    std::printf("[VEXO] Saved state to %s\n", path);
    return true;
}

bool vexo_load_state_bytes(GBContext* ctx, const uint8_t* data, size_t size, const char* name) {
    // The name is used only in messages, yet an empty one is refused. Until commit runs at the
    // end, the checks leave the context unchanged.
    if (!saveable(ctx) || !name || !*name) return false;
    GBSaveStateHeader header;
    if (!data || size < sizeof header) {
        std::fprintf(stderr, "[VEXO] Failed to read savestate header: %s\n", name);
        return false;
    }
    // Copied out, because the caller's bytes need not be aligned for the header struct.
    std::memcpy(&header, data, sizeof header);
    if (header.magic != GB_SAVE_STATE_MAGIC) {
        std::fprintf(stderr, "[VEXO] Savestate has invalid magic: %s\n", name);
        return false;
    }
    if (header.version != GB_SAVE_STATE_VERSION) {
        std::fprintf(stderr, "[VEXO] Savestate version mismatch for %s (got %u, expected %u)\n", name, header.version,
                     GB_SAVE_STATE_VERSION);
        return false;
    }
    // Built only after magic and version matched, since it hashes the whole ROM.
    const GBSaveStateHeader expected = make_header(ctx);
    if (header.rom_size != expected.rom_size || header.rom_hash != expected.rom_hash) {
        std::fprintf(stderr, "[VEXO] Savestate ROM mismatch for %s\n", name);
        return false;
    }
    // A size that the header's 32 bits cannot tell apart from another is no match either.
    if (header.eram_size != expected.eram_size || ctx->eram_size != expected.eram_size ||
        header.wram_size != GB_WRAM_SIZE || header.vram_size != GB_VRAM_SIZE || header.oam_size != GB_OAM_SIZE ||
        header.hram_size != GB_HRAM_SIZE || header.io_size != GB_IO_SIZE || (ctx->eram_size && !ctx->eram)) {
        std::fprintf(stderr, "[VEXO] Savestate memory layout mismatch for %s\n", name);
        return false;
    }
    // An absent unit has size 0, so a state saved with a picture unit does not load into a context
    // without one, nor the other way round.
    if (header.ppu_state_size != expected.ppu_state_size) {
        std::fprintf(stderr, "[VEXO] Savestate PPU layout mismatch for %s\n", name);
        return false;
    }
    if (header.apu_state_size != expected.apu_state_size) {
        std::fprintf(stderr, "[VEXO] Savestate APU layout mismatch for %s\n", name);
        return false;
    }
    // The size is known to cover the header, so the subtraction cannot wrap. More bytes than
    // needed are accepted and ignored; fewer would let the blocks below run past the end.
    if (size - sizeof header < body_size(ctx)) {
        std::fprintf(stderr, "[VEXO] Failed to load savestate data: %s\n", name);
        return false;
    }

    const uint8_t* at = data + sizeof header;
    StateParts parts{};
    // The blocks are taken in the order in which save_state_bytes put them. Nothing in the file
    // marks where one starts, so a change of order on one side would mix them up.
    take(at, &parts.core);
    parts.eram = take_block(at, ctx->eram_size);
    parts.wram = take_block(at, GB_WRAM_SIZE);
    parts.vram = take_block(at, GB_VRAM_SIZE);
    parts.oam = take_block(at, GB_OAM_SIZE);
    parts.hram = take_block(at, GB_HRAM_SIZE);
    parts.io = take_block(at, GB_IO_SIZE);
    parts.ppu = ctx->ppu ? take_block(at, sizeof(GBPPU)) : nullptr;
    parts.apu = ctx->apu ? take_block(at, gb_audio_state_size()) : nullptr;
    // The last point at which a state can be refused; commit has no way to report a problem or to
    // go back.
    if (const char* field = invalid_field(ctx, parts)) {
        std::fprintf(stderr, "[VEXO] Savestate has invalid contents for %s (%s)\n", name, field);
        return false;
    }
    commit(ctx, parts);
    return true;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!saveable(ctx) || !path || !*path) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "[VEXO] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    // No more than a matching state holds: bytes after it are ignored.
    const size_t wanted = sizeof(GBSaveStateHeader) + body_size(ctx);
    std::vector<uint8_t> data;
    bool loaded = false;
    try {
        data.resize(wanted);
        // The vector shrinks to what was really read. A short file or a read error therefore shows
        // up as too small a size, which vexo_load_state_bytes reports.
        data.resize(std::fread(data.data(), 1, wanted, file));
        std::fclose(file);
        // Marks the file as closed, so the handler below does not close it again if the load
        // itself runs out of memory.
        file = nullptr;
        loaded = vexo_load_state_bytes(ctx, data.data(), data.size(), path);
    } catch (const std::bad_alloc&) {
        if (file) std::fclose(file);
        std::fprintf(stderr, "[VEXO] Failed to load savestate data: %s\n", path);
        return false;
    }
    if (loaded) std::printf("[VEXO] Loaded state from %s\n", path);
    return loaded;
}
