/*
 * Checks how a context finds, loads, refuses and writes its battery RAM and clock files, and how
 * an attached port module gets input and is unwound. The persistence tests run on an in-memory
 * store: booting a context makes the runtime ask the store for files, and destroying it makes the
 * runtime write them back. The tests then compare the keys asked for, the stored bytes and the
 * printed messages. A refused load sets one flag on the context, and that flag blocks later saves
 * of both files. The port tests do not use the store and record hook calls in a global log
 * instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/battery.h"
#include "tinplate/cartridge.h"
#include "tinplate/platform_callbacks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// In-memory stand-in for the platform's persistence files, keyed "name.sav" and
// "name.rtc". Like the platform it refuses a file of the wrong size and marks
// the context so the file is never overwritten.
struct FileStore {
    std::map<std::string, Bytes> files;
    std::vector<std::string> loads;  // keys asked for, in order
    std::vector<std::string> saves;
    // Makes save() return failure. The key is still logged, so a test can tell a failed attempt
    // from a save that was not tried.
    bool fail_saves = false;

    // The callbacks are plain functions without a user pointer, so they find the store through
    // this static. It has to be set before a context loads or saves.
    static FileStore* active;

    // Logs the key before looking it up, so misses show in loads too. A missing file just returns
    // false, while one of the wrong size also sets persistence_rejected. In both cases dest is
    // left as it was.
    static bool load(GBContext* ctx, const std::string& key, uint8_t* dest, size_t size) {
        active->loads.push_back(key);
        auto it = active->files.find(key);
        if (it == active->files.end()) return false;
        if (it->second.size() != size) {
            ctx->persistence_rejected = 1;
            return false;
        }
        std::memcpy(dest, it->second.data(), size);
        return true;
    }
    // Logs the attempt first, then either fails with the old file intact or replaces the whole
    // file.
    static bool save(const std::string& key, const uint8_t* src, size_t size) {
        active->saves.push_back(key);
        if (active->fail_saves) return false;
        active->files[key] = Bytes(src, src + size);
        return true;
    }
    static bool load_sav(GBContext* ctx, const char* name, uint8_t* dest, size_t size) {
        return load(ctx, std::string(name) + ".sav", dest, size);
    }
    static bool load_rtc(GBContext* ctx, const char* name, uint8_t* dest, size_t size) {
        return load(ctx, std::string(name) + ".rtc", dest, size);
    }
    static bool save_sav(GBContext*, const char* name, const uint8_t* src, size_t size) {
        return save(std::string(name) + ".sav", src, size);
    }
    static bool save_rtc(GBContext*, const char* name, const uint8_t* src, size_t size) {
        return save(std::string(name) + ".rtc", src, size);
    }

    // Value-initialisation leaves the callbacks not named here null.
    static GBPlatformCallbacks callbacks() {
        GBPlatformCallbacks cb{};
        cb.load_battery_ram = load_sav;
        cb.save_battery_ram = save_sav;
        cb.load_rtc_data = load_rtc;
        cb.save_rtc_data = save_rtc;
        return cb;
    }
};
FileStore* FileStore::active = nullptr;

struct Output {
    std::string out, err;
};

// Runs body with both streams redirected and returns what was printed. GoogleTest allows one
// capture per stream at a time, so calls must not nest: boot() and destroy() capture by themselves
// and cannot run inside another capture. An EXPECT failing inside body still fails the test, but
// its text ends up in out.
Output capture(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fixed "now" for the clock, so results do not depend on the machine's time. In hex it is
// 0x6553F100, which the record layout test expects as the bytes 00 F1 53 65.
constexpr uint64_t kT = 1'700'000'000;

// Options for Persistence::boot. Tests set them with designated initializers, which must follow
// the declaration order, so reordering the fields breaks those calls.
struct Boot {
    // Differs from the "GAME" title of game_rom, so a key shows whether the save id or the title
    // fallback was used.
    std::string save_id = "Brackenfold";
    uint8_t override_enabled = 1;
    uint64_t now = kT;
    uint8_t ignore_rtc = 0;
    bool install_callbacks = true;
};

// Builds the contents of a clock file with the runtime's own encoder. The byte layout itself is
// pinned separately in RtcRecordLayoutAndRoundTrip.
Bytes rtc_record(const GBRealTimeClockRecord& record) {
    Bytes bytes(GB_RTC_RECORD_SIZE);
    vexo_encode_rtc_persistence(&record, bytes.data());
    return bytes;
}

// Makes a version 2 record with a zero latched copy and cycle remainder. The day is split over two
// registers: day 511 gives dl 0xFF and dh 0x01. The flags argument adds the upper dh bits, 0x40
// for a halted clock and 0x80 for the day carry.
GBRealTimeClockRecord clock_at(uint64_t saved, uint8_t s, uint8_t m, uint8_t h, uint16_t day, uint8_t flags = 0) {
    GBRealTimeClockRecord r{};
    r.magic = GB_RTC_RECORD_MAGIC;
    r.version = 2;
    r.saved_unix_time = saved;
    r.s = s;
    r.m = m;
    r.h = h;
    r.dl = static_cast<uint8_t>(day);
    r.dh = static_cast<uint8_t>(((day >> 8) & 1) | flags);
    return r;
}

// TearDown runs after the test body, so a ContextPtr local to the body is destroyed, and saves,
// while FileStore::active still points at the store.
class Persistence : public ::testing::Test {
protected:
    FileStore store;
    Output boot_output;

    void SetUp() override { FileStore::active = &store; }
    void TearDown() override { FileStore::active = nullptr; }

    // Start-up order of the application: create, name, install callbacks, load, reset.
    ContextPtr boot(const Bytes& rom, const Boot& options = {}) {
        ContextPtr ctx = make_context();
        ctx->config.rtc_override_enabled = options.override_enabled;
        ctx->config.rtc_override_unix_time = options.now;
        ctx->config.ignore_rtc_persistence = options.ignore_rtc;
        gb_context_set_save_id(ctx.get(), options.save_id.c_str());
        GBPlatformCallbacks cb = FileStore::callbacks();
        if (options.install_callbacks) gb_set_platform_callbacks(ctx.get(), &cb);
        // Both steps are captured together, so boot_output holds the load messages and whatever
        // the reset prints. Tests look at RAM and clock after the reset, which therefore has to
        // keep what was loaded.
        boot_output = capture([&] {
            gb_context_load_rom(ctx.get(), rom.data(), rom.size());
            gb_context_reset(ctx.get(), true);
        });
        return ctx;
    }
    // Destroying the context triggers the automatic save. The caller's pointer is null afterwards,
    // and the save messages are returned instead of mixing with the test output.
    Output destroy(ContextPtr& ctx) {
        return capture([&] { ctx.reset(); });
    }
};

// Defaults to a battery-backed MBC1 cartridge with 8192 bytes of RAM. The title "GAME" is the
// legacy name that loads fall back to.
Bytes game_rom(uint8_t type = 0x03, uint8_t ram_code = 0x02) { return RomBuilder(2, type, ram_code).title("GAME").build(); }

TEST(PersistenceNames, RomTitle) {
    struct Case {
        const char* name;
        Bytes title;
        size_t rom_size;
        const char* expected;
    } cases[] = {
        {"plain", {'Z', 'E', 'L', 'D', 'A'}, 0x8000, "ZELDA"},
        {"full_sixteen", Bytes(16, 'Q'), 0x8000, "QQQQQQQQQQQQQQQQ"},
        {"cgb_flag_dropped", {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000, "ABC"},
        {"ends_at_control_byte", {'A', 'B', 0x01, 'C', 'D'}, 0x8000, "AB"},
        {"ends_at_high_byte", {'A', 0x7F, 'C'}, 0x8000, "A"},
        {"starts_with_nul", {0x00, 'A', 'B'}, 0x8000, "UNKNOWN_GAME"},
        {"shortest_image_with_title", {'X'}, 324, "X"},
        {"image_too_short", {'X'}, 323, "UNKNOWN_GAME"},
    };
    for (const Case& tc : cases) {
        Bytes rom = RomBuilder(2).build();
        // The title is copied in before the image is cut, so the short cases still start from a
        // valid title. It occupies 16 bytes from 0x134 (308), so 324 bytes is the smallest image
        // holding all of it and 323 must give the placeholder name.
        std::copy(tc.title.begin(), tc.title.end(), rom.begin() + 0x134);
        rom.resize(tc.rom_size);
        ContextPtr ctx = make_context_with_rom(rom);
        // Sixteen characters plus the terminator. The non-zero fill makes a missing terminator
        // visible.
        char title[17];
        std::memset(title, 0x55, sizeof title);
        gb_context_get_rom_title(ctx.get(), title);
        EXPECT_STREQ(title, tc.expected) << tc.name;
        EXPECT_FALSE(gb_save_id_differs_from_legacy_title(ctx.get(), tc.expected)) << tc.name;
        EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx.get(), "Brackenfold")) << tc.name;
    }
    ContextPtr no_rom = make_context();
    char title[17];
    gb_context_get_rom_title(no_rom.get(), title);
    EXPECT_STREQ(title, "UNKNOWN_GAME");
}

TEST(PersistenceNames, SaveIdIsCutAndFallsBackToTitle) {
    ContextPtr ctx = make_context_with_rom(game_rom());
    char id[64];
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "GAME");

    // Save ids live in 64-byte buffers, so 63 characters and the terminator fit. Of these 70
    // letters the last 7 are dropped.
    std::string long_id(70, 'k');
    gb_context_set_save_id(ctx.get(), long_id.c_str());
    EXPECT_EQ(std::string(ctx->save_id), long_id.substr(0, 63));
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_EQ(std::string(id), long_id.substr(0, 63));

    // Null and the empty string both clear the id. A real id is set before each, so the clearing
    // itself is what gets tested.
    for (const char* cleared : {static_cast<const char*>(nullptr), ""}) {
        gb_context_set_save_id(ctx.get(), "Brackenfold");
        gb_context_set_save_id(ctx.get(), cleared);
        EXPECT_EQ(ctx->save_id[0], '\0');
        gb_context_get_save_id(ctx.get(), id);
        EXPECT_STREQ(id, "GAME");
    }
    gb_context_set_save_id(nullptr, "x");  // harmless
}

// One start-up: the files present beforehand, what the load must pick and print, and the key
// written at destruction.
struct BatteryLoadCase {
    const char* name;
    std::string save_id;
    std::map<std::string, Bytes> files;
    uint8_t loaded_byte;  // first byte of external RAM after the load
    std::string message;
    std::vector<std::string> asked;
    uint8_t rejected;
    std::string saved_as;  // empty when the save at destruction must not happen
};

// The two fill bytes tell which file was loaded. The size matches the external RAM of game_rom's
// default RAM code.
const Bytes kRam11(8192, 0x11);
const Bytes kRam22(8192, 0x22);

// A missing file is not a rejection, so nothing_stored still saves. A file one byte short is: the
// load goes on to ask for the title's file, but the flag stays set and the save at destruction is
// suppressed.
const BatteryLoadCase kBatteryLoads[] = {
    {"save_id_file_wins",
     "Brackenfold",
     {{"Brackenfold.sav", kRam11}, {"GAME.sav", kRam22}},
     0x11,
     "[VEXO] Loaded battery RAM for 'Brackenfold'\n",
     {"Brackenfold.sav"},
     0,
     "Brackenfold.sav"},
    {"legacy_title_fallback_then_moves_to_save_id",
     "Brackenfold",
     {{"GAME.sav", kRam22}},
     0x22,
     "[VEXO] Loaded battery RAM for 'GAME' via legacy title fallback\n",
     {"Brackenfold.sav", "GAME.sav"},
     0,
     "Brackenfold.sav"},
    {"empty_save_id_uses_title_without_fallback",
     "",
     {{"GAME.sav", kRam22}, {"Brackenfold.sav", kRam11}},
     0x22,
     "[VEXO] Loaded battery RAM for 'GAME'\n",
     {"GAME.sav"},
     0,
     "GAME.sav"},
    {"save_id_equal_to_title_asks_once", "GAME", {}, 0x00, "", {"GAME.sav"}, 0, "GAME.sav"},
    {"nothing_stored", "Brackenfold", {}, 0x00, "", {"Brackenfold.sav", "GAME.sav"}, 0, "Brackenfold.sav"},
    {"wrong_size_is_rejected_and_kept",
     "Brackenfold",
     {{"Brackenfold.sav", Bytes(8191, 0x11)}},
     0x00,
     "",
     {"Brackenfold.sav", "GAME.sav"},
     1,
     ""},
};

class BatteryLoad : public Persistence, public ::testing::WithParamInterface<BatteryLoadCase> {};

TEST_P(BatteryLoad, NamesAndFallback) {
    const BatteryLoadCase& bc = GetParam();
    store.files = bc.files;
    const std::map<std::string, Bytes> before = store.files;
    ContextPtr ctx = boot(game_rom(), {.save_id = bc.save_id});
    EXPECT_EQ(ctx->eram[0], bc.loaded_byte);
    // The last byte shows that the file filled the whole RAM.
    EXPECT_EQ(ctx->eram[8191], bc.loaded_byte);
    EXPECT_EQ(boot_output.out, "[VEXO] Allocated 8192 bytes for External RAM\n" + bc.message);
    EXPECT_EQ(store.loads, bc.asked);
    EXPECT_EQ(ctx->persistence_rejected, bc.rejected);

    // Changes a byte after the load, so the saved file can be told from the one that was read:
    // byte 0 keeps the loaded value and byte 1 must be 0x99.
    ctx->eram[1] = 0x99;
    Output out = destroy(ctx);
    if (bc.saved_as.empty()) {
        EXPECT_TRUE(store.saves.empty());
        EXPECT_EQ(store.files, before);  // the rejected file survives
        EXPECT_TRUE(contains(out.err, "Automatic persistence save suppressed"));
    } else {
        EXPECT_EQ(store.saves, std::vector<std::string>{bc.saved_as});
        ASSERT_EQ(store.files[bc.saved_as].size(), 8192u);
        EXPECT_EQ(store.files[bc.saved_as][0], bc.loaded_byte);
        EXPECT_EQ(store.files[bc.saved_as][1], 0x99);
        // Cuts the four characters of ".sav", so "GAME.sav" gives "GAME" for the expected message.
        std::string name = bc.saved_as.substr(0, bc.saved_as.size() - 4);
        EXPECT_EQ(out.out, "[VEXO] Saved battery RAM for '" + name + "'\n");
    }
}

// GoogleTest builds the test names from these strings, so row names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, BatteryLoad, ::testing::ValuesIn(kBatteryLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// The store starts empty, so a cartridge that loads asks for both the save id and the title.
// Loading depends on the battery, while saving depends on having RAM: type 0x01 is written without
// ever being read. A timer cartridge without RAM does neither, not even for its clock.
TEST_F(Persistence, WhichCartridgesLoadAndSave) {
    struct Case {
        const char* name;
        uint8_t type, ram_code;
        std::vector<std::string> loads, saves;
    } cases[] = {
        {"battery_mbc1", 0x03, 0x02, {"Brackenfold.sav", "GAME.sav"}, {"Brackenfold.sav"}},
        {"plain_ram_saved_not_loaded", 0x01, 0x02, {}, {"Brackenfold.sav"}},
        {"battery_without_ram", 0x03, 0x00, {}, {}},
        {"mbc2_built_in_ram", 0x06, 0x00, {"Brackenfold.sav", "GAME.sav"}, {"Brackenfold.sav"}},
        {"battery_no_controller", 0x09, 0x02, {"Brackenfold.sav", "GAME.sav"}, {"Brackenfold.sav"}},
        {"mbc3_without_timer", 0x13, 0x03, {"Brackenfold.sav", "GAME.sav"}, {"Brackenfold.sav"}},
        {"timer_with_ram",
         0x10,
         0x03,
         {"Brackenfold.sav", "GAME.sav", "Brackenfold.rtc", "GAME.rtc"},
         {"Brackenfold.sav", "Brackenfold.rtc"}},
        {"timer_without_ram_keeps_no_clock_file", 0x0F, 0x00, {}, {}},
    };
    for (const Case& tc : cases) {
        // Clears the files and logs of the previous row. The context is destroyed inside the loop,
        // so its saves land in its own row.
        store = {};
        FileStore::active = &store;
        ContextPtr ctx = boot(game_rom(tc.type, tc.ram_code));
        EXPECT_EQ(store.loads, tc.loads) << tc.name;
        destroy(ctx);
        EXPECT_EQ(store.saves, tc.saves) << tc.name;
    }
}

TEST_F(Persistence, RtcRecordLayoutAndRoundTrip) {
    ContextPtr ctx = boot(game_rom(0x10, 0x03));
    GBRtc& rtc = ctx->rtc;
    // The live registers use 5 to 8 and the latched copy 1 to 4, so swapped fields would change
    // the stored bytes. In dh, 0x81 is day bit 8 plus the carry. The halt bit is clear, which is
    // why the reloaded clock must be active.
    rtc.s = 5, rtc.m = 6, rtc.h = 7, rtc.dl = 8, rtc.dh = 0x81;
    rtc.latched_s = 1, rtc.latched_m = 2, rtc.latched_h = 3, rtc.latched_dl = 4, rtc.latched_dh = 0x01;
    rtc.latch_state = 1;
    rtc.last_time = 0x123456;
    Output saved = destroy(ctx);
    EXPECT_TRUE(contains(saved.out, "[VEXO] Saved RTC data for 'Brackenfold' (serialization v2)\n"));

    // Multi-byte fields are little-endian. The parts are 4 + 4 + 8 + 8 + 11 + 5 = 40 bytes, and
    // the last five are zero padding.
    const Bytes expected = {
        0x43, 0x54, 0x52, 0x47,                          // "CTRG"
        0x02, 0x00, 0x00, 0x00,                          // version
        0x00, 0xF1, 0x53, 0x65, 0x00, 0x00, 0x00, 0x00,  // saved at kT
        0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00,  // cycle accumulator
        5, 6, 7, 8, 0x81, 1, 2, 3, 4, 0x01, 1,           // registers, latched copy, latch state
        0, 0, 0, 0, 0,
    };
    EXPECT_EQ(store.files["Brackenfold.rtc"], expected);

    // Reloaded at the same override time: restored, not advanced.
    ContextPtr again = boot(game_rom(0x10, 0x03));
    EXPECT_TRUE(contains(boot_output.out, "[VEXO] Loaded RTC data for 'Brackenfold' (serialization v2)\n"));
    EXPECT_EQ(again->rtc.s, 5);
    EXPECT_EQ(again->rtc.dl, 8);
    EXPECT_EQ(again->rtc.dh, 0x81);
    EXPECT_EQ(again->rtc.latched_h, 3);
    EXPECT_EQ(again->rtc.latch_state, 1);
    EXPECT_EQ(again->rtc.last_time, 0x123456u);
    EXPECT_EQ(again->rtc.active, 1);
}

TEST_F(Persistence, RtcCycleRemainderKeepsItsLow22Bits) {
    GBRealTimeClockRecord r = clock_at(kT, 0, 0, 0, 0);
    // With all 64 bits set, 0x3FFFFF must remain. That is 4194303, one below the 4194304 cycles of
    // a second, so an oversized remainder cannot hold whole seconds.
    r.cycle_remainder = 0xFFFF'FFFF'FFFF'FFFF;
    store.files["Brackenfold.rtc"] = rtc_record(r);
    ContextPtr ctx = boot(game_rom(0x10, 0x03));
    EXPECT_EQ(ctx->rtc.last_time, 0x3FFFFFu);
}

// A stored clock, the time at which it is loaded and the registers expected then. day is the full
// 9-bit count; dh_flags holds the halt and carry bits expected beside its top bit.
struct CatchUpCase {
    const char* name;
    GBRealTimeClockRecord saved;
    uint8_t override_enabled;
    uint64_t now;
    uint8_t s, m, h;
    uint16_t day;
    uint8_t dh_flags;
    uint8_t active;
};

// 90,061 seconds are 86,400 + 3,600 + 60 + 1, one unit of each register. A zero time on either
// side, or a clock that went backwards, counts as no gap. Day 511 plus one is 512, which wraps to
// 0 and sets the carry. Stored seconds of 75 plus 1 make 76, so 16 remain and the minute carries
// through 59 and 23 into day 1.
const CatchUpCase kCatchUps[] = {
    {"one_day_one_hour_one_minute_one_second", clock_at(kT, 0, 0, 0, 0), 1, kT + 90'061, 1, 1, 1, 1, 0x00, 1},
    {"same_time", clock_at(kT, 10, 20, 3, 4), 1, kT, 10, 20, 3, 4, 0x00, 1},
    {"halted_clock_stands", clock_at(kT, 10, 20, 3, 4, 0x40), 1, kT + 90'061, 10, 20, 3, 4, 0x40, 0},
    {"saved_time_zero", clock_at(0, 10, 20, 3, 4), 1, kT, 10, 20, 3, 4, 0x00, 1},
    {"override_time_zero", clock_at(kT, 10, 20, 3, 4), 1, 0, 10, 20, 3, 4, 0x00, 1},
    {"clock_went_backwards", clock_at(kT, 10, 20, 3, 4), 1, kT - 5, 10, 20, 3, 4, 0x00, 1},
    {"day_511_wraps_with_carry", clock_at(kT, 0, 0, 0, 511), 1, kT + 86'400, 0, 0, 0, 0, 0x80, 1},
    {"carry_stays_set", clock_at(kT, 0, 0, 0, 3, 0x80), 1, kT + 86'400, 0, 0, 0, 4, 0x80, 1},
    {"out_of_range_seconds_carry", clock_at(kT, 75, 59, 23, 0), 1, kT + 1, 16, 0, 0, 1, 0x00, 1},
};

class RtcCatchUp : public Persistence, public ::testing::WithParamInterface<CatchUpCase> {};

TEST_P(RtcCatchUp, AdvancesByTheGap) {
    const CatchUpCase& cc = GetParam();
    store.files["Brackenfold.rtc"] = rtc_record(cc.saved);
    ContextPtr ctx = boot(game_rom(0x10, 0x03), {.override_enabled = cc.override_enabled, .now = cc.now});
    const GBRtc& rtc = ctx->rtc;
    EXPECT_EQ(rtc.s, cc.s);
    EXPECT_EQ(rtc.m, cc.m);
    EXPECT_EQ(rtc.h, cc.h);
    EXPECT_EQ(rtc.dl, cc.day & 0xFF);
    EXPECT_EQ(rtc.dh, ((cc.day >> 8) & 1) | cc.dh_flags);
    EXPECT_EQ(rtc.active, cc.active);
    // clock_at leaves the latched copy at zero, so equality with the live registers shows the
    // refresh. Only s, dl and dh are compared here: a new row whose gap moves just minutes or
    // hours would skip these checks.
    bool advanced = rtc.s != cc.saved.s || rtc.dl != cc.saved.dl || rtc.dh != cc.saved.dh;
    if (advanced) {  // the catch-up also refreshes the latched copy
        EXPECT_EQ(rtc.latched_s, rtc.s);
        EXPECT_EQ(rtc.latched_m, rtc.m);
        EXPECT_EQ(rtc.latched_h, rtc.h);
        EXPECT_EQ(rtc.latched_dl, rtc.dl);
        EXPECT_EQ(rtc.latched_dh, rtc.dh);
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, RtcCatchUp, ::testing::ValuesIn(kCatchUps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Persistence, RtcCatchUpUsesTheWallClockWithoutOverride) {
    // Saved one second into 1970: any real clock is hundreds of days later, so the day carry sets.
    store.files["Brackenfold.rtc"] = rtc_record(clock_at(1, 0, 0, 0, 0));
    // An override time of 0 would mean no catch-up, as the override_time_zero row shows, so a set
    // carry proves that the wall clock was read.
    ContextPtr ctx = boot(game_rom(0x10, 0x03), {.override_enabled = 0, .now = 0});
    EXPECT_EQ(ctx->rtc.dh & 0x80, 0x80);
}

TEST(RtcAdvance, HugeGapDoesNotWrap) {
    ContextPtr ctx = make_context();
    ctx->rtc.s = 59;
    // Adding the 59 stored seconds to this gap in 64 bits would wrap round to 58, so the seconds
    // have to be split off before they are summed.
    gb_rtc_advance_seconds(ctx.get(), UINT64_MAX);
    // UINT64_MAX + 59 seconds = 307445734561825861 minutes + 14 s; then 5124095576030431 h + 1 min;
    // then 213503982334601 days + 7 h; days modulo 512 = 137.
    EXPECT_EQ(ctx->rtc.s, 14);
    EXPECT_EQ(ctx->rtc.m, 1);
    EXPECT_EQ(ctx->rtc.h, 7);
    EXPECT_EQ(ctx->rtc.dl, 137);
    // Day 137 is below 256, so dh bit 0 is clear and only the carry remains.
    EXPECT_EQ(ctx->rtc.dh, 0x80);

    ctx->rtc = {};
    gb_rtc_advance_seconds(ctx.get(), 0);
    EXPECT_EQ(ctx->rtc.latched_s, 0);
}

struct RejectCase {
    const char* name;
    uint32_t magic;
    uint32_t version;
};

class RtcReject : public Persistence, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RtcReject, UnknownRecordBlocksEverySave) {
    // The record carries a plausible time, so the zero registers checked below show that nothing
    // was taken from it.
    GBRealTimeClockRecord r = clock_at(kT, 10, 20, 3, 4);
    r.magic = GetParam().magic;
    r.version = GetParam().version;
    store.files["GAME.rtc"] = rtc_record(r);  // through the title fallback: the message names it
    ContextPtr ctx = boot(game_rom(0x10, 0x03));
    EXPECT_EQ(boot_output.err,
              "[VEXO] Rejected RTC data for 'GAME': unsupported magic or version; automatic persistence "
              "overwrite suppressed\n");
    EXPECT_EQ(ctx->persistence_rejected, 1);
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(ctx->rtc.dl, 0);
    EXPECT_EQ(ctx->rtc.active, 1);

    // Even a direct save call must not touch the rejected data.
    capture([&] { EXPECT_FALSE(gb_context_save_ram(ctx.get())); });
    // The save at destruction is refused too. The empty log covers both files: a rejected clock
    // record also keeps the battery RAM from being written.
    destroy(ctx);
    EXPECT_TRUE(store.saves.empty());
}

// Versions 1 and 2 are accepted, so 0 and 3 lie just outside on each side. The wrong magic keeps
// version 2 and differs from the real one only in its top byte, so just the magic check can refuse
// it.
INSTANTIATE_TEST_SUITE_P(Records, RtcReject,
                         ::testing::Values(RejectCase{"version_3", GB_RTC_RECORD_MAGIC, 3},
                                           RejectCase{"version_0", GB_RTC_RECORD_MAGIC, 0},
                                           RejectCase{"wrong_magic", 0x58525443, 2},
                                           RejectCase{"zero_record", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ways a clock file can be taken, skipped or refused, on a timer cartridge whose battery file
// is absent.
TEST_F(Persistence, RtcLoadVariants) {
    GBRealTimeClockRecord v1 = clock_at(kT, 9, 0, 0, 0);
    v1.version = 1;
    struct Case {
        const char* name;
        std::map<std::string, Bytes> files;
        uint8_t ignore;
        std::string line;
        uint8_t seconds;
        uint8_t rejected;
    } cases[] = {
        {"version_1_accepted",
         {{"Brackenfold.rtc", rtc_record(v1)}},
         0,
         "[VEXO] Loaded RTC data for 'Brackenfold' (serialization v1)\n",
         9,
         0},
        {"legacy_title",
         {{"GAME.rtc", rtc_record(clock_at(kT, 7, 0, 0, 0))}},
         0,
         "[VEXO] Loaded RTC data for 'GAME' via legacy title fallback\n",
         7,
         0},
        {"explicitly_ignored",
         {{"Brackenfold.rtc", rtc_record(clock_at(kT, 7, 0, 0, 0))}},
         1,
         "[VEXO] RTC persistence load explicitly ignored\n",
         0,
         0},
        {"wrong_size_rejected_by_platform", {{"Brackenfold.rtc", Bytes(39, 0)}}, 0, "", 0, 1},
    };
    for (const Case& tc : cases) {
        store = {};
        FileStore::active = &store;
        store.files = tc.files;
        ContextPtr ctx = boot(game_rom(0x10, 0x03), {.ignore_rtc = tc.ignore});
        // Drops the first line, which reports the RAM allocation. No battery file is stored, so
        // whatever follows is about the clock.
        std::string rtc_lines = boot_output.out.substr(boot_output.out.find('\n') + 1);
        EXPECT_EQ(rtc_lines, tc.line) << tc.name;
        EXPECT_EQ(ctx->rtc.s, tc.seconds) << tc.name;
        EXPECT_EQ(ctx->persistence_rejected, tc.rejected) << tc.name;
        bool asked_rtc = false;
        for (const std::string& key : store.loads) asked_rtc |= key.ends_with(".rtc");
        // Ignoring the clock means the platform is not asked for it at all, rather than loading it
        // and dropping the result.
        EXPECT_EQ(asked_rtc, tc.ignore == 0) << tc.name;
        destroy(ctx);
        // Two saves are the RAM and the clock. The ignored case has two as well, so ignoring a
        // stored clock does not protect it: destruction replaces it.
        EXPECT_EQ(store.saves.size(), tc.rejected ? 0u : 2u) << tc.name;
    }
}

TEST(RtcRecord, DecodeRejectsWithoutWriting) {
    Bytes bytes = rtc_record(clock_at(kT, 1, 2, 3, 4));
    GBRealTimeClockRecord decoded;
    uint32_t version = 0;
    ASSERT_TRUE(vexo_decode_rtc_persistence(bytes.data(), &decoded, &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(decoded.saved_unix_time, kT);
    EXPECT_EQ(decoded.h, 3);

    // Byte 7 is the top byte of the little-endian version. The low byte still reads 2, so the
    // whole 32-bit value has to be compared.
    bytes[7] = 0x01;  // version 0x01000002
    // Recognisable contents show that a refused decode leaves both the record and the version as
    // they were.
    std::memset(&decoded, 0xA5, sizeof decoded);
    version = 77;
    EXPECT_FALSE(vexo_decode_rtc_persistence(bytes.data(), &decoded, &version));
    EXPECT_EQ(version, 77u);
    EXPECT_EQ(decoded.s, 0xA5);
    EXPECT_FALSE(vexo_decode_rtc_persistence(nullptr, &decoded, &version));
}

TEST_F(Persistence, SaveFailuresAreReportedPerFile) {
    ContextPtr ctx = boot(game_rom(0x10, 0x03));
    store.fail_saves = true;
    Output out = capture([&] { EXPECT_FALSE(gb_context_save_ram(ctx.get())); });
    EXPECT_EQ(out.out,
              "[VEXO] Failed to save battery RAM for 'Brackenfold'\n"
              "[VEXO] Failed to save RTC data for 'Brackenfold'\n");
    // The clock is still tried after the RAM has failed, and each failure gets its own message.
    EXPECT_EQ(store.saves, (std::vector<std::string>{"Brackenfold.sav", "Brackenfold.rtc"}));

    store.fail_saves = false;
    store.saves.clear();
    // Without a clock callback the RAM is still written, but the call returns false because the
    // cartridge's state was not saved completely.
    ctx->callbacks.save_rtc_data = nullptr;
    capture([&] { EXPECT_FALSE(gb_context_save_ram(ctx.get())); });
    EXPECT_EQ(store.saves, std::vector<std::string>{"Brackenfold.sav"});
}

TEST_F(Persistence, SnapshotPreconditions) {
    ContextPtr ctx = boot(game_rom());
    Bytes image(8192, 0x33);
    struct Case {
        const char* name;
        const uint8_t* data;
        // The size must equal the cartridge's RAM, here 8192. Either refusal is silent and does
        // not reach the platform.
        size_t size;
    } refused[] = {{"wrong_size", image.data(), 4096}, {"null_data", nullptr, 8192}};
    for (const Case& tc : refused) {
        Output out = capture([&] { EXPECT_FALSE(gb_context_save_battery_snapshot(ctx.get(), tc.data, tc.size)); });
        EXPECT_EQ(out.out + out.err, "") << tc.name;
    }
    EXPECT_TRUE(store.saves.empty());

    // The stored file must be the image passed in, not the context's external RAM, which still
    // holds zeros.
    capture([&] { EXPECT_TRUE(gb_context_save_battery_snapshot(ctx.get(), image.data(), image.size())); });
    EXPECT_EQ(store.files["Brackenfold.sav"], image);

    // Set by hand in place of a refused load. The same call that just succeeded must now fail, and
    // the save count stays at one.
    ctx->persistence_rejected = 1;
    Output out = capture([&] { EXPECT_FALSE(gb_context_save_battery_snapshot(ctx.get(), image.data(), 8192)); });
    EXPECT_EQ(out.err, "[VEXO] Refusing to overwrite persistence after a rejected load\n");
    EXPECT_EQ(store.saves.size(), 1u);

    EXPECT_FALSE(gb_context_save_battery_snapshot(nullptr, image.data(), 8192));
    EXPECT_FALSE(gb_context_save_ram(nullptr));
    gb_context_try_load_battery_ram(nullptr);
    gb_context_try_load_rtc(nullptr);
    destroy(ctx);
}

TEST_F(Persistence, InstallingTheFirstLoaderLoadsAtOnce) {
    // RAM code 3 means 32768 bytes. The store checks the size exactly, so a smaller image would be
    // rejected.
    store.files["Brackenfold.sav"] = Bytes(32768, 0x44);
    store.files["Brackenfold.rtc"] = rtc_record(clock_at(kT, 12, 0, 0, 0));
    ContextPtr ctx = boot(game_rom(0x10, 0x03), {.install_callbacks = false});
    EXPECT_TRUE(store.loads.empty());

    GBPlatformCallbacks cb = FileStore::callbacks();
    Output out = capture([&] { gb_set_platform_callbacks(ctx.get(), &cb); });
    EXPECT_EQ(out.out,
              "[VEXO] Loaded battery RAM for 'Brackenfold'\n"
              "[VEXO] Loaded RTC data for 'Brackenfold' (serialization v2)\n");
    EXPECT_EQ(ctx->eram[0], 0x44);
    EXPECT_EQ(ctx->rtc.s, 12);

    // Zeroing the byte makes an unwanted second load visible, since it would bring 0x44 back.
    ctx->eram[0] = 0;
    capture([&] { gb_set_platform_callbacks(ctx.get(), &cb); });  // replacing a loader loads nothing
    EXPECT_EQ(store.loads.size(), 2u);
    EXPECT_EQ(ctx->eram[0], 0);

    gb_set_platform_callbacks(nullptr, &cb);
    // A null table leaves the installed callbacks in place.
    gb_set_platform_callbacks(ctx.get(), nullptr);
    EXPECT_EQ(ctx->callbacks.load_battery_ram, cb.load_battery_ram);
}

// Port interface: a hand-built module records the hooks it sees.
std::vector<std::string> g_port_log;

// Uses the descriptor's user pointer as the name to log, so it must not be given to a descriptor
// whose user pointer is null, such as g_ext_adder.
void record_input(void* user, uint8_t*, const GBPortInputEvent* event) {
    g_port_log.push_back(std::string(static_cast<const char*>(user)) + " input " + std::to_string(event->code));
}
void record_deactivate(void* user, uint8_t*) {
    g_port_log.push_back(std::string(static_cast<const char*>(user)) + " off");
}
void record_log(void*, int level, const char* name, const char* message) {
    g_port_log.push_back(std::to_string(level) + " " + name + ": " + message);
}

GBPortDescriptor g_module{"mod", const_cast<char*>("mod"), record_deactivate, record_input};
GBPortDescriptor g_ext_a{"ext_a", const_cast<char*>("ext_a"), record_deactivate, record_input};
// Has no deactivate hook, so detaching it leaves only the runtime's log line.
GBPortDescriptor g_ext_late{"ext_late", const_cast<char*>("ext_late"), nullptr, record_input};
// Input hooks are not handed the context, so add_extension_on_input reaches the port through this.
// It must point at the live context before an event is delivered.
GBContext* g_port_ctx = nullptr;
// Grows the extension list while the runtime is walking it. Each delivered event appends another
// entry, up to 16, so the expected logs hold for a single accepted event.
void add_extension_on_input(void*, uint8_t*, const GBPortInputEvent*) {
    GBPortModule* port = g_port_ctx->port;
    if (port->extension_count < 16) port->extensions[port->extension_count++] = &g_ext_late;
}
GBPortDescriptor g_ext_adder{"ext_adder", nullptr, nullptr, add_extension_on_input};

// Attaches a zeroed heap module with two extensions. The context owns it from then on, and
// detaching or destroying the context releases it. Status byte 48 is set because the snapshot
// reports it at the same offset.
GBPortModule* attach_module(GBContext* ctx) {
    auto* port = static_cast<GBPortModule*>(std::calloc(1, sizeof(GBPortModule)));
    port->module = &g_module;
    port->log = record_log;
    port->extensions[0] = &g_ext_a;
    port->extensions[1] = &g_ext_adder;
    port->extension_count = 2;
    port->status.bytes[48] = 1;
    ctx->port = port;
    return port;
}

TEST(PortInterface, WithoutModule) {
    ContextPtr ctx = make_context();
    GBPortInputEvent event{2, 1};
    EXPECT_EQ(vexo_port_input(ctx.get(), &event), GB_PORT_NO_MODULE);
    // A missing module is reported even for a null event, so the module is checked before the
    // event. With one attached, the same null event is GB_PORT_BAD_EVENT.
    EXPECT_EQ(vexo_port_input(ctx.get(), nullptr), GB_PORT_NO_MODULE);
    EXPECT_EQ(vexo_port_input(nullptr, &event), GB_PORT_NO_MODULE);
    GBPortSnapshot snapshot;
    // The fill shows that the snapshot writes zeros when no module is attached, instead of leaving
    // the buffer alone.
    std::memset(&snapshot, 0xAA, sizeof snapshot);
    vexo_port_snapshot(&snapshot, ctx.get());
    EXPECT_EQ(snapshot.bytes[48], 0);
    EXPECT_EQ(snapshot.bytes[55], 0);
    vexo_port_detach(ctx.get());
    vexo_port_detach(nullptr);
}

TEST(PortInterface, InputReachesModuleThenExtensionsAndDetachUnwinds) {
    ContextPtr ctx = make_context();
    g_port_ctx = ctx.get();
    g_port_log.clear();
    attach_module(ctx.get());

    // Code 11 is just past 10, which is accepted below. Refused events reach no hook.
    GBPortInputEvent bad{11, 1};
    EXPECT_EQ(vexo_port_input(ctx.get(), &bad), GB_PORT_BAD_EVENT);
    EXPECT_EQ(vexo_port_input(ctx.get(), nullptr), GB_PORT_BAD_EVENT);
    GBPortInputEvent event{10, 1};
    EXPECT_EQ(vexo_port_input(ctx.get(), &event), GB_PORT_OK);
    // The extension added during delivery is counted in the same pass.
    EXPECT_EQ(g_port_log, (std::vector<std::string>{"mod input 10", "ext_a input 10", "ext_late input 10"}));

    GBPortSnapshot snapshot;
    vexo_port_snapshot(&snapshot, ctx.get());
    uint64_t count;
    // The counter sits at offset 8 of a byte array, and memcpy reads it without alignment or
    // aliasing trouble. Three calls were made, but the two refused ones are not counted.
    std::memcpy(&count, snapshot.bytes + 8, sizeof count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(snapshot.bytes[48], 1);

    g_port_log.clear();
    vexo_port_detach(ctx.get());
    EXPECT_EQ(ctx->port, nullptr);
    // Extensions are unwound from the last added to the first, and the module goes last. Each
    // deactivate hook runs before its own log line.
    EXPECT_EQ(g_port_log, (std::vector<std::string>{
                              "0 ext_late: extension deactivated",
                              "0 ext_adder: extension deactivated",
                              "ext_a off",
                              "0 ext_a: extension deactivated",
                              "mod off",
                              "0 mod: module deactivated",
                          }));
    EXPECT_EQ(vexo_port_input(ctx.get(), &event), GB_PORT_NO_MODULE);

    attach_module(ctx.get());  // left attached: destruction must release it
    g_port_log.clear();
    ctx.reset();
    EXPECT_EQ(g_port_log.back(), "0 mod: module deactivated");
}

}  // namespace
