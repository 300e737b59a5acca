// SHA-256 against the published test vectors, and fed in pieces of every size.
#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_of(c.message), c.digest) << c.message.size() << " bytes";
    }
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
