// The differential run over two interpreter-only contexts (the unit tests'
// game has no compiled code, so both sides agree unless a test makes them
// differ), its input script, the state comparison and the report's reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apu/audio.h"
#include "cartridge/rom_builder.h"
#include "differential/diff_input.h"
#include "ppu/ppu.h"
#include "support/test_context.h"
#include "tinplate/differential.h"

namespace {

// Checks lockstep execution by giving two contexts the same ROM and reading what the run leaves:
// its return value, the result record and the text on standard error. Tests of the whole run build
// a pair with start, adjust options or one side's state, then go through run, which captures the
// text. The parser, the state comparison and the printing functions are also called directly,
// without a run. Several tests set process-wide switches or observers, so those must be set before
// the run and must not outlive the test.
constexpr uint16_t kCode = 0x0150;

// Straight-line code that loops: INC A; LD (C000),A; JR back.
std::vector<uint8_t> counting_rom() {
    RomBuilder rom;
    // The JR ends at 0156 and its offset FA is -6, which leads back to 0150. A byte added to the
    // loop needs a new offset, and moves the address 0154 that the injected mismatch test expects.
    rom.place(0, kCode, {0x3C, 0xEA, 0x00, 0xC0, 0x18, 0xFA});
    return rom.build();
}

// JR -2: one instruction at one address, for ever.
std::vector<uint8_t> spinning_rom() {
    RomBuilder rom;
    rom.place(0, kCode, {0x18, 0xFE});
    return rom.build();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The two ContextPtr members own the contexts, while g and i are plain pointers into them that
// hold only until the next start. A test that needs another ROM or an unused pair calls start
// again, replacing what SetUp built.
class DifferentialRun : public testing::Test {
protected:
    void start(const std::vector<uint8_t>& rom, const ContextOptions& options = {}) {
        generated_ = make_context_with_rom(rom, options);
        interpreted_ = make_context_with_rom(rom, options);
        // ASSERT_TRUE returns from start alone. When SetUp made the call, GoogleTest then skips
        // the test body, so g and i are not used while null.
        ASSERT_TRUE(generated_ && interpreted_);
        g = generated_.get();
        i = interpreted_.get();
    }
    void SetUp() override { start(counting_rom()); }

    // Runs with standard error captured into err_.
    bool run(const GBDifferentialOptions* options) {
        // GoogleTest allows one capture of standard error at a time, so the capture is closed
        // before anything is checked. err_ holds the latest run only; result_ is not cleared here
        // and enters a second run with the first one's values.
        testing::internal::CaptureStderr();
        const bool matched = gb_run_differential(g, i, options, &result_);
        err_ = testing::internal::GetCapturedStderr();
        return matched;
    }
    static GBDifferentialOptions quiet(uint64_t steps) {
        // Value initialisation leaves the other options zero or null: no frame limit, script,
        // injection or fallback logging unless the test adds it.
        GBDifferentialOptions o{};
        o.step_limit = steps;
        o.compare_memory = 1;
        return o;
    }

    // Declared ahead of the contexts, so it is constructed before them and destroyed after them,
    // and its lifetime covers each switch a test body sets.
    SwitchGuard guard_;
    ContextPtr generated_, interpreted_;
    GBContext* g = nullptr;
    GBContext* i = nullptr;
    GBDifferentialResult result_{};
    std::string err_;
};

TEST_F(DifferentialRun, WithoutOptionsRunsTenThousandStepsWithProgressAndMemory) {
    EXPECT_TRUE(run(nullptr));
    EXPECT_EQ(result_.steps_completed, 10000u);
    EXPECT_STREQ(result_.message, "matched");
    EXPECT_EQ(count(err_, "[DIFF] Matched "), 11u) << err_;  // ten progress lines and the closing one
    EXPECT_NE(err_.find("[DIFF] Matched 1000/10000 steps at 000:"), std::string::npos) << err_;
    EXPECT_NE(err_.find("[DIFF] Matched generated and interpreter execution for 10000 steps / "), std::string::npos);

    // The memories are compared: a WRAM byte of its own on one side fails the first step.
    start(counting_rom());
    // XOR makes the byte differ whatever it held. The program stores only to C000, so nothing it
    // does can level the difference before the first comparison.
    i->wram[0x1234] ^= 0x80;
    EXPECT_FALSE(run(nullptr));
    EXPECT_EQ(result_.failing_step, 1u);
    EXPECT_NE(std::string(result_.message).find("WRAM mismatch at offset 0x1234"), std::string::npos)
        << result_.message;
}

TEST_F(DifferentialRun, AFrameLimitWithoutStepLimitRunsUntilThreeFrames) {
    // A step limit of zero here means none, unlike null options, which bring a limit of 10000;
    // frame_limit is what ends this run.
    GBDifferentialOptions o = quiet(0);
    o.frame_limit = 3;
    EXPECT_TRUE(run(&o));
    EXPECT_EQ(result_.frames_completed, 3u);
    EXPECT_GT(result_.steps_completed, 10000u);  // three frames of 20-cycle loops: no hidden step limit
    EXPECT_EQ(g->completed_frames, i->completed_frames);
    EXPECT_EQ(result_.pc, g->pc);
}

TEST_F(DifferentialRun, AnInjectedMismatchIsFoundAtItsStep) {
    GBDifferentialOptions o = quiet(100);
    o.inject_mismatch_step = 5;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.steps_completed, 4u);
    EXPECT_EQ(result_.failing_step, 5u);
    // Generated A is left as executed, and the injected difference is bit 0 of the value on the
    // right, the interpreter's. That is why the expected text can be built from g after the run.
    const unsigned a = g->a;
    const std::string expected = "a mismatch: " + std::to_string(a) + " != " + std::to_string(a ^ 1u);
    EXPECT_EQ(result_.message, expected);
    // NOP and JP 0150 of the header, INC A, LD (C000),A: step 5 is the JR at 0154.
    EXPECT_EQ(result_.pc, 0x0154);
    EXPECT_EQ(result_.bank, 0u);
    // The mismatch line names the address before the step, while the state lines come after it:
    // the JR at 0154 has already put PC back to 0150. Three bytes are printed although JR has two,
    // so the last is the one following it in ROM.
    EXPECT_NE(err_.find("[DIFF] Injected mismatch at step 5\n"
                        "[DIFF] Mismatch at step 5 before 000:0154 opcode=18 FA 00\n"
                        "[DIFF] " + expected + "\n"
                        "[DIFF] Generated PC=000:0150"),
              std::string::npos)
        << err_;
    EXPECT_NE(err_.find("[DIFF] Interpreter PC=000:0150"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("bytes at"), std::string::npos) << "no code bytes below 8000";
}

TEST_F(DifferentialRun, TheInstructionLimitAndJoypadOverridesComeBackOnEveryReturn) {
    const uint16_t mine = 0xFFFF;
    struct Case {
        const char* name;
        const char* script;
        uint64_t inject;
        bool matched;
    };
    // The three cases leave the run by different ways: to the end, at a failed step, and through
    // the parser's refusal of a zero duration. Each must restore what it borrowed.
    for (const Case& c : {Case{"success", "F0:R:2", 0, true}, Case{"mismatch", "F0:R:2", 3, false},
                          Case{"refused script", "F0:R:0", 0, false}}) {
        SCOPED_TRACE(c.name);
        start(counting_rom());
        vexo_instruction_limit = 5;  // would end the process inside a 50-step run
        // Limit and count get different values, so restoring one into the other would show.
        vexo_instruction_count = 2;
        // Only one side gets an override, so the checks below tell a restored pointer from one
        // that was cleared or taken from the other side. They compare the address itself, not the
        // key state behind it.
        i->joypad_state = &mine;
        GBDifferentialOptions o = quiet(50);
        o.input_script = c.script;
        o.inject_mismatch_step = c.inject;
        EXPECT_EQ(run(&o), c.matched);
        EXPECT_EQ(vexo_instruction_limit, 5u);
        EXPECT_EQ(vexo_instruction_count, 2u);
        EXPECT_EQ(g->joypad_state, nullptr);
        EXPECT_EQ(i->joypad_state, &mine);
    }
}

TEST_F(DifferentialRun, AFallbackSiteIsReportedOnceAndCanFailTheRun) {
    vexo_dispatch_fallback_tracking_enabled = 1;
    start(spinning_rom());
    GBDifferentialOptions o = quiet(100);
    o.log_fallbacks = 1;
    EXPECT_TRUE(run(&o));
    // The header's JP at 0101 (after the NOP at 0100), then the loop at 0150 on every later step.
    EXPECT_EQ(count(err_, "[DIFF] Generated fallback to interpreter at "), 3u) << err_;
    // Steps 3 to 100 all begin at 0150, 98 fallbacks in all, yet they give a single line because a
    // site is reported only the first time.
    EXPECT_EQ(count(err_, "[DIFF] Generated fallback to interpreter at 000:0150\n"), 1u) << err_;

    // A new pair starts at 0100 again, where the very first instruction is a fallback. The run
    // stops there with no step completed, and prints the reason even though log_fallbacks is off.
    start(spinning_rom());
    o.log_fallbacks = 0;
    o.fail_on_fallback = 1;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.failing_step, 1u);
    EXPECT_EQ(result_.steps_completed, 0u);
    EXPECT_EQ(result_.pc, 0x0100);
    EXPECT_STREQ(result_.message, "generated fallback to interpreter at 000:0100");
    EXPECT_EQ(err_, "[DIFF] generated fallback to interpreter at 000:0100\n");
}

TEST_F(DifferentialRun, ScriptedInputReachesBothSidesAndRequestsTheJoypadInterrupt) {
    start(spinning_rom());
    g->io[0x00] = i->io[0x00] = 0x20;  // P1 selects the d-pad
    // With IF cleared first, bit 4 can only come from the scripted press. The spinning program
    // never touches IF, so the request is still there after ten steps.
    g->io[GB_IO_IF] = i->io[GB_IO_IF] = 0x00;
    GBDifferentialOptions o = quiet(10);
    o.input_script = "F0:R:10";
    EXPECT_TRUE(run(&o));
    for (GBContext* ctx : {g, i}) {
        EXPECT_EQ(ctx->io[GB_IO_IF] & 0x10, 0x10);
        EXPECT_EQ(ctx->last_joypad, 0xFE);
    }
}

TEST(DifferentialInput, FormsAndRefusals) {
    struct Case {
        const char* script;
        const char* error;  // null: accepted
        size_t entries;
    };
    // An item is a start, keys and a duration, split by colons. The start counts frames with F or
    // no letter and cycles with C; case and outer spaces do not matter, and unknown or absent key
    // letters are accepted. Empty items are skipped, but one made of spaces is refused. The last
    // number is 2 to the 64th, one more than 64 bits hold.
    const Case cases[] = {
        {"F0:R:10", nullptr, 1},
        {"C70224:AB:100", nullptr, 1},
        {" c5 : xUDz : 3 ,f7::1", nullptr, 2},
        {"0:S:1", nullptr, 1},
        {"F0:R:5,,F5:L:5", nullptr, 2},
        {"F0:R:5,", nullptr, 1},
        {"F0:R:0", "invalid input script token: F0", 0},
        {"P0-10/2:A:1", "invalid input script token: P0-10/2", 0},
        {"F0:R:5,   ,F5:L:5", "invalid input script token:    ", 0},
        {"F0:R", "invalid input script token: F0", 0},
        {"F-1:R:5", "invalid input script token: F-1", 0},
        {"F1x:R:5", "invalid input script token: F1x", 0},
        {"F1:R:5 6", "invalid input script token: F1", 0},
        {"F1:R:5:6", "invalid input script token: F1", 0},
        {"F18446744073709551616:R:5", "invalid input script token: F18446744073709551616", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<GBDiffInputEntry> entries;
        std::string error;
        const bool parsed = gb_diff_parse_input(c.script, &entries, &error);
        EXPECT_EQ(parsed, c.error == nullptr) << error;
        if (c.error) {
            // The message quotes the refused item only up to its first colon, so "F0:R:0" is
            // reported as "F0"; an item without a colon appears whole, spaces included.
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(entries.size(), c.entries);
        }
    }

    std::string many;
    for (int n = 0; n < 2049; ++n) many += "F0:A:1,";
    std::vector<GBDiffInputEntry> entries;
    std::string error;
    EXPECT_FALSE(gb_diff_parse_input(many.c_str(), &entries, &error));
    EXPECT_EQ(error, "input script exceeds 2048 entries");
    // Each entry is seven characters with its comma, so this removes exactly one and leaves 2048,
    // the largest number accepted. The comma now at the end adds no entry.
    many.resize(many.size() - 7);
    EXPECT_TRUE(gb_diff_parse_input(many.c_str(), &entries, &error));
}

TEST(DifferentialInput, EntriesHoldTheirKeysForTheirSpan) {
    std::vector<GBDiffInputEntry> entries;
    std::string error;
    // A span includes its start and excludes its end: F0 for 10 covers frames 0 to 9, and C70224
    // for 100 covers cycles 70224 to 70323. Frame and cycle entries are tested independently, so
    // both kinds can hold keys at once.
    ASSERT_TRUE(gb_diff_parse_input("F0:R:10,C70224:AB:100,F2:UT:1,C18446744073709551615:S:5", &entries, &error));
    struct Case {
        uint64_t cycles, frame;
        uint16_t state;
    };
    // A held key is a zero bit, directions in the low byte and the others in the high byte. At
    // frame 2, R, U and T clear bits 0, 2 and 10, giving FBFA; at cycle 70224 A and B also clear
    // bits 8 and 9, giving F8FA.
    const Case cases[] = {
        {0, 0, 0xFFFE},           {0, 9, 0xFFFE},           {0, 10, 0xFFFF},
        {70223, 10, 0xFFFF},      {70224, 10, 0xFCFF},      {70323, 10, 0xFCFF},
        {70324, 10, 0xFFFF},      {0, 2, 0xFBFA},           {70224, 2, 0xF8FA},
        {UINT64_MAX, 20, 0xF7FF},  // an end past 64 bits does not wrap the span away
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cycles << " cycles, frame " << c.frame);
        EXPECT_EQ(gb_diff_input_state(entries, c.cycles, c.frame), c.state);
    }
}

class StateComparison : public testing::Test {
protected:
    void SetUp() override {
        ContextOptions options;
        options.audio = 1;
        first_ = make_context_with_rom(counting_rom(), options);
        second_ = make_context_with_rom(counting_rom(), options);
        ASSERT_TRUE(first_ && second_);
        g = first_.get();
        i = second_.get();
    }
    // Returns the word "equal" or the mismatch text, so one EXPECT_EQ checks both verdict and
    // message. With memory false the framebuffer is left out as well as WRAM.
    std::string compare(bool memory = true) {
        char message[256] = "";
        return gb_diff_compare(g, i, memory, message) ? "equal" : message;
    }
    ContextPtr first_, second_;
    GBContext* g = nullptr;
    GBContext* i = nullptr;
};

// Several differences are planted at once, so the message shows which is looked at first; undoing
// that one brings out the next. The order of the blocks therefore matters, and a line moved
// between them changes what is expected.
TEST_F(StateComparison, ReportsTheFirstDifferenceInOrder) {
    EXPECT_EQ(compare(), "equal");
    g->f = static_cast<uint8_t>(i->f ^ 0x0F);  // the flag bytes stand for F
    g->total_cycles = i->total_cycles + 1;
    EXPECT_EQ(compare(), "equal");

    // This difference stays to the end of the test. Each later full comparison that reports
    // something else thereby shows that the other item is checked before WRAM.
    g->wram[0x1234] = 0x12;
    i->wram[0x1234] = 0x34;
    EXPECT_EQ(compare(false), "equal");
    EXPECT_EQ(compare(), "WRAM mismatch at offset 0x1234: 12 != 34");
    g->pc = 0x0200;
    i->pc = 0x0201;
    g->a = 7;
    i->a = 8;
    EXPECT_EQ(compare(false), "a mismatch: 7 != 8");
    g->a = i->a;
    EXPECT_EQ(compare(false), "pc mismatch: 512 != 513");
    g->pc = i->pc;
    // The value needs more than 32 bits; cut to 32 it would print as 705032704.
    g->rtc.last_time = 5000000000ull;
    EXPECT_EQ(compare(), "rtc.last_time mismatch: 5000000000 != 0");
    g->rtc.last_time = i->rtc.last_time;

    g->ppu->framebuffer[10] = 3;
    g->ppu->ly = 40;
    i->ppu->ly = 41;
    EXPECT_EQ(compare(), "PPU field ly mismatch: 40 != 41");
    g->ppu->ly = i->ppu->ly;
    EXPECT_EQ(compare(), "PPU framebuffer mismatch at offset 0xA: 03 != 00");
    EXPECT_EQ(compare(false), "equal");
    g->ppu->framebuffer[10] = i->ppu->framebuffer[10];

    g->apu->last_left = 100;
    EXPECT_EQ(compare(false), "audio sample mismatch: (100,0) != (0,0)");
    // The audio units are set aside so that each context gets its own back at the end. One missing
    // unit is a mismatch, two missing ones are not.
    GBAudio* const first_audio = g->apu;
    GBAudio* const second_audio = i->apu;
    g->apu = nullptr;
    EXPECT_EQ(compare(false), "APU presence mismatch");
    i->apu = nullptr;
    EXPECT_EQ(compare(), "WRAM mismatch at offset 0x1234: 12 != 34");  // two without audio pass stage 3
    g->apu = first_audio;
    i->apu = second_audio;
}

TEST(DifferentialReport, StateLineAndCodeBytes) {
    ContextPtr ctx = make_context_with_rom(counting_rom());
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    c->pc = 0xC000;
    c->sp = 0xDFF0;
    c->a = 0x12;
    c->f_z = 1;
    c->f_n = 0;
    c->f_h = 0;
    c->f_c = 1;
    // Each byte carries its own offset in the low digit, so a skipped or repeated address would
    // show in the printed row.
    for (uint16_t k = 0; k < 8; ++k) c->wram[k] = static_cast<uint8_t>(0xA0 + k);
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    gb_diff_print_state(stream, "Generated", c);
    gb_diff_print_code_bytes(stream, "Interpreter", c, 0xC000);
    // Eight bytes from FFFC pass FFFF after the fourth, so the address has to wrap; only the
    // heading of this row is checked.
    gb_diff_print_code_bytes(stream, "Wrap", c, 0xFFFC);
    // The stream has to be closed before text and size are read, since open_memstream brings them
    // up to date on flush or close. The buffer then belongs to the caller, hence the free below.
    std::fclose(stream);
    const std::string out(text, size);
    std::free(text);
    EXPECT_NE(out.find("[DIFF] Generated PC=000:C000 SP=DFF0 A=12 "), std::string::npos) << out;
    EXPECT_NE(out.find(" F=90 IME="), std::string::npos) << out;
    EXPECT_NE(out.find("\n[DIFF] Interpreter bytes at 000:C000: A0 A1 A2 A3 A4 A5 A6 A7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DIFF] Wrap bytes at 000:FFFC: "), std::string::npos) << out;
}

// Everything the comparison or a trace could see, as bytes.
std::vector<uint8_t> snapshot(const GBContext* c) {
    std::vector<uint8_t> out;
    auto add = [&](const void* p, size_t n) {
        if (!p) return;
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, p, n);
    };
    // This copies the structure's raw bytes, pointers included. Snapshots therefore suit one
    // context at two moments, not two contexts, whose pointers differ.
    add(c, sizeof *c);
    add(c->wram, GB_WRAM_SIZE);
    add(c->vram, GB_VRAM_SIZE);
    add(c->oam, GB_OAM_SIZE);
    add(c->hram, GB_HRAM_SIZE);
    add(c->io, GB_IO_SIZE);
    add(c->eram, c->eram_size);
    add(c->ppu, sizeof(GBPPU));
    return out;
}

int g_observed = 0;
// Serves as both the bus and the register observer, so one counter catches either kind of
// notification.
void observe(GBContext*, uint16_t, uint8_t, bool) { ++g_observed; }

// Looking at code bytes for the report changes nothing, where a bus read would:
// on a DMG in mode 2 an OAM read corrupts OAM, and VRAM, LCD and sound
// registers bring a lagging unit up to date first.
TEST(DifferentialReport, ReadingTheBytesAtPcHasNoEffect) {
    SwitchGuard guard;
    ContextOptions options;
    options.audio = 1;
    ContextPtr ctx = make_context_with_rom(counting_rom(), options);
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    // Multiplying by 7 repeats no value within 256 bytes, so OAM bytes copied over one another
    // would show in the snapshot.
    for (size_t k = 0; k < GB_OAM_SIZE; ++k) c->oam[k] = static_cast<uint8_t>(k * 7);
    c->wram[0x0010] = 0x5A;
    const uint16_t addresses[] = {0x0150, 0x4000, 0x8010, 0xA000, 0xC010, 0xE010, 0xFE08, 0xFEA0,
                                  0xFF00, 0xFF26, 0xFF41, 0xFF44, 0xFF76, 0xFF90, 0xFFFF};
    gb_bus_observer = observe;
    gb_register_observer = observe;
    bool a_read_would_change_something = false;
    for (int when = 0; when < 40; ++when) {
        // The slices grow from 8 to 1451 cycles, so the stops fall at scattered points of the
        // 456-cycle line instead of the same one each time.
        gb_run_cycles(c, 8u + when * 37u);  // a spread of picture-unit modes
        gb_tick(c, 24);                     // and a unit that may lag behind
        for (uint16_t address : addresses) {
            SCOPED_TRACE(testing::Message() << std::hex << address);
            const std::vector<uint8_t> before = snapshot(c);
            g_observed = 0;
            const uint8_t peeked = gb_peek8(c, address);
            EXPECT_EQ(g_observed, 0);
            EXPECT_TRUE(snapshot(c) == before);
            if (address == 0x0150) {
                EXPECT_EQ(peeked, 0x3C);
            }
            if (address == 0xC010 || address == 0xE010) {
                EXPECT_EQ(peeked, 0x5A);
            }
        }
        // The control: the bus read of the same addresses leaves traces.
        const std::vector<uint8_t> before = snapshot(c);
        g_observed = 0;
        for (uint16_t address : addresses) (void)gb_read8(c, address);
        // One round in which the reads both notify an observer and alter the snapshot is enough.
        // Without it, the unchanged snapshots above could merely mean that these addresses never
        // have side effects.
        a_read_would_change_something |= g_observed > 0 && snapshot(c) != before;
    }
    gb_bus_observer = nullptr;
    gb_register_observer = nullptr;
    EXPECT_TRUE(a_read_would_change_something);
}

// A run that prints code bytes at every new fallback site (code in WRAM) ends
// in the same state as one that prints nothing.
TEST(DifferentialReport, ARunThatReportsEndsWhereOneThatDoesNotEnds) {
    SwitchGuard guard;
    vexo_dispatch_fallback_tracking_enabled = 1;
    // Copies a loop (INC (HL); LD A,(FF44); JR back) to C100 and runs it there.
    RomBuilder builder;
    // The program stores 34 F0 44 18 FB at C100 to C104, points HL at C000 and jumps to C100. The
    // JR there ends at C105, and FB is -5, so it returns to C100; HL must not point into the loop,
    // or INC (HL) would rewrite it.
    builder.place(0, kCode, {0x21, 0x00, 0xC1, 0x36, 0x34, 0x2C, 0x36, 0xF0, 0x2C, 0x36, 0x44, 0x2C, 0x36,
                             0x18, 0x2C, 0x36, 0xFB, 0x21, 0x00, 0xC0, 0xC3, 0x00, 0xC1});
    const std::vector<uint8_t> rom = builder.build();
    ContextPtr ends[2][2];
    for (int reporting = 0; reporting < 2; ++reporting) {
        ContextPtr g = make_context_with_rom(rom);
        ContextPtr i = make_context_with_rom(rom);
        GBDifferentialOptions o{};
        o.step_limit = 3000;
        o.compare_memory = 1;
        o.log_fallbacks = static_cast<uint8_t>(reporting);
        o.log_interval = reporting ? 7 : 0;
        GBDifferentialResult result{};
        testing::internal::CaptureStderr();
        EXPECT_TRUE(gb_run_differential(g.get(), i.get(), &o, &result));
        const std::string err = testing::internal::GetCapturedStderr();
        if (reporting) {
            EXPECT_NE(err.find("[DIFF] Generated fallback bytes at 000:C100: 34 F0 44 18 FB"), std::string::npos)
                << err.substr(0, 2000);
        }
        // Moving the pair out keeps the contexts alive after the loop body, so the quiet and the
        // reporting run can be compared side by side.
        ends[reporting][0] = std::move(g);
        ends[reporting][1] = std::move(i);
    }
    char message[256];
    for (int side = 0; side < 2; ++side) {
        EXPECT_TRUE(gb_diff_compare(ends[0][side].get(), ends[1][side].get(), true, message)) << message;
        // Checked apart because gb_diff_compare passes over total_cycles.
        EXPECT_EQ(ends[0][side]->total_cycles, ends[1][side]->total_cycles);
    }
}

}  // namespace
