// The ROM bank a controller maps at an address, inline: the bus resolves it
// for every ROM byte it reads and the interpreter for every entry.
#pragma once

#include <array>

#include "tinplate/cartridge_types.h"
#include "tinplate/context.h"

// Looked up on every ROM read, so a table rather than a switch.
inline constexpr std::array<GBControllerFamily, 256> kGBControllerFamilies = [] {
    std::array<GBControllerFamily, 256> table{};
    for (size_t type = 0; type < table.size(); ++type) table[type] = gb_controller_family(static_cast<uint8_t>(type));
    return table;
}();

// Address below 0x8000; 0 for an image without a whole bank.
inline uint16_t vexo_rom_bank_at(const GBContext* ctx, uint16_t address) {
    constexpr uint64_t kBankSize = 0x4000;
    const uint64_t banks = ctx->rom_size / kBankSize;
    if (banks == 0) return 0;

    uint32_t bank;
    const bool fixed_window = address < 0x4000;
    switch (kGBControllerFamilies[ctx->mbc_type]) {
        case GBControllerFamily::Mbc1: {
            const bool multicart = ctx->mbc1_multicart != 0;
            const uint32_t high = static_cast<uint32_t>(ctx->rom_bank_upper & 3) << (multicart ? 4 : 5);
            if (fixed_window) {
                bank = ctx->mbc_mode == 1 ? high : 0;
            } else {
                // The zero test sees five bits even on a multicart, so 0x10 there is the group's bank 0.
                const uint32_t low =
                    (ctx->rom_bank_lower & 0x1F) == 0 ? 1 : ctx->rom_bank_lower & (multicart ? 0x0F : 0x1F);
                bank = low | high;
            }
            break;
        }
        case GBControllerFamily::Mbc2:
            bank = fixed_window ? 0 : ((ctx->rom_bank_lower & 0x0F) ? ctx->rom_bank_lower & 0x0F : 1);
            break;
        case GBControllerFamily::Mbc3:
            bank = fixed_window ? 0 : ((ctx->rom_bank_lower & 0x7F) ? ctx->rom_bank_lower & 0x7F : 1);
            break;
        case GBControllerFamily::Mbc5:
            bank = fixed_window ? 0 : (static_cast<uint32_t>(ctx->rom_bank_upper & 1) << 8) | ctx->rom_bank_lower;
            break;
        case GBControllerFamily::None: bank = fixed_window || banks == 1 ? 0 : 1; break;
        default: bank = fixed_window ? 0 : ctx->rom_bank; break;
    }
    // Real images have a power-of-two bank count; spare the division for them.
    const uint64_t wrapped = (banks & (banks - 1)) == 0 ? (bank & (banks - 1)) : bank % banks;
    return static_cast<uint16_t>(wrapped);
}
