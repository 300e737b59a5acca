// Save states: a state taken mid-frame continues exactly, saving again gives
// the same bytes, and every refused file leaves the whole context as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "apu/audio.h"
#include "cartridge/rom_builder.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line_memory.h"
#include "support/save_state_fixture.h"
#include "support/test_context.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "tinplate/run_loop.h"
#include "tinplate/save_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The saver hands over a buffer it allocated, and the caller owns it: the bytes are copied into a
// vector and the buffer is released with free. Every comparison of two machines in these tests
// goes through this copy.
Bytes state_of(GBContext* ctx) {
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(vexo_save_state_bytes(ctx, &data, &size));
    Bytes out(data, data + size);
    std::free(data);
    return out;
}

// A null pointer or a zero size adds nothing, so a context that lacks a block still gives a usable
// dump. The old size is read before the resize, because that is where the new bytes start.
[[gnu::noinline]] void append(Bytes& out, const void* data, size_t size) {
    if (!data || size == 0) return;
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

// Every byte the context owns: the record itself, its memories and units.
Bytes whole_context(const GBContext* ctx) {
    // The record is dumped raw, with its pointer values, so two dumps compare only when they come
    // from the same context at different times. In return, a refused load that swapped one of the
    // buffers would show even if the new one held equal bytes. To compare two different contexts,
    // use state_of.
    Bytes out;
    auto add = [&out](const void* data, size_t size) { append(out, data, size); };
    add(ctx, sizeof *ctx);
    add(ctx->eram, ctx->eram_size);
    add(ctx->wram, GB_WRAM_SIZE);
    add(ctx->vram, GB_VRAM_SIZE);
    add(ctx->oam, GB_OAM_SIZE);
    add(ctx->hram, GB_HRAM_SIZE);
    add(ctx->io, GB_IO_SIZE);
    add(ctx->ppu, sizeof(GBPPU));
    add(ctx->apu, sizeof(GBAudio));
    add(ctx->line_memory, sizeof(GBLineMemory));
    return out;
}

// With `err` given, stderr is captured for the length of this one call, so the text holds the
// loader's message and nothing else. Without it the message goes to the test's own output. The
// name passed here, s.state, is the one that the expected messages repeat.
bool load(GBContext* ctx, const Bytes& state, std::string* err = nullptr) {
    if (err) testing::internal::CaptureStderr();
    const bool loaded = vexo_load_state_bytes(ctx, state.data(), state.size(), "s.state");
    if (err) *err = testing::internal::GetCapturedStderr();
    return loaded;
}

// The audio flag and the ROM are the two things tests vary, since a state is refused when either
// differs from the machine that loads it. The model is fixed to CGB.
ContextPtr fixture_context(bool audio = true, const Bytes& rom = save_state_fixture_rom()) {
    ContextOptions options;
    options.model = GB_MODEL_CGB;
    options.audio = audio ? 1 : 0;
    return make_context_with_rom(rom, options);
}

// Frames as the interactive loop runs them: slices of `slice` cycles until the frame ends.
void run_frames(GBContext* ctx, int frames, uint32_t slice) {
    // The reset has to come before the loop: the loop ends on frame_done, so a flag left from the
    // previous frame would make this one run no cycles at all.
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        while (!ctx->frame_done) gb_run_cycles(ctx, slice);
    }
}

// Runs into the middle of a frame: a few whole frames, then a slice that stops inside the next.
void run_to_mid_frame(GBContext* ctx, uint32_t cycles_into_frame) {
    // The last slice must be too short to end the frame, which the assertion checks. A failed
    // assertion returns from this helper only, so the calling test goes on. A whole frame is
    // 70,224 cycles, 154 lines of 456.
    run_frames(ctx, 5, 70224);
    gb_reset_frame(ctx);
    gb_run_cycles(ctx, cycles_into_frame);
    ASSERT_FALSE(ctx->frame_done);
}

// There is no gb_reset_frame here, unlike in run_frames: the machine already stands inside a
// frame, and this runs out the rest of it. If the frame is already done, nothing runs.
void finish_frame(GBContext* ctx) {
    while (!ctx->frame_done) gb_run_cycles(ctx, 70224);
}

// The type decides how many bytes are overwritten, so callers name it: poke<uint16_t> changes two
// bytes, where a plain literal would be deduced as int and change four. Copying with memcpy works
// at offsets that are not aligned for T. The caller keeps offset plus size inside the state.
template <typename T>
void poke(Bytes& state, size_t offset, T value) {
    std::memcpy(state.data() + offset, &value, sizeof value);
}

// The blocks follow each other without gaps in this order: header, core record, cartridge RAM,
// WRAM, VRAM, OAM, HRAM, IO, picture unit, audio unit. The damage cases add field offsets to these
// starts.
constexpr size_t kCore = sizeof(GBSaveStateHeader);
// kPpu and kApu hold only for states of the default fixture ROM with its 8 KiB of cartridge RAM.
// For a ROM without that RAM both blocks start 0x2000 bytes earlier.
constexpr size_t kFixtureEram = 0x2000;
constexpr size_t kPpu = kCore + sizeof(GBCoreState) + kFixtureEram + GB_WRAM_SIZE + GB_VRAM_SIZE + GB_OAM_SIZE +
                        GB_HRAM_SIZE + GB_IO_SIZE;
constexpr size_t kApu = kPpu + sizeof(GBPPU);

}  // namespace

TEST(SaveState, FileHasTheDocumentedSizeAndSavingAfterALoadGivesTheSameBytes) {
    ContextPtr original = fixture_context();
    // Stopping inside a frame puts partly finished line and unit progress into the state, which a
    // save at a frame boundary would hardly exercise.
    run_to_mid_frame(original.get(), 31337);
    const Bytes saved = state_of(original.get());
    EXPECT_EQ(saved.size(), 220784u);  // 8 KiB of cartridge RAM and both units

    // The second context has its own buffers at other addresses, so a host pointer written into
    // the file would make the two saves differ.
    ContextPtr fresh = fixture_context();
    ASSERT_TRUE(load(fresh.get(), saved));
    EXPECT_EQ(state_of(fresh.get()), saved);

    // This file is 8,384 bytes shorter than the first: 8,192 bytes of cartridge RAM, and 192 for
    // the audio block.
    ContextPtr quiet = fixture_context(false, save_state_fixture_rom_without_ram());
    EXPECT_EQ(state_of(quiet.get()).size(), 212400u);
}

TEST(SaveState, AStateTakenMidFrameContinuesAsTheUninterruptedRun) {
    // Each case fixes where the save falls, how the later frames are sliced, and whether the
    // picture unit runs eagerly. A slice of 1,013 cycles does not divide a line or a frame, so the
    // stops drift across both.
    struct Case {
        const char* what;
        uint32_t into_frame;  // where the save falls
        uint32_t slice;       // how the frames after it are run
        uint8_t eager;
    };
    const Case cases[] = {
        {"mid line, whole frames", 31337, 70224, 0},
        {"in vblank, small slices", 66000, 1013, 0},
        {"mid line, eager unit", 12345, 70224, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchGuard guard;
        // The switch is global, so it is set before the contexts are made and applies to all three
        // alike.
        vexo_force_eager_ppu = c.eager;
        // The reference run is never saved or loaded. A separate context reaches the same point
        // and is saved, so a side effect of saving could not creep into the reference and hide
        // itself.
        ContextPtr uninterrupted = fixture_context(), saver = fixture_context(), loader = fixture_context();
        run_to_mid_frame(uninterrupted.get(), c.into_frame);
        run_to_mid_frame(saver.get(), c.into_frame);
        run_frames(loader.get(), 2, 70224);  // a running machine with other contents
        ASSERT_TRUE(load(loader.get(), state_of(saver.get())));

        // Both machines stand inside the same frame, so that frame is finished first. Only then
        // can run_frames reset and run three more.
        for (GBContext* ctx : {uninterrupted.get(), loader.get()}) {
            finish_frame(ctx);
            run_frames(ctx, 3, c.slice);
        }
        // The picture is compared apart from the state, so a failure tells whether the visible
        // frame or only the machine behind it went wrong.
        EXPECT_EQ(std::memcmp(ppu_get_framebuffer(uninterrupted->ppu), ppu_get_framebuffer(loader->ppu),
                              GB_SCREEN_PIXELS * sizeof(uint32_t)),
                  0)
            << "the frame differs";
        EXPECT_EQ(loader->completed_frames, uninterrupted->completed_frames);
        EXPECT_TRUE(state_of(loader.get()) == state_of(uninterrupted.get())) << "the machines differ";
        vexo_force_eager_ppu = 0;
    }
}

// The loaded picture is redrawn: the lines the running machine last drew are
// forgotten, even when the state's inputs are the same as theirs.
TEST(SaveState, ALoadedStateRedrawsItsPictureOverWhatTheMachineRemembered) {
    RomBuilder builder;  // the boot picture, still, with the CPU spinning
    // The entry point holds a NOP and a jump to 0x0150, where 18 FE is a relative jump back to
    // itself. The program therefore never writes video memory, and each frame has the same inputs
    // as the one before.
    builder.cgb_flag(0x80).place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01}).place(0, 0x0150, {0x18, 0xFE});
    const Bytes rom = builder.build();
    ContextPtr source = fixture_context(true, rom), target = fixture_context(true, rom);
    for (GBContext* ctx : {source.get(), target.get()}) {
        // Both machines get the same tile data, so after three frames they have drawn the same
        // picture from the same inputs. That is the situation in which lines could be taken for
        // unchanged and skipped.
        for (size_t i = 0; i < 0x1800; ++i) ctx->vram[i] = static_cast<uint8_t>(i * 7);
        run_frames(ctx, 3, 70224);
    }
    Bytes state = state_of(source.get());
    // The offset is counted back from the end, as kPpu includes the fixture's cartridge RAM and
    // would point too far for this ROM.
    const size_t ppu = state.size() - sizeof(GBAudio) - sizeof(GBPPU);  // no cartridge RAM before it here
    const size_t rgb = ppu + offsetof(GBPPU, rgb_framebuffer), color = ppu + offsetof(GBPPU, color_framebuffer);
    // Both stored pictures are overwritten with 0x55 while everything they are drawn from stays as
    // it was. If the target skipped a line after the load because its inputs looked familiar, the
    // 0x55 pixels would remain there and differ from the source.
    std::memset(state.data() + rgb, 0x55, sizeof(GBPPU::rgb_framebuffer));
    std::memset(state.data() + color, 0x55, sizeof(GBPPU::color_framebuffer));
    ASSERT_TRUE(load(target.get(), state));
    // One frame is enough: by its end every visible line has to have been drawn again.
    for (GBContext* ctx : {source.get(), target.get()}) run_frames(ctx, 1, 70224);
    EXPECT_EQ(std::memcmp(ppu_get_framebuffer(source->ppu), ppu_get_framebuffer(target->ppu),
                          GB_SCREEN_PIXELS * sizeof(uint32_t)),
              0);
}

// A state taken right where an EI took effect keeps the one instruction that
// runs before the pending interrupt is taken.
TEST(SaveState, AStateTakenOnAnEiRunsOneMoreInstructionBeforeTheInterrupt) {
    ContextPtr original = fixture_context(), loaded = fixture_context();
    run_frames(original.get(), 2, 70224);
    GBContext* ctx = original.get();
    // The moment after EI is set up by hand: interrupts are enabled, and ei_cycles equals the
    // current cycle count, which marks the enable as having just happened. Losing either field in
    // the file would let the loaded machine take the interrupt too early.
    ctx->ime = 1;
    ctx->ei_fresh = 1;
    ctx->ei_cycles = ctx->cycles;
    // Bit 2 is the timer interrupt. It is both enabled and requested, so it is due as soon as the
    // CPU may take it; its vector is 0x0050, the address tested below.
    ctx->io[GB_IO_IE] = 0x04;
    ctx->io[GB_IO_IF] |= 0x04;
    ASSERT_TRUE(load(loaded.get(), state_of(ctx)));
    // Four cycles are the length of the shortest instruction, so the run stops before the
    // interrupt could follow a first instruction.
    for (GBContext* run : {original.get(), loaded.get()}) gb_run_cycles(run, 4);
    EXPECT_NE(original->pc, 0x50) << "the interrupt came at once";
    EXPECT_TRUE(state_of(loaded.get()) == state_of(original.get()));
}

// The checks refuse only what the machine never produces: a state taken at any
// slice boundary, with the timer and OAM DMA running too, is taken back.
TEST(SaveState, EveryStateTheMachineLeavesIsAccepted) {
    ContextPtr ctx = fixture_context(), target = fixture_context();
    // At this rate the timer counts once every 16 cycles. With 0xF0 as the reload value it
    // overflows after 16 counts, or 256 cycles, so overflows and reloads keep falling between the
    // saves.
    gb_write8(ctx.get(), 0xFF07, 0x05);  // timer at 262,144 Hz
    gb_write8(ctx.get(), 0xFF06, 0xF0);
    for (int frame = 0; frame < 2; ++frame) {
        gb_reset_frame(ctx.get());
        int slices = 0;
        while (!ctx->frame_done) {
            // An OAM DMA copies 160 bytes at 4 cycles each, 640 in all. One started every 16th
            // slice is about half done after 331 cycles, so some of the states are taken with a
            // transfer in progress.
            if (++slices % 16 == 0) gb_write8(ctx.get(), 0xFF46, 0xC0);
            // 331 shares no factor with the 456 cycles of a line, so the roughly 212 stops in a
            // frame fall at ever different points of the lines.
            gb_run_cycles(ctx.get(), 331);
            std::string err;
            ASSERT_TRUE(load(target.get(), state_of(ctx.get()), &err)) << "frame " << frame << ", slice " << slices << err;
        }
    }
}

TEST(SaveState, ALoadRestoresTheStoredSaveIdentifierAndConfiguration) {
    ContextPtr source = fixture_context();
    // The two contexts start with different identifiers, so the check can tell a restored value
    // from one the target kept. The configuration flag is likewise set in the source alone.
    std::strcpy(source->save_id, "Brackenfold");
    source->config.rtc_override_enabled = 1;
    const Bytes saved = state_of(source.get());
    ContextPtr target = fixture_context();
    std::strcpy(target->save_id, "Other");
    ASSERT_TRUE(load(target.get(), saved));
    EXPECT_STREQ(target->save_id, "Brackenfold");
    EXPECT_EQ(target->config.rtc_override_enabled, 1);
}

TEST(SaveState, RefusedFilesSayWhyAndLeaveTheWholeContextUnchanged) {
    ContextPtr source = fixture_context();
    run_to_mid_frame(source.get(), 20000);
    const Bytes valid = state_of(source.get());

    // Each case damages a fresh copy of one valid state and names the single message expected. The
    // line has no newline; the comparison adds it, so a second message would fail the test too.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::string line;
    };
    const std::string contents = "[VEXO] Savestate has invalid contents for s.state ";
    const Case cases[] = {
        {"magic", [](Bytes& s) { s[0] ^= 1; }, "[VEXO] Savestate has invalid magic: s.state"},
        {"version 8", [](Bytes& s) { poke<uint32_t>(s, 4, 8); },
         "[VEXO] Savestate version mismatch for s.state (got 8, expected 9)"},
        {"rom hash", [](Bytes& s) { s[8] ^= 1; }, "[VEXO] Savestate ROM mismatch for s.state"},
        {"rom size", [](Bytes& s) { poke<uint32_t>(s, 16, 0x20000); }, "[VEXO] Savestate ROM mismatch for s.state"},
        {"eram size", [](Bytes& s) { poke<uint32_t>(s, 20, 0x8000); },
         "[VEXO] Savestate memory layout mismatch for s.state"},
        {"wram size", [](Bytes& s) { poke<uint32_t>(s, 24, 0x2000); },
         "[VEXO] Savestate memory layout mismatch for s.state"},
        {"io size", [](Bytes& s) { poke<uint32_t>(s, 40, 128); },
         "[VEXO] Savestate memory layout mismatch for s.state"},
        {"ppu size", [](Bytes& s) { poke<uint32_t>(s, 44, 0); }, "[VEXO] Savestate PPU layout mismatch for s.state"},
        {"apu size", [](Bytes& s) { poke<uint32_t>(s, 48, 0); }, "[VEXO] Savestate APU layout mismatch for s.state"},
        {"cut in the audio block", [](Bytes& s) { s.pop_back(); },
         "[VEXO] Failed to load savestate data: s.state"},
        {"wram_bank 8", [](Bytes& s) { s[kCore + 0x163] = 8; }, contents + "(wram_bank)"},
        {"vram_bank 2", [](Bytes& s) { s[kCore + 0x164] = 2; }, contents + "(vram_bank)"},
        {"rom_bank past the image", [](Bytes& s) { poke<uint16_t>(s, kCore + 0x160, 0x20); }, contents + "(rom_bank)"},
        {"ram_bank 16", [](Bytes& s) { s[kCore + 0x162] = 16; }, contents + "(ram_bank)"},
        {"mbc_type", [](Bytes& s) { s[kCore + 0x165] = 0x19; }, contents + "(mbc_type)"},
        {"rtc register", [](Bytes& s) { s[kCore + 0x16c] = 13; }, contents + "(rtc register)"},
        {"rtc sub-second count", [](Bytes& s) { poke<uint64_t>(s, kCore + 0x1b8, 0x400000); }, contents + "(rtc)"},
        {"halted 2", [](Bytes& s) { s[kCore + 0x012] = 2; }, contents + "(cpu flags)"},
        {"model 2", [](Bytes& s) { poke<uint32_t>(s, kCore + 0x020, 2); }, contents + "(config)"},
        {"save_id unterminated", [](Bytes& s) { std::memset(s.data() + kCore + 0x120, 'a', 64); },
         contents + "(save_id)"},
        {"save_id ..", [](Bytes& s) { std::memcpy(s.data() + kCore + 0x120, "..", 3); }, contents + "(save_id)"},
        {"save_id /", [](Bytes& s) { std::memcpy(s.data() + kCore + 0x120, "a/b", 4); }, contents + "(save_id)"},
        {"save_id \\", [](Bytes& s) { std::memcpy(s.data() + kCore + 0x120, "a\\b", 4); }, contents + "(save_id)"},
        {"save_id :", [](Bytes& s) { std::memcpy(s.data() + kCore + 0x120, "c:x", 4); }, contents + "(save_id)"},
        {"save_id control", [](Bytes& s) { std::memcpy(s.data() + kCore + 0x120, "a\nb", 4); },
         contents + "(save_id)"},
        {"dma progress", [](Bytes& s) { s[kCore + 0x188] = 161; }, contents + "(dma)"},
        {"hdma blocks", [](Bytes& s) { s[kCore + 0x192] = 0x81; }, contents + "(hdma)"},
        {"hdma destination", [](Bytes& s) { s[kCore + 0x193] = 1, poke<uint16_t>(s, kCore + 0x190, 0xA000); },
         contents + "(hdma)"},
        {"serial count", [](Bytes& s) { poke<uint32_t>(s, kCore + 0x1a0, 4097); }, contents + "(serial)"},
        {"hotspot used", [](Bytes& s) { s[kCore + 0x260] = 2; }, contents + "(interpreter_hotspots)"},
        {"picture unit frames behind", [](Bytes& s) { poke<uint32_t>(s, kCore + 0x1dc, 0x1000); },
         contents + "(last_sync_cycles)"},
        {"ppu mode 4", [](Bytes& s) { poke<uint32_t>(s, kPpu + 0x1c, 4); }, contents + "(ppu mode)"},
        {"ppu ly 154", [](Bytes& s) { s[kPpu + 4] = 154; }, contents + "(ppu ly)"},
        {"ppu lx 161", [](Bytes& s) { poke<uint16_t>(s, kPpu + 0x2c, 161); }, contents + "(ppu lx)"},
        {"ppu sprites 11", [](Bytes& s) { s[kPpu + 0x30] = 11; }, contents + "(ppu sprites)"},
        {"ppu transfer in vblank", [](Bytes& s) { poke<uint32_t>(s, kPpu + 0x1c, 3), s[kPpu + 5] = 150; },
         contents + "(ppu mode and line)"},
        {"ppu object index", [](Bytes& s) { s[kPpu + 0x31] = 40; }, contents + "(ppu sprite_oam_index)"},
        {"audio wave position", [](Bytes& s) { poke<uint32_t>(s, kApu + 0x70, 32); }, contents + "(audio)"},
    };
    // The target has run to a different point than the saved machine, so even a partly applied
    // state would change its bytes.
    ContextPtr target = fixture_context();
    run_frames(target.get(), 2, 70224);
    const Bytes before = whole_context(target.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Damage must not pile up: with an earlier fault still in place, the loader could stop at
        // that one and report it instead.
        Bytes damaged = valid;
        c.damage(damaged);
        std::string err;
        EXPECT_FALSE(load(target.get(), damaged, &err));
        EXPECT_EQ(err, c.line + "\n");
        // The snapshot is taken once and the target is never rebuilt, so each comparison also
        // covers the refusals before it.
        EXPECT_TRUE(whole_context(target.get()) == before) << "the context changed";
    }
    // Bytes after the audio block are ignored.
    Bytes longer = valid;
    // This load comes last because it succeeds and so changes the target. It also shows that the
    // undamaged state is acceptable, so the refusals above came from the damage.
    longer.insert(longer.end(), 100, 0xEE);
    EXPECT_TRUE(load(target.get(), longer));
}

TEST(SaveState, OtherRomsAndAnotherAudioSettingAreRefused) {
    ContextPtr source = fixture_context();
    const Bytes saved = state_of(source.get());
    Bytes changed_rom = save_state_fixture_rom();
    // One flipped bit leaves the ROM's size as it was, so only the hash in the header can tell the
    // two images apart.
    changed_rom[0x7000] ^= 0x01;
    // Each case carries its own target, because here the machine differs and the saved bytes stay
    // the same.
    struct Case {
        const char* what;
        ContextPtr target;
        std::string line;
    };
    Case cases[] = {
        {"one ROM byte changed", fixture_context(true, changed_rom), "[VEXO] Savestate ROM mismatch for s.state"},
        {"--no-audio", fixture_context(false), "[VEXO] Savestate APU layout mismatch for s.state"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = whole_context(c.target.get());
        std::string err;
        EXPECT_FALSE(load(c.target.get(), saved, &err));
        EXPECT_EQ(err, c.line + "\n");
        EXPECT_TRUE(whole_context(c.target.get()) == before);
    }
    // And the reverse: a state without audio in a run with it.
    ContextPtr quiet = fixture_context(false);
    // The size of the audio block in the header has to match the running machine exactly, so
    // neither setting accepts the other's states.
    ContextPtr loud = fixture_context(true);
    std::string err;
    EXPECT_FALSE(load(loud.get(), state_of(quiet.get()), &err));
    EXPECT_EQ(err, "[VEXO] Savestate APU layout mismatch for s.state\n");
}

TEST(SaveState, AStateCutAtAnyOffsetIsRefusedAndChangesNothing) {
    ContextPtr source = fixture_context();
    run_to_mid_frame(source.get(), 40000);
    const Bytes valid = state_of(source.get());
    ContextPtr target = fixture_context();  // at power-on, unlike the state: any commit would show
    const Bytes before = whole_context(target.get());

    // The messages at the edges of the header and of every block; the loader itself at every offset.
    const size_t edges[] = {0, 1, kCore - 1, kCore, kCore + 1, kCore + sizeof(GBCoreState), kPpu - 1, kPpu, kApu,
                            valid.size() - 1};
    for (size_t cut : edges) {
        std::string err;
        // The prefix is copied into a vector of exactly `cut` bytes, so a read beyond the cut
        // would leave the buffer instead of finding the rest of the state.
        EXPECT_FALSE(load(target.get(), Bytes(valid.begin(), valid.begin() + cut), &err)) << cut;
        EXPECT_EQ(err, cut < kCore ? "[VEXO] Failed to read savestate header: s.state\n"
                                   : "[VEXO] Failed to load savestate data: s.state\n")
            << cut;
    }
    // Descriptor 2 itself is redirected, as the loop below provokes a message at each of some
    // 220,000 offsets. Flushing before each switch keeps buffered text on the side where it was
    // written.
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    std::FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 2);
    // Zero stands for no load at any offset, and the loop stops at the first one that succeeds.
    // The empty state is checked on its own among the edges above.
    size_t loaded_at = 0;
    for (size_t cut = 0; cut < valid.size() && loaded_at == 0; ++cut) {
        // Only the size argument shrinks and the buffer stays whole, which avoids a copy for each
        // offset.
        if (vexo_load_state_bytes(target.get(), valid.data(), cut, "s.state")) loaded_at = cut;
    }
    std::fflush(stderr);
    // The original descriptor goes back before the checks, so their failures are visible again.
    dup2(saved_stderr, 2);
    close(saved_stderr);
    std::fclose(null);
    EXPECT_EQ(loaded_at, 0u);
    EXPECT_TRUE(whole_context(target.get()) == before);
}

TEST(SaveState, FilesOnDiskLoadSaveAndReportFailures) {
    // The process number in the name keeps test processes that run at the same time out of each
    // other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("save-state-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "s.state").string();
    ContextPtr source = fixture_context();
    run_to_mid_frame(source.get(), 5000);
    // Success is reported on stdout and failure on stderr, so each part of the test captures the
    // stream it expects to be used.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(source.get(), path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VEXO] Saved state to " + path + "\n");
    std::ifstream in(path, std::ios::binary);
    // Binary mode and stream buffer iterators take each byte as it is, including those that
    // formatted reading would skip as white space.
    const Bytes on_disk((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(on_disk == state_of(source.get()));

    ContextPtr target = fixture_context();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(target.get(), path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VEXO] Loaded state from " + path + "\n");

    // A cut file on disk is refused as in memory; a missing one and an unwritable folder say so.
    std::filesystem::resize_file(path, 1000);
    // The snapshot is taken after the successful load, so it holds the loaded machine that the
    // failing calls must leave alone.
    const Bytes before = whole_context(target.get());
    struct Case {
        std::string path;
        bool save;
        std::string line;
    };
    // The folder in between is never created, so opening fails for reading and for writing alike.
    // The check after the loop confirms that a failed save does not create it.
    const std::string missing = (dir / "none" / "s.state").string();
    // The first 1,000 bytes still contain the whole header, so the cut file gets the message about
    // data and not the one about the header.
    const Case cases[] = {
        {path, false, "[VEXO] Failed to load savestate data: " + path},
        {missing, false, "[VEXO] Failed to open savestate for reading: " + missing},
        {missing, true, "[VEXO] Failed to open savestate for writing: " + missing},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.save ? gb_context_save_state_file(target.get(), c.path.c_str())
                            : gb_context_load_state_file(target.get(), c.path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    EXPECT_EQ(std::filesystem::file_size(path), 1000u) << "a failed load leaves the file";
    EXPECT_TRUE(whole_context(target.get()) == before);
    std::filesystem::remove_all(dir);
}
