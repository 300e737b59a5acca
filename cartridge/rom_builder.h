// Builds small cartridge images for tests: header fields, bytes placed at
// bank:address, valid checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class RomBuilder {
public:
    // banks: number of 16 KiB banks (at least 1; 2 for a plain 32 KiB image).
    explicit RomBuilder(size_t banks = 2, uint8_t cartridge_type = 0x00, uint8_t ram_size_code = 0x00);

    RomBuilder& title(const std::string& text);
    RomBuilder& cgb_flag(uint8_t flag);
    RomBuilder& old_licensee(uint8_t code);
    RomBuilder& new_licensee(char first, char second);
    RomBuilder& header_byte(uint16_t address, uint8_t value);
    // Places bytes at a CPU address of a bank (0000-3FFF for bank 0, 4000-7FFF otherwise).
    RomBuilder& place(size_t bank, uint16_t address, std::initializer_list<uint8_t> bytes);
    RomBuilder& place(size_t bank, uint16_t address, const std::vector<uint8_t>& bytes);
    // Writes a marker byte (the bank number's low byte) at the start of every bank.
    RomBuilder& mark_banks(uint16_t offset_in_bank = 0x0000);
    // Copies the header logo to 0x40104 so MBC1 images read as multicart wiring.
    RomBuilder& multicart_logo();

    std::vector<uint8_t> build() const;

private:
    std::vector<uint8_t> image_;
};

extern const uint8_t kNintendoLogo[48];
