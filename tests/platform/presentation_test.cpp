// The palette upload into a locked texture: which pixels each palette
// changes, and that rows land where the lock's pitch puts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "presentation.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 144;

struct PixelCase {
    int palette;
    bool dmg_shades;
    uint32_t in;
    uint32_t out;
};

TEST(PaletteUpload, RecoloursExactlyTheListedColours) {
    const PixelCase cases[] = {
        {0, true, 0xFFE0F8D0, 0xFFE0F8D0},   // the default copies unchanged
        {0, true, 0xFF73BD62, 0xFF73BD62},
        {1, false, 0xFF88C070, 0xFFAAAAAA},  // row 0 colour 1
        {1, false, 0xFF73BD62, 0xFF73BD62},  // a shade stays when the picture is not a DMG one
        {1, true, 0xFF73BD62, 0xFFAAAAAA},   // ...and takes the palette when it is
        {2, true, 0xFFE0F8D0, 0xFFFFB000},
        {2, true, 0xFFE6F6CD, 0xFFFFB000},
        {2, true, 0xFF081010, 0xFF330000},
        {2, true, 0xFF081820, 0xFF330000},
        {1, true, 0x00E0F8D0, 0x00E0F8D0},   // the comparison is on all 32 bits
        {1, true, 0xFF123456, 0xFF123456},   // a colour pixel
        {3, true, 0xFFE0F8D0, 0xFFE0F8D0},   // no such palette: unchanged
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "palette " << c.palette << " pixel " << std::hex << c.in);
        std::vector<uint32_t> frame(kWidth * kHeight, c.in);
        std::vector<uint32_t> texture(kWidth * kHeight, 0xDEADBEEF);
        upload_with_palette(frame.data(), texture.data(), kWidth * 4, c.palette, c.dmg_shades);
        EXPECT_EQ(texture.front(), c.out);
        EXPECT_EQ(texture.back(), c.out);
    }
}

TEST(PaletteUpload, FollowsThePitchAndRefusesAShortOne) {
    std::vector<uint32_t> frame(kWidth * kHeight);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<uint32_t>(i);
    for (int palette : {0, 1}) {
        const int pitch_pixels = kWidth + 16;
        std::vector<uint32_t> texture(static_cast<size_t>(pitch_pixels) * kHeight, 0xDEADBEEF);
        upload_with_palette(frame.data(), texture.data(), pitch_pixels * 4, palette, true);
        for (int y = 0; y < kHeight; ++y) {
            ASSERT_EQ(texture[static_cast<size_t>(y) * pitch_pixels], frame[static_cast<size_t>(y) * kWidth]);
            ASSERT_EQ(texture[static_cast<size_t>(y) * pitch_pixels + kWidth - 1],
                      frame[static_cast<size_t>(y) * kWidth + kWidth - 1]);
            ASSERT_EQ(texture[static_cast<size_t>(y) * pitch_pixels + kWidth], 0xDEADBEEF);  // padding untouched
        }
    }
    std::vector<uint32_t> texture(kWidth * kHeight, 0xDEADBEEF);
    upload_with_palette(frame.data(), texture.data(), kWidth * 4 - 4, 0, true);
    EXPECT_EQ(texture.front(), 0xDEADBEEF);
}

}  // namespace
