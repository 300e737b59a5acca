// Input scripts: every token form, the exact refusals, the press windows at
// polls, and the recording's token format.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "input_bindings.h"
#include "input_recording.h"
#include "input_script.h"
#include "platform.h"
#include "support/test_context.h"
#include "tinplate/bus.h"

namespace {

// One script and what the parser has to make of it. `first` is compared with the first entry
// alone, so a script of several tokens shows here that it is accepted, not what its later entries
// hold. The masks are active low like the joypad bytes: a pressed input is a 0 bit, so U with D
// gives 0xFB & 0xF7 = 0xF3.
struct ParseCase {
    const char* script;
    std::string error;  // empty: accepted
    GBInputScriptEntry first{};
};

// The top of the range for cycles and frames. A press that starts at kMax - 1 and lasts 1 ends at
// kMax, which still fits; one that starts at kMax would end at 0 after wrapping, so the parser has
// to refuse it.
constexpr uint64_t kMax = UINT64_MAX;

// The line ends in a newline and quotes the WHEN field alone when the token has a colon: "10:X:5"
// and "10::5" both show '10'. A bad letter or duration therefore reads the same as a bad time.
std::string token_error(const std::string& shown) { return std::string("[AUTO] Invalid input token '") + shown + "'\n"; }

TEST(InputScriptParse, AcceptsEveryFormAndRefusesWithTheExactLine) {
    const std::string empty = "[AUTO] Invalid input script: empty token\n";
    const std::vector<ParseCase> cases = {
        {"10:A:5", "", {GB_INPUT_SCRIPT_FRAME, 10, 10, 0, 5, 0xFF, 0xFE}},
        {"F10:A:5", "", {GB_INPUT_SCRIPT_FRAME, 10, 10, 0, 5, 0xFF, 0xFE}},
        {"f10:A:5", "", {GB_INPUT_SCRIPT_FRAME, 10, 10, 0, 5, 0xFF, 0xFE}},
        {"c10:A:5", "", {GB_INPUT_SCRIPT_CYCLE, 10, 10, 0, 5, 0xFF, 0xFE}},
        {"C10:B:5", "", {GB_INPUT_SCRIPT_CYCLE, 10, 10, 0, 5, 0xFF, 0xFD}},
        {"P100-1000/300:R:50", "", {GB_INPUT_SCRIPT_CYCLE, 100, 1000, 300, 50, 0xFE, 0xFF}},
        {"p5-5/2:L:1", "", {GB_INPUT_SCRIPT_CYCLE, 5, 5, 2, 1, 0xFD, 0xFF}},
        {" P 1 - 2 / 3 : UD : 2 ", "", {GB_INPUT_SCRIPT_CYCLE, 1, 2, 3, 2, 0xF3, 0xFF}},
        {"0:ABSTUDLR:1", "", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xF0, 0xF0}},
        {"0:SS:1", "", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xFF, 0xF7}},
        {"0:T:1", "", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xFF, 0xFB}},
        {"0:AAAAAAAAAAAAAAA:1", "", {GB_INPUT_SCRIPT_FRAME, 0, 0, 0, 1, 0xFF, 0xFE}},  // 15 letters
        {"18446744073709551614:A:1", "", {GB_INPUT_SCRIPT_FRAME, kMax - 1, kMax - 1, 0, 1, 0xFF, 0xFE}},
        {"1:A:1,2:B:3", "", {GB_INPUT_SCRIPT_FRAME, 1, 1, 0, 1, 0xFF, 0xFE}},
        // Empty tokens.
        {"", empty},
        {",1:A:1", empty},
        {"1:A:1,", empty},
        {"1:A:1,,2:B:1", empty},
        // The shown text is the WHEN field as written, or the whole token without a ":".
        {"10:a:5", token_error("10")},
        {"10:A B:5", token_error("10")},
        {"10:ABCDEFGHIJKLMNOP:5", token_error("10")},
        {"10:AAAAAAAAAAAAAAAA:5", token_error("10")},  // 16 letters
        {"10::5", token_error("10")},
        {"10:X:5", token_error("10")},
        {"1:A:0", token_error("1")},
        {"1:A", token_error("1")},
        {"1:A:", token_error("1")},
        {"1:A:2:3", token_error("1")},
        {"1A5", token_error("1A5")},
        {":A:5", token_error("")},
        {"c:A:5", token_error("c")},
        {"x10:A:5", token_error("x10")},
        {"-1:A:5", token_error("-1")},
        {"+1:A:5", token_error("+1")},
        {"1 0:A:5", token_error("1 0")},
        {"1:A:0x5", token_error("1")},
        {"18446744073709551615:A:1", token_error("18446744073709551615")},  // start + duration overflows
        {"18446744073709551616:A:1", token_error("18446744073709551616")},
        {"1:A:18446744073709551615", token_error("1")},
        {"P0-10/5:A:5", token_error("P0-10/5")},    // period not above duration
        {"P10-5/20:A:1", token_error("P10-5/20")},  // end before start
        {"P0-18446744073709551615/5:A:1", token_error("P0-18446744073709551615/5")},
        {"P0-10:A:1", token_error("P0-10")},
        {"P0/10-20:A:1", token_error("P0/10-20")},
        {"P0-1-2/5:A:1", token_error("P0-1-2/5")},
        {"P0-10/5/5:A:1", token_error("P0-10/5/5")},
        {"P0-10/:A:1", token_error("P0-10/")},
        {"Pc0-10/5:A:1", token_error("Pc0-10/5")},
        {"1:A:1,2:q:1", token_error("2")},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.script);
        // The list starts with one entry in it on purpose. A refused script must leave that entry
        // in place, and an accepted one must replace it: if the parser appended, front() below
        // would still be the old entry and the fields would not match.
        std::vector<GBInputScriptEntry> entries = {GBInputScriptEntry{}};
        std::string error;
        const bool ok = parse_input_script(c.script, &entries, &error);
        if (!c.error.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(entries.size(), 1u) << "a refused script changed the entries";
            continue;
        }
        // A failed ASSERT returns from the whole test, so the cases after it do not run. The
        // second one keeps front() from being called on an empty vector.
        ASSERT_TRUE(ok) << error;
        ASSERT_FALSE(entries.empty());
        const GBInputScriptEntry& e = entries.front();
        EXPECT_EQ(e.mode, c.first.mode);
        EXPECT_EQ(e.start, c.first.start);
        EXPECT_EQ(e.end, c.first.end);
        EXPECT_EQ(e.period, c.first.period);
        EXPECT_EQ(e.duration, c.first.duration);
        EXPECT_EQ(e.dpad_mask, c.first.dpad_mask);
        EXPECT_EQ(e.buttons_mask, c.first.buttons_mask);
    }
}

// Builds a script of `count` valid tokens on successive frames, with a comma between tokens but
// none at the end, since a trailing comma counts as an empty token. tokens(3) gives
// "0:A:1,1:A:1,2:A:1".
std::string tokens(size_t count) {
    std::string script;
    for (size_t i = 0; i < count; ++i) script += (i ? "," : "") + std::to_string(i) + ":A:1";
    return script;
}

// Tests both sides of the limit: 2048 tokens fit and 2049 are refused. Every token is valid by
// itself, so the count is the one possible reason for the refusal, and it has a message of its
// own.
TEST(InputScriptParse, HoldsAtMost2048Entries) {
    std::vector<GBInputScriptEntry> entries;
    std::string error;
    EXPECT_TRUE(parse_input_script(tokens(2048).c_str(), &entries, &error)) << error;
    EXPECT_EQ(entries.size(), 2048u);
    EXPECT_FALSE(parse_input_script(tokens(2049).c_str(), &entries, &error));
    EXPECT_EQ(error, "[AUTO] Invalid input script: exceeds 2048 entries\n");
}

// A window is half open: "10:A:5" presses at frames 10 to 14 and is over at 15. A periodic entry
// starts again at each multiple of its period up to and including `end`: 100, 400, 700 and 1000
// for P100-1000/300. The last press runs its full length past `end`, to 1049, and 1300 starts
// nothing.
TEST(InputScriptWindows, PressAtTheFramesAndCyclesTheyName) {
    // Both clocks are given for each sample because the entry's mode chooses which one counts:
    // "10:A:5" stays inactive at cycle 12 of frame 0, and "c10:A:5" at frame 12 of cycle 9.
    struct Sample {
        const char* script;
        uint64_t cycle, frame;
        bool active;
    };
    const Sample samples[] = {
        {"10:A:5", 0, 9, false},          {"10:A:5", 0, 10, true},          {"10:A:5", 0, 14, true},
        {"10:A:5", 0, 15, false},         {"10:A:5", 12, 0, false},         {"c10:A:5", 10, 0, true},
        {"c10:A:5", 14, 0, true},         {"c10:A:5", 15, 0, false},        {"c10:A:5", 9, 12, false},
        {"P100-1000/300:R:50", 99, 0, false}, {"P100-1000/300:R:50", 100, 0, true},
        {"P100-1000/300:R:50", 149, 0, true}, {"P100-1000/300:R:50", 150, 0, false},
        {"P100-1000/300:R:50", 400, 0, true}, {"P100-1000/300:R:50", 749, 0, true},
        {"P100-1000/300:R:50", 750, 0, false}, {"P100-1000/300:R:50", 1000, 0, true},
        {"P100-1000/300:R:50", 1049, 0, true}, {"P100-1000/300:R:50", 1050, 0, false},
        {"P100-1000/300:R:50", 1300, 0, false},
        {"c18446744073709551614:A:1", kMax - 1, 0, true},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(std::string(s.script) + " at cycle " + std::to_string(s.cycle) + " frame " +
                     std::to_string(s.frame));
        std::vector<GBInputScriptEntry> entries;
        std::string error;
        ASSERT_TRUE(parse_input_script(s.script, &entries, &error)) << error;
        EXPECT_EQ(input_script_entry_active(entries[0], s.cycle, s.frame), s.active);
    }
}

// Holds a context that the tests hand to evaluate_input_script themselves, with the cycle set by
// hand in total_cycles. No platform is started and no event is polled.
class InputScriptPoll : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = make_context();
        ctx_ = context_.get();
        ASSERT_NE(ctx_, nullptr);
    }
    // The active script is global state, so it is dropped here, where it also happens after a
    // failed ASSERT; otherwise it would go on pressing buttons in later tests.
    void TearDown() override { gb_platform_set_input_script(nullptr); }
    ContextPtr context_;
    GBContext* ctx_ = nullptr;
};

// A is held for cycles 100 to 199 and Up for 150 to 249, so the three polls see A alone, both, and
// neither, with the player's Right held throughout.
TEST_F(InputScriptPoll, OverlappingEntriesCombineWithThePlayerAndRaiseTheInterruptOnce) {
    ASSERT_TRUE(gb_platform_set_input_script("c100:A:100,c150:U:100"));
    ctx_->io[0x00] = 0x10;  // the game selects the buttons
    ctx_->io[0x0F] = 0x00;
    // Writes the held state of Right's first keyboard slot directly in place of a key event. The
    // array is global, so the test has to clear it again at its end.
    g_keyboard_binding_pressed[GB_INPUT_RIGHT][0] = 1;

    ctx_->total_cycles = 120;
    evaluate_input_script(ctx_, 0);
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    EXPECT_EQ(g_joypad_dpad, 0xFE) << "the player's Right";
    EXPECT_EQ(ctx_->io[0x0F] & 0x10, 0x10) << "a newly scripted A in the selected group";

    // Clears the request left by the first poll, so that the bit read below can come from the
    // second one alone.
    ctx_->io[0x0F] = 0x00;
    ctx_->total_cycles = 160;
    evaluate_input_script(ctx_, 0);
    // Right and Up together: 0xFE & 0xFB = 0xFA. A script press is combined with the player's hold
    // and does not replace it.
    EXPECT_EQ(g_joypad_dpad, 0xFA);
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    EXPECT_EQ(ctx_->io[0x0F] & 0x10, 0) << "A was already pressed; Up is in the group not selected";

    ctx_->total_cycles = 260;
    evaluate_input_script(ctx_, 0);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    g_keyboard_binding_pressed[GB_INPUT_RIGHT][0] = 0;
}

// The parser leaves its output untouched when it refuses, but the platform call drops the script
// that was active before. The buttons are back at 0xFF at once, before another poll, and the valid
// first token of the refused script is not kept either.
TEST_F(InputScriptPoll, ARefusedScriptLeavesNoScriptActive) {
    ASSERT_TRUE(gb_platform_set_input_script("0:S:10"));
    evaluate_input_script(ctx_, 1);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_FALSE(gb_platform_set_input_script("0:S:10,1:s:1"));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    evaluate_input_script(ctx_, 1);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

// Polls at the given cycles with the player's hold, then what the file says.
struct Hold {
    // `held` is the complete set of inputs down at this cycle, not a change from the poll before;
    // an empty list means that everything is released.
    uint64_t cycle;
    std::vector<GBInputAction> held;
};

// Plays the polls and returns the file's full text. Each poll follows a fixed order: set the
// player's keys, recompute the joypad bytes, apply the script, then record, so that the recorder
// runs with the script's presses already in effect.
std::string record(const std::string& path, const std::vector<Hold>& polls, const char* script = nullptr) {
    gb_platform_set_input_script(script);
    gb_platform_set_input_record_file(path.c_str());
    for (const Hold& poll : polls) {
        // Relies on the joypad actions being consecutive enum values from GB_INPUT_RIGHT to
        // GB_INPUT_START.
        for (uint32_t action = GB_INPUT_RIGHT; action <= GB_INPUT_START; ++action) g_keyboard_binding_pressed[action][0] = 0;
        for (GBInputAction action : poll.held) g_keyboard_binding_pressed[action][0] = 1;
        update_effective_joypad_state();
        evaluate_input_script(nullptr, 0);
        update_input_recording(poll.cycle);
    }
    // The recording must be closed before the file is read, because a segment still held is
    // written at that moment.
    gb_platform_set_input_record_file(nullptr);
    for (uint32_t action = GB_INPUT_RIGHT; action <= GB_INPUT_START; ++action) g_keyboard_binding_pressed[action][0] = 0;
    update_effective_joypad_state();
    gb_platform_set_input_script(nullptr);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A token is written for each stretch of unchanged hold, as start and length: held from 1000 to
// 5000 gives c1000:A:4000. The polls at 20 and 30 with the same B merge into one token of 45 - 20
// = 25. The letters come in the fixed order UDLRABST, whatever order the actions are listed in.
TEST(InputRecording, WritesHeldSegmentsAsCycleTokens) {
    // The process id in the name keeps test processes running at the same time from writing to one
    // file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tinplate-keys-" + std::to_string(::getpid()) + ".txt")).string();
    EXPECT_EQ(record(path, {{1000, {GB_INPUT_A}}, {5000, {}}}), "c1000:A:4000\n");
    EXPECT_EQ(record(path, {{0, {}}, {10, {}}}), "\n") << "nothing held, nothing recorded";
    EXPECT_EQ(record(path, {{7, {GB_INPUT_A}}, {7, {}}}), "\n") << "a zero-length segment";
    EXPECT_EQ(record(path,
                     {{10, {GB_INPUT_START, GB_INPUT_RIGHT, GB_INPUT_B, GB_INPUT_UP, GB_INPUT_SELECT, GB_INPUT_A,
                            GB_INPUT_DOWN, GB_INPUT_LEFT}},
                      {20, {GB_INPUT_B}},
                      {30, {GB_INPUT_B}},
                      {45, {}}}),
              "c10:UDLRABST:10,c20:B:25\n");
    // Without a release, the segment ends at the last polled cycle: 300 - 100 = 200.
    EXPECT_EQ(record(path, {{100, {GB_INPUT_LEFT}}, {300, {GB_INPUT_LEFT}}}), "c100:L:200\n")
        << "the open segment is written when the recording closes";
    EXPECT_EQ(record(path, {{0, {}}, {100, {GB_INPUT_UP}}, {200, {}}}, "c0:A:1000"), "c100:U:100\n")
        << "the script's presses are not the player's";

    std::vector<GBInputScriptEntry> entries;
    std::string error;
    EXPECT_TRUE(parse_input_script("c10:UDLRABST:10,c20:B:25", &entries, &error)) << "a recording is a script";
    std::filesystem::remove(path);
}

}  // namespace
