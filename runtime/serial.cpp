// Serial port. No link partner is ever connected: internal-clock transfers
// shift in 0xFF, external-clock transfers never finish.
#include "serial.h"

namespace {

// Writing the control register arms a countdown, and the tick runs it down until the transfer
// completes. The two functions share the serial_* fields; each control write first cancels a
// running countdown.
constexpr uint8_t kSb = 0x01;
constexpr uint8_t kSc = 0x02;
constexpr uint8_t kSerialInterrupt = 0x08;
constexpr uint32_t kNormalClockCycles = 4096;
constexpr uint32_t kFastClockCycles = 128;

}  // namespace

void gb_serial_write_control(GBContext* ctx, uint8_t value) {
    // The OR makes the unused bits read as one: 0x81 is stored as 0xFD on a CGB model and as 0xFF
    // on others.
    uint8_t stored = static_cast<uint8_t>(value | (gb_is_model_cgb(ctx) ? 0x7C : 0x7E));
    ctx->io[kSc] = stored;
    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    if ((stored & 0x81) != 0x81 || ctx->config.serial_enabled != 1) return;
    ctx->serial_active = 1;
    ctx->serial_fast_clock = gb_is_cgb_mode(ctx) ? ((stored >> 1) & 1) : 0;
    ctx->serial_cycles_remaining = ctx->serial_fast_clock ? kFastClockCycles : kNormalClockCycles;
}

void gb_serial_tick(GBContext* ctx, uint32_t cpu_cycles) {
    if (!ctx->serial_active) return;
    if (ctx->serial_cycles_remaining > cpu_cycles) {
        ctx->serial_cycles_remaining -= cpu_cycles;
        return;
    }
    // Saved before SB is overwritten; the callback comes last, so it sees the finished state.
    uint8_t outgoing = ctx->io[kSb];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->io[kSc] &= 0x7F;
    ctx->io[kSb] = 0xFF;
    ctx->io[GB_IO_IF] |= kSerialInterrupt;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, outgoing);
}
