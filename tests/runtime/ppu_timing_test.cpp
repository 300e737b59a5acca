// Picture-unit timing: frame and line lengths, transfer lengths, STAT and LY
// as the CPU sees them, interrupt requests, and the LCD start-up line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "ppu/ppu.h"
#include "support/test_context.h"

namespace {

constexpr uint32_t kLine = 456;
// A frame is 154 lines of 456 dots, 144 visible and 10 of VBlank, so 154 * 456 = 70224.
constexpr uint32_t kFrame = 70224;
constexpr uint32_t kResetToFrameStart = 4100;  // reset leaves the unit at dot 4 of line 145
// 4100 + 144 * 456 = 69764 dots, 460 fewer than a full frame, so the first gap between VBlanks
// differs from the later ones.
constexpr uint32_t kFirstVBlankAfterReset = kResetToFrameStart + 144 * kLine;

// Dot of the frame at which `dot` of `line` is reached (line 154 is the next frame's line 0).
constexpr uint32_t pos(int line, int dot) { return static_cast<uint32_t>(line * static_cast<int>(kLine) + dot); }

// One emulator context with its picture unit, driven directly by dots so that no CPU code runs in
// between. The members are initialised in declaration order, and ctx and ppu both derive from
// owner, so owner has to stay first.
struct Lcd {
    ContextPtr owner;
    GBContext* ctx;
    GBPPU* ppu;

    explicit Lcd(uint32_t model = GB_MODEL_DMG) : owner(make_context(options(model))), ctx(owner.get()), ppu(ctx->ppu) {
        // Requests left over from the reset state would otherwise be counted as the test's own.
        ctx->io[GB_IO_IF] = 0;
    }
    static ContextOptions options(uint32_t model) {
        ContextOptions o;
        o.model = model;
        return o;
    }

    void tick(uint32_t dots) { ppu_tick(ppu, ctx, dots); }
    // Goes straight to the picture unit's register handler, while restart() below takes the bus
    // write path.
    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, ctx, address, value); }
    // Switches the LCD off and on again with the given LCDC: the frame restarts with the start-up line.
    void restart(uint8_t lcdc) {
        // The unit has to see bit 7 go from 0 to 1; writing lcdc alone while the LCD is already on
        // would not begin a new frame. Tests set scroll, window and objects first so that they
        // hold from the first line.
        gb_write8(ctx, 0xFF40, 0x00);
        gb_write8(ctx, 0xFF40, lcdc);
    }
    void place_object(int entry, uint8_t y, uint8_t x) {
        ctx->oam[entry * 4] = y;
        ctx->oam[entry * 4 + 1] = x;
    }
    // Reads and acknowledges a request in one step, returning 1 or 0. Because the bit is cleared,
    // a second call reports only what was requested since the first.
    uint8_t take_if(uint8_t bit) {
        const bool set = ctx->io[GB_IO_IF] & bit;
        ctx->io[GB_IO_IF] &= static_cast<uint8_t>(~bit);
        return set;
    }
    // Steps single dots until the predicate holds; returns the dots stepped.
    uint32_t run_until(const std::function<bool(const GBPPU*)>& done, uint32_t limit = 3 * kFrame) {
        for (uint32_t n = 0; n < limit; ++n) {
            // The test comes before the step, so a condition that already holds returns 0 and
            // leaves the unit where it is. Callers that want the next occurrence must first step
            // out of the present one.
            if (done(ppu)) return n;
            tick(1);
        }
        ADD_FAILURE() << "condition not reached within " << limit << " dots";
        return limit;
    }
    // Mode-3 length of the given line, read at its first HBlank dot.
    uint16_t transfer_of(int line) {
        // If the unit is already in this line's transfer, that transfer is measured; if the line's
        // transfer is over, the search runs on into the next frame.
        run_until([line](const GBPPU* p) { return p->line == line && p->mode == GB_PPU_MODE_TRANSFER; });
        run_until([](const GBPPU* p) { return p->mode == GB_PPU_MODE_HBLANK; });
        return ppu->mode3_dots;
    }
};

// Both line numbers are included, so each_line(0, 143, 252) gives 144 positions.
std::vector<uint32_t> each_line(int first, int last, int dot) {
    std::vector<uint32_t> out;
    for (int line = first; line <= last; ++line) out.push_back(pos(line, dot));
    return out;
}

// Takes its list by value, so the shared oam_rises stays unchanged between cases. The default for
// dropped equals no frame position and so removes nothing. The result is not in order; the caller
// sorts it.
std::vector<uint32_t> with(std::vector<uint32_t> v, std::initializer_list<uint32_t> more, uint32_t dropped = UINT32_MAX) {
    v.insert(v.end(), more);
    std::erase(v, dropped);
    return v;
}

TEST(PpuTiming, FramesEndAtTheFirstDotOfLine144) {
    for (uint32_t model : {GB_MODEL_DMG, GB_MODEL_CGB}) {
        SCOPED_TRACE(model);
        Lcd lcd(model);
        uint32_t gap = kFirstVBlankAfterReset;
        for (int frame = 0; frame < 3; ++frame) {
            // Stopping one dot short and then stepping once pins the event to its exact dot:
            // nothing may be set at gap - 1, everything must be at gap.
            lcd.tick(gap - 1);
            EXPECT_EQ(lcd.ctx->frame_done, 0);
            EXPECT_EQ(lcd.ctx->io[GB_IO_IF] & 1, 0);
            lcd.tick(1);
            EXPECT_EQ(lcd.ctx->frame_done, 1);
            EXPECT_EQ(lcd.take_if(0x01), 1);
            EXPECT_EQ(lcd.ppu->frame_ready, 1);
            EXPECT_EQ(lcd.ppu->ly, 144);
            EXPECT_EQ(lcd.ppu->mode, GB_PPU_MODE_VBLANK);
            // Both flags have to be cleared by hand. The next round expects frame_done to be 0
            // until VBlank, and a VBlank entry that finds frame_ready still set does not raise
            // frame_done.
            lcd.ctx->frame_done = 0;
            ppu_clear_frame_ready(lcd.ppu);
            gap = kFrame;
        }
    }
}

TEST(PpuTiming, GbTickCatchesTheUnitUp) {
    Lcd lcd;
    const uint32_t start = lcd.ctx->cycles;
    // 69764 is a multiple of 4, so the loop can stop exactly on the VBlank dot, after 17441 calls.
    // The bound of 20000 only ends the loop if the frame never completes.
    for (int i = 0; i < 20000 && !lcd.ctx->frame_done; ++i) gb_tick(lcd.ctx, 4);
    EXPECT_EQ(lcd.ctx->cycles - start, kFirstVBlankAfterReset);
    EXPECT_EQ(lcd.ppu->ly, 144);
}

TEST(PpuTiming, NothingAdvancesWhileTheLcdIsOff) {
    Lcd lcd;
    // Bit 7 of 0x11 is clear, which switches the LCD off while the background stays enabled.
    gb_write8(lcd.ctx, 0xFF40, 0x11);
    lcd.tick(3 * kFrame);
    EXPECT_EQ(lcd.ppu->ly, 0);
    EXPECT_EQ(lcd.ppu->mode_cycles, 0u);
    EXPECT_EQ(lcd.ctx->frame_done, 0);
    EXPECT_EQ(lcd.ctx->io[GB_IO_IF], 0);
}

// Bulk catch-up, the background span included, ends in the same record as single dots.
TEST(PpuTiming, BulkTicksMatchSingleDots) {
    struct Setup {
        const char* what;
        uint32_t model;
        uint8_t lcdc, scx, wx, wy;
        bool objects;
    };
    const Setup setups[] = {
        {"dmg scrolled", GB_MODEL_DMG, 0x83, 5, 0, 0, false},
        {"dmg objects and window", GB_MODEL_DMG, 0xA3, 3, 80, 50, true},
        {"cgb background off", GB_MODEL_CGB, 0xA2, 6, 3, 20, true},
    };
    for (const Setup& s : setups) {
        SCOPED_TRACE(s.what);
        Lcd single(s.model), bulk(s.model);
        for (Lcd* lcd : {&single, &bulk}) {
            for (int i = 0; s.objects && i < 40; ++i) {
                // Spread over the screen, with a crowd of more than ten on lines 100-107.
                const bool crowd = i >= 26;
                lcd->place_object(i, static_cast<uint8_t>(crowd ? 116 : 16 + 5 * i),
                                  static_cast<uint8_t>(crowd ? 9 * (i - 26) : 8 + 11 * i));
            }
            lcd->write(0xFF43, s.scx);
            lcd->write(0xFF4A, s.wy);
            lcd->write(0xFF4B, s.wx);
            lcd->restart(s.lcdc);
        }
        uint32_t seed = 12345;
        for (uint32_t done = 0; done < 2 * kFrame + 1000;) {
            seed = seed * 1103515245u + 12345u;
            // Chunks are 1 to 301 dots long, so they end at varied places within modes and lines.
            // The seed is fixed, which makes a failure repeatable, and the upper bits are used
            // because the low bits of such a generator repeat quickly.
            const uint32_t chunk = 1 + (seed >> 16) % 301;
            bulk.tick(chunk);
            for (uint32_t i = 0; i < chunk; ++i) single.tick(1);
            done += chunk;
            // Compares the whole record byte by byte, so a field added to GBPPU is covered without
            // a change here, and it must not depend on how the dots were grouped. ASSERT stops at
            // the first chunk that differs, since later ones would only repeat the mismatch.
            ASSERT_EQ(std::memcmp(single.ppu, bulk.ppu, sizeof(GBPPU)), 0) << "after " << done << " dots";
            ASSERT_EQ(single.ctx->io[GB_IO_IF], bulk.ctx->io[GB_IO_IF]);
            ASSERT_EQ(single.ctx->frame_done, bulk.ctx->frame_done);
        }
    }
}

TEST(PpuTiming, TransferLengthFollowsScrollWindowAndObjects) {
    struct Case {
        const char* what;
        uint32_t model;
        uint8_t lcdc, scx, wx;
        std::vector<uint8_t> objects_x;  // all on lines 0-7
        uint16_t mode3;
    };
    const std::vector<uint8_t> ten = {8, 16, 24, 32, 40, 48, 56, 64, 72, 80};
    // The expected lengths add up from 172: scx % 8 for fine scroll (13 gives 5), 6 for the
    // window, and 6 to 11 for an object. The first object on a tile column costs 11 less its
    // offset in the tile, so x 12 costs 7, and another on the same column costs 6. The longest is
    // 172 + 7 + 6 + 10 * 11 = 295. The window at wx 0 with fine scroll costs one dot less than the
    // sum: 172 + 3 + 6 - 1 = 180.
    const Case cases[] = {
        {"plain", GB_MODEL_DMG, 0x83, 0, 0, {}, 172},
        {"fine scroll", GB_MODEL_DMG, 0x83, 13, 0, {}, 177},
        {"ten objects on fresh columns", GB_MODEL_DMG, 0x83, 0, 0, ten, 282},
        {"only ten are selected", GB_MODEL_DMG, 0x83, 0, 0, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88}, 282},
        {"two objects share a column", GB_MODEL_DMG, 0x83, 0, 0, {8, 8}, 189},
        {"object at x 0 is charged", GB_MODEL_DMG, 0x83, 0, 0, {0}, 183},
        {"object at x 168 is free", GB_MODEL_DMG, 0x83, 0, 0, {168}, 172},
        {"object inside its tile", GB_MODEL_DMG, 0x83, 0, 0, {12}, 179},
        {"object column moves with scroll", GB_MODEL_DMG, 0x83, 3, 0, {8}, 183},
        {"objects off on the dmg", GB_MODEL_DMG, 0x81, 0, 0, {8}, 172},
        {"objects off still cost on the cgb", GB_MODEL_CGB, 0x81, 0, 0, {8}, 183},
        {"window at wx 7", GB_MODEL_DMG, 0xA3, 0, 7, {}, 178},
        {"window mid-line", GB_MODEL_DMG, 0xA3, 0, 87, {}, 178},
        {"window at wx 0", GB_MODEL_DMG, 0xA3, 0, 0, {}, 178},
        {"window at wx 0 with fine scroll", GB_MODEL_DMG, 0xA3, 3, 0, {}, 180},
        {"window beyond wx 166", GB_MODEL_DMG, 0xA3, 0, 167, {}, 172},
        {"window needs the background on the dmg", GB_MODEL_DMG, 0xA2, 0, 7, {}, 172},
        {"window without background on the cgb", GB_MODEL_CGB, 0xA2, 0, 7, {}, 178},
        {"object inside the window", GB_MODEL_DMG, 0xA3, 0, 7, {16}, 189},
        {"longest transfer", GB_MODEL_DMG, 0xA3, 7, 7, ten, 295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lcd lcd(c.model);
        for (size_t i = 0; i < c.objects_x.size(); ++i) lcd.place_object(static_cast<int>(i), 16, c.objects_x[i]);
        lcd.write(0xFF43, c.scx);
        lcd.write(0xFF4A, 0);
        lcd.write(0xFF4B, c.wx);
        lcd.restart(c.lcdc);
        EXPECT_EQ(lcd.transfer_of(2), c.mode3);
        // OAM scan takes 80 of the 456 dots, leaving 376 for transfer and HBlank together; a
        // longer transfer shortens HBlank and not the line.
        EXPECT_EQ(lcd.ppu->hblank_dots, 376 - c.mode3);
        // Without objects STAT still shows mode 3 on the first HBlank dot.
        EXPECT_EQ(lcd.ppu->visible_mode, c.objects_x.empty() ? 3 : 0);
        const uint32_t line_length = lcd.run_until([](const GBPPU* p) { return p->line == 3; });
        EXPECT_EQ(line_length, 376u - c.mode3);
    }
}

TEST(PpuTiming, WyCountsOnlyAtTransferStart) {
    Lcd lcd;
    lcd.write(0xFF4A, 200);
    lcd.write(0xFF4B, 7);
    lcd.restart(0xA1);
    lcd.run_until([](const GBPPU* p) { return p->line == 5 && p->mode == GB_PPU_MODE_TRANSFER; });
    lcd.write(0xFF4A, 5);  // too late for this line, and LY passes 5 before the next start
    EXPECT_EQ(lcd.transfer_of(5), 172);
    EXPECT_EQ(lcd.transfer_of(6), 172);
    EXPECT_EQ(lcd.ppu->window_triggered, 0);

    EXPECT_EQ(lcd.transfer_of(5), 178);  // next frame
    EXPECT_EQ(lcd.transfer_of(6), 178);
    // Counts the lines that have shown the window in this frame, here 5 and 6.
    EXPECT_EQ(lcd.ppu->window_line, 2);
}

TEST(PpuTiming, StatInterruptRequests) {
    struct Case {
        const char* what;
        uint32_t model;
        uint8_t enables;  // STAT bits 3-6
        uint8_t lyc;
        std::vector<uint32_t> requests;  // frame dots at which IF bit 1 is set
    };
    const std::vector<uint32_t> oam_rises = each_line(1, 143, -1);  // one dot before each line
    const Case cases[] = {
        {"hblank", GB_MODEL_DMG, 0x08, 0xFF, each_line(0, 143, 252)},
        {"vblank", GB_MODEL_DMG, 0x10, 0xFF, {pos(144, 0)}},
        {"oam on the dmg counts at vblank entry", GB_MODEL_DMG, 0x20, 0xFF, with(oam_rises, {pos(144, 0), pos(154, 0)})},
        {"oam on the cgb rises 4 dots early", GB_MODEL_CGB, 0x20, 0xFF, with(oam_rises, {pos(143, 452), pos(154, 0)})},
        {"vblank and oam on the dmg: one request", GB_MODEL_DMG, 0x30, 0xFF, with(oam_rises, {pos(144, 0)})},
        {"vblank and oam on the cgb", GB_MODEL_CGB, 0x30, 0xFF, with(oam_rises, {pos(143, 452)})},
        {"lyc 10 requests when the bit shows at dot 4", GB_MODEL_DMG, 0x40, 10, {pos(10, 4)}},
        {"lyc 0 at line 153 dot 4", GB_MODEL_DMG, 0x40, 0, {pos(153, 4)}},
        {"lyc 153 before dot 4", GB_MODEL_DMG, 0x40, 153, {pos(153, 0)}},
        {"lyc 144 at vblank entry", GB_MODEL_DMG, 0x40, 144, {pos(144, 0)}},
        // Line 10: the OAM rise requests; LYC rises at dot 4 while OAM holds the line and keeps it high into line 11's rise.
        {"oam and lyc share the line", GB_MODEL_DMG, 0x60, 10,
         with(oam_rises, {pos(144, 0), pos(154, 0)}, pos(11, -1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lcd lcd(c.model);
        lcd.write(0xFF45, c.lyc);
        lcd.write(0xFF41, c.enables);
        lcd.tick(kResetToFrameStart);
        ASSERT_EQ(lcd.ppu->line, 0);
        ASSERT_EQ(lcd.ppu->mode_cycles, 0u);
        // The register writes and the rest of the reset frame may have left a request, which would
        // show up as a false one at dot 1.
        lcd.take_if(0x02);
        std::vector<uint32_t> seen;
        for (uint32_t dot = 1; dot <= kFrame; ++dot) {
            lcd.tick(1);
            if (lcd.take_if(0x02)) seen.push_back(dot);
        }
        std::vector<uint32_t> expected = c.requests;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
    }
}

TEST(PpuTiming, LyAndStatAsTheCpuSeesThem) {
    struct Probe {
        uint32_t at;
        uint8_t ly;
        uint8_t stat;  // bits 0-2: visible mode and coincidence (LYC 10)
        uint32_t mode;
    };
    // The mode in the record changes before the one STAT shows: transfer begins at dot 80 but
    // reads as 3 from dot 83, and HBlank begins at 252 but reads as 0 from 253. A stat of 6 is the
    // coincidence bit, 4, plus mode 2.
    const Probe probes[] = {
        {pos(0, 0), 0, 2, GB_PPU_MODE_OAM},
        {pos(0, 80), 0, 2, GB_PPU_MODE_TRANSFER},
        {pos(0, 82), 0, 2, GB_PPU_MODE_TRANSFER},
        {pos(0, 83), 0, 3, GB_PPU_MODE_TRANSFER},
        {pos(0, 252), 0, 3, GB_PPU_MODE_HBLANK},
        {pos(0, 253), 0, 0, GB_PPU_MODE_HBLANK},
        {pos(9, 454), 9, 0, GB_PPU_MODE_HBLANK},
        {pos(9, 455), 10, 0, GB_PPU_MODE_HBLANK},  // LY leads; the coincidence bit waits
        {pos(10, 0), 10, 0, GB_PPU_MODE_OAM},
        {pos(10, 3), 10, 0, GB_PPU_MODE_OAM},
        {pos(10, 4), 10, 6, GB_PPU_MODE_OAM},
        {pos(10, 455), 11, 0, GB_PPU_MODE_HBLANK},  // a falling bit is not held back
        {pos(143, 455), 143, 0, GB_PPU_MODE_HBLANK},
        {pos(144, 0), 144, 1, GB_PPU_MODE_VBLANK},
        {pos(153, 3), 153, 1, GB_PPU_MODE_VBLANK},
        {pos(153, 4), 0, 1, GB_PPU_MODE_VBLANK},
        {pos(154, 0), 0, 2, GB_PPU_MODE_OAM},
    };
    Lcd lcd;
    lcd.write(0xFF45, 10);
    lcd.tick(kResetToFrameStart);
    uint32_t now = 0;
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.at);
        // The difference is unsigned, so the probes must be listed in ascending order; a step
        // backwards would wrap to a huge tick.
        lcd.tick(p.at - now);
        now = p.at;
        EXPECT_EQ(ppu_read_register(lcd.ppu, 0xFF44), p.ly);
        EXPECT_EQ(ppu_read_register(lcd.ppu, 0xFF41) & 0x07, p.stat);
        EXPECT_EQ(lcd.ppu->mode, p.mode);
        // The copies in the I/O array must follow the unit's own values on every probed dot, not
        // just when a register is read.
        EXPECT_EQ(lcd.ctx->io[0x41], lcd.ppu->stat);
        EXPECT_EQ(lcd.ctx->io[0x44], lcd.ppu->ly);
    }
}

TEST(PpuTiming, StartUpLineAfterLcdOn) {
    Lcd lcd;
    lcd.write(0xFF41, 0x60);  // OAM and LYC sources, LYC 0
    gb_write8(lcd.ctx, 0xFF40, 0x00);
    // Drops what the STAT write or switching off may have requested, so that the next check sees
    // only the effect of switching on.
    lcd.take_if(0x02);
    gb_write8(lcd.ctx, 0xFF40, 0x91);
    EXPECT_EQ(lcd.take_if(0x02), 1);  // LY 0 matches at once

    struct Probe {
        uint32_t at;
        uint8_t ly, visible_mode;
        uint32_t mode;
        bool stat_request;
    };
    const Probe probes[] = {
        {78, 0, 0, GB_PPU_MODE_HBLANK, false},   {79, 0, 3, GB_PPU_MODE_TRANSFER, false},
        {251, 0, 3, GB_PPU_MODE_HBLANK, false},  {252, 0, 0, GB_PPU_MODE_HBLANK, false},
        {451, 0, 0, GB_PPU_MODE_HBLANK, false},  {452, 1, 0, GB_PPU_MODE_OAM, false},
        {455, 1, 0, GB_PPU_MODE_OAM, true},      {456, 1, 2, GB_PPU_MODE_OAM, false},
    };
    uint32_t now = 0;
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.at);
        lcd.tick(p.at - now);
        now = p.at;
        EXPECT_EQ(lcd.ppu->ly, p.ly);
        EXPECT_EQ(lcd.ppu->visible_mode, p.visible_mode);
        EXPECT_EQ(lcd.ppu->mode, p.mode);
        EXPECT_EQ(lcd.take_if(0x02), p.stat_request);
        if (p.at == 251) {
            EXPECT_EQ(lcd.ppu->mode3_dots, 172);
            EXPECT_EQ(lcd.ppu->hblank_dots, 201);
        }
    }
    // Only the start-up line is short; the 143 lines after it are full, giving 65660 dots, 4 fewer
    // than 144 full lines.
    const uint32_t first_vblank = 452 + 143 * kLine;
    lcd.tick(first_vblank - 1 - now);
    EXPECT_EQ(lcd.ctx->frame_done, 0);
    lcd.tick(1);
    EXPECT_EQ(lcd.ctx->frame_done, 1);
}

TEST(PpuTiming, VBlankEntryConvertsTheFrameOnce) {
    struct Case {
        const char* what;
        uint8_t rgb_switch;
        uint8_t frame_ready;
        bool converted;
    };
    const Case cases[] = {
        {"switch on", 1, 0, true},
        {"switch off", 0, 0, false},
        {"switch must be exactly 1", 2, 0, false},
        {"frame already ready", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchGuard guard;
        vexo_rgb_framebuffer_enabled = c.rgb_switch;
        Lcd lcd;
        // Marks the first and last pixel with a value that is not the expected shade, so the
        // checks can tell a complete conversion from an untouched buffer.
        lcd.ppu->rgb_framebuffer[0] = lcd.ppu->rgb_framebuffer[GB_SCREEN_PIXELS - 1] = 0x12345678;
        lcd.ppu->frame_ready = c.frame_ready;
        lcd.tick(kFirstVBlankAfterReset);
        EXPECT_EQ(lcd.take_if(0x01), 1);  // requested at every entry
        // A frame not yet collected keeps frame_done at 0, though the interrupt is still
        // requested. The RGB switch has no influence on either.
        EXPECT_EQ(lcd.ctx->frame_done, c.frame_ready ? 0 : 1);
        // With VRAM clear the whole frame is drawn in the lightest DMG shade.
        EXPECT_EQ(lcd.ppu->rgb_framebuffer[0], c.converted ? 0xFFE6F6CDu : 0x12345678u);
        EXPECT_EQ(lcd.ppu->rgb_framebuffer[GB_SCREEN_PIXELS - 1], c.converted ? 0xFFE6F6CDu : 0x12345678u);
    }
}

TEST(PpuTiming, EveryHblankEntryOffersAnHdmaBlock) {
    Lcd lcd(GB_MODEL_CGB);
    lcd.ctx->hdma = {0xC000, 0x8000, 3, 0, 1};
    lcd.tick(kResetToFrameStart + pos(0, 251));
    EXPECT_EQ(lcd.ctx->hdma.blocks_remaining, 3);
    lcd.tick(1);
    EXPECT_EQ(lcd.ctx->hdma.blocks_remaining, 2);
    lcd.tick(kLine);
    EXPECT_EQ(lcd.ctx->hdma.blocks_remaining, 1);
}

TEST(PpuTiming, DamagedRecordRecovers) {
    struct Case {
        const char* what;
        std::function<void(GBPPU*)> damage;
    };
    const Case cases[] = {
        {"mode out of range", [](GBPPU* p) { p->mode = 9; }},
        {"line out of range", [](GBPPU* p) { p->line = p->ly = 200; p->mode = GB_PPU_MODE_HBLANK; }},
        {"vblank on a visible line", [](GBPPU* p) { p->line = p->ly = 20; }},
        {"pixel beyond the line", [](GBPPU* p) { p->line = p->ly = 5; p->mode = GB_PPU_MODE_TRANSFER; p->lx = 500; }},
        {"transfer below the screen", [](GBPPU* p) { p->line = 5; p->ly = 250; p->mode = GB_PPU_MODE_TRANSFER; }},
        {"too many objects", [](GBPPU* p) { p->line = p->ly = 5; p->mode = GB_PPU_MODE_TRANSFER; p->sprites = 200; }},
        {"endless hblank", [](GBPPU* p) { p->line = p->ly = 5; p->mode = GB_PPU_MODE_HBLANK; p->hblank_dots = 60000; }},
        {"mode counter overrun", [](GBPPU* p) { p->line = p->ly = 5; p->mode = GB_PPU_MODE_OAM; p->mode_cycles = 0xFFFFFFF0; }},
        {"start-up phase out of range", [](GBPPU* p) { p->startup = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lcd lcd;
        c.damage(lcd.ppu);
        // One line more than a frame, so the unit has to work its way out of the damaged state by
        // ticking alone, with no reset or register write to help.
        lcd.tick(kFrame + kLine);
        EXPECT_LE(lcd.ppu->mode, 3u);
        EXPECT_LE(lcd.ppu->line, 153);
        // Back to regular frames.
        lcd.run_until([](const GBPPU* p) { return p->mode == GB_PPU_MODE_VBLANK && p->line == 144; });
        lcd.run_until([](const GBPPU* p) { return p->line == 145; });
        EXPECT_EQ(lcd.run_until([](const GBPPU* p) { return p->line == 144; }), kFrame - kLine);
    }
}

}  // namespace
