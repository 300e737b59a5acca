/*
 * Runs trace text through parse_entries and checks that well-formed bank:address lines come back
 * in file order and that a malformed one is refused with its place named.
 */
#include "entries.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

bool parse(const std::string& text, std::vector<EntryPoint>* entries, std::string* error) {
    std::istringstream in(text);
    return parse_entries(in, "trace.txt", entries, error);
}

TEST(RecompilerEntries, ReadsTheEntryTraceForm) {
    std::vector<EntryPoint> entries;
    std::string error;
    // The bank is decimal and the address hexadecimal in either case; comments, blank lines, outer
    // spaces and a carriage return are skipped.
    ASSERT_TRUE(parse("# from a trace\n0:0150\n\n10:4a2f\r\n  511:7FFF  \n0:ff80\n65535:0000\n", &entries, &error))
        << error;
    std::vector<EntryPoint> expected = {{0, 0x0150}, {10, 0x4A2F}, {511, 0x7FFF}, {0, 0xFF80}, {65535, 0x0000}};
    EXPECT_EQ(entries, expected);
}

TEST(RecompilerEntries, MalformedLineNamesFileAndLine) {
    for (const char* bad : {"0x1:0150", "1:150", "1:01500", "a:0150", ":0150", "1:", "1;0150", "65536:0000",
                            "1:01g0", "000001:0150", "1 :0150", "\x01\x02"}) {
        std::vector<EntryPoint> entries;
        std::string error;
        EXPECT_FALSE(parse("0:0100\n\n" + std::string(bad) + "\n0:0150\n", &entries, &error)) << bad;
        EXPECT_EQ(error.rfind("trace.txt:3: ", 0), 0u) << error;
        for (char c : error) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << error;
    }
}

}  // namespace
