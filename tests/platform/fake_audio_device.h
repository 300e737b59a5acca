// An audio device of the tests' own in place of SDL's: it opens the names its
// list holds (or the default), reports the figures it is told, and records
// what the output asks of it. The tests drive the callback themselves.
// Also the output settings every audio test starts from.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

struct FakeAudioDevice {
    std::vector<std::string> outputs = {"Speakers", "USB Headset"};
    bool ready = true;  // the audio subsystem is up
    int rate = 44100;
    int buffer_samples = 2048;

    SDL_AudioDeviceID open_id = 0;
    SDL_AudioDeviceID next_id = 2;
    std::vector<std::string> opened;  // each open asked for, "" for the default
    std::vector<int> pauses;          // every pause request, 1 paused, 0 playing
    int paused = -1;                  // the last of them
    int locks = 0;                    // times the ring was emptied under the lock
};

extern FakeAudioDevice g_fake_audio;

// The output settings the audio tests start from: statistics on, output on at
// 100 % speed, volume 100, 80 ms, default device, not benchmark, not suspended.
void default_audio_output_settings();

// Puts a fresh fake device in place of SDL's; the destructor puts SDL's back.
class FakeAudioScope {
public:
    FakeAudioScope();
    ~FakeAudioScope();
    FakeAudioScope(const FakeAudioScope&) = delete;
    FakeAudioScope& operator=(const FakeAudioScope&) = delete;
};
