// SHA-256 against the published test vectors, fed in pieces of every size,
// and against OpenSSL's on random inputs (linked into the tests only).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "identity/sha256.h"

namespace {

std::string hex_of(const std::string& text) {
    return sha256_hex(sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the length no longer fits after the padding bit, so a second block is needed.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding: 55 bytes still take their length in the block, 56 and 64 do not.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_of(c.message), c.digest) << c.message.size() << " bytes";
        Sha256Digest digest{};
        vexo_sha256(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), digest.data());
        EXPECT_EQ(sha256_hex(digest), c.digest) << c.message.size() << " bytes, in one call";
    }
}

TEST(Sha256, AgreesWithOpenSslOnRandomInputs) {
    std::mt19937_64 rng(2024);
    std::vector<uint8_t> message;
    for (int round = 0; round < 300; ++round) {
        // Mostly short lengths around the block size, some long ones.
        const size_t length = round % 10 == 0 ? rng() % 300000 : rng() % 300;
        message.resize(length);
        for (uint8_t& byte : message) byte = static_cast<uint8_t>(rng());
        uint8_t ours[32], theirs[32];
        vexo_sha256(message.data(), length, ours);
        SHA256(message.data(), length, theirs);
        ASSERT_EQ(std::memcmp(ours, theirs, 32), 0) << length << " bytes";
    }
}

TEST(Sha256, OneCallWritesNothingWithoutItsPointers) {
    uint8_t digest[32];
    std::memset(digest, 0x5A, sizeof digest);
    vexo_sha256(nullptr, 1, digest);
    EXPECT_EQ(digest[0], 0x5A);
    EXPECT_EQ(digest[31], 0x5A);
    vexo_sha256(nullptr, 0, digest);  // the empty message
    EXPECT_EQ(digest[0], 0xE3);
    vexo_sha256(digest, 32, nullptr);
}

// Every split of messages around the block and padding boundaries gives the one-shot digest.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        std::vector<uint8_t> message(length);
        for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 131 + 7);
        const Sha256Digest whole = sha256(message.data(), message.size());
        for (size_t split = 0; split <= length; ++split) {
            Sha256 hash;
            hash.update(message.data(), split);
            hash.update(message.data() + split, length - split);
            ASSERT_EQ(hash.finish(), whole) << length << " bytes split at " << split;
        }
    }
}

}  // namespace
