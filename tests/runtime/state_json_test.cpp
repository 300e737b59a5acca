/*
 * Checks the JSON dump of a context by writing it to a temporary file and reading the text back.
 * The tests use no JSON parser: they rely on each top-level member having a line of its own, and a
 * small lookup cuts the value out of that line. One test pins the layout and the power-on values,
 * another shows which field each value is taken from, and the last that a refused call leaves no
 * file or folder behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/state_json.h"

namespace {

namespace fs = std::filesystem;

std::string dump(const GBContext* ctx) {
    // ctest runs the cases in parallel processes: one file per case.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name makes the path unique within this suite. The text is read in full before the
    // file is removed.
    fs::path path = fs::temp_directory_path() / ("tinplate_state_json_" + std::string(info->name()) + ".json");
    EXPECT_TRUE(gb_context_write_state_json(ctx, path.c_str()));
    // Binary mode keeps line endings as written, which the check for carriage returns depends on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(path);
    return text.str();
}

// The value text of one member line ("  \"key\": value,").
std::string member(const std::string& doc, const std::string& key) {
    // The newline and two spaces tie the match to the start of a top-level line. A key nested in
    // an object, such as "present", is therefore never found, nor is "a" inside a longer name.
    std::string needle = "\n  \"" + key + "\": ";
    size_t at = doc.find(needle);
    if (at == std::string::npos) return "<missing>";
    size_t start = at + needle.size();
    size_t end = doc.find('\n', start);
    std::string value = doc.substr(start, end - start);
    // Every member except the last ends in a comma, which is not part of its value.
    if (!value.empty() && value.back() == ',') value.pop_back();
    return value;
}

TEST(StateJson, FreshContextLayout) {
    ContextPtr ctx = make_context_with_rom(RomBuilder(2).build());
    std::string doc = dump(ctx.get());
    EXPECT_EQ(doc.substr(0, 2), "{\n");
    EXPECT_EQ(doc.substr(doc.size() - 3), "\n}\n");
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    // The dump prints decimal: F is 0xB0, SP is 0xFFFE and PC is 0x0100, the entry point of the
    // cartridge.
    EXPECT_EQ(member(doc, "a"), "1");
    EXPECT_EQ(member(doc, "f"), "176");
    EXPECT_EQ(member(doc, "sp"), "65534");
    EXPECT_EQ(member(doc, "pc"), "256");
    EXPECT_EQ(member(doc, "ly"), "145");
    EXPECT_EQ(member(doc, "ppu_mode"), "1");
    EXPECT_EQ(member(doc, "rtc"),
              "{\"seconds\": 0, \"minutes\": 0, \"hours\": 0, \"day_low\": 0, \"day_high\": 0, "
              "\"cycle_remainder\": 0, \"active\": true}");
    EXPECT_EQ(member(doc, "eram_a000_a0ff"), "[]");
    EXPECT_EQ(member(doc, "host_configuration"),
              "{\"present\": false, \"applied\": false, \"enabled\": false, \"policy_id\": \"\", \"sha256\": \"\"}");
    EXPECT_EQ(member(doc, "semantic_transaction"),
              "{\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": []}");
    // The last member carries no comma and closes the document.
    EXPECT_NE(doc.find("\n  \"dispatch_fallbacks\": 0\n}\n"), std::string::npos);
    // Members appear in their fixed order.
    const char* order[] = {"a", "f", "b", "c", "d", "e", "h", "l", "sp", "pc", "cycles", "total_cycles",
                           "completed_frames", "ly", "ppu_mode", "rtc", "hram_ff80_ff90", "hram_ff80_fffe",
                           "wram_bank_0_c000_cfff", "wram_bank_1_d000_dfff", "eram_a000_a0ff",
                           "host_configuration", "semantic_transaction", "dispatch_fallbacks"};
    // Starting at 0 works for the first key too: the opening brace is at index 0, so the newline
    // before "a" is at 1.
    size_t last = 0;
    for (const char* key : order) {
        size_t at = doc.find("\n  \"" + std::string(key) + "\": ");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST(StateJson, ValuesComeFromTheirSources) {
    ContextPtr ctx = make_context_with_rom(RomBuilder(2, 0x03, 0x01).build(), {.model = GB_MODEL_CGB});
    GBContext* c = ctx.get();
    // F is put together from the separate flags: Z gives 0x80 and C gives 0x10, so 0x90 or 144 is
    // expected.
    c->f = 0x00;  // the stored byte is ignored
    c->f_z = 1;
    c->f_n = 0;
    c->f_h = 0;
    c->f_c = 1;
    // WRAM is one array of 4 KiB banks, so bank n starts at n * 0x1000. With bank 3 mapped, the
    // dump must still show bank 1, whose first byte is 17 (0x11), and not 51.
    c->wram[0x1000] = 0x11;  // bank 1
    c->wram[0x3000] = 0x33;  // bank 3, mapped at D000 below
    gb_write8(c, 0xFF70, 3);
    c->hram[0] = 0xAB;
    c->eram[0] = 7;
    c->semantic_transaction.outcome = 3;
    c->semantic_transaction.dirty_range_count = 200;  // out of range: clamped to the table
    c->semantic_transaction.dirty_ranges[0] = {1, 2, 0xC000, 16};
    c->config.host_configuration.present = 1;
    // Seven bytes are the six letters and the terminator.
    std::memcpy(c->config.host_configuration.policy_id, "policy", 7);
    std::string doc = dump(c);
    EXPECT_EQ(member(doc, "f"), "144");
    EXPECT_EQ(member(doc, "wram_bank_1_d000_dfff").substr(0, 4), "[17,");
    EXPECT_EQ(member(doc, "hram_ff80_ff90").substr(0, 5), "[171,");
    std::string eram = member(doc, "eram_a000_a0ff");
    // Elements are counted by their separators: 255 commas mean 256 values.
    EXPECT_EQ(std::count(eram.begin(), eram.end(), ',') + 1, 256);  // 2 KiB shows its first 256 bytes
    EXPECT_EQ(eram.substr(0, 3), "[7,");
    std::string tx = member(doc, "semantic_transaction");
    EXPECT_NE(tx.find("\"outcome\": \"validation_failed\""), std::string::npos);
    EXPECT_NE(tx.find("{\"space\": 1, \"bank\": 2, \"address\": 49152, \"width\": 16}"), std::string::npos);
    // One brace opens the transaction itself and one opens each range, so 17 of them show that the
    // count of 200 was cut to 16.
    EXPECT_EQ(std::count(tx.begin(), tx.end(), '{'), 1 + 16);
    EXPECT_NE(member(doc, "host_configuration").find("\"policy_id\": \"policy\""), std::string::npos);
}

TEST(StateJson, RefusesWithoutWritingAnything) {
    ContextPtr ctx = make_context();
    // The parent folder does not exist, so the file cannot be opened, and the writer must not
    // create the folder to get around that.
    fs::path missing = fs::temp_directory_path() / "tinplate_no_such_dir" / "state.json";
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), missing.c_str()));
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_FALSE(gb_context_write_state_json(ctx.get(), ""));
    // The path is usable here, so the missing context alone causes the refusal. No x.json may
    // appear in the working directory, which means the context is checked before the file is
    // opened.
    EXPECT_FALSE(gb_context_write_state_json(nullptr, "x.json"));
    EXPECT_FALSE(fs::exists("x.json"));
}

}  // namespace
