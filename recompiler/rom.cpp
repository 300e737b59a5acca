/*
 * Loads a cartridge image into memory and reads its header fields and bank count. load_rom_file
 * checks the path and length before it takes the bytes, then has validate_rom_image judge the
 * size. The header and bank functions report no errors themselves, so they belong after a
 * successful load.
 */
#include "rom.h"

#include <filesystem>
#include <fstream>
#include <system_error>

// The reasons have no subject, so that a caller can put its own in front: load_rom_file turns "is
// empty" into "ROM file 'x.gb' is empty".
bool validate_rom_image(const RomImage& rom, std::string* error) {
    size_t size = rom.bytes.size();
    if (size == 0) {
        *error = "is empty";
    } else if (size < kRomHeaderEnd) {
        *error = "is too short for a cartridge header (" + std::to_string(size) + " bytes, needs at least " +
                 std::to_string(kRomHeaderEnd) + ")";
    } else if (size > kRomMaxSize) {
        *error = "is larger than 8 MiB (" + std::to_string(size) + " bytes)";
    } else {
        return true;
    }
    return false;
}

bool load_rom_file(const std::string& path, RomImage* rom, std::string* error) {
    std::error_code ec;
    // The error_code form does not throw. A missing or unreachable path passes the test below and
    // is reported by the open that follows.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A FIFO would block the read and a device may never end: only files are ROMs.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *error = "ROM path '" + path + "' is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open ROM file '" + path + "'";
        return false;
    }
    // Bound the read before taking the bytes, so a huge file is refused without filling memory.
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    // tellg returns -1 on failure. This must be tested before the unsigned cast below, which would
    // turn it into a huge size and give the wrong message.
    if (length < 0) {
        *error = "cannot read ROM file '" + path + "'";
        return false;
    }
    if (static_cast<uint64_t>(length) > kRomMaxSize) {
        *error = "ROM file '" + path + "' is larger than 8 MiB (" + std::to_string(length) + " bytes)";
        return false;
    }
    in.seekg(0, std::ios::beg);
    // read fills existing storage, so the vector needs its full size first. A failed read leaves
    // it at that size, so `rom` is not to be used after a false return.
    rom->bytes.resize(static_cast<size_t>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(rom->bytes.data()), length)) {
        *error = "cannot read ROM file '" + path + "'";
        return false;
    }
    std::string reason;
    if (!validate_rom_image(*rom, &reason)) {
        *error = "ROM file '" + path + "' " + reason;
        return false;
    }
    return true;
}

RomHeader read_rom_header(const RomImage& rom) {
    const std::vector<uint8_t>& b = rom.bytes;
    RomHeader header{};
    header.title = rom_header_title(b.data(), b.size());
    // A shorter image keeps the zeros set by header{} in its numeric fields.
    if (b.size() >= kRomHeaderEnd) {
        header.cgb_flag = b[0x143];
        header.cartridge_type = b[0x147];
        header.rom_size_code = b[0x148];
        header.ram_size_code = b[0x149];
        header.header_checksum = b[0x14D];
        // Stored high byte first: 0x12 then 0x34 gives 0x1234.
        header.global_checksum = static_cast<uint16_t>(b[0x14E] << 8 | b[0x14F]);
    }
    return header;
}

// Rounds up, so a partial last bank counts: 0x8000 bytes are 2 banks, 0x8001 are 3.
size_t rom_bank_count(const RomImage& rom) { return (rom.bytes.size() + kRomBankSize - 1) / kRomBankSize; }

// Compares the whole byte, so any value other than 0x80 and 0xC0, such as 0x81, yields no CGB
// support. Both known values select model 1; 0xC0 also sets rom_requires_cgb.
CgbSupport cgb_support_from_flag(uint8_t cgb_flag) {
    if (cgb_flag == 0xC0) return {1, 1, 1};
    if (cgb_flag == 0x80) return {1, 1, 0};
    return {0, 0, 0};
}
