/*
 * Runs the cartridge layer on ROM images built in memory and checks what loading takes from the
 * header, which bank an address resolves to after register writes, and how the RAM and clock
 * registers react. Two tables drive the load and banking tests, with a fresh context per row;
 * smaller tests cover single registers, truncated images and reloading. Writes go through the bus
 * with gb_write8 or straight to gb_cartridge_write, and results are read from the context fields.
 * Their order matters, since a controller keeps state between writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/cartridge.h"

namespace {

struct Write {
    uint16_t address;
    uint8_t value;
};

// Bypasses the bus and keeps the list order, because a later write can change the effect of an
// earlier one, as an MBC1 mode switch does with the upper bits.
void apply(GBContext* ctx, const std::vector<Write>& writes) {
    for (const Write& w : writes) gb_cartridge_write(ctx, w.address, w.value);
}

// True for the types whose rom_bank field must hold the resolved bank, already wrapped to the
// image. The fallback controller is left out because it stores the value as written: 0x1F stays
// 0x1F on two banks although 0x4000 resolves to bank 1.
bool recomputes_bank(uint8_t type) {
    return (type >= 0x01 && type <= 0x06) || (type >= 0x0F && type <= 0x13) || (type >= 0x19 && type <= 0x1E);
}

struct LoadCase {
    const char* name;
    uint8_t type;
    uint8_t ram_code;
    size_t banks;
    // Input to the builder, whereas multicart below is the flag expected after loading. The two
    // differ when the controller type does not qualify.
    bool logo_copy;
    uint64_t eram_size;
    uint8_t multicart;
};

// The controller type can override the RAM size code: MBC2 gets its built-in 512 bytes under code
// 0 and code 3 alike. Codes without a known size, such as 0x77, must give no RAM at all. The
// multicart flag needs the logo copy and an MBC1 type together, so type 0x13 with the copy leaves
// it at 0.
const LoadCase kLoads[] = {
    {"no_controller", 0x00, 0x00, 2, false, 0, 0},
    {"no_controller_ram", 0x08, 0x02, 2, false, 8 * 1024, 0},
    {"mbc1_without_ram", 0x01, 0x00, 4, false, 0, 0},
    {"mbc1_ram_32k", 0x02, 0x03, 4, false, 32 * 1024, 0},
    {"mbc1_multicart", 0x01, 0x00, 64, true, 0, 1},
    {"mbc1_large_without_logo_copy", 0x01, 0x00, 64, false, 0, 0},
    {"mbc3_with_logo_copy_is_no_multicart", 0x13, 0x02, 64, true, 8 * 1024, 0},
    {"mbc2_ignores_size_code_0", 0x05, 0x00, 4, false, 512, 0},
    {"mbc2_ignores_size_code_3", 0x06, 0x03, 4, false, 512, 0},
    {"mbc3_timer_ram_2k", 0x10, 0x01, 4, false, 2 * 1024, 0},
    {"mbc5_ram_128k", 0x1A, 0x04, 4, false, 128 * 1024, 0},
    {"mbc5_ram_64k", 0x1B, 0x05, 4, false, 64 * 1024, 0},
    {"unknown_controller_sized_by_code", 0xFC, 0x02, 2, false, 8 * 1024, 0},
    {"absurd_size_code", 0x03, 0x77, 2, false, 0, 0},
    {"absurd_size_code_ff", 0x1B, 0xFF, 2, false, 0, 0},
};

class CartridgeLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CartridgeLoad, ReadsHeaderAndSizesExternalRam) {
    const LoadCase& lc = GetParam();
    RomBuilder builder(lc.banks, lc.type, lc.ram_code);
    if (lc.logo_copy) builder.multicart_logo();
    std::vector<uint8_t> rom = builder.build();

    ContextPtr ctx = make_context();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), rom.data(), rom.size()));
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(ctx->rom_size, rom.size());
    EXPECT_NE(ctx->rom_data, rom.data());  // a private copy
    EXPECT_EQ(ctx->mbc_type, lc.type);
    EXPECT_EQ(ctx->mbc1_multicart, lc.multicart);
    EXPECT_EQ(ctx->eram_size, lc.eram_size);
    EXPECT_EQ(ctx->eram != nullptr, lc.eram_size != 0);
    std::string line = "[VEXO] Allocated " + std::to_string(lc.eram_size) + " bytes for External RAM\n";
    EXPECT_EQ(out, lc.eram_size ? line : "");
    // A step of 511 hits both ends of the 512-byte MBC2 RAM, 0 and 511, and samples the larger
    // sizes. The assertion stops at the first dirty byte.
    for (uint64_t i = 0; i < ctx->eram_size; i += 511) ASSERT_EQ(ctx->eram[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Controllers, CartridgeLoad, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// An address to resolve once the writes are done. Below 0x8000 it has to sit at offset 0x0000 or
// 0x3FFF of its 16 KiB window, where the test puts its bank markers.
struct Expect {
    uint16_t address;
    uint16_t bank;
};

struct BankCase {
    const char* name;
    uint8_t type;
    size_t banks;
    bool multicart;
    std::vector<Write> writes;
    std::vector<Expect> expect;
};

// Expected banks combine the registers and then wrap modulo the bank count. MBC1 with upper 1 and
// lower 7 gives 0x27, which on four banks is 39 mod 4 = 3. A multicart shifts the upper bits by
// four instead of five and keeps four lower bits, so 1 and 0x10 give 0x10 where a plain MBC1 gives
// 0x30; the zero test still sees all five bits, so 0x10 is not raised to 0x11. The 257-bank rows
// need a true modulo, not a mask: bank 257 becomes 0.
const BankCase kBanks[] = {
    {"mbc1_power_on", 0x01, 128, false, {}, {{0x0000, 0}, {0x3FFF, 0}, {0x4000, 1}, {0x7FFF, 1}, {0x8000, 0}, {0xFFFF, 0}}},
    {"mbc1_lower_zero_reads_one", 0x01, 128, false, {{0x2000, 0x00}}, {{0x4000, 1}}},
    {"mbc1_lower_0x20_masks_to_one", 0x01, 128, false, {{0x2000, 0x20}}, {{0x4000, 1}}},
    {"mbc1_lower_0x1f", 0x01, 128, false, {{0x3FFF, 0x1F}}, {{0x4000, 0x1F}}},
    {"mbc1_upper_bits", 0x01, 128, false, {{0x4000, 0x01}, {0x2000, 0x02}}, {{0x0000, 0}, {0x4000, 0x22}, {0x7FFF, 0x22}}},
    {"mbc1_mode1_maps_upper_bank_low", 0x01, 128, false, {{0x4000, 0x01}, {0x6000, 0x01}}, {{0x0000, 0x20}, {0x4000, 0x21}}},
    {"mbc1_mode0_again", 0x01, 128, false, {{0x4000, 0x01}, {0x6000, 0x01}, {0x7FFF, 0x00}}, {{0x0000, 0}, {0x4000, 0x21}}},
    {"mbc1_wraps_on_small_image", 0x01, 4, false, {{0x4000, 0x01}, {0x2000, 0x07}}, {{0x4000, 3}, {0x0000, 0}}},
    {"mbc1_multicart_group_bank_zero", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x10}}, {{0x4000, 0x10}}},
    {"mbc1_multicart_bank_0x11", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x11}}, {{0x4000, 0x11}}},
    {"mbc1_multicart_lower_zero", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x00}}, {{0x4000, 0x11}}},
    {"mbc1_multicart_mode1", 0x01, 64, true, {{0x4000, 0x02}, {0x6000, 0x01}}, {{0x0000, 0x20}, {0x4000, 0x21}}},
    {"mbc1_not_multicart_same_writes", 0x01, 64, false, {{0x4000, 0x01}, {0x2000, 0x10}}, {{0x4000, 0x30}}},
    {"mbc2_bank_select_needs_bit8", 0x05, 16, false, {{0x0100, 0x0A}}, {{0x4000, 10}, {0x0000, 0}}},
    {"mbc2_zero_reads_one", 0x05, 16, false, {{0x0100, 0x05}, {0x2100, 0x00}}, {{0x4000, 1}}},
    {"mbc2_masks_four_bits", 0x06, 16, false, {{0x3F00, 0x13}}, {{0x4000, 3}}},
    {"mbc2_ignores_upper_half", 0x05, 16, false, {{0x4100, 0x05}, {0x6100, 0x07}}, {{0x4000, 1}}},
    {"mbc3_seven_bits", 0x13, 128, false, {{0x2000, 0xFF}}, {{0x4000, 0x7F}, {0x3FFF, 0}}},
    {"mbc3_zero_reads_one", 0x11, 8, false, {{0x2000, 0x00}}, {{0x4000, 1}}},
    {"mbc3_wraps", 0x0F, 8, false, {{0x3000, 0x0D}}, {{0x4000, 5}}},
    {"mbc5_bank_zero_allowed", 0x19, 64, false, {{0x2000, 0x00}}, {{0x4000, 0}}},
    {"mbc5_wraps_0x40", 0x19, 64, false, {{0x2000, 0x40}}, {{0x4000, 0}}},
    {"mbc5_eight_bits", 0x1B, 257, false, {{0x2FFF, 0xFF}}, {{0x4000, 0xFF}}},
    {"mbc5_ninth_bit", 0x1B, 257, false, {{0x3000, 0x01}, {0x2000, 0x00}}, {{0x4000, 256}, {0x0000, 0}}},
    {"mbc5_ninth_bit_masked", 0x1E, 257, false, {{0x3FFF, 0x03}, {0x2000, 0x00}}, {{0x4000, 256}}},
    {"mbc5_wraps_odd_bank_count", 0x1A, 257, false, {{0x3000, 0x01}, {0x2000, 0x01}}, {{0x4000, 0}}},
    {"no_controller_fixed", 0x00, 2, false, {{0x2000, 0x05}}, {{0x4000, 1}, {0x7FFF, 1}}},
    {"no_controller_16k_mirrors", 0x00, 1, false, {}, {{0x4000, 0}}},
    {"other_single_register", 0xFC, 4, false, {{0x2000, 0x03}}, {{0x4000, 3}, {0x0000, 0}}},
    {"other_zero_reads_one", 0xFC, 4, false, {{0x2000, 0x03}, {0x2000, 0x00}}, {{0x4000, 1}}},
    {"other_wraps", 0xFC, 4, false, {{0x2000, 0x27}}, {{0x4000, 3}}},
};

class BankResolution : public ::testing::TestWithParam<BankCase> {};

TEST_P(BankResolution, WritesSelectBanks) {
    const BankCase& bc = GetParam();
    RomBuilder builder(bc.banks, bc.type);
    builder.mark_banks(0x0000).mark_banks(0x3FFF);
    if (bc.multicart) builder.multicart_logo();
    ContextPtr ctx = make_context_with_rom(builder.build());
    for (const Write& w : bc.writes) gb_write8(ctx.get(), w.address, w.value);  // the bus hands them over
    for (const Expect& e : bc.expect) {
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), e.address), e.bank) << std::hex << "address " << e.address;
        if (e.address < 0x8000) {
            // The marker is one byte, so bank 256 reads back as 0; the resolver check above tells
            // it from bank 0.
            EXPECT_EQ(gb_read8(ctx.get(), e.address), e.bank & 0xFF) << std::hex << e.address;
        }
    }
    if (recomputes_bank(bc.type)) {
        EXPECT_EQ(ctx->rom_bank, gb_resolve_rom_bank(ctx.get(), 0x4000));
    }
}

INSTANTIATE_TEST_SUITE_P(Controllers, BankResolution, ::testing::ValuesIn(kBanks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BankResolutionBounds, NullContextAndTinyImagesGiveBankZero) {
    EXPECT_EQ(gb_resolve_rom_bank(nullptr, 0x4000), 0);
    std::vector<uint8_t> rom = RomBuilder(2, 0x19).build();
    // One byte short of 16 KiB leaves no whole bank to wrap to, yet the header still names an
    // MBC5. The selected bank 0x105 must therefore resolve to 0.
    rom.resize(0x3FFF);
    ContextPtr ctx = make_context_with_rom(rom);
    apply(ctx.get(), {{0x2000, 0x05}, {0x3000, 0x01}});
    // The counter is wider than an address because a 16-bit one would wrap from 0xF000 to 0 and
    // never end the loop.
    for (uint32_t address = 0; address <= 0xFFFF; address += 0x1000)
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), static_cast<uint16_t>(address)), 0) << address;
}

TEST(CartridgeRegisters, Mbc1ModeCarriesUpperBitsToRamBank) {
    ContextPtr ctx = make_context_with_rom(RomBuilder(128, 0x03, 0x03).build());
    GBContext* c = ctx.get();
    apply(c, {{0x4000, 0x01}});
    EXPECT_EQ(c->ram_bank, 0);  // mode 0: upper bits address ROM only
    apply(c, {{0x6000, 0x01}});
    EXPECT_EQ(c->ram_bank, 1);
    apply(c, {{0x4000, 0x03}});
    EXPECT_EQ(c->ram_bank, 3);
    apply(c, {{0x6000, 0x00}});
    EXPECT_EQ(c->ram_bank, 0);
}

// RAM opens when the low nibble is 0x0A, so 0x1A and 0xFA count and 0xA0 does not. MBC2 takes the
// write below 0x4000 if address bit 8 is clear, which is why 0x3E00 works and 0x0100, its bank
// register, does not.
TEST(CartridgeRegisters, RamEnableTest) {
    struct Case {
        uint8_t type;
        uint16_t address;
        uint8_t value;
        uint8_t enabled;
    } cases[] = {
        {0x03, 0x0000, 0x0A, 1}, {0x03, 0x1FFF, 0x1A, 1}, {0x03, 0x0000, 0x0B, 0}, {0x03, 0x0000, 0xA0, 0},
        {0x06, 0x0000, 0x0A, 1}, {0x06, 0x3E00, 0x0A, 1}, {0x06, 0x0100, 0x0A, 0}, {0x06, 0x4000, 0x0A, 0},
        {0x10, 0x1000, 0x0A, 1}, {0x10, 0x2000, 0x0A, 0}, {0x1B, 0x0000, 0xFA, 1}, {0x1B, 0x2000, 0x0A, 0},
        // Without a handled controller the RAM is never reachable.
        {0x09, 0x0000, 0x0A, 0}, {0xFC, 0x0000, 0x0A, 0},
    };
    for (const Case& tc : cases) {
        ContextPtr ctx = make_context_with_rom(RomBuilder(4, tc.type, 0x02).build());
        gb_cartridge_write(ctx.get(), tc.address, tc.value);
        EXPECT_EQ(ctx->ram_enabled, tc.enabled) << std::hex << int(tc.type) << " " << tc.address << " " << int(tc.value);
        if (tc.enabled) {
            gb_cartridge_write(ctx.get(), tc.address, 0x00);
            EXPECT_EQ(ctx->ram_enabled, 0);
        }
    }
}

TEST(CartridgeRegisters, Mbc5RamBankTakesFourBits) {
    ContextPtr ctx = make_context_with_rom(RomBuilder(4, 0x1B, 0x04).build());
    apply(ctx.get(), {{0x4000, 0x1F}});
    EXPECT_EQ(ctx->ram_bank, 0x0F);
    apply(ctx.get(), {{0x6000, 0x03}});  // no register there
    EXPECT_EQ(ctx->ram_bank, 0x0F);
    EXPECT_EQ(ctx->rom_bank, 1);
}

class Mbc3Clock : public ::testing::Test {
protected:
    ContextPtr ctx = make_context_with_rom(RomBuilder(4, 0x10, 0x03).build());
    GBContext* c = ctx.get();

    // The MBC3 keeps its clock registers behind the RAM enable, so the helpers below need it open
    // first.
    void SetUp() override { gb_write8(c, 0x0000, 0x0A); }
    void select(uint8_t reg) { gb_write8(c, 0x4000, reg); }
    uint8_t read_register(uint8_t reg) {
        select(reg);
        return gb_read8(c, 0xA000);
    }
    void write_register(uint8_t reg, uint8_t value) {
        select(reg);
        gb_write8(c, 0xBFFF, value);
    }
    void latch() { apply(c, {{0x6000, 0x00}, {0x6000, 0x01}}); }
};

// Each row gives the state after its write, built on the rows before. Choosing a RAM bank keeps
// rtc_reg and choosing a register keeps ram_bank: 0x02 after 0x09 gives bank 2 with register 9
// remembered, and 0x0C then gives register 12 with bank 2 remembered.
TEST_F(Mbc3Clock, RamBankOrRegisterSelect) {
    struct Case {
        uint8_t value;
        uint8_t rtc_mode, rtc_reg, ram_bank;
    } cases[] = {
        {0x09, 1, 9, 0}, {0x05, 1, 9, 0}, {0x02, 0, 9, 2}, {0x0C, 1, 12, 2}, {0x0D, 1, 12, 2},
        {0x00, 0, 12, 0}, {0x08, 1, 8, 0}, {0xFF, 1, 8, 0}, {0x03, 0, 8, 3},
    };
    for (const Case& tc : cases) {  // applied in sequence: ignored values change nothing
        select(tc.value);
        EXPECT_EQ(c->rtc_mode, tc.rtc_mode) << int(tc.value);
        EXPECT_EQ(c->rtc_reg, tc.rtc_reg) << int(tc.value);
        EXPECT_EQ(c->ram_bank, tc.ram_bank) << int(tc.value);
    }
}

// A 0 arms the latch from the idle state; while armed, anything but 1 disarms it, another 0
// included. So 0, 0, 1 does not latch, whereas 0, 0, 0, 1 arms, disarms, arms again and latches.
TEST_F(Mbc3Clock, LatchNeedsZeroThenOne) {
    struct Case {
        const char* name;
        std::vector<uint8_t> writes;
        bool latches;
    } cases[] = {
        {"zero_one", {0, 1}, true},
        {"zero_zero_one", {0, 0, 1}, false},
        {"one_alone", {1}, false},
        {"zero_two_one", {0, 2, 1}, false},
        {"restarted_sequence", {0, 0, 0, 1}, true},
    };
    for (const auto& tc : cases) {
        c->rtc = {};
        c->rtc.s = 42;
        for (uint8_t v : tc.writes) gb_cartridge_write(c, 0x7FFF, v);
        EXPECT_EQ(c->rtc.latched_s, tc.latches ? 42 : 0) << tc.name;
        EXPECT_EQ(c->rtc.latch_state, 0) << tc.name;
    }
}

// Hours, minutes and seconds are reduced on writing, 30 hours to 6 and 75 seconds to 15, while the
// two day registers keep the bits written. Reads need a latch in between to see any of it.
TEST_F(Mbc3Clock, WritesGoLiveAndReadsSeeTheLatchedCopy) {
    write_register(10, 30);
    EXPECT_EQ(c->rtc.h, 6);
    EXPECT_EQ(read_register(10), 0);  // not latched yet
    latch();
    EXPECT_EQ(read_register(10), 6);

    struct Case {
        uint8_t reg, value, live;
    } cases[] = {{8, 75, 15}, {9, 60, 0}, {11, 0xFF, 0xFF}, {12, 0xC1, 0xC1}};
    for (const Case& tc : cases) write_register(tc.reg, tc.value);
    latch();
    for (const Case& tc : cases) EXPECT_EQ(read_register(tc.reg), tc.live) << int(tc.reg);
    EXPECT_EQ(c->rtc.active, 0);  // halt bit written
    write_register(12, 0x01);
    EXPECT_EQ(c->rtc.active, 1);

    c->rtc_reg = 0;  // nothing selected yet after a reset
    EXPECT_EQ(gb_rtc_register_read(c), 0xFF);
    gb_rtc_register_write(c, 0x12);
    EXPECT_EQ(c->rtc.s, 15);
}

TEST(CartridgeBadInput, TruncatedImagesLoadWithoutHeader) {
    const std::vector<uint8_t> full = RomBuilder(2, 0x1B, 0x04).build();
    // The type byte is at 0x147 and the RAM size code at 0x149, so 0x149 bytes end just before the
    // code and 0x14A is the shortest image with a usable header. The last size is one byte short
    // of a bank.
    for (size_t size : {size_t{0}, size_t{1}, size_t{0x149}, size_t{0x14A}, size_t{0x3FFF}}) {
        std::vector<uint8_t> rom(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        ContextPtr ctx = make_context();
        testing::internal::CaptureStdout();
        // An empty image loads even with a null pointer; a null pointer with a nonzero size is
        // refused.
        EXPECT_TRUE(gb_context_load_rom(ctx.get(), size ? rom.data() : nullptr, size)) << size;
        testing::internal::GetCapturedStdout();
        gb_context_reset(ctx.get(), true);
        EXPECT_EQ(ctx->rom_size, size);
        EXPECT_EQ(ctx->mbc_type, size >= 0x14A ? 0x1B : 0x00) << size;
        EXPECT_EQ(ctx->eram_size, size >= 0x14A ? 128u * 1024 : 0u) << size;
        for (uint32_t address = 0; address < 0x8000; address += 0x0FFF) {
            auto a = static_cast<uint16_t>(address);
            gb_write8(ctx.get(), a, static_cast<uint8_t>(address >> 4));
            EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), a), 0) << size;
            // Bank 0 backs both windows, so 4000-7FFF mirrors what there is of it.
            uint32_t offset = address & 0x3FFF;
            EXPECT_EQ(gb_read8(ctx.get(), a), offset < size ? full[offset] : 0xFF) << size << " " << address;
        }
    }
}

TEST(CartridgeBadInput, NullImageWithSizeLeavesNoRom) {
    ContextPtr ctx = make_context();
    EXPECT_FALSE(gb_context_load_rom(ctx.get(), nullptr, 0x8000));
    EXPECT_EQ(ctx->rom_data, nullptr);
    EXPECT_EQ(ctx->rom_size, 0u);
    EXPECT_FALSE(gb_context_load_rom(nullptr, nullptr, 0));
}

TEST(CartridgeBadInput, UnknownControllerIgnoresEveryWriteButTheBankRegister) {
    ContextPtr ctx = make_context_with_rom(RomBuilder(2, 0xFC, 0xFF).build());
    GBContext* c = ctx.get();
    // 0x0A is the value that opens RAM on the handled controllers, so sending it everywhere else
    // shows that this type has no enable register.
    for (uint32_t address = 0; address < 0x8000; address += 0x100) {
        if (address >= 0x2000 && address < 0x4000) continue;
        gb_cartridge_write(c, static_cast<uint16_t>(address), 0x0A);
    }
    EXPECT_EQ(c->ram_enabled, 0);
    EXPECT_EQ(c->rom_bank, 1);
    EXPECT_EQ(c->eram, nullptr);
    gb_cartridge_write(c, 0x2000, 0x1F);
    EXPECT_EQ(c->rom_bank, 0x1F);
    EXPECT_EQ(gb_resolve_rom_bank(c, 0x4000), 1);  // 31 wraps onto the second of two banks
}

// The clock is moved and stopped, RAM is dirtied and bank 3 selected, so that leftovers from the
// first load would show. The bank is checked after the reset that follows.
TEST(CartridgeReload, SecondRomRestartsClockAndExternalRam) {
    std::vector<uint8_t> rom = RomBuilder(4, 0x10, 0x03).build();
    ContextPtr ctx = make_context_with_rom(rom);
    GBContext* c = ctx.get();
    c->rtc.h = 5;
    c->rtc.active = 0;
    c->eram[0] = 7;
    gb_cartridge_write(c, 0x2000, 3);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_rom(c, rom.data(), rom.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c->rtc.h, 0);
    EXPECT_EQ(c->rtc.active, 1);
    ASSERT_NE(c->eram, nullptr);
    EXPECT_EQ(c->eram[0], 0);
    gb_context_reset(c, true);
    EXPECT_EQ(gb_resolve_rom_bank(c, 0x4000), 1);
}

}  // namespace
