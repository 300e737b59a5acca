// Data overlays: the loader's statuses in their order, what a failed load
// leaves, allocation failures, and the overlay seen by the bus, both DMA
// engines, the interpreter and the picture unit's deferral.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "overlay/data_mod.h"
#include "ppu/ppu.h"
#include "support/data_mod_fixture.h"
#include "support/test_context.h"
#include "tinplate/bus.h"
#include "tinplate/clock.h"
#include "tinplate/run_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace overlay_field;

class DataMod : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("data-mod-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the file and loads it into ctx.
    GBDataModStatus load(GBContext* ctx, const std::vector<uint8_t>& file) {
        const std::string path = (dir_ / "overlay.gbdmod").string();
        EXPECT_TRUE(write_bytes(path, file));
        return vexo_data_mod_load_file(ctx, path.c_str());
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Four MBC5 banks whose bytes differ everywhere, so a wrong offset shows.
std::vector<uint8_t> banked_rom(size_t banks = 4) {
    std::vector<uint8_t> rom = RomBuilder(banks, 0x19).title("OVERLAY").cgb_flag(0x80).build();
    for (size_t i = 0x150; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 14));
    return rom;
}

TEST(DataModStatus, EveryStatusHasItsWord) {
    const char* words[] = {"ok",           "invalid argument", "I/O error",            "invalid artifact",
                           "ABI mismatch", "ROM mismatch",     "source byte mismatch", "out of memory"};
    for (uint32_t status = 0; status < 8; ++status) EXPECT_STREQ(vexo_data_mod_status_string(status), words[status]);
    EXPECT_STREQ(vexo_data_mod_status_string(8), "unknown");
    EXPECT_STREQ(vexo_data_mod_status_string(0xFFFFFFFF), "unknown");
}

// Every case starts from a context that already holds an overlay: whatever
// fails, none is left afterwards.
TEST_F(DataMod, StatusesComeInTheLoadersOrderAndFailuresLeaveNoOverlay) {
    const std::vector<uint8_t> rom = banked_rom();
    const std::vector<uint8_t> good = overlay_file_bytes(rom, {{0x4005, {0x12}}});
    std::vector<uint8_t> other_revision_rom = rom;
    other_revision_rom[0x7000] ^= 1;
    const std::vector<uint8_t> big_rom = banked_rom(128);  // room for more than the byte limit

    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        GBDataModStatus status;
        size_t entries = 0;
        const std::vector<uint8_t>* rom = nullptr;
    };
    const auto spoiled = [&](size_t at, uint32_t value) {
        return [&, at, value] {
            std::vector<uint8_t> file = good;
            put_le32(file, at, value);
            return file;
        };
    };
    const auto entries = [&](std::vector<OverlayPatch> patches) { return [&, patches] { return overlay_file_bytes(rom, patches); }; };
    const Case cases[] = {
        {"good", [&] { return good; }, GB_DATA_MOD_OK, 1},
        {"adjacent entries", entries({{0x100, std::vector<uint8_t>(16, 1)}, {0x110, std::vector<uint8_t>(16, 2)}}),
         GB_DATA_MOD_OK, 2},
        {"last byte of the image", entries({{static_cast<uint32_t>(rom.size() - 1), {9}}}), GB_DATA_MOD_OK, 1},
        {"short header", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 91); },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"magic", [&] { std::vector<uint8_t> f = good; f[7] = '1'; return f; }, GB_DATA_MOD_INVALID_ARTIFACT},
        {"version 2", spoiled(kVersion, 2), GB_DATA_MOD_ABI_MISMATCH},
        {"version 2 with a bad header size",
         [&] { std::vector<uint8_t> f = good; put_le32(f, kVersion, 2); put_le32(f, kHeaderSize, 93); return f; },
         GB_DATA_MOD_ABI_MISMATCH},
        {"header size", spoiled(kHeaderSize, 93), GB_DATA_MOD_INVALID_ARTIFACT},
        {"ROM size", [&] { std::vector<uint8_t> f = good; put_le64(f, kRomSize, rom.size() * 2); return f; },
         GB_DATA_MOD_ROM_MISMATCH},
        {"another revision", [&] { return overlay_file_bytes(other_revision_rom, {{0x4005, {0x12}}}); },
         GB_DATA_MOD_ROM_MISMATCH},
        {"digest before entry count", [&] { std::vector<uint8_t> f = good; f[kRomSha256] ^= 1; put_le32(f, kEntryCount, 0); return f; },
         GB_DATA_MOD_ROM_MISMATCH},
        {"no entries", spoiled(kEntryCount, 0), GB_DATA_MOD_INVALID_ARTIFACT},
        {"4097 entries", spoiled(kEntryCount, 4097), GB_DATA_MOD_INVALID_ARTIFACT},
        {"more entries declared than written", spoiled(kEntryCount, 2), GB_DATA_MOD_INVALID_ARTIFACT},
        {"empty entry", spoiled(kFirstEntry + 4, 0), GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry past the end", entries({{static_cast<uint32_t>(rom.size() - 1), {1, 2}}}),
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"entry at the end", entries({{static_cast<uint32_t>(rom.size()), {1}}}), GB_DATA_MOD_INVALID_ARTIFACT},
        {"overflowing offset", spoiled(kFirstEntry, 0xFFFFFFFF), GB_DATA_MOD_INVALID_ARTIFACT},
        {"overlapping entries",
         entries({{0x100, std::vector<uint8_t>(16, 1)}, {0x10F, std::vector<uint8_t>(16, 2)}}),
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"unsorted entries", entries({{0x200, {1}}, {0x100, {2}}}), GB_DATA_MOD_INVALID_ARTIFACT},
        {"one mebibyte", [&] { return overlay_file_bytes(big_rom, {{0x1000, std::vector<uint8_t>(0x80000, 1)},
                                                                   {0x90000, std::vector<uint8_t>(0x80000, 2)}}); },
         GB_DATA_MOD_OK, 2, &big_rom},
        {"over one mebibyte", [&] { return overlay_file_bytes(big_rom, {{0x1000, std::vector<uint8_t>(0x80000, 1)},
                                                                        {0x90000, std::vector<uint8_t>(0x80001, 2)}}); },
         GB_DATA_MOD_INVALID_ARTIFACT, 0, &big_rom},
        {"truncated replacement", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); },
         GB_DATA_MOD_INVALID_ARTIFACT},
        {"expected byte", [&] { std::vector<uint8_t> f = good; f[kFirstEntry + 8] ^= 0xFF; return f; },
         GB_DATA_MOD_SOURCE_MISMATCH},
        {"expected byte of the second entry",
         [&] { std::vector<uint8_t> f = overlay_file_bytes(rom, {{0x100, {1}}, {0x200, {2}}}); f[kFirstEntry + 18] ^= 1; return f; },
         GB_DATA_MOD_SOURCE_MISMATCH},
        {"trailing byte", [&] { std::vector<uint8_t> f = good; f.push_back(0); return f; },
         GB_DATA_MOD_INVALID_ARTIFACT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& image = c.rom ? *c.rom : rom;
        ContextPtr ctx = make_context_with_rom(image);
        ASSERT_EQ(load(ctx.get(), overlay_file_bytes(image, {{0x150, {0}}})), GB_DATA_MOD_OK);
        EXPECT_EQ(load(ctx.get(), c.file()), c.status);
        EXPECT_EQ(vexo_data_mod_entry_count(ctx.get()), c.entries);
        EXPECT_EQ(ctx->data_mod != nullptr, c.status == GB_DATA_MOD_OK);
    }
}

TEST_F(DataMod, ArgumentsAndFilesThatCannotBeRead) {
    const std::vector<uint8_t> rom = banked_rom();
    const std::vector<uint8_t> good = overlay_file_bytes(rom, {{0x4005, {0x12}}});
    EXPECT_EQ(vexo_data_mod_load_file(nullptr, "x"), GB_DATA_MOD_INVALID_ARGUMENT);

    ContextPtr ctx = make_context_with_rom(rom);
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        ASSERT_EQ(load(ctx.get(), good), GB_DATA_MOD_OK);
        EXPECT_EQ(vexo_data_mod_load_file(ctx.get(), bad), GB_DATA_MOD_INVALID_ARGUMENT);
        EXPECT_EQ(ctx->data_mod, nullptr);
    }
    ASSERT_EQ(load(ctx.get(), good), GB_DATA_MOD_OK);
    EXPECT_EQ(vexo_data_mod_load_file(ctx.get(), path("missing").c_str()), GB_DATA_MOD_IO_ERROR);
    EXPECT_EQ(ctx->data_mod, nullptr);

    ContextPtr no_rom = make_context();
    ASSERT_TRUE(write_bytes(path("good"), good));
    EXPECT_EQ(vexo_data_mod_load_file(no_rom.get(), path("good").c_str()), GB_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(vexo_data_mod_entry_count(nullptr), 0u);
    vexo_data_mod_unload(nullptr);
}

// The loader's allocations fail one at a time: each gives "out of memory"
// and leaves no overlay (and, under ASan, nothing allocated behind).
TEST_F(DataMod, EachFailedAllocationRefusesTheLoad) {
    static int allocations_left;
    const auto failing = [](size_t size) { return allocations_left-- > 0 ? std::malloc(size) : nullptr; };
    struct Restore {
        ~Restore() { vexo_data_mod_allocate = std::malloc; }
    } restore;

    const std::vector<uint8_t> rom = banked_rom();
    // Record, entry array, then expected and replacement of each entry.
    const std::vector<uint8_t> file = overlay_file_bytes(rom, {{0x100, {1, 2}}, {0x4005, {0x12}}});
    ContextPtr ctx = make_context_with_rom(rom);
    for (int succeeding = 0; succeeding < 6; ++succeeding) {
        SCOPED_TRACE(testing::Message() << succeeding << " allocations succeed");
        ASSERT_EQ(load(ctx.get(), file), GB_DATA_MOD_OK);
        allocations_left = succeeding;
        vexo_data_mod_allocate = failing;
        EXPECT_EQ(load(ctx.get(), file), GB_DATA_MOD_OUT_OF_MEMORY);
        vexo_data_mod_allocate = std::malloc;
        EXPECT_EQ(ctx->data_mod, nullptr);
    }
    allocations_left = 6;
    vexo_data_mod_allocate = failing;
    EXPECT_EQ(load(ctx.get(), file), GB_DATA_MOD_OK);

    // With no memory at all the image's digest is still its own: a file that
    // names a digest of zeros is another ROM's, not one that failed to hash.
    std::vector<uint8_t> zeros = file;
    std::fill(zeros.begin() + kRomSha256, zeros.begin() + kRomSha256 + 32, 0);
    allocations_left = 0;
    EXPECT_EQ(load(ctx.get(), zeros), GB_DATA_MOD_ROM_MISMATCH);
}

TEST_F(DataMod, ReadRomScansTheEntriesInOrder) {
    const std::vector<uint8_t> rom = banked_rom();
    ContextPtr ctx = make_context_with_rom(rom);
    ASSERT_EQ(load(ctx.get(), overlay_file_bytes(rom, {{0x100, {0xA0, 0xA1}}, {0x102, {0xB0}}, {0x8000, {0xC0}}})),
              GB_DATA_MOD_OK);
    const struct {
        uint64_t offset;
        uint8_t value;
    } cases[] = {{0xFF, rom[0xFF]}, {0x100, 0xA0}, {0x101, 0xA1}, {0x102, 0xB0}, {0x103, rom[0x103]},
                 {0x7FFF, rom[0x7FFF]}, {0x8000, 0xC0}, {0x8001, rom[0x8001]}, {rom.size(), 0xFF}};
    for (const auto& c : cases) EXPECT_EQ(vexo_data_mod_read_rom(ctx.get(), c.offset, false), c.value) << c.offset;
    EXPECT_EQ(vexo_data_mod_read_rom(ctx.get(), 0x100, true), rom[0x100]);
    EXPECT_EQ(vexo_data_mod_read_rom(nullptr, 0x100, false), 0xFF);

    // Loading a ROM drops the overlay.
    gb_context_load_rom(ctx.get(), rom.data(), rom.size());
    EXPECT_EQ(ctx->data_mod, nullptr);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0100), rom[0x100]);
}

TEST_F(DataMod, BusAndBothDmaEnginesReadThroughTheOverlayInTheMappedBank) {
    const std::vector<uint8_t> rom = banked_rom();
    ContextOptions cgb;
    cgb.model = GB_MODEL_CGB;
    ContextPtr owner = make_context_with_rom(rom, cgb);
    GBContext* ctx = owner.get();
    ASSERT_EQ(load(ctx, overlay_file_bytes(rom, {{0x4005, {0x12}}, {0x4010, std::vector<uint8_t>(16, 0x5A)}})),
              GB_DATA_MOD_OK);

    EXPECT_EQ(gb_read8(ctx, 0x4005), 0x12);
    EXPECT_EQ(gb_direct_read_dma_source(ctx, 0x4005), 0x12);
    gb_write8(ctx, 0x2000, 2);  // bank 2: the unpatched byte at 0x8005
    EXPECT_EQ(gb_read8(ctx, 0x4005), rom[0x8005]);
    gb_write8(ctx, 0x2000, 1);

    // OAM DMA from page 40, run by the clock as the CPU's cycles pass.
    gb_write8(ctx, 0xFF46, 0x40);
    gb_tick(ctx, 800);
    EXPECT_EQ(ctx->oam[0x05], 0x12);
    EXPECT_EQ(ctx->oam[0x04], rom[0x4004]);
    EXPECT_EQ(ctx->oam[0x10], 0x5A);

    // A general HDMA of one block from 4010 to 8800.
    const uint8_t registers[] = {0x40, 0x10, 0x08, 0x00, 0x00};
    for (int i = 0; i < 5; ++i) gb_write8(ctx, static_cast<uint16_t>(0xFF51 + i), registers[i]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ctx->vram[0x0800 + i], 0x5A) << i;
}

// A program in bank 0 that reads a data byte of bank 1 and calls code there;
// its stores show what the interpreter read.
std::vector<uint8_t> program_rom() {
    RomBuilder rom(4, 0x19);
    rom.title("OVERLAY RUN");
    rom.place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    rom.place(0, 0x0150, {
        0xF3,              // DI
        0x31, 0xFE, 0xFF,  // LD SP,$FFFE
        0x3E, 0x01,        // LD A,1
        0xEA, 0x00, 0x20,  // LD ($2000),A    bank 1
        0xFA, 0x00, 0x60,  // LD A,($6000)
        0xEA, 0x00, 0xC0,  // LD ($C000),A
        0xCD, 0x00, 0x40,  // CALL $4000
        0x18, 0xFE,        // JR $
    });
    rom.place(1, 0x6000, {0x11});
    rom.place(1, 0x4000, {
        0x3E, 0x22,        // LD A,$22
        0xEA, 0x01, 0xC0,  // LD ($C001),A
        0xC9,              // RET
    });
    return rom.build();
}

TEST_F(DataMod, TheInterpreterRunsOverlaidCodeAndData) {
    const std::vector<uint8_t> rom = program_rom();
    ContextPtr ctx = make_context_with_rom(rom);
    ASSERT_EQ(load(ctx.get(), overlay_file_bytes(rom, {{0x4001, {0x44}}, {0x6000, {0x33}}})), GB_DATA_MOD_OK);
    gb_run_cycles(ctx.get(), 70224);
    EXPECT_EQ(ctx->wram[0], 0x33);
    EXPECT_EQ(ctx->wram[1], 0x44);
}

// The interpreter's fast paths read ROM in place, the overlay's path through
// the entry scan: an overlay that puts back the ROM's own bytes over all of
// the program must leave the run exactly as without one.
TEST_F(DataMod, AnOverlayOfTheRomsOwnBytesChangesNothing) {
    const std::vector<uint8_t> rom = program_rom();
    ContextPtr plain = make_context_with_rom(rom), overlaid = make_context_with_rom(rom);
    ASSERT_EQ(load(overlaid.get(), overlay_file_bytes(rom, {{0x100, std::vector<uint8_t>(rom.begin() + 0x100,
                                                                                           rom.begin() + 0x8000)}})),
              GB_DATA_MOD_OK);
    for (int slice = 0; slice < 6; ++slice) {
        for (GBContext* ctx : {plain.get(), overlaid.get()})
            if (ctx->frame_done) gb_reset_frame(ctx);
        gb_run_cycles(plain.get(), 17556);
        gb_run_cycles(overlaid.get(), 17556);
        ASSERT_EQ(plain->cycles, overlaid->cycles);
        ASSERT_EQ(plain->pc, overlaid->pc);
        ASSERT_EQ(plain->sp, overlaid->sp);
        ASSERT_EQ(std::memcmp(plain->wram, overlaid->wram, 0x2000), 0);
    }
}

// Copies ROM 0300-030F into tile 0 over and over, with the LCD on: the
// overlay reaches the picture through VRAM.
std::vector<uint8_t> tile_copy_rom() {
    RomBuilder rom(2);
    rom.title("OVERLAY TILE");
    rom.place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    rom.place(0, 0x0150, {
        0x21, 0x00, 0x80,  // LD HL,$8000
        0x11, 0x00, 0x03,  // LD DE,$0300
        0x1A,              // LD A,(DE)
        0x22,              // LD (HL+),A
        0x1C,              // INC E
        0x7B,              // LD A,E
        0xFE, 0x10,        // CP $10
        0x20, 0xF8,        // JR NZ,-8
        0x18, 0xF0,        // JR -16
    });
    return rom.build();
}

// Loaded in the middle of a line, the overlay finds pixels passed and not yet
// drawn in the deferred machine; drawn at the load, the pictures agree with a
// machine that draws every pixel at its dot, then and in the frames after.
TEST_F(DataMod, LoadDrawsThePixelsTheDeferredPictureUnitStillOwes) {
    const std::vector<uint8_t> rom = tile_copy_rom();
    const std::vector<uint8_t> file = overlay_file_bytes(rom, {{0x300, std::vector<uint8_t>(16, 0xFF)}});
    ContextPtr deferred = make_context_with_rom(rom), eager = make_context_with_rom(rom);
    const uint8_t eager_before = vexo_force_eager_ppu;
    const auto run = [&](uint32_t cycles) {
        vexo_force_eager_ppu = 1;
        gb_run_cycles(eager.get(), cycles);
        vexo_force_eager_ppu = 0;
        gb_run_cycles(deferred.get(), cycles);
    };
    const auto same_pictures = [&] {
        return std::memcmp(deferred->ppu->framebuffer, eager->ppu->framebuffer, GB_SCREEN_PIXELS) == 0 &&
               deferred->ppu->ly == eager->ppu->ly && deferred->cycles == eager->cycles;
    };
    run(70224);
    gb_reset_frame(deferred.get());
    gb_reset_frame(eager.get());
    run(456 * 40 + 200);
    ASSERT_NE(deferred->ppu_undrawn, 0) << "nothing deferred at the load";
    ASSERT_EQ(load(deferred.get(), file), GB_DATA_MOD_OK);
    ASSERT_EQ(load(eager.get(), file), GB_DATA_MOD_OK);
    EXPECT_EQ(deferred->ppu_undrawn, 0);
    EXPECT_TRUE(same_pictures());
    for (int slice = 0; slice < 8; ++slice) {
        if (deferred->frame_done) gb_reset_frame(deferred.get());
        if (eager->frame_done) gb_reset_frame(eager.get());
        run(35112);
        // A slice may end mid-line, with pixels passed and not drawn: drawn now, as a frame grab would.
        if (deferred->ppu_undrawn) ppu_draw_pending(deferred->ppu, deferred.get());
        ASSERT_TRUE(same_pictures()) << "slice " << slice;
    }
    vexo_force_eager_ppu = eager_before;
    // The tile turned black: the picture shows the replaced bytes.
    EXPECT_EQ(deferred->ppu->framebuffer[GB_SCREEN_PIXELS / 2], 3);
}

}  // namespace
