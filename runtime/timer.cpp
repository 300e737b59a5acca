// Divider and programmable timer. The batched stepper must agree exactly with
// the per-cycle one for any split of the cycles.
#include "tinplate/timer.h"

#include "apu/audio.h"
#include "tinplate/clock.h"

// Advances a 16-bit counter whose upper byte is DIV, and counts TIMA up when the bit chosen by TAC
// falls from one to zero. An overflow leaves TIMA at 0 and starts a short sequence that later
// loads TMA and requests the interrupt. One stepper goes cycle by cycle, the other jumps from
// overflow to overflow, and both work on the same counter, TIMA and tima_reload_state. Writes to
// DIV and TAC can make the bit fall as well, so they share the increment.
const GBTimerMask gb_timer_mask = {{512, 8, 32, 128}};

namespace {

constexpr uint8_t kDiv = 0x04;
constexpr uint8_t kTima = 0x05;
constexpr uint8_t kTma = 0x06;
constexpr uint8_t kTac = 0x07;
constexpr uint8_t kTimerInterrupt = 0x04;
constexpr uint8_t kReloadDelay = 4;
constexpr uint8_t kAfterReload = 0x84;

inline uint16_t tac_mask(uint8_t tac) { return gb_timer_mask.masks[tac & 3]; }

// The counter bit TIMA watches, or 0 while the timer is disabled.
inline uint16_t watched_bit(const GBContext* ctx) {
    uint8_t tac = ctx->io[kTac];
    return (tac & 4) ? tac_mask(tac) : 0;
}

inline void increment_tima(GBContext* ctx) {
    if (ctx->io[kTima] == 0xFF) {
        ctx->io[kTima] = 0;
        ctx->tima_reload_state = kReloadDelay;
    } else {
        ++ctx->io[kTima];
    }
}

inline void step_sequencer(GBContext* ctx) {
    uint8_t state = ctx->tima_reload_state;
    if (state == 0) return;
    if (state < 0x80) {
        // The states run 4, 3, 2, 1 and then reload, so TIMA holds 0 until the fourth step after
        // the overflow.
        if (--state == 0) {
            ctx->io[kTima] = ctx->io[kTma];
            ctx->io[GB_IO_IF] |= kTimerInterrupt;
            state = kAfterReload;
        }
    } else {
        // Bit 7 marks the phase after the reload: 0x84, 0x83, 0x82, 0x81, then 0.
        state = (state & 0x7E) == 0 ? 0 : static_cast<uint8_t>((state - 1) | 0x80);
    }
    ctx->tima_reload_state = state;
}

inline void step_one_cycle(GBContext* ctx) {
    // Runs before the counter moves, so an overflow in this cycle begins its delay with the next
    // one.
    step_sequencer(ctx);
    uint16_t bit = watched_bit(ctx);
    bool before = (ctx->div_counter & bit) != 0;
    ++ctx->div_counter;
    if (before && (ctx->div_counter & bit) == 0) increment_tima(ctx);
}

inline void publish_div(GBContext* ctx) { ctx->io[kDiv] = static_cast<uint8_t>(ctx->div_counter >> 8); }

}  // namespace

void gb_timer_tick_scalar(GBContext* ctx, uint32_t cpu_cycles) {
    for (uint32_t i = 0; i < cpu_cycles; ++i) step_one_cycle(ctx);
    publish_div(ctx);
}

void vexo_timer_tick_edges(GBContext* ctx, uint32_t cpu_cycles) {
    if (vexo_force_scalar_timer == 1) {
        gb_timer_tick_scalar(ctx, cpu_cycles);
        return;
    }
    uint32_t c = cpu_cycles;
    for (;;) {
        // Around an overflow the sequencer needs exact per-cycle steps.
        while (ctx->tima_reload_state != 0 && c != 0) {
            step_one_cycle(ctx);
            --c;
        }
        if (c == 0) break;
        uint16_t bit = watched_bit(ctx);
        if (bit == 0) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + c);
            break;
        }
        uint32_t period = 2u * bit;
        // With bit 8 the period is 16; a counter at 19 is 3 into it, so the edge is 13 cycles
        // away. Exactly on an edge, a full period remains.
        uint32_t to_edge = period - (ctx->div_counter & (period - 1));
        if (c < to_edge) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + c);
            break;
        }
        uint32_t edges = (c - to_edge) / period + 1;
        uint32_t tima = ctx->io[kTima];
        if (edges < 256 - tima) {
            ctx->io[kTima] = static_cast<uint8_t>(tima + edges);
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + c);
            break;
        }
        // Stops right at the overflow: TIMA 0xFE, period 16 and 13 to the edge give 29 cycles. The
        // rest goes through the per-cycle loop above.
        uint32_t to_overflow = (0xFF - tima) * period + to_edge;
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + to_overflow);
        ctx->io[kTima] = 0;
        ctx->tima_reload_state = kReloadDelay;
        c -= to_overflow;
    }
    publish_div(ctx);
}

void gb_timer_write_div(GBContext* ctx) {
    vexo_audio_sync(ctx);
    // Sampled before the clear, because zeroing a set bit is a falling edge and counts TIMA once.
    bool signal = (ctx->div_counter & watched_bit(ctx)) != 0;
    uint16_t old_div = ctx->div_counter;
    ctx->div_counter = 0;
    ctx->io[kDiv] = 0;
    if (ctx->apu) gb_audio_div_reset(ctx->apu, old_div, ctx->cgb_double_speed != 0);
    if (signal) increment_tima(ctx);
}

void gb_timer_write_tac(GBContext* ctx, uint8_t value) {
    uint8_t old_tac = ctx->io[kTac];
    uint16_t div = ctx->div_counter;
    bool old_enabled = (old_tac & 4) != 0;
    bool new_enabled = (value & 4) != 0;
    if (old_enabled) {
        bool old_signal = (div & tac_mask(old_tac)) != 0;
        bool new_signal = new_enabled && (div & tac_mask(value)) != 0;
        // CGB hardware does not see the falling edge when the timer is switched off.
        bool cgb_disable = gb_is_model_cgb(ctx) && !new_enabled;
        if (old_signal && !new_signal && !cgb_disable) increment_tima(ctx);
    } else if (new_enabled) {
        uint16_t bit = tac_mask(value);
        // Enabling counts an edge that came with the latest counter step: for bit 8, a counter of
        // 0x10 qualifies, 0x11 does not.
        bool fell_last_step = (div & bit) == 0 && (static_cast<uint16_t>(div - 1) & bit) != 0;
        if (fell_last_step) increment_tima(ctx);
    }
    ctx->io[kTac] = value;
}
