// SHA-256 of a byte string, for telling one ROM image from another. Shared
// with the generator, which compiles this file into itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

// Fed in pieces of any size; the digest equals that of the pieces joined.
class Sha256 {
public:
    Sha256();
    void update(const uint8_t* data, size_t size);
    // The digest of everything fed so far; the object is spent afterwards.
    Sha256Digest finish();

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> block_{};
    size_t block_used_ = 0;
    uint64_t total_bytes_ = 0;
};

Sha256Digest sha256(const uint8_t* data, size_t size);
// The same digest into 32 bytes at `digest`; nothing is written with a null
// digest, or with null data and a non-zero length. Hashed in place without a
// padded copy, so it never needs memory and never fails.
void vexo_sha256(const uint8_t* data, size_t length, uint8_t* digest);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256Digest& digest);
