/*
 * Assembles a cartridge image in memory. The constructor sizes image_ in 16 KiB banks and lays
 * down the logo, the entry jump and the type codes; the chained setters then overwrite bytes in
 * place, so the later of two writes wins. build computes the checksums on a copy, which lets a
 * builder be changed and built again.
 */
#include "cartridge/rom_builder.h"

#include <algorithm>
#include <stdexcept>

const uint8_t kNintendoLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

namespace {
// Rounds up to a power of two: 1 or 2 banks give 0, 3 give 1 (2 << 1 = 4), 512 give 8.
uint8_t rom_size_code(size_t banks) {
    uint8_t code = 0;
    while ((size_t{2} << code) < banks) ++code;
    return code;
}
}  // namespace

RomBuilder::RomBuilder(size_t banks, uint8_t cartridge_type, uint8_t ram_size_code)
    : image_(std::max<size_t>(banks, 1) * 0x4000, 0x00) {
    std::copy(std::begin(kNintendoLogo), std::end(kNintendoLogo), image_.begin() + 0x104);
    image_[0x100] = 0x00;  // NOP; JP 0150
    image_[0x101] = 0xC3;
    image_[0x102] = 0x50;
    image_[0x103] = 0x01;
    image_[0x147] = cartridge_type;
    image_[0x148] = rom_size_code(banks);
    image_[0x149] = ram_size_code;
    image_[0x14B] = 0x00;
}

RomBuilder& RomBuilder::title(const std::string& text) {
    // Writes all 16 bytes, zero-padded, up to and including 0x143. That last one is the CGB flag,
    // so cgb_flag must be called after title.
    for (size_t i = 0; i < 16; ++i) image_[0x134 + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    return *this;
}

RomBuilder& RomBuilder::cgb_flag(uint8_t flag) { return header_byte(0x143, flag); }
RomBuilder& RomBuilder::old_licensee(uint8_t code) { return header_byte(0x14B, code); }

RomBuilder& RomBuilder::new_licensee(char first, char second) {
    image_[0x144] = static_cast<uint8_t>(first);
    image_[0x145] = static_cast<uint8_t>(second);
    return *this;
}

RomBuilder& RomBuilder::header_byte(uint16_t address, uint8_t value) {
    // at() throws std::out_of_range for an address past the image.
    image_.at(address) = value;
    return *this;
}

RomBuilder& RomBuilder::place(size_t bank, uint16_t address, std::initializer_list<uint8_t> bytes) {
    return place(bank, address, std::vector<uint8_t>(bytes));
}

RomBuilder& RomBuilder::place(size_t bank, uint16_t address, const std::vector<uint8_t>& bytes) {
    // The mask keeps the offset within the bank: bank 3, address 0x4010 gives 0xC000 + 0x10 =
    // 0xC010.
    size_t base = bank * 0x4000 + (address & 0x3FFF);
    if (address >= 0x8000 || (bank == 0) != (address < 0x4000)) throw std::invalid_argument("address outside bank window");
    if (base + bytes.size() > image_.size()) throw std::out_of_range("bytes past the image");
    std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(base));
    return *this;
}

RomBuilder& RomBuilder::mark_banks(uint16_t offset_in_bank) {
    for (size_t bank = 0; bank * 0x4000 < image_.size(); ++bank) {
        size_t at = bank * 0x4000 + offset_in_bank;
        if (bank == 0 && at >= 0x100 && at < 0x150) continue;  // keep the header intact
        image_[at] = static_cast<uint8_t>(bank);
    }
    return *this;
}

RomBuilder& RomBuilder::multicart_logo() {
    // 0x40104 plus the 48 logo bytes is 0x40134, which takes more than 16 banks.
    if (image_.size() < 0x40134) throw std::out_of_range("multicart needs at least 0x40134 bytes");
    std::copy(std::begin(kNintendoLogo), std::end(kNintendoLogo), image_.begin() + 0x40104);
    return *this;
}

std::vector<uint8_t> RomBuilder::build() const {
    std::vector<uint8_t> out = image_;
    uint8_t header = 0;
    // Each step subtracts the byte and one more: 25 zero bytes would give 0xE7.
    for (size_t i = 0x134; i <= 0x14C; ++i) header = static_cast<uint8_t>(header - out[i] - 1);
    out[0x14D] = header;
    uint16_t global = 0;
    // The sum includes the header checksum, so 0x14D must already be written; its own two bytes
    // are left out. It is stored high byte first.
    for (size_t i = 0; i < out.size(); ++i)
        if (i != 0x14E && i != 0x14F) global = static_cast<uint16_t>(global + out[i]);
    out[0x14E] = static_cast<uint8_t>(global >> 8);
    out[0x14F] = static_cast<uint8_t>(global);
    return out;
}
