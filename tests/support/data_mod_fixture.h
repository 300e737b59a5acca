// Data-overlay files for tests: a valid file for a ROM image and a list of
// replacements, which a test may then spoil field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OverlayPatch {
    uint32_t rom_offset;
    std::vector<uint8_t> replacement;
};

// Header offsets of the fields a test changes.
namespace overlay_field {
inline constexpr size_t kVersion = 8;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kRomSize = 16;
inline constexpr size_t kRomSha256 = 24;
inline constexpr size_t kEntryCount = 88;
inline constexpr size_t kFirstEntry = 92;
}  // namespace overlay_field

// The expected bytes are the image's own.
std::vector<uint8_t> overlay_file_bytes(const std::vector<uint8_t>& rom, const std::vector<OverlayPatch>& patches);
void put_le32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void put_le64(std::vector<uint8_t>& bytes, size_t at, uint64_t value);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
