#include "frame_pacing.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio_output.h"
#include "platform_modes.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "tinplate/audio_stats.h"

GBPlatformTimingInfo g_last_timing = {};
double g_timing_vsync_total = 0.0;
uint32_t g_timing_frame_count = 0;

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr uint64_t kCyclesPerSecond = 4194304;
// Coarse sleeps while this much remains, leaving 2 ms; then fine sleeps while
// more than kFineSleepMinUs remains, each leaving kSpinUs to absorb its own
// lateness (tens of microseconds), which the spin takes up to the deadline.
constexpr uint64_t kSleepMinUs = 4001;
constexpr uint64_t kFineSleepMinUs = 200;
constexpr uint64_t kSpinUs = 100;
constexpr uint64_t kResyncPeriods = 3;

using u128 = unsigned __int128;

// The deadline state lives for the whole process; only resynchronisation resets it.
uint64_t frame_remainder = 0;
uint64_t next_frame_time = 0;
uint8_t g_smooth_lcd_transitions = 1;

void sdl_sleep_ms(uint32_t ms) { SDL_Delay(ms); }
void fine_sleep_us(uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
constexpr GBPacingClock kSdlClock = {SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency, sdl_sleep_ms,
                                     fine_sleep_us, SDL_GetTicks64};
const GBPacingClock* g_clock = &kSdlClock;

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency == 0 ? 0.0 : static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

// Sleeps until about 100 us remain, then spins the rest; the counter after the deadline.
uint64_t wait_until(uint64_t deadline, uint64_t now, uint64_t frequency) {
    while (now < deadline) {
        // 128-bit: a long period on a fast counter would wrap the product.
        const u128 remaining_us = static_cast<u128>(deadline - now) * 1000000 / frequency;
        if (remaining_us >= kSleepMinUs) {
            const u128 ms = remaining_us / 1000 - 2;
            g_clock->sleep_ms(static_cast<uint32_t>(std::min<u128>(ms, UINT32_MAX)));
        } else if (remaining_us > kFineSleepMinUs) {
            g_clock->sleep_us(static_cast<uint32_t>(remaining_us - kSpinUs));
        } else {
            break;
        }
        now = g_clock->counter();
    }
    while (g_clock->counter() < deadline) {
    }
    return g_clock->counter();
}

}  // namespace

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_last_timing;
}

void gb_platform_vsync(uint32_t cycles) {
    if (cycles == 0) cycles = kFrameCycles;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.frame_cycles = cycles;
        g_last_timing.vsync_ms = 0.0;
        return;
    }

    const uint64_t frequency = g_clock->frequency();
    uint64_t now = g_clock->counter();
    const uint64_t divisor = static_cast<uint64_t>(effective_speed_percent()) * kCyclesPerSecond;
    // 128-bit: cycles x a 1 GHz counter x 100 passes 64 bits after about 43 guest seconds.
    const u128 numerator = static_cast<u128>(cycles) * frequency * 100 + frame_remainder;
    frame_remainder = static_cast<uint64_t>(numerator % divisor);
    const uint64_t period =
        static_cast<uint64_t>(std::clamp<u128>(numerator / divisor, 1, UINT64_MAX / (kResyncPeriods + 2)));

    const double started_ms = counter_ms(g_clock->counter(), frequency);
    const uint64_t deadline = (next_frame_time ? next_frame_time : now) + period;
    next_frame_time = deadline;

    if (!audio_output_below_low_water() && frequency > 0) now = wait_until(deadline, now, frequency);

    if (now > deadline && now - deadline > kResyncPeriods * period) {
        next_frame_time = now;
        frame_remainder = 0;
    }

    update_audio_stats_from_ring();
    audio_stats_tick(g_clock->ticks_ms());

    g_last_timing.frame_cycles = cycles;
    g_last_timing.vsync_ms = counter_ms(g_clock->counter(), frequency) - started_ms;
    g_timing_vsync_total += g_last_timing.vsync_ms;
    ++g_timing_frame_count;
}

void gb_platform_set_smooth_lcd_transitions(bool enabled) { g_smooth_lcd_transitions = enabled ? 1 : 0; }

bool gb_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions != 0; }

void frame_pacing_testing_set_clock(const GBPacingClock* clock) { g_clock = clock ? clock : &kSdlClock; }

GBPacingTestState frame_pacing_testing_state() {
    return GBPacingTestState{next_frame_time, frame_remainder, g_timing_vsync_total, g_timing_frame_count};
}

void frame_pacing_testing_reset() {
    next_frame_time = 0;
    frame_remainder = 0;
}
