/*
 * Builds overlay files in memory and writes byte vectors to disk for tests. The header comes
 * first, with the size and SHA-256 of the given ROM, followed by one entry per patch in the order
 * given. Header numbers are stored by offset into space reserved beforehand, while entries grow
 * the file at its end.
 */
#include "support/data_mod_fixture.h"

#include <fstream>

#include "identity/sha256.h"

// Writes in place, low byte first, so bytes must already reach at + 4; 92 becomes 5C 00 00 00.
void put_le32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_le64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    put_le32(bytes, at, static_cast<uint32_t>(value));
    put_le32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

std::vector<uint8_t> overlay_file_bytes(const std::vector<uint8_t>& rom, const std::vector<OverlayPatch>& patches) {
    std::vector<uint8_t> file = {'G', 'B', 'D', 'M', 'O', 'D', '1', 0};
    file.resize(overlay_field::kFirstEntry);
    put_le32(file, overlay_field::kVersion, 1);
    put_le32(file, overlay_field::kHeaderSize, 92);
    put_le64(file, overlay_field::kRomSize, rom.size());
    const Sha256Digest digest = sha256(rom.data(), rom.size());
    std::copy(digest.begin(), digest.end(), file.begin() + overlay_field::kRomSha256);
    // The id fills bytes 56 to 87, between the 32-byte digest at 24 and the entry count at 88.
    for (size_t i = 0; i < 32; ++i) file[56 + i] = static_cast<uint8_t>(0xA0 + i);  // the overlay id
    put_le32(file, overlay_field::kEntryCount, static_cast<uint32_t>(patches.size()));
    for (const OverlayPatch& patch : patches) {
        const size_t head = file.size();
        const size_t length = patch.replacement.size();
        file.resize(head + 8);
        put_le32(file, head, patch.rom_offset);
        put_le32(file, head + 4, static_cast<uint32_t>(length));
        // Expected bytes past the end of the ROM become 0, so a patch outside the image can still
        // be built.
        for (size_t i = 0; i < length; ++i)
            file.push_back(patch.rom_offset + i < rom.size() ? rom[patch.rom_offset + i] : 0);
        file.insert(file.end(), patch.replacement.begin(), patch.replacement.end());
    }
    return file;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a late write error shows in the result.
    out.close();
    return static_cast<bool>(out);
}
