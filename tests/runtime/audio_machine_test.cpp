// The audio unit in a running machine: a cartridge that walks every sound
// register through the frame loop's slices. The lazy catch-up must produce
// what the eager one does, sample for sample, and every record the running
// unit leaves must load back; crafted records must not.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "apu/audio.h"
#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/clock.h"
#include "tinplate/run_loop.h"

namespace {

constexpr uint32_t kSlice = 70224;

// LDH (n),A and LDH A,(n).
std::vector<uint8_t> ldh_store(uint8_t reg) { return {0xE0, reg}; }

// Writes a changing value to every sound register, triggers all four channels,
// writes DIV now and then and power-cycles the unit every 256 rounds.
std::vector<uint8_t> sound_walk_rom(bool double_speed) {
    Code code(0x0150);
    if (double_speed) code.op({0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00});  // KEY1 = 1, STOP: speed switch
    code.label("power");
    code.op({0x3E, 0x80}).op(ldh_store(0x26));
    code.op({0x3E, 0xFF}).op(ldh_store(0x25)).op({0x3E, 0x77}).op(ldh_store(0x24));
    for (uint8_t i = 0; i < 16; ++i) code.op({0x3E, static_cast<uint8_t>(i * 0x1D + 3)}).op(ldh_store(0x30 + i));
    code.label("loop");
    code.op({0x04, 0x78});  // INC B; LD A,B
    for (uint8_t reg : {0x10, 0x13, 0x18, 0x1D}) code.op(ldh_store(reg));
    code.op({0x79, 0xC6, 0x3B, 0x4F});  // LD A,C; ADD A,0x3B; LD C,A
    for (uint8_t reg : {0x12, 0x17, 0x21, 0x11, 0x16, 0x20, 0x1B, 0x22, 0x1C}) code.op(ldh_store(reg));
    code.op({0xF6, 0x80}).op(ldh_store(0x1A));              // wave output on
    code.op({0x78, 0xE6, 0x47, 0xF6, 0x80});                // LD A,B; AND 0x47; OR 0x80: trigger
    for (uint8_t reg : {0x14, 0x19, 0x1E, 0x23}) code.op(ldh_store(reg));
    code.op({0xF0, 0x26, 0xF0, 0x33, 0xF0, 0x76});         // reads: NR52, wave RAM, PCM12
    code.op({0x16, 0x50}).label("wait").op({0x15}).jr(0x20, "wait");
    code.op({0x78, 0xE6, 0x0F}).jr(0x20, "keep_div").op({0xE0, 0x04}).label("keep_div");
    code.op({0x78, 0xB7}).jr(0x20, "loop");                 // LD A,B; OR A
    code.op({0xAF}).op(ldh_store(0x26)).abs(0xC3, "power");  // XOR A; power off, then on again
    RomBuilder rom;
    if (double_speed) rom.cgb_flag(0x80);
    rom.place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    rom.place(0, 0x0150, code.bytes());
    return rom.build();
}

std::map<const GBContext*, std::vector<int16_t>> g_samples;

void collect(GBContext* ctx, int16_t left, int16_t right) {
    g_samples[ctx].push_back(left);
    g_samples[ctx].push_back(right);
}

struct WalkRun {
    std::vector<int16_t> samples;
    GBAudio record;
    uint16_t div;
};

// Runs the walk in the frame loop's slices (a frame each at most); `each_slice` sees the machine after each.
WalkRun run_walk(bool double_speed, uint8_t eager, int slices, const std::function<void(GBContext*)>& each_slice = {}) {
    vexo_force_eager_audio = eager;
    ContextPtr ctx = make_context_with_rom(sound_walk_rom(double_speed),
                                           {.model = double_speed ? GB_MODEL_CGB : GB_MODEL_DMG, .audio = 1});
    EXPECT_TRUE(ctx && ctx->apu);
    ctx->callbacks.audio_sample = collect;
    g_samples[ctx.get()].clear();
    for (int i = 0; i < slices; ++i) {
        gb_reset_frame(ctx.get());
        ctx->stopped = 0;
        gb_run_cycles(ctx.get(), kSlice);
        if (each_slice) each_slice(ctx.get());
    }
    vexo_audio_sync(ctx.get());  // as a state file would see it
    WalkRun run{std::move(g_samples[ctx.get()]), *ctx->apu, ctx->div_counter};
    g_samples.erase(ctx.get());
    return run;
}

TEST(AudioMachine, LazyCatchUpMatchesEagerSampleForSample) {
    SwitchGuard guard;
    for (const bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "normal speed");
        const WalkRun lazy = run_walk(double_speed, 0, 240);
        const WalkRun eager = run_walk(double_speed, 1, 240);
        EXPECT_EQ(lazy.div, eager.div);
        ASSERT_GT(lazy.samples.size(), 44100u * 2 * 3);  // four seconds, power cycles aside
        ASSERT_EQ(lazy.samples.size(), eager.samples.size());
        EXPECT_TRUE(lazy.samples == eager.samples);
        EXPECT_EQ(std::memcmp(&lazy.record, &eager.record, sizeof(GBAudio)), 0);
        size_t audible = 0;
        for (int16_t s : lazy.samples) audible += s != 0;
        EXPECT_GT(audible, lazy.samples.size() / 4);  // the walk makes sound
    }
}

TEST(AudioMachine, EveryRecordTheRunningUnitLeavesLoadsBack) {
    SwitchGuard guard;
    GBAudio* scratch = gb_audio_create();
    ASSERT_TRUE(scratch);
    size_t loaded = 0;
    for (const bool double_speed : {false, true}) {
        run_walk(double_speed, 0, 240, [&](GBContext* ctx) {
            uint8_t saved[192];
            ASSERT_TRUE(gb_audio_save_state(ctx->apu, saved, sizeof saved));
            EXPECT_TRUE(gb_audio_load_state(scratch, saved, sizeof saved));
            EXPECT_EQ(std::memcmp(scratch, saved, sizeof saved), 0);
            ++loaded;
        });
    }
    EXPECT_EQ(loaded, 480u);
    gb_audio_destroy(scratch);
}

TEST(AudioState, CopiesNeedBothBuffersAndExactly192Bytes) {
    GBAudio* apu = gb_audio_create();
    ASSERT_TRUE(apu);
    gb_audio_reset(apu);
    EXPECT_EQ(gb_audio_state_size(), 192u);
    uint8_t buffer[200];
    for (const size_t size : {size_t{0}, size_t{191}, size_t{193}}) {
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_FALSE(gb_audio_save_state(apu, buffer, size)) << size;
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_FALSE(gb_audio_load_state(apu, buffer, size)) << size;
        EXPECT_EQ(apu->nr52, 0xF1);
    }
    EXPECT_FALSE(gb_audio_save_state(nullptr, buffer, 192));
    EXPECT_FALSE(gb_audio_save_state(apu, nullptr, 192));
    EXPECT_FALSE(gb_audio_load_state(nullptr, buffer, 192));
    EXPECT_FALSE(gb_audio_load_state(apu, nullptr, 192));
    gb_audio_destroy(apu);
}

struct Mutation {
    const char* name;
    void (*apply)(GBAudio&);
    bool accepted;
};

// The edges of what the unit can reach load; one step past is refused.
const Mutation kMutations[] = {
    {"duty_position_7", [](GBAudio& a) { a.ch2_duty_position = 7; }, true},
    {"duty_position_8", [](GBAudio& a) { a.ch1_duty_position = 8; }, false},
    {"wave_position_31", [](GBAudio& a) { a.ch3_sample_position = 31; }, true},
    {"wave_position_32", [](GBAudio& a) { a.ch3_sample_position = 32; }, false},
    {"volume_16", [](GBAudio& a) { a.ch4_volume = 16; }, false},
    {"volume_negative", [](GBAudio& a) { a.ch1_volume = -1; }, false},
    {"enabled_2", [](GBAudio& a) { a.ch3_enabled = 2; }, false},
    {"length_enabled_2", [](GBAudio& a) { a.ch4_length_enabled = 2; }, false},
    {"sweep_enabled_2", [](GBAudio& a) { a.ch1_sweep_enabled = 2; }, false},
    {"sequencer_step_8", [](GBAudio& a) { a.frame_seq_step = 8; }, false},
    {"sequencer_step_negative", [](GBAudio& a) { a.frame_seq_step = -1; }, false},
    {"square_length_64", [](GBAudio& a) { a.ch2_length_counter = 64; }, true},
    {"square_length_65", [](GBAudio& a) { a.ch1_length_counter = 65; }, false},
    {"wave_length_256", [](GBAudio& a) { a.ch3_length_counter = 256; }, true},
    {"wave_length_257", [](GBAudio& a) { a.ch3_length_counter = 257; }, false},
    {"envelope_timer_8", [](GBAudio& a) { a.ch4_envelope_timer = 8; }, true},
    {"envelope_timer_9", [](GBAudio& a) { a.ch2_envelope_timer = 9; }, false},
    {"sweep_timer_9", [](GBAudio& a) { a.ch1_sweep_timer = 9; }, false},
    {"square_timer_8191", [](GBAudio& a) { a.ch1_frequency_timer = 8191; }, true},
    {"square_timer_huge", [](GBAudio& a) { a.ch2_frequency_timer = 0xFFFFFFF0u; }, false},
    {"wave_timer_4096", [](GBAudio& a) { a.ch3_frequency_timer = 4096; }, false},
    {"noise_timer_below_the_longest_period", [](GBAudio& a) { a.ch4_frequency_timer = (112u << 15) - 1; }, true},
    {"noise_timer_the_longest_period", [](GBAudio& a) { a.ch4_frequency_timer = 112u << 15; }, false},
    {"phase_last_reachable", [](GBAudio& a) { a.sample_phase = 4194304 + 44099; }, true},
    {"phase_too_far", [](GBAudio& a) { a.sample_phase = 4194304 + 44100; }, false},
    {"lfsr_15_bits", [](GBAudio& a) { a.ch4_lfsr = 0x7FFF; }, true},
    {"lfsr_16_bits", [](GBAudio& a) { a.ch4_lfsr = 0x8000; }, false},
};

TEST(AudioState, LoadRefusesRecordsTheUnitCannotReach) {
    GBAudio* apu = gb_audio_create();
    ASSERT_TRUE(apu);
    gb_audio_reset(apu);
    for (const Mutation& m : kMutations) {
        SCOPED_TRACE(m.name);
        GBAudio before = *apu;
        GBAudio crafted = *apu;
        m.apply(crafted);
        EXPECT_EQ(gb_audio_load_state(apu, &crafted, sizeof crafted), m.accepted);
        EXPECT_EQ(std::memcmp(apu, m.accepted ? &crafted : &before, sizeof(GBAudio)), 0);
        gb_audio_reset(apu);
    }
    gb_audio_destroy(apu);
}

}  // namespace
