// The controller family of each cartridge-type byte (header 0x147), shared by
// the runtime's controllers and the generator's bank analysis.
#pragma once

#include <cstdint>

enum class GBControllerFamily { None, Mbc1, Mbc2, Mbc3, Mbc5, Other };

constexpr GBControllerFamily gb_controller_family(uint8_t type) {
    switch (type) {
        case 0x00: case 0x08: case 0x09: return GBControllerFamily::None;
        case 0x01: case 0x02: case 0x03: return GBControllerFamily::Mbc1;
        case 0x05: case 0x06: return GBControllerFamily::Mbc2;
        case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: return GBControllerFamily::Mbc3;
        case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: return GBControllerFamily::Mbc5;
        default: return GBControllerFamily::Other;
    }
}
