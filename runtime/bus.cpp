// The memory bus. Plain RAM and ROM paths stay free of unit catch-ups; only
// VRAM, OAM and the unit registers bring the picture or audio unit up to date.
#include "tinplate/bus.h"

#include "apu/audio.h"
#include "dma.h"
#include "oam_bug.h"
#include "overlay/data_mod.h"
#include "plain_memory.h"
#include "ppu/ppu.h"
#include "serial.h"
#include "tinplate/cartridge.h"
#include "tinplate/clock.h"
#include "tinplate/timer.h"
#include "trace/ppu_trace.h"

// Buttons are active low, so 0xFF means nothing is pressed. joypad_read uses these two globals
// only when the context has no joypad_state of its own.
uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;
// Null switches an observer off. The first one sees each access through vexo_read8_impl and
// vexo_write8_impl, the second only registers, cartridge RAM and writes to the ROM area.
GBBusObserver gb_bus_observer = nullptr;
GBBusObserver gb_register_observer = nullptr;

namespace {

constexpr uint16_t kEchoDistance = 0x2000;
constexpr uint8_t kStatModeMask = 0x03;

// ---- OAM DMA collisions ----

enum class DmaBus { external, vram, wram };

// CPU address high bytes below FE and DMA source pages map to the buses alike.
DmaBus dma_bus_of(uint8_t high, bool model_cgb) {
    // Video RAM has a bus of its own on both models. Work RAM and its echo have one only on the
    // CGB; on the DMG they count as external, together with ROM and cartridge RAM.
    if (high >= 0x80 && high < 0xA0) return DmaBus::vram;
    if (model_cgb && high >= 0xC0) return DmaBus::wram;
    return DmaBus::external;
}

// The idle-DMA test stays inline so that ordinary accesses pay one load for it.
inline bool dma_collides(const GBContext* ctx, uint16_t address) {
    // The bitwise OR folds both flags into one test, and the full check runs only when a transfer
    // is active or about to start.
    return (ctx->dma.active | ctx->dma.start_pending) && gb_oam_dma_blocks_cpu_addr(ctx, address);
}

// The DMG data bus still holds the byte the transfer moved last.
uint8_t dma_collision_read(GBContext* ctx, uint16_t address) {
    const GBOamDma& dma = ctx->dma;
    // The last byte is visible only on the DMG, below FE00, and once the running transfer has
    // moved at least one byte. Otherwise the blocked read gives 0xFF.
    if (gb_is_model_cgb(ctx) || !dma.active || dma.progress == 0 || address >= 0xFE00) return 0xFF;
    // progress counts the bytes already moved, so the last one sits at progress - 1: source page
    // 0xC1 with progress 5 gives 0xC104.
    uint16_t source = static_cast<uint16_t>(dma.active_source_high * 256 + (dma.progress - 1));
    // Folds the source into work RAM, 0xFE10 becoming 0xDE10. Without this,
    // gb_direct_read_dma_source would answer 0xFF for pages FE and FF.
    if (source >= 0xE000) source = static_cast<uint16_t>(source - kEchoDistance);
    return gb_direct_read_dma_source(ctx, source);
}

// ---- memories ----

uint8_t rom_byte(const GBContext* ctx, uint16_t address) {
    uint32_t offset;
    // offset is set only when the call succeeds, so this test has to come before either use of it.
    if (!gb_resolve_rom_offset(ctx, address, &offset) || !ctx->rom_data) return 0xFF;
    // The mod is asked by ROM offset, not CPU address, so the bank is already worked out.
    if (ctx->data_mod) [[unlikely]]
        return vexo_data_mod_read_rom(ctx, offset, false);
    return ctx->rom_data[offset];
}

// Only bit 0 of the bank counts: bank 1 with address 0x8010 gives 0x2000 + 0x10 = 0x2010.
uint8_t* vram_cell(const GBContext* ctx, uint16_t address) {
    return &ctx->vram[(ctx->vram_bank & 1) * 0x2000u + (address - 0x8000u)];
}

uint8_t* wram_cell(const GBContext* ctx, uint16_t address) { return vexo_wram_cell(ctx, address); }

// Banked external RAM without the RTC or MBC2 wiring; null when unreachable.
uint8_t* banked_eram_cell(const GBContext* ctx, uint16_t address) {
    if (!ctx->ram_enabled || !ctx->eram) return nullptr;
    // Bank 3 with address 0xA010 gives 0x6010. Computed in 64 bits so that a large bank number
    // cannot wrap around and pass the size test; a bank beyond the RAM gives null.
    uint64_t offset = ctx->ram_bank * 0x2000ull + (address - 0xA000u);
    return offset < ctx->eram_size ? &ctx->eram[offset] : nullptr;
}

// MBC2's 512 half-bytes repeat over the whole A000-BFFF area.
uint8_t* mbc2_cell(const GBContext* ctx, uint16_t address) {
    if (!ctx->ram_enabled || !ctx->eram) return nullptr;
    // The mask keeps nine bits, so 0xA200 lands on the same cell as 0xA000.
    uint32_t offset = address & 0x1FFu;
    return offset < ctx->eram_size ? &ctx->eram[offset] : nullptr;
}

uint8_t eram_read(const GBContext* ctx, uint16_t address) {
    if (!ctx->ram_enabled) return 0xFF;
    // A selected clock register takes the place of RAM over the whole area, so it is tested before
    // the cartridge type.
    if (ctx->rtc_mode) return gb_rtc_register_read(ctx);
    if (gb_cartridge_is_mbc2(ctx->mbc_type)) {
        const uint8_t* cell = mbc2_cell(ctx, address);
        // Only the low half of each cell is stored, and the upper four bits read as 1: a stored
        // 0x05 reads as 0xF5.
        return cell ? (*cell | 0xF0) : 0xFF;
    }
    const uint8_t* cell = banked_eram_cell(ctx, address);
    return cell ? *cell : 0xFF;
}

void eram_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        gb_rtc_register_write(ctx, value);
    } else if (gb_cartridge_is_mbc2(ctx->mbc_type)) {
        if (uint8_t* cell = mbc2_cell(ctx, address)) *cell = value & 0x0F;
    } else if (uint8_t* cell = banked_eram_cell(ctx, address)) {
        *cell = value;
    }
}

bool stat_mode_is(const GBContext* ctx, uint8_t mode) { return (ctx->io[0x41] & kStatModeMask) == mode; }

uint8_t vram_read(GBContext* ctx, uint16_t address) {
    // The picture unit may lag behind the CPU, so it is brought up to date first. Otherwise the
    // mode tested below would be an old one.
    gb_sync(ctx);
    const GBPPU* ppu = ctx->ppu;
    // Reads are refused when either mode field says the unit is drawing, while vram_write looks
    // only at the mode bits in STAT.
    bool drawing = ppu ? (ppu->mode == GB_PPU_MODE_TRANSFER || ppu->visible_mode == 3) : stat_mode_is(ctx, 3);
    return drawing ? 0xFF : *vram_cell(ctx, address);
}

void vram_write(GBContext* ctx, uint16_t address, uint8_t value) {
    gb_sync(ctx);
    bool stored = !stat_mode_is(ctx, 3);
    if (stored) {
        // Pixels not drawn yet must still see the old contents, so they are drawn before the byte
        // changes. oam_write does the same.
        if (ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);
        *vram_cell(ctx, address) = value;
    }
    // Refused writes are logged too, marked as not stored.
    vexo_log_vram_write(ctx, address, value, stored, stored ? "cpu" : "mode-blocked");
}

bool ppu_blocks_cpu_oam_read(const GBContext* ctx) {
    if (const GBPPU* ppu = ctx->ppu)
        return ppu->mode == GB_PPU_MODE_OAM || ppu->visible_mode == 2 || ppu->visible_mode == 3;
    // Bit 1 of STAT is set in modes 2 and 3, the two in which OAM is in use.
    return ctx->io[0x41] & 0x02;
}

// FE00-FEFF: OAM and the unusable area behind it.
uint8_t oam_read(GBContext* ctx, uint16_t address, bool oam_bug) {
    gb_sync(ctx);
    // Comes after the sync, so it acts on the current mode, and before the tests below, so blocked
    // reads and the area from FEA0 up trigger it too.
    if (oam_bug) vexo_trigger_oam_bug_read(ctx, address);
    if (address >= 0xFEA0 || ppu_blocks_cpu_oam_read(ctx)) return 0xFF;
    return ctx->oam[address - 0xFE00u];
}

void oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    gb_sync(ctx);
    if (oam_bug) vexo_trigger_oam_bug_write(ctx, address);
    if (address >= 0xFEA0) return;
    // Writes follow a looser rule than reads: in mode 2 they are blocked only while both mode
    // fields agree.
    bool stored = !gb_ppu_blocks_cpu_oam_write(ctx);
    if (stored) {
        if (ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);
        ctx->oam[address - 0xFE00u] = value;
    }
    vexo_log_oam_write(ctx, address, value, stored, stored ? "cpu" : "mode-blocked");
}

// ---- I/O registers ----

uint8_t joypad_read(const GBContext* ctx) {
    const uint8_t p1 = ctx->io[0x00];
    uint8_t dpad = g_joypad_dpad;
    uint8_t buttons = g_joypad_buttons;
    // A state supplied by the context replaces both globals, with the direction pad in the low
    // byte and the buttons in the high byte.
    if (ctx->joypad_state) {
        dpad = static_cast<uint8_t>(*ctx->joypad_state & 0xFF);
        buttons = static_cast<uint8_t>(*ctx->joypad_state >> 8);
    }
    // A group is selected by a 0 in bit 4 or 5, and selecting both merges them. With P1 at 0x20
    // and the pad at 0xFE, 0x20 | 0xCF = 0xEF, and masking with the pad gives 0xEE.
    uint8_t value = p1 | 0xCF;
    if (!(p1 & 0x10)) value &= dpad;
    if (!(p1 & 0x20)) value &= buttons;
    return value;
}

// A context whose picture unit failed to allocate keeps the LCD registers as plain bytes.
uint8_t ppu_register_read(GBContext* ctx, uint16_t address) {
    gb_sync(ctx);
    return ctx->ppu ? ppu_read_register(ctx->ppu, address) : ctx->io[address - 0xFF00u];
}

// The unit must have drawn up to now with the old value: the clock may have left it behind.
void ppu_register_write(GBContext* ctx, uint16_t address, uint8_t value) {
    vexo_sync_deferred(ctx);
    if (ctx->ppu) {
        ppu_write_register(ctx->ppu, ctx, address, value);
        // The write may move the unit's next event (LCD on or off, a new mode, the
        // STAT sources, LYC); palettes move none, and the lag the sync left holds.
        const bool palette = (address >= 0xFF47 && address <= 0xFF49) || address >= 0xFF68;
        if (!palette) ctx->ppu_defer_limit = 0;
    } else {
        ctx->io[address - 0xFF00u] = value;
    }
}

uint8_t pcm_read(GBContext* ctx, uint16_t address) {
    // The model decides here, not the colour mode. A CGB without an audio unit reads 0, as a
    // silent one would.
    if (!gb_is_model_cgb(ctx)) return 0xFF;
    if (!ctx->apu) return 0x00;
    vexo_audio_sync(ctx);
    return address == 0xFF76 ? gb_audio_read_pcm12(ctx->apu) : gb_audio_read_pcm34(ctx->apu);
}

uint8_t io_read(GBContext* ctx, uint16_t address) {
    const uint8_t* io = ctx->io;
    const uint8_t reg = static_cast<uint8_t>(address);
    // The two tests are not interchangeable: most CGB registers below need the colour mode, while
    // 72, 73, 75 and the PCM pair need only the CGB model.
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool model_cgb = gb_is_model_cgb(ctx);
    if (reg >= 0x10 && reg <= 0x3F) {
        // The channel flags in NR52 and the wave position change with time, so the unit catches up
        // before it is read.
        vexo_audio_sync(ctx);
        return gb_audio_read(ctx, address);
    }
    // The DMA register FF46 is read here with the LCD registers, but io_write keeps it out of this
    // range and sends it to the DMA code.
    if ((reg >= 0x40 && reg <= 0x4B) || (reg >= 0x68 && reg <= 0x6B)) return ppu_register_read(ctx, address);
    if (reg >= 0x51 && reg <= 0x54) return cgb_mode ? io[reg] : 0xFF;
    switch (reg) {
    case 0x00: return joypad_read(ctx);
    // DIV is the upper byte of the running 16-bit counter: 0xAB12 reads as 0xAB.
    case 0x04: return static_cast<uint8_t>(ctx->div_counter >> 8);
    case 0x0F: return io[GB_IO_IF] | 0xE0;
    case 0x4D:  // KEY1
        if (!cgb_mode) return 0xFF;
        // Bit 7 tells the current speed and bit 0 the value last written; the bits between read as
        // 1.
        return (ctx->cgb_double_speed ? 0xFE : 0x7E) | (io[0x4D] & 0x01);
    case 0x4F: return cgb_mode ? (ctx->vram_bank | 0xFE) : 0xFF;
    case 0x55: return gb_hdma_status_read(ctx);
    case 0x56: return cgb_mode ? 0x3E : 0xFF;  // RP: no infrared partner, nothing is ever received
    case 0x6C: return (cgb_mode && ctx->ppu) ? (ctx->ppu->opri | 0xFE) : 0xFF;
    case 0x70: return cgb_mode ? io[reg] : 0xFF;
    case 0x72:
    case 0x73: return model_cgb ? io[reg] : 0xFF;
    case 0x74: return cgb_mode ? io[reg] : 0xFF;
    case 0x75: return model_cgb ? (io[reg] | 0x8F) : 0xFF;
    case 0x76:
    case 0x77: return pcm_read(ctx, address);
    default: return io[reg];  // SB, SC, TIMA, TMA, TAC and the unlisted addresses
    }
}

void io_write(GBContext* ctx, uint16_t address, uint8_t value) {
    uint8_t* io = ctx->io;
    const uint8_t reg = static_cast<uint8_t>(address);
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool model_cgb = gb_is_model_cgb(ctx);
    if (reg >= 0x10 && reg <= 0x3F) {
        // Everything up to this moment must be produced with the old register values, so the
        // catch-up comes before the write.
        vexo_audio_sync(ctx);
        gb_audio_write(ctx, address, value);
        return;
    }
    if ((reg >= 0x40 && reg <= 0x4B && reg != 0x46) || (reg >= 0x68 && reg <= 0x6B)) {
        ppu_register_write(ctx, address, value);
        return;
    }
    switch (reg) {
    case 0x02: gb_serial_write_control(ctx, value); return;
    // The written value is not passed on, since it has no influence on the result.
    case 0x04: gb_timer_write_div(ctx); return;
    case 0x05:  // TIMA: locked while the reloaded value settles, else cancels a pending reload
        if (ctx->tima_reload_state & 0x80) return;
        io[0x05] = value;
        ctx->tima_reload_state = 0;
        return;
    case 0x06:  // TMA: during the reload window the new value reaches TIMA too
        io[0x06] = value;
        if (ctx->tima_reload_state & 0x80) io[0x05] = value;
        return;
    case 0x07: gb_timer_write_tac(ctx, value); return;
    case 0x0F: io[GB_IO_IF] = value & 0x1F; return;
    // The picture unit is brought up to now before the transfer is set up.
    case 0x46: gb_sync(ctx); gb_dma_write_register(ctx, value); return;
    case 0x4D:
        if (cgb_mode) io[0x4D] = value & 0x01;
        return;
    case 0x4F:
        if (!cgb_mode) return;
        ctx->vram_bank = value & 0x01;
        io[0x4F] = value | 0xFE;
        return;
    case 0x51:
        if (!cgb_mode) return;
        io[0x51] = value;
        // The two source registers each replace one half of the address and keep the other. The
        // low four bits stay 0: 0x12 then 0x34 give 0x1230.
        ctx->hdma.source = static_cast<uint16_t>(value * 256 + (ctx->hdma.source & 0xF0));
        return;
    case 0x52:
        if (!cgb_mode) return;
        io[0x52] = value & 0xF0;
        ctx->hdma.source = static_cast<uint16_t>((ctx->hdma.source & 0xFF00) | (value & 0xF0));
        return;
    case 0x53:
        if (!cgb_mode) return;
        io[0x53] = value & 0x1F;
        // The destination is held inside video RAM, since only five bits of the high byte count:
        // 0xF3 becomes 0x13 and the address starts at 0x9300.
        ctx->hdma.dest = static_cast<uint16_t>(0x8000 + (value & 0x1F) * 256 + (ctx->hdma.dest & 0xF0));
        return;
    case 0x54:
        if (!cgb_mode) return;
        io[0x54] = value & 0xF0;
        ctx->hdma.dest = static_cast<uint16_t>(0x8000 + (ctx->hdma.dest & 0x1F00) + (value & 0xF0));
        return;
    case 0x55: gb_sync(ctx); gb_hdma_start(ctx, value); return;
    case 0x56:
        if (cgb_mode) io[0x56] = value | 0x3E;
        return;
    case 0x6C:
        if (!cgb_mode || !ctx->ppu) return;
        // The object priority rule affects drawing, so the unit catches up and draws what is
        // pending under the old rule before opri changes.
        vexo_sync_deferred(ctx);
        ppu_draw_pending(ctx->ppu, ctx);
        ctx->ppu->opri = value & 0x01;
        io[0x6C] = value | 0xFE;
        return;
    case 0x70:
        if (!cgb_mode) return;
        // Bank 0 cannot be selected here: writing 0 picks bank 1, and the register then holds
        // 0xF9.
        ctx->wram_bank = (value & 0x07) ? (value & 0x07) : 1;
        io[0x70] = ctx->wram_bank | 0xF8;
        return;
    case 0x72:
    case 0x73:
        if (model_cgb) io[reg] = value;
        return;
    case 0x74:
        if (cgb_mode) io[reg] = value;
        return;
    case 0x75:
        if (model_cgb) io[reg] = value & 0x70;
        return;
    case 0x76:
    case 0x77: return;  // PCM12/PCM34 are read-only
    default: io[reg] = value; return;  // P1, SB and the unlisted addresses
    }
}

// ---- dispatch ----

// Only register accesses pass here, so RAM and ROM fast paths stay out of the log.
inline uint8_t register_read(GBContext* ctx, uint16_t address, uint8_t value) {
    // The value arrives already computed, so the observer sees what the CPU gets, after the side
    // effects of the read.
    if (gb_register_observer) [[unlikely]]
        gb_register_observer(ctx, address, value, false);
    return value;
}

inline void register_written(GBContext* ctx, uint16_t address, uint8_t value) {
    if (gb_register_observer) [[unlikely]]
        gb_register_observer(ctx, address, value, true);
}

uint8_t bus_read(GBContext* ctx, uint16_t address, bool oam_bug) {
    // Tested before the dispatch, so a blocked read reaches no register or unit and causes none of
    // their side effects.
    if (dma_collides(ctx, address)) [[unlikely]]
        return dma_collision_read(ctx, address);
    switch (address >> 12) {
    case 0x0: case 0x1: case 0x2: case 0x3:
    case 0x4: case 0x5: case 0x6: case 0x7: return rom_byte(ctx, address);
    case 0x8: case 0x9: return vram_read(ctx, address);
    case 0xA: case 0xB: return register_read(ctx, address, eram_read(ctx, address));
    case 0xC: case 0xD: return *wram_cell(ctx, address);
    default: break;
    }
    // FFFF is the interrupt enable register and lives in io, so high RAM ends at FFFE.
    if (address >= 0xFF80)
        return address == 0xFFFF ? register_read(ctx, address, ctx->io[GB_IO_IE]) : ctx->hram[address - 0xFF80u];
    if (address >= 0xFF00) return register_read(ctx, address, io_read(ctx, address));
    if (address >= 0xFE00) return oam_read(ctx, address, oam_bug);
    // What is left is E000-FDFF, the echo of work RAM: 0xE123 becomes 0xC123.
    const uint16_t folded = static_cast<uint16_t>(address - kEchoDistance);
    if (dma_collides(ctx, folded)) [[unlikely]]
        return dma_collision_read(ctx, folded);
    return *wram_cell(ctx, folded);
}

void bus_write(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    // A colliding write is lost and skips the register observer, but vexo_write8_impl still
    // reports it to the bus observer.
    if (dma_collides(ctx, address)) [[unlikely]]
        return;
    switch (address >> 12) {
    case 0x0: case 0x1: case 0x2: case 0x3:
    case 0x4: case 0x5: case 0x6: case 0x7:
        // The ROM itself does not change; the cartridge code receives the address and value as a
        // command.
        gb_cartridge_write(ctx, address, value);
        register_written(ctx, address, value);
        return;
    case 0x8: case 0x9: vram_write(ctx, address, value); return;
    case 0xA: case 0xB:
        eram_write(ctx, address, value);
        // Reported after the write took effect, and also when disabled RAM ignored it.
        register_written(ctx, address, value);
        return;
    case 0xC: case 0xD: *wram_cell(ctx, address) = value; return;
    default: break;
    }
    if (address >= 0xFF80) {
        if (address == 0xFFFF) {
            ctx->io[GB_IO_IE] = value;
            register_written(ctx, address, value);
        } else {
            ctx->hram[address - 0xFF80u] = value;
        }
        return;
    }
    if (address >= 0xFF00) {
        io_write(ctx, address, value);
        register_written(ctx, address, value);
        return;
    }
    if (address >= 0xFE00) return oam_write(ctx, address, value, oam_bug);
    const uint16_t folded = static_cast<uint16_t>(address - kEchoDistance);
    if (dma_collides(ctx, folded)) [[unlikely]]
        return;
    *wram_cell(ctx, folded) = value;
}

}  // namespace

// oam_bug tells whether an access to FE00-FEFF may trigger the OAM bug; the gb_ functions below
// pass true. The observer runs last, with the value the CPU receives.
uint8_t vexo_read8_impl(GBContext* ctx, uint16_t address, bool oam_bug) {
    const uint8_t value = bus_read(ctx, address, oam_bug);
    if (gb_bus_observer) [[unlikely]]
        gb_bus_observer(ctx, address, value, false);
    return value;
}

void vexo_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    bus_write(ctx, address, value, oam_bug);
    if (gb_bus_observer) [[unlikely]]
        gb_bus_observer(ctx, address, value, true);
}

uint8_t gb_read8(GBContext* ctx, uint16_t address) { return vexo_read8_impl(ctx, address, true); }

void gb_write8(GBContext* ctx, uint16_t address, uint8_t value) { vexo_write8_impl(ctx, address, value, true); }

// Looks at memory without catching up the units, checking DMA or PPU locks, or calling the
// observers. I/O comes from the plain bytes, so it can differ from gb_read8: DIV, for one, is read
// there from div_counter.
uint8_t gb_peek8(const GBContext* ctx, uint16_t address) {
    if (address < 0x8000) return rom_byte(ctx, address);
    if (address < 0xA000) return ctx->vram ? *vram_cell(ctx, address) : 0xFF;
    if (address < 0xC000) return eram_read(ctx, address);
    if (address < 0xFE00) return *wram_cell(ctx, address);
    if (address < 0xFEA0) return ctx->oam[address - 0xFE00u];
    if (address < 0xFF00) return 0xFF;
    if (address < 0xFF80) return ctx->io[address - 0xFF00u];
    return address == 0xFFFF ? ctx->io[GB_IO_IE] : ctx->hram[address - 0xFF80u];
}

uint16_t gb_read16(GBContext* ctx, uint16_t address) {
    // Low byte first, as two full accesses with their own side effects, so the order matters. The
    // cast wraps the second address from FFFF to 0000.
    const uint8_t low = vexo_read8_impl(ctx, address, true);
    const uint8_t high = vexo_read8_impl(ctx, static_cast<uint16_t>(address + 1), true);
    return static_cast<uint16_t>(low | (high << 8));
}

void gb_write16(GBContext* ctx, uint16_t address, uint16_t value) {
    // Low byte first as well, so a write that crosses two registers takes effect in that order.
    vexo_write8_impl(ctx, address, static_cast<uint8_t>(value & 0xFF), true);
    vexo_write8_impl(ctx, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8), true);
}

bool gb_resolve_rom_offset(const GBContext* ctx, uint16_t address, uint32_t* out_offset) {
    if (!ctx || address >= 0x8000) return false;
    // The bank comes from the address area, the low 14 bits from the address: bank 5 with 0x4123
    // gives 0x14000 + 0x123 = 0x14123. An offset past the ROM fails and leaves out_offset
    // untouched.
    const uint32_t offset = vexo_rom_bank_at(ctx, address) * 0x4000u + (address & 0x3FFFu);
    if (offset >= ctx->rom_size) return false;
    if (out_offset) *out_offset = offset;
    return true;
}

bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, uint16_t address) {
    if (!ctx) return false;
    const GBOamDma& dma = ctx->dma;
    // A transfer that is only pending blocks the bus just while its start_delay is below 5.
    const bool busy = dma.active || (dma.start_pending && dma.start_delay < 5);
    if (!busy) return false;
    // High RAM stays open so that code can run there during a transfer, and FF46 so that a new one
    // can be requested. FFFF is not part of this exception.
    if (address == 0xFF46 || (address >= 0xFF80 && address <= 0xFFFE)) return false;
    const bool model_cgb = gb_is_model_cgb(ctx);
    // From FE00 up the DMG blocks everything else, while the CGB blocks nothing.
    if (address >= 0xFE00) return !model_cgb;
    // A running transfer is judged by the page it is copying from, even if a new source has been
    // written since.
    const uint8_t page = dma.active ? dma.active_source_high : dma.source_high;
    return dma_bus_of(static_cast<uint8_t>(address >> 8), model_cgb) == dma_bus_of(page, model_cgb);
}

bool gb_ppu_blocks_cpu_oam_write(const GBContext* ctx) {
    if (!ctx) return false;
    // Mode 3 blocks on the visible mode alone, mode 2 only when the internal mode agrees.
    if (const GBPPU* ppu = ctx->ppu) return ppu->visible_mode == 3 || (ppu->visible_mode == 2 && ppu->mode == GB_PPU_MODE_OAM);
    return ctx->io[0x41] & 0x02;
}

uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    if (!ctx) return 0xFF;
    if (address < 0x8000) return rom_byte(ctx, address);
    if (address < 0xA000) return ctx->vram ? *vram_cell(ctx, address) : 0xFF;
    if (address < 0xC000) {
        // The transfer reads the RAM cells directly, so a selected clock register and the MBC2
        // half-byte rule have no effect here. Disabled RAM still gives 0xFF.
        const uint8_t* cell = banked_eram_cell(ctx, address);
        return cell ? *cell : 0xFF;
    }
    // Must come before the echo fold, which would otherwise turn FE00 and up into work RAM
    // addresses.
    if (address >= 0xFE00) return 0xFF;
    if (address >= 0xE000) address = static_cast<uint16_t>(address - kEchoDistance);
    return *wram_cell(ctx, address);
}
