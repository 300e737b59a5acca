// Cartridge: ROM copy, header, memory bank controllers and the MBC3 clock registers.
#include "tinplate/cartridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlay/data_mod.h"
#include "rom_bank.h"
#include "tinplate/battery.h"
#include "tinplate/cartridge_types.h"

namespace {

constexpr size_t kHeaderEnd = 0x14A;  // header bytes up to the RAM size code are present
constexpr size_t kMulticartLogoOffset = 0x40104;

// The logo every cartridge header carries at 0x104; a second copy at 0x40104
// reveals MBC1 multicart wiring.
constexpr uint8_t kHeaderLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

using Controller = GBControllerFamily;

// The type byte comes straight from the header with no check, so the table needs an entry for each
// of the 256 values.
Controller controller_of(uint8_t type) { return kGBControllerFamilies[type]; }

// The MBC2 test comes first because that controller has its own 512 half-bytes of RAM, whatever
// the header's size code says. The codes do not rise with size: 4 means 128 KiB and 5 means 64
// KiB. An unknown code gives 0, which the loader treats as having no external RAM.
size_t external_ram_size(uint8_t type, uint8_t size_code) {
    if (gb_cartridge_is_mbc2(type)) return 512;
    switch (size_code) {
        case 1: return 2 * 1024;
        case 2: return 8 * 1024;
        case 3: return 32 * 1024;
        case 4: return 128 * 1024;
        case 5: return 64 * 1024;
        default: return 0;
    }
}

// The size test must stay on the left of the &&, since it keeps memcmp inside the image: the
// second logo ends at 0x40134, so a shorter ROM is never read there. 0x40104 is offset 0x104 of
// bank 0x10, where a second game's header would sit.
bool is_multicart(const uint8_t* rom, size_t size) {
    return size >= kMulticartLogoOffset + sizeof kHeaderLogo &&
           std::memcmp(rom + kMulticartLogoOffset, kHeaderLogo, sizeof kHeaderLogo) == 0;
}

// Clears the live and latched registers, the latch state and the cycles counted towards the next
// second, then marks the clock as running.
void reset_rtc(GBContext* ctx) {
    std::memset(&ctx->rtc, 0, sizeof ctx->rtc);
    ctx->rtc.active = 1;
}

// Only the low nibble counts: 0x0A and 0x1A both open the RAM, and any other nibble closes it.
void enable_test(GBContext* ctx, uint8_t value) { ctx->ram_enabled = (value & 0x0F) == 0x0A ? 1 : 0; }

// ctx->rom_bank is a cached result, resolved for 0x4000, the start of the switchable window. Call
// this after the register fields change, or the cache keeps the old bank.
void recompute_bank(GBContext* ctx) { ctx->rom_bank = gb_resolve_rom_bank(ctx, 0x4000); }

// Copies the running clock into the latched registers when a 0 is directly followed by a 1. The
// write after the arming 0 uses up the armed state whatever its value, so 0, 5, 1 latches nothing.
void latch_rtc(GBContext* ctx, uint8_t value) {
    GBRtc& rtc = ctx->rtc;
    if (rtc.latch_state == 0 && value == 0) {
        rtc.latch_state = 1;
        return;
    }
    bool armed = rtc.latch_state == 1;
    rtc.latch_state = 0;
    if (armed && value == 1) {
        rtc.latched_s = rtc.s;
        rtc.latched_m = rtc.m;
        rtc.latched_h = rtc.h;
        rtc.latched_dl = rtc.dl;
        rtc.latched_dh = rtc.dh;
    }
}

// The shift cuts 0000-7FFF into four 8 KiB register windows. The caller has already refused higher
// addresses, so the default case is exactly 6000-7FFF.
void write_mbc1(GBContext* ctx, uint16_t address, uint8_t value) {
    switch (address >> 13) {
        case 0: enable_test(ctx, value); break;
        case 1: ctx->rom_bank_lower = value & 0x1F; break;
        case 2:
            // The two bits are kept as the upper ROM bank bits in both modes, and also pick the
            // RAM bank in mode 1.
            ctx->rom_bank_upper = value & 3;
            if (ctx->mbc_mode == 1) ctx->ram_bank = value & 3;
            break;
        default:
            ctx->mbc_mode = value & 1;
            // The RAM bank is derived again from the stored bits, so the order of writes does not
            // matter: with 2 stored, entering mode 1 selects RAM bank 2 and going back to mode 0
            // selects bank 0.
            ctx->ram_bank = ctx->mbc_mode == 1 ? ctx->rom_bank_upper : 0;
            break;
    }
    recompute_bank(ctx);
}

void write_mbc2(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address >= 0x4000) return;
    // Address bit 8 tells the RAM gate from the bank register anywhere in 0000-3FFF.
    if ((address & 0x0100) == 0) {
        enable_test(ctx, value);
    } else {
        ctx->rom_bank_lower = value & 0x0F;
        recompute_bank(ctx);
    }
}

void write_mbc3(GBContext* ctx, uint16_t address, uint8_t value) {
    switch (address >> 13) {
        case 0: enable_test(ctx, value); break;
        case 1:
            ctx->rom_bank_lower = value & 0x7F;
            recompute_bank(ctx);
            break;
        case 2:
            // Values 0 to 3 map a RAM bank and 8 to 12 map a clock register, under the same
            // numbers that the gb_rtc_register functions switch on. Other values leave the earlier
            // selection in place.
            if (value <= 3) {
                ctx->rtc_mode = 0;
                ctx->ram_bank = value;
            } else if (value >= 8 && value <= 12) {
                ctx->rtc_mode = 1;
                ctx->rtc_reg = value;
            }
            break;
        default: latch_rtc(ctx, value); break;
    }
}

void write_mbc5(GBContext* ctx, uint16_t address, uint8_t value) {
    // Windows are 4 KiB here because the nine-bit bank number is split over two of them: bank 300
    // (0x12C) takes 0x2C at 2000-2FFF and 1 at 3000-3FFF.
    switch (address >> 12) {
        case 0: case 1: enable_test(ctx, value); break;
        case 2:
            ctx->rom_bank_lower = value;
            recompute_bank(ctx);
            break;
        case 3:
            ctx->rom_bank_upper = value & 1;
            recompute_bank(ctx);
            break;
        case 4: case 5: ctx->ram_bank = value & 0x0F; break;
        default: break;
    }
}

void write_single_register(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address < 0x2000 || address >= 0x4000) return;
    ctx->rom_bank_lower = value & 0x1F;
    // Sets the bank directly instead of going through recompute_bank. Bank 0 cannot be selected: a
    // write of 0x20 masks to 0 and gives bank 1.
    ctx->rom_bank = ctx->rom_bank_lower <= 1 ? 1 : ctx->rom_bank_lower;
}

}  // namespace

bool gb_cartridge_is_battery_backed(uint8_t type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF: return true;
        default: return false;
    }
}

bool gb_cartridge_has_timer(uint8_t type) { return type == 0x0F || type == 0x10; }

bool gb_cartridge_is_mbc2(uint8_t type) { return type == 0x05 || type == 0x06; }

// Takes a private copy, so the caller keeps ownership of the image. The old ROM is freed first, so
// a false return for a valid context leaves it with no ROM. A size of 0 just unloads and succeeds.
bool gb_context_load_rom(GBContext* ctx, const uint8_t* image, size_t size) {
    if (!ctx) return false;
    vexo_data_mod_unload(ctx);

    std::free(ctx->rom_data);
    ctx->rom_data = nullptr;
    ctx->rom_size = 0;
    if (size > 0) {
        if (!image) return false;
        ctx->rom_data = static_cast<uint8_t*>(std::malloc(size));
        if (!ctx->rom_data) return false;
        std::memcpy(ctx->rom_data, image, size);
        ctx->rom_size = size;
    }
    reset_rtc(ctx);
    // Shorter images still count as loaded, but the controller type and external RAM keep their
    // earlier values.
    if (size < kHeaderEnd) return true;

    ctx->mbc_type = image[0x147];
    ctx->mbc1_multicart = controller_of(ctx->mbc_type) == Controller::Mbc1 && is_multicart(image, size) ? 1 : 0;
    size_t ram_size = external_ram_size(ctx->mbc_type, image[0x149]);

    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    if (ram_size == 0) return true;
    ctx->eram = static_cast<uint8_t*>(std::calloc(1, ram_size));
    if (!ctx->eram) return true;
    ctx->eram_size = ram_size;
    std::printf("[VEXO] Allocated %zu bytes for External RAM\n", ram_size);

    // Restoring comes last: it needs the new RAM block in place, and reset_rtc would wipe a clock
    // loaded before it.
    if (gb_cartridge_is_battery_backed(ctx->mbc_type)) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
    return true;
}

uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    return vexo_rom_bank_at(ctx, address);
}

void gb_cartridge_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx || address >= 0x8000) return;
    switch (controller_of(ctx->mbc_type)) {
        case Controller::Mbc1: write_mbc1(ctx, address, value); break;
        case Controller::Mbc2: write_mbc2(ctx, address, value); break;
        case Controller::Mbc3: write_mbc3(ctx, address, value); break;
        case Controller::Mbc5: write_mbc5(ctx, address, value); break;
        default: write_single_register(ctx, address, value); break;
    }
}

// Reads see the latched copy while writes go to the running clock, so a written value shows up
// only after the next latch.
uint8_t gb_rtc_register_read(const GBContext* ctx) {
    const GBRtc& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
        case 8: return rtc.latched_s;
        case 9: return rtc.latched_m;
        case 10: return rtc.latched_h;
        case 11: return rtc.latched_dl;
        case 12: return rtc.latched_dh;
        default: return 0xFF;
    }
}

void gb_rtc_register_write(GBContext* ctx, uint8_t value) {
    GBRtc& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
        // Out-of-range values wrap instead of being refused: 75 seconds is stored as 15.
        case 8: rtc.s = value % 60; break;
        case 9: rtc.m = value % 60; break;
        case 10: rtc.h = value % 24; break;
        case 11: rtc.dl = value; break;
        case 12:
            rtc.dh = value;
            // Bit 6 of the day-high register is the halt flag, so active is its inverse.
            rtc.active = (value & 0x40) == 0 ? 1 : 0;
            break;
        default: break;
    }
}
