#include <gtest/gtest.h>

#include <stdexcept>

#include "cartridge/code_builder.h"

namespace {

TEST(CodeBuilder, LabelsResolveToRelativeAndAbsoluteOperands) {
    Code c(0x0150);
    c.label("top").op({0x00}).jr(0x20, "end").abs(0xC3, "top").abs(0x21, "data").label("end").jr(0x18, "top");
    c.label("data").op({0xAA});
    // 0150 NOP; 0151 JR NZ,+6 (to 0159); 0153 JP 0150; 0156 LD HL,015B; 0159 JR -11 (to 0150); 015B data
    EXPECT_EQ(c.bytes(), (std::vector<uint8_t>{0x00, 0x20, 0x06, 0xC3, 0x50, 0x01, 0x21, 0x5B, 0x01, 0x18, 0xF5, 0xAA}));
}

// Wrong bytes in a cartridge would run as some other program: each fault stops the build instead.
TEST(CodeBuilder, FaultsAreRefusedRatherThanAssembled) {
    Code missing;
    missing.jr(0x18, "nowhere");
    EXPECT_THROW(missing.bytes(), std::invalid_argument);

    Code far;
    far.jr(0x18, "far").repeat(0x00, 128).label("far");  // one byte past reach
    EXPECT_THROW(far.bytes(), std::invalid_argument);
    Code near;
    near.jr(0x18, "near").repeat(0x00, 127).label("near");
    EXPECT_EQ(near.bytes()[1], 0x7F);

    Code twice;
    twice.label("a");
    EXPECT_THROW(twice.label("a"), std::invalid_argument);

    Code high(0xFFFE);
    high.abs(0xC3, "past");  // three bytes from FFFE: the label lands at 0x10001
    high.label("past");
    EXPECT_THROW(high.bytes(), std::invalid_argument);
}

}  // namespace
