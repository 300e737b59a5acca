// Audio unit record: life cycle, the register interface of FF10-FF3F, the CGB
// amplitude registers and the raw copy that save states carry.
#include <cstdlib>
#include <cstring>

#include "apu/audio_internal.h"
#include "tinplate/context.h"

namespace {

// Power-off clears everything from NR10 up to NR51 (bytes 0-149), wave RAM included.
constexpr size_t kPowerClearBytes = 150;

// Runs after the memset on power-off, so the sequencer step ends at 7 whatever the clear did to
// it. gb_audio_reset starts from the same step.
void restart_timing(GBAudio* apu) {
    apu->reserved0 = 0;
    apu->frame_seq_step = 7;
    apu->elapsed_cycles = 0;
    apu->sample_phase = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

// Takes only bit 7 from the written value and keeps the stored low four bits: 0x80 written over
// 0xF1 leaves 0x81.
void write_nr52(GBContext* ctx, GBAudio* apu, uint8_t value) {
    const bool was_on = audio_powered(apu);
    apu->nr52 = static_cast<uint8_t>((apu->nr52 & 0x0F) | (value & 0x80));
    if (!(value & 0x80)) {
        // The clear counts raw bytes from the start of the record, so moving or resizing a field
        // of GBAudio changes what a power-off wipes.
        std::memset(apu, 0, kPowerClearBytes);
        restart_timing(apu);
        audio_debug_dump_state(ctx, apu, "nr52-power-off");
        return;
    }
    // Only the step from off to on restarts the timing. Writing 0x80 to a running unit leaves the
    // sequencer where it is.
    if (!was_on) restart_timing(apu);
    audio_debug_dump_state(ctx, apu, "nr52-power-on");
}

// Shared part of the square and noise triggers.
void trigger_enveloped(uint8_t envelope, uint8_t* enabled, int32_t* length, int32_t* volume, int32_t* timer) {
    *enabled = envelope >= 0x08 ? 1 : 0;
    // Only a counter that has run out is refilled, so a trigger does not lengthen a note still
    // being counted. In the envelope byte the high nibble is the start volume and the low three
    // bits the period, with 0 counting as 8: 0xF3 gives volume 15 and timer 3.
    if (*length == 0) *length = 64;
    *volume = envelope >> 4;
    *timer = (envelope & 7) ? (envelope & 7) : 8;
}

void trigger_ch1(GBAudio* apu, uint8_t value) {
    trigger_enveloped(apu->nr12, &apu->ch1_enabled, &apu->ch1_length_counter, &apu->ch1_volume,
                      &apu->ch1_envelope_timer);
    apu->ch1_frequency_timer = 0;
    apu->ch1_duty_position = 0;
    const uint8_t period = (apu->nr10 >> 4) & 7;
    const uint8_t shift = apu->nr10 & 7;
    // The frequency is 11 bits wide: the low three bits of the control byte on top of NR13. A
    // write of 0x87 with NR13 at 0xD6 gives 0x7D6.
    apu->ch1_sweep_shadow = static_cast<uint16_t>(((value & 7) << 8) | apu->nr13);
    apu->ch1_sweep_timer = period ? period : 8;
    apu->ch1_sweep_enabled = (period || shift) ? 1 : 0;
    // With a shift set, the first sweep step is tried at once, and a result that no longer fits 11
    // bits silences the channel just enabled. audio_sweep_next is handed only the record, so the
    // sweep fields are filled in before this check.
    if (shift && audio_sweep_next(apu) >= 0x800) apu->ch1_enabled = 0;
}

void trigger_ch2(GBAudio* apu) {
    trigger_enveloped(apu->nr22, &apu->ch2_enabled, &apu->ch2_length_counter, &apu->ch2_volume,
                      &apu->ch2_envelope_timer);
    apu->ch2_frequency_timer = 0;
    apu->ch2_duty_position = 0;
}

// Channel 3 has no envelope, so it does not share trigger_enveloped: bit 7 of NR30 decides whether
// it starts, and an empty length counter refills to 256 instead of 64.
void trigger_ch3(GBAudio* apu) {
    apu->ch3_enabled = (apu->nr30 & 0x80) ? 1 : 0;
    if (apu->ch3_length_counter == 0) apu->ch3_length_counter = 256;
    apu->ch3_sample_position = 0;
    apu->ch3_frequency_timer = 0;
}

void trigger_ch4(GBAudio* apu) {
    trigger_enveloped(apu->nr42, &apu->ch4_enabled, &apu->ch4_length_counter, &apu->ch4_volume,
                      &apu->ch4_envelope_timer);
    apu->ch4_frequency_timer = 0;
    // All 15 bits set, the highest value plausible() accepts. Bit 0 is set too, so
    // gb_audio_read_pcm34 reports 0 for the channel until the register shifts.
    apu->ch4_lfsr = 0x7FFF;
}

// FF14, FF19, FF1E, FF23: the length enable on every write, a trigger with bit 7.
void write_control(GBContext* ctx, GBAudio* apu, int channel, uint8_t value) {
    static const char* const kReasons[4] = {"trigger-ch1", "trigger-ch2", "trigger-ch3", "trigger-ch4"};
    const uint8_t length_enabled = (value >> 6) & 1;
    switch (channel) {
    case 0: apu->nr14 = value; apu->ch1_length_enabled = length_enabled; break;
    case 1: apu->nr24 = value; apu->ch2_length_enabled = length_enabled; break;
    case 2: apu->nr34 = value; apu->ch3_length_enabled = length_enabled; break;
    default: apu->nr44 = value; apu->ch4_length_enabled = length_enabled; break;
    }
    // Without bit 7 the write still changes the stored register and the length enable, but a
    // playing channel goes on undisturbed.
    if (!(value & 0x80)) return;
    switch (channel) {
    case 0: trigger_ch1(apu, value); break;
    case 1: trigger_ch2(apu); break;
    case 2: trigger_ch3(apu); break;
    default: trigger_ch4(apu); break;
    }
    audio_debug_dump_state(ctx, apu, kReasons[channel]);
}

void write_register(GBContext* ctx, GBAudio* apu, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xFF10: apu->nr10 = value; break;
    // The counter holds what is left, not what was written: 0 loads 64 and 63 loads 1, so a write
    // never leaves it at 0. NR31 does the same from 256 with all eight bits.
    case 0xFF11: apu->nr11 = value; apu->ch1_length_counter = 64 - (value & 63); break;
    // An envelope byte with its upper five bits clear cuts the channel off immediately. A larger
    // value does not switch it back on; that takes a trigger, which applies the same limit of 8.
    case 0xFF12: apu->nr12 = value; if (value <= 7) apu->ch1_enabled = 0; break;
    case 0xFF13: apu->nr13 = value; break;
    case 0xFF14: write_control(ctx, apu, 0, value); break;
    case 0xFF16: apu->nr21 = value; apu->ch2_length_counter = 64 - (value & 63); break;
    case 0xFF17: apu->nr22 = value; if (value <= 7) apu->ch2_enabled = 0; break;
    case 0xFF18: apu->nr23 = value; break;
    case 0xFF19: write_control(ctx, apu, 1, value); break;
    // Clearing bit 7 stops channel 3 at once, while setting it only permits the next trigger to
    // start it.
    case 0xFF1A: apu->nr30 = value; if (!(value & 0x80)) apu->ch3_enabled = 0; break;
    case 0xFF1B: apu->nr31 = value; apu->ch3_length_counter = 256 - value; break;
    case 0xFF1C: apu->nr32 = value; break;
    case 0xFF1D: apu->nr33 = value; break;
    case 0xFF1E: write_control(ctx, apu, 2, value); break;
    case 0xFF20: apu->nr41 = value; apu->ch4_length_counter = 64 - (value & 63); break;
    case 0xFF21: apu->nr42 = value; if (value <= 7) apu->ch4_enabled = 0; break;
    case 0xFF22: apu->nr43 = value; break;
    case 0xFF23: write_control(ctx, apu, 3, value); break;
    case 0xFF24: apu->nr50 = value; break;
    case 0xFF25: apu->nr51 = value; break;
    default: break;  // FF15, FF1F, FF27-FF2F
    }
}

// Both bounds are inclusive. T must come out the same for all three arguments, so a field compared
// with plain integer literals has to be an int.
template <typename T>
bool within(T value, T low, T high) {
    return value >= low && value <= high;
}

bool is_flag(uint8_t value) { return value <= 1; }

// What the unit itself can leave in a record: anything else could index past
// a table or keep a catch-up loop going for billions of turns.
bool plausible(const GBAudio& a) {
    // gb_audio_read shifts the channel flags straight into NR52, so a flag above 1 would spill
    // into its neighbours' bits.
    const bool flags = is_flag(a.ch1_enabled) && is_flag(a.ch2_enabled) && is_flag(a.ch3_enabled) &&
                       is_flag(a.ch4_enabled) && is_flag(a.ch1_length_enabled) && is_flag(a.ch2_length_enabled) &&
                       is_flag(a.ch3_length_enabled) && is_flag(a.ch4_length_enabled) && is_flag(a.ch1_sweep_enabled);
    // Channel 3 counts 32 positions, two to each wave RAM byte, so 31 is the last one that maps to
    // byte 15.
    const bool positions = a.ch1_duty_position <= 7 && a.ch2_duty_position <= 7 && a.ch3_sample_position <= 31 &&
                           within(a.frame_seq_step, 0, 7);
    const bool volumes = within(a.ch1_volume, 0, 15) && within(a.ch2_volume, 0, 15) && within(a.ch4_volume, 0, 15);
    // The upper limits are the refill values themselves, and 0 stands for a counter that has run
    // out.
    const bool lengths = within(a.ch1_length_counter, 0, 64) && within(a.ch2_length_counter, 0, 64) &&
                         within(a.ch3_length_counter, 0, 256) && within(a.ch4_length_counter, 0, 64);
    // 8 is allowed because a period of 0 is loaded as 8.
    const bool timers = within(a.ch1_envelope_timer, 0, 8) && within(a.ch2_envelope_timer, 0, 8) &&
                        within(a.ch4_envelope_timer, 0, 8) && within(a.ch1_sweep_timer, 0, 8);
    // A frequency timer keeps less than one period of the slowest setting.
    const bool frequency = a.ch1_frequency_timer < 8192 && a.ch2_frequency_timer < 8192 &&
                           a.ch3_frequency_timer < 4096 && a.ch4_frequency_timer < (112u << 15);
    return flags && positions && volumes && lengths && timers && frequency && a.sample_phase < 4194304u + 44100u &&
           a.ch4_lfsr <= 0x7FFF;
}

}  // namespace

GBAudio* gb_audio_create(void) {
    auto* apu = static_cast<GBAudio*>(std::calloc(1, sizeof(GBAudio)));
    // Apart from this field a new record is all zero. The registers get their start values from
    // gb_audio_reset.
    if (apu) apu->reserved1 = 95;
    return apu;
}

void gb_audio_destroy(GBAudio* apu) {
    audio_debug_capture_reset();
    std::free(apu);
}

// The debug capture is dropped before the null test, so a call without a record still clears it.
void gb_audio_reset(GBAudio* apu) {
    audio_debug_capture_reset();
    if (!apu) return;
    std::memset(apu, 0, sizeof(GBAudio));
    apu->frame_seq_step = 7;
    apu->reserved1 = 95;
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
    // There is no context at this point, so the dump has to accept a null one.
    audio_debug_dump_state(nullptr, apu, "reset");
}

uint8_t gb_audio_read(GBContext* ctx, uint16_t address) {
    const GBAudio* apu = ctx ? ctx->apu : nullptr;
    if (!apu) return 0xFF;
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 plays, every wave address returns the byte being played: at position 9
        // that is byte 4, whatever address was asked for.
        return apu->ch3_enabled ? apu->wave_ram[(apu->ch3_sample_position >> 1) & 15] : apu->wave_ram[address & 0x0F];
    }
    switch (address) {
    // The OR masks make bits that cannot be read back come out as 1: NR10 holding 0x12 reads as
    // 0x92.
    case 0xFF10: return apu->nr10 | 0x80;
    case 0xFF11: return apu->nr11 | 0x3F;
    case 0xFF12: return apu->nr12;
    case 0xFF14: return apu->nr14 | 0xBF;
    case 0xFF16: return apu->nr21 | 0x3F;
    case 0xFF17: return apu->nr22;
    case 0xFF19: return apu->nr24 | 0xBF;
    case 0xFF1A: return apu->nr30 | 0x7F;
    case 0xFF1C: return apu->nr32 | 0x9F;
    case 0xFF1E: return apu->nr34 | 0xBF;
    case 0xFF21: return apu->nr42;
    case 0xFF22: return apu->nr43;
    case 0xFF23: return apu->nr44 | 0xBF;
    case 0xFF24: return apu->nr50;
    case 0xFF25: return apu->nr51;
    // The low bits come from the live channel flags, not from the stored nr52. A powered unit with
    // channels 1 and 3 running reads 0x80 + 0x70 + 1 + 4 = 0xF5.
    case 0xFF26:
        return static_cast<uint8_t>((apu->nr52 & 0x80) | 0x70 | apu->ch1_enabled | (apu->ch2_enabled << 1) |
                                    (apu->ch3_enabled << 2) | (apu->ch4_enabled << 3));
    default: return 0xFF;  // the write-only frequency bytes, NR31, NR41 and the unused addresses
    }
}

void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value) {
    GBAudio* apu = ctx ? ctx->apu : nullptr;
    if (!apu || address < 0xFF10 || address > 0xFF3F) return;
    // Traced before the power and wave RAM tests, so writes that are dropped below show up in the
    // trace as well.
    if (g_audio_debug_trace_enabled) audio_debug_trace_write(ctx, address, value);
    if (address >= 0xFF30) {
        // Wave RAM comes before the power test, so it can be filled while the unit is off. The
        // write is lost while channel 3 is enabled.
        if (!apu->ch3_enabled) apu->wave_ram[address & 0x0F] = value;
        return;
    }
    // NR52 must be handled ahead of the power test, or a unit once switched off could not be
    // switched on again.
    if (address == 0xFF26) {
        write_nr52(ctx, apu, value);
        return;
    }
    if (!audio_powered(apu)) return;
    write_register(ctx, apu, address, value);
}

// Channel 1 fills the low nibble and channel 2 the high one, each with its volume during the high
// part of its duty pattern and 0 otherwise. Volumes 10 and 3, both high, give 0x3A.
uint8_t gb_audio_read_pcm12(const GBAudio* apu) {
    if (!apu || !audio_powered(apu)) return 0;
    uint8_t value = 0;
    if (apu->ch1_enabled && audio_duty_high(apu->nr11, apu->ch1_duty_position)) value |= apu->ch1_volume & 0x0F;
    if (apu->ch2_enabled && audio_duty_high(apu->nr21, apu->ch2_duty_position)) value |= (apu->ch2_volume & 0x0F) << 4;
    return value;
}

uint8_t gb_audio_read_pcm34(const GBAudio* apu) {
    if (!apu || !audio_powered(apu)) return 0;
    uint8_t value = 0;
    if (apu->ch3_enabled) value |= audio_wave_shifted(apu, 0) & 0x0F;
    // The noise channel is high while bit 0 of its shift register is clear.
    if (apu->ch4_enabled && !(apu->ch4_lfsr & 1)) value |= (apu->ch4_volume & 0x0F) << 4;
    return value;
}

size_t gb_audio_state_size(void) { return sizeof(GBAudio); }

// The state is a raw image of the record, so it fits only a build with the same GBAudio layout.
// The size must match exactly; a larger buffer is refused too.
bool gb_audio_save_state(const GBAudio* apu, void* destination, size_t size) {
    if (!apu || !destination || size != sizeof(GBAudio)) return false;
    std::memcpy(destination, apu, sizeof(GBAudio));
    return true;
}

bool gb_audio_load_state(GBAudio* apu, const void* source, size_t size) {
    if (!apu || !source || size != sizeof(GBAudio)) return false;
    // The bytes go into a local copy first, so a state that fails the check leaves the running
    // record as it was. memcpy also spares the source from having to be aligned.
    GBAudio candidate;
    std::memcpy(&candidate, source, sizeof(GBAudio));
    if (!plausible(candidate)) return false;
    *apu = candidate;
    return true;
}
