/*
 * Stands in for SDL's audio device by filling the platform's table of device operations with
 * functions that read and write one shared record, g_fake_audio. A FakeAudioScope resets that
 * record and installs the table, and its destructor takes the table out again. Tests set the
 * record before the output opens a device and read the recorded calls afterwards.
 */
#include "platform/fake_audio_device.h"

#include <algorithm>

#include "platform_modes.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "tinplate/audio_stats.h"

FakeAudioDevice g_fake_audio;

namespace {

bool ready() { return g_fake_audio.ready; }

SDL_AudioDeviceID open(const char* name, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained) {
    const std::string wanted = name ? name : "";
    // Recorded before the check, so failed attempts are listed too.
    g_fake_audio.opened.push_back(wanted);
    const auto& outputs = g_fake_audio.outputs;
    if (!wanted.empty() && std::find(outputs.begin(), outputs.end(), wanted) == outputs.end()) {
        SDL_SetError("No such device");
        // SDL device ids start above 0, so 0 reports failure; open_id keeps its former value.
        return 0;
    }
    *obtained = *desired;
    obtained->freq = g_fake_audio.rate;
    obtained->samples = static_cast<Uint16>(g_fake_audio.buffer_samples);
    g_fake_audio.open_id = g_fake_audio.next_id++;
    g_fake_audio.paused = 1;  // SDL opens devices paused
    return g_fake_audio.open_id;
}

void close(SDL_AudioDeviceID) { g_fake_audio.open_id = 0; }
void pause(SDL_AudioDeviceID, int paused) {
    g_fake_audio.paused = paused;
    g_fake_audio.pauses.push_back(paused);
}
void lock(SDL_AudioDeviceID) { ++g_fake_audio.locks; }
void unlock(SDL_AudioDeviceID) {}
int count() { return static_cast<int>(g_fake_audio.outputs.size()); }
const char* name(int index) { return g_fake_audio.outputs[static_cast<size_t>(index)].c_str(); }

// Filled by position, so the order must match the members of GBAudioDeviceOps.
constexpr GBAudioDeviceOps kFake = {ready, open, close, pause, lock, unlock, count, name};

}  // namespace

void default_audio_output_settings() {
    audio_stats_init();
    g_speed_percent = 100;
    g_fast_forward_active = 0;
    g_max_speed_mode = 0;
    g_audio_output_enabled = 1;
    g_audio_muted = 0;
    g_audio_volume_percent = 100;
    g_audio_latency_ms = 80;
    g_audio_target_device_name.clear();
    g_benchmark_mode = 0;
    g_app_suspended = 0;
}

FakeAudioScope::FakeAudioScope() {
    g_fake_audio = FakeAudioDevice{};
    audio_output_testing_set_device_ops(&kFake);
}

FakeAudioScope::~FakeAudioScope() { audio_output_testing_set_device_ops(nullptr); }
