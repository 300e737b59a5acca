// Audio time: spans of CPU cycles split at the frame-sequencer clocks (the
// falling edges of divider bit 12, bit 13 in double speed), the sequencer's
// lengths, sweep and envelopes, and the channels' frequency timers.
#include "apu/audio_internal.h"
#include "tinplate/context.h"

namespace {

// Only the clock that takes the counter from 1 to 0 clears the enable flag. A counter already at 0
// or below returns early, so an expired length is not counted down further and cannot switch the
// channel off a second time.
void clock_length(uint8_t length_enabled, int32_t* counter, uint8_t* enabled) {
    if (!length_enabled || *counter <= 0) return;
    if (--*counter == 0) *enabled = 0;
}

void clock_sweep(GBAudio* apu) {
    if (apu->ch1_sweep_enabled != 1 || apu->ch1_enabled != 1) return;
    // The timer reloads even when the period is 0, then with 8, so it keeps running and a period
    // written later takes effect at the next expiry.
    if (--apu->ch1_sweep_timer > 0) return;
    const uint8_t period = (apu->nr10 >> 4) & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    if (period == 0 || (apu->nr10 & 7) == 0) return;
    const uint16_t next = audio_sweep_next(apu);
    // Only an upward sweep from an 11-bit shadow can overflow here, since the subtracted delta is
    // at most the shadow itself. The registers and the shadow then keep their last valid
    // frequency.
    if (next > 0x7FF) {
        apu->ch1_enabled = 0;
        return;
    }
    apu->ch1_sweep_shadow = next;
    apu->nr13 = static_cast<uint8_t>(next);
    apu->nr14 = static_cast<uint8_t>((apu->nr14 & 0xF8) | (next >> 8));
    // The sum is taken again from the new shadow, and its result is only tested. With shadow
    // 0x400, shift 1 and upward sweep, 0x600 is stored, then 0x600 + 0x300 = 0x900 disables the
    // channel at once.
    if (audio_sweep_next(apu) >= 0x800) apu->ch1_enabled = 0;
}

void step_envelope(int32_t* timer, int32_t* volume, uint8_t envelope) {
    // A timer at 0 or below stays put and the volume is frozen. Period 0 reloads 8 without
    // touching the volume.
    if (*timer <= 0) return;
    if (--*timer != 0) return;
    const int32_t period = envelope & 7;
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if (envelope & 0x08) {
        // The two bounds hold the volume within 0 to 15; at either end the timer goes on but the
        // level stays.
        if (*volume <= 14) ++*volume;
    } else if (*volume >= 1) {
        --*volume;
    }
}

struct SpanClock {
    bool double_speed;
    uint32_t phase;  // the half system cycle carried in double speed
    // System cycles in the next k CPU cycles.
    uint32_t convert(uint32_t k) {
        if (!double_speed) return k;
        // Carrying the odd cycle makes the pieces add up to the whole: from phase 0, 3 then 1 CPU
        // cycles give 1 + 1 system cycles, the same as 4 at once.
        const uint64_t total = static_cast<uint64_t>(phase) + k;
        phase = static_cast<uint32_t>(total & 1);
        return static_cast<uint32_t>(total >> 1);
    }
};

// Plays the span's next k CPU cycles; `left` counts its system cycles still to
// play (and the lag behind GBContext.cycles), for the trace's sample dates.
struct SpanPlayer {
    GBContext* ctx;
    GBAudio* apu;
    SpanClock clock;
    uint32_t left;
    void play(uint32_t k) {
        const uint32_t system_cycles = clock.convert(k);
        // Subtracted before the advance, so that g_audio_span_after counts only what follows this
        // piece.
        left -= system_cycles;
        g_audio_span_after = left;
        // In double speed a single CPU cycle can convert to 0 system cycles; its half stays in the
        // clock's phase.
        if (system_cycles != 0) audio_advance(ctx, apu, system_cycles);
    }
};

}  // namespace

// The step moves first, then acts: lengths on even steps, sweep on 2 and 6, envelopes on 7.
// Lengths go before the sweep, so a channel 1 that has just expired is not swept.
void audio_clock_frame_sequencer(GBAudio* apu) {
    const int32_t step = (apu->frame_seq_step + 1) & 7;
    apu->frame_seq_step = step;
    if ((step & 1) == 0) {
        clock_length(apu->ch1_length_enabled, &apu->ch1_length_counter, &apu->ch1_enabled);
        clock_length(apu->ch2_length_enabled, &apu->ch2_length_counter, &apu->ch2_enabled);
        clock_length(apu->ch3_length_enabled, &apu->ch3_length_counter, &apu->ch3_enabled);
        clock_length(apu->ch4_length_enabled, &apu->ch4_length_counter, &apu->ch4_enabled);
        if (step == 2 || step == 6) clock_sweep(apu);
    } else if (step == 7) {
        if (apu->ch1_enabled == 1) step_envelope(&apu->ch1_envelope_timer, &apu->ch1_volume, apu->nr12);
        if (apu->ch2_enabled == 1) step_envelope(&apu->ch2_envelope_timer, &apu->ch2_volume, apu->nr22);
        if (apu->ch4_enabled == 1) step_envelope(&apu->ch4_envelope_timer, &apu->ch4_volume, apu->nr42);
    }
}

AudioPeriods audio_channel_periods(const GBAudio* apu) {
    static constexpr uint32_t kNoiseDivisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};
    AudioPeriods p{};
    // This is 4 * (2048 - f) for the 11-bit frequency f, and 2 * (2048 - f) for the wave. At f =
    // 2047 they are still 4 and 2, so an enabled channel never gets the 0 that means stopped.
    if (apu->ch1_enabled) p.square1 = 8192 - 1024 * (apu->nr14 & 7u) - 4 * uint32_t{apu->nr13};
    if (apu->ch2_enabled) p.square2 = 8192 - 1024 * (apu->nr24 & 7u) - 4 * uint32_t{apu->nr23};
    if (apu->ch3_enabled) p.wave = 4096 - 512 * (apu->nr34 & 7u) - 2 * uint32_t{apu->nr33};
    if (apu->ch4_enabled) {
        p.noise = kNoiseDivisors[apu->nr43 & 7] << (apu->nr43 >> 4);
        if (p.noise < 9) p.noise = 8;
    }
    return p;
}

void audio_advance_channels(GBAudio* apu, uint32_t s) { audio_step_channels(apu, audio_channel_periods(apu), s); }

void audio_clock_noise(GBAudio* apu, uint32_t clocks) {
    uint32_t lfsr = apu->ch4_lfsr;
    // With this bit set the feedback also lands in bit 6, from where it reaches bit 0 much sooner,
    // so the clocks are taken one by one.
    if (apu->nr43 & 0x08) {
        while (clocks-- != 0) {
            const uint32_t bit = (lfsr ^ (lfsr >> 1)) & 1;
            lfsr = (((lfsr >> 1) | (bit << 14)) & ~0x40u) | (bit << 6);
        }
    } else {
        // Up to 14 clocks at once: their feedback bits come from bits 0-14
        // alone, since a fed-back bit takes 14 clocks to reach bit 0.
        while (clocks != 0) {
            const uint32_t k = clocks < 14 ? clocks : 14;
            // Bit i is the feedback of clock i, and the shift by 15 - k puts the last one in bit
            // 14. From 0x7FFF with k = 14 all feedback is 0 and the register becomes 1.
            const uint32_t feedback = (lfsr ^ (lfsr >> 1)) & ((1u << k) - 1);
            lfsr = ((lfsr >> k) | (feedback << (15 - k))) & 0x7FFF;
            clocks -= k;
        }
    }
    apu->ch4_lfsr = static_cast<uint16_t>(lfsr);
}

void gb_audio_step_timed(GBContext* ctx, uint16_t divider, uint32_t cycles, bool double_speed, uint8_t phase) {
    gb_audio_step_span(ctx, divider, cycles, double_speed, phase, 0);
}

void gb_audio_step_span(GBContext* ctx, uint16_t divider, uint32_t cycles, bool double_speed, uint8_t phase,
                        uint32_t lag) {
    GBAudio* apu = ctx ? ctx->apu : nullptr;
    if (!apu || cycles == 0 || !audio_powered(apu)) return;
    // The watched bit falls when the divider's low 13 bits (14 in double speed) wrap to 0, so the
    // distance to the edge is mask + 1 less those bits.
    const uint32_t mask = double_speed ? 0x3FFF : 0x1FFF;
    SpanClock clock{double_speed, phase & 1u};
    // Rounded as SpanClock rounds the pieces, so the player's count comes down exactly to the lag
    // at the end of the span.
    const uint32_t span = double_speed ? static_cast<uint32_t>((uint64_t{clock.phase} + cycles) >> 1) : cycles;
    SpanPlayer player{ctx, apu, clock, span + lag};
    // Spans that cross no edge are played whole.
    if ((mask + 1) - (divider & mask) > cycles) {
        player.play(cycles);
        g_audio_span_after = 0;
        return;
    }
    uint32_t d = divider;
    uint32_t n = cycles;
    for (;;) {
        const uint32_t distance = (mask + 1) - (d & mask);
        if (distance > n) {
            player.play(n);
            break;
        }
        // The cycles before the edge play under the old sequencer state; the one that reaches it
        // plays after the clock. From divider 0x1FFE with 4 cycles: play 1, clock, play 1, then
        // play the last 2.
        if (distance >= 2) {
            player.play(distance - 1);
            d += distance - 1;
            n -= distance - 1;
        }
        audio_clock_frame_sequencer(apu);
        player.play(1);
        d += 1;
        n -= 1;
        if (n == 0) break;
    }
    g_audio_span_after = 0;
}

// Takes the divider as it was before the reset: clearing it while the watched bit is set is a
// falling edge too. In normal speed 0x1000 clocks the sequencer, 0x0FFF does not.
void gb_audio_div_reset(GBAudio* apu, uint16_t divider, bool double_speed) {
    if (!apu || !audio_powered(apu)) return;
    if (divider & (double_speed ? 0x2000 : 0x1000)) audio_clock_frame_sequencer(apu);
}
