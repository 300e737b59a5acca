/*
 * Checks the serial port from the write that starts a transfer to the byte it reports. A control
 * write stores the register and, if model and configuration allow it, sets the active flag, the
 * clock kind and a cycle countdown; ticks then run that countdown down. At zero the transfer ends:
 * the data register reads 0xFF, the start bit clears, the interrupt is requested and the outgoing
 * byte goes to the callback if one is set. The tests read these fields straight from the context
 * after each step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "serial.h"
#include "support/test_context.h"

namespace {

// The first fields are the input and the rest the expected result. When no transfer starts,
// `cycles` is 0.
struct ControlCase {
    const char* name;
    uint32_t model;
    uint8_t compatibility, serial_enabled, value;
    uint8_t stored;
    bool starts, fast;
    uint32_t cycles;
};

TEST(Serial, ControlWriteStoresAndStartsByModelAndConfiguration) {
    // Unused control bits read back as 1. On DMG those are bits 1 to 6, so 0x80 is stored as 0xFE;
    // on CGB bit 1 selects the fast clock, so 0x81 becomes 0xFD. Eight bits take 512 cycles each,
    // 4,096 in all, or 16 each with the fast clock, 128 in all. The register is stored even when
    // serial is disabled.
    const ControlCase cases[] = {
        {"dmg_internal_clock", GB_MODEL_DMG, 0, 1, 0x81, 0xFF, true, false, 4096},
        {"dmg_external_clock", GB_MODEL_DMG, 0, 1, 0x80, 0xFE, false, false, 0},
        {"dmg_fast_bit_ignored", GB_MODEL_DMG, 0, 1, 0x83, 0xFF, true, false, 4096},
        {"cgb_internal_clock", GB_MODEL_CGB, 0, 1, 0x81, 0xFD, true, false, 4096},
        {"cgb_fast_clock", GB_MODEL_CGB, 0, 1, 0x83, 0xFF, true, true, 128},
        {"compatibility_has_no_fast_clock", GB_MODEL_CGB, 1, 1, 0x83, 0xFF, true, false, 4096},
        {"no_start_bit", GB_MODEL_CGB, 0, 1, 0x01, 0x7D, false, false, 0},
        {"serial_disabled", GB_MODEL_DMG, 0, 0, 0x81, 0xFF, false, false, 0},
        {"serial_enabled_must_be_exactly_one", GB_MODEL_DMG, 0, 2, 0x81, 0xFF, false, false, 0},
    };
    for (const ControlCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        ContextPtr ctx =
            make_context({.model = cc.model, .compatibility = cc.compatibility, .serial = cc.serial_enabled});
        ASSERT_TRUE(ctx);
        GBContext* c = ctx.get();
        gb_serial_write_control(c, cc.value);
        EXPECT_EQ(c->io[0x02], cc.stored);
        EXPECT_EQ(c->serial_active, cc.starts ? 1 : 0);
        EXPECT_EQ(c->serial_fast_clock, cc.fast ? 1 : 0);
        EXPECT_EQ(c->serial_cycles_remaining, cc.cycles);
    }
}

TEST(Serial, ControlWriteCancelsARunningTransfer) {
    ContextPtr ctx = make_context({.model = GB_MODEL_CGB});
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    gb_serial_write_control(c, 0x83);
    // 100 of the 128 cycles pass, so the transfer is cancelled with 28 to go. The later start must
    // count from the full 4,096.
    gb_serial_tick(c, 100);
    gb_serial_write_control(c, 0x01);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->serial_fast_clock, 0);
    EXPECT_EQ(c->serial_cycles_remaining, 0u);
    gb_serial_write_control(c, 0x81);
    EXPECT_EQ(c->serial_cycles_remaining, 4096u);
}

// The callback is a plain function that cannot carry state of its own, so what it receives is kept
// in static members. They outlive a test, which is why `bytes` is cleared before use.
struct SerialSink {
    static inline std::vector<uint8_t> bytes;
    static inline uint8_t sb_seen = 0;
    static void receive(GBContext* ctx, uint8_t byte) {
        bytes.push_back(byte);
        sb_seen = ctx->io[0x01];
    }
};

TEST(Serial, CompletionRaisesTheInterruptAndReportsTheOutgoingByte) {
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    SerialSink::bytes.clear();
    c->callbacks.serial_byte = SerialSink::receive;
    c->io[GB_IO_IF] = 0;
    c->io[0x01] = 0x42;
    gb_serial_write_control(c, 0x81);

    // Driven by the clock, as the CPU would: 1,023 ticks leave 4 cycles to go.
    for (int i = 0; i < 1023; ++i) gb_tick(c, 4);
    EXPECT_EQ(c->serial_active, 1);
    EXPECT_EQ(c->serial_cycles_remaining, 4u);
    EXPECT_EQ(c->io[GB_IO_IF] & 0x08, 0);
    EXPECT_TRUE(SerialSink::bytes.empty());

    // Eight cycles more than needed, to show that the countdown stops at zero.
    gb_tick(c, 12);  // cycles beyond the completion are not carried
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->serial_cycles_remaining, 0u);
    EXPECT_EQ(c->io[0x01], 0xFF);
    EXPECT_EQ(c->io[0x02], 0x7F);
    EXPECT_EQ(c->io[GB_IO_IF] & 0x08, 0x08);
    EXPECT_EQ(SerialSink::bytes, std::vector<uint8_t>{0x42});
    // The callback gets the byte that was sent, 0x42, but by then the register already holds the
    // 0xFF shifted in.
    EXPECT_EQ(SerialSink::sb_seen, 0xFF);

    // Time for two more transfers passes, and the byte is still reported only once.
    gb_tick(c, 8192);
    EXPECT_EQ(SerialSink::bytes.size(), 1u);
}

TEST(Serial, CompletionWithoutCallbackStillFinishes) {
    ContextPtr ctx = make_context({.model = GB_MODEL_CGB});
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    gb_serial_write_control(c, 0x83);
    gb_serial_tick(c, 128);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->io[0x01], 0xFF);
    EXPECT_EQ(c->io[0x02], 0x7F);
}

}  // namespace
