// The cartridge image as the generator sees it: bytes, header fields and banks;
// the prefix made from the title comes from game_identifier.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game_identifier.h"

inline constexpr size_t kRomBankSize = 0x4000;
inline constexpr size_t kRomHeaderEnd = 0x150;           // smallest image with a whole header
inline constexpr size_t kRomMaxSize = 8u * 1024 * 1024;  // 512 banks, the largest controller's reach

struct RomImage {
    std::vector<uint8_t> bytes;
};

struct RomHeader {
    std::string title;  // 0134-0143 up to the first byte outside 20-7E
    uint8_t cgb_flag;
    uint8_t cartridge_type;
    uint8_t rom_size_code;
    uint8_t ram_size_code;
    uint8_t header_checksum;
    uint16_t global_checksum;
};

// The built-in configuration's model fields, chosen by the CGB flag.
struct CgbSupport {
    uint32_t model;
    uint8_t rom_supports_cgb;
    uint8_t rom_requires_cgb;
};

// Reads a whole ROM file; on failure returns false with a one-line reason naming the file.
bool load_rom_file(const std::string& path, RomImage* rom, std::string* error);
// Checks an image already in memory the same way (size bounds).
bool validate_rom_image(const RomImage& rom, std::string* error);

// Requires a validated image (at least kRomHeaderEnd bytes).
RomHeader read_rom_header(const RomImage& rom);
size_t rom_bank_count(const RomImage& rom);
CgbSupport cgb_support_from_flag(uint8_t cgb_flag);

