// The platform's audio rows, driven through its event poll with the tests' own
// device: start-up opens the output and lists the devices, hot-plug events
// refresh the list and reopen a lost device with its counters kept, going to
// the background pauses the output, and shutdown closes it first.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio_output.h"
#include "platform.h"
#include "platform_testing.h"
#include "runtime_prefs.h"
#include "platform/fake_audio_device.h"
#include "support/dummy_platform.h"
#include "support/prefs_home.h"
#include "support/test_context.h"

namespace {

void push_event(Uint32 type, Uint32 which = 0, bool capture = false) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_AUDIODEVICEADDED || type == SDL_AUDIODEVICEREMOVED) {
        event.adevice.which = which;
        event.adevice.iscapture = capture ? 1 : 0;
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

class PlatformAudio : public ::testing::Test {
protected:
    void SetUp() override {
        select_dummy_windowed_platform();
        ASSERT_TRUE(gb_platform_init(1));
        started_ = true;
        ctx_ = make_context();
        gb_platform_register_context(ctx_.get());
        ASSERT_TRUE(gb_platform_poll_events());  // SDL's own start-up events
    }
    void TearDown() override {
        if (started_) gb_platform_shutdown();
        ctx_.reset();
    }
    void poll() { ASSERT_TRUE(gb_platform_poll_events()); }
    // Frames the callback had to fill with silence, one callback's worth.
    void underrun(uint32_t frames) {
        std::vector<int16_t> block(frames * 2);
        sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(block.data()), static_cast<int>(frames * 4));
    }

    ScratchPrefsHome prefs_home_;
    FakeAudioScope fake_;
    ContextPtr ctx_;
    bool started_ = false;
};

TEST_F(PlatformAudio, StartUpOpensTheOutputAndShutdownClosesIt) {
    EXPECT_EQ(g_fake_audio.opened, std::vector<std::string>{""});
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(g_audio_output_devices, g_fake_audio.outputs);
    EXPECT_EQ(ctx_->callbacks.audio_sample, on_audio_sample);

    gb_platform_shutdown();
    started_ = false;
    EXPECT_EQ(g_fake_audio.open_id, 0u);
    EXPECT_EQ(audio_output_testing_state().device, 0u);
    EXPECT_TRUE(g_audio_output_devices.empty());
}

TEST_F(PlatformAudio, RemovingTheOpenDeviceReopensItKeepingTheCounters) {
    g_audio_target_device_name = "USB Headset";
    reopen_audio_output_device(true);
    ASSERT_EQ(g_audio_active_device_name, "USB Headset");
    underrun(500);
    const SDL_AudioDeviceID usb = g_fake_audio.open_id;
    const size_t opens = g_fake_audio.opened.size();

    // Another device going, or the open id on the capture side, only refreshes the list (or not even that).
    g_fake_audio.outputs = {"Speakers", "USB Headset", "HDMI"};
    push_event(SDL_AUDIODEVICEREMOVED, usb, true);
    poll();
    EXPECT_EQ(g_audio_output_devices.size(), 2u);
    push_event(SDL_AUDIODEVICEREMOVED, usb + 40);
    poll();
    EXPECT_EQ(g_audio_output_devices, g_fake_audio.outputs);
    EXPECT_EQ(g_fake_audio.opened.size(), opens);
    EXPECT_EQ(g_fake_audio.open_id, usb);

    // The open one going while it is still listed: the requested device again.
    push_event(SDL_AUDIODEVICEREMOVED, usb);
    poll();
    ASSERT_EQ(g_fake_audio.opened.size(), opens + 1);
    EXPECT_EQ(g_fake_audio.opened.back(), "USB Headset");
    EXPECT_EQ(audio_output_testing_state().underruns, 500u);

    // Gone from the list: the default, still with the counters.
    g_fake_audio.outputs = {"Speakers"};
    ::testing::internal::CaptureStderr();
    push_event(SDL_AUDIODEVICEREMOVED, g_fake_audio.open_id);
    poll();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_fake_audio.opened, (std::vector<std::string>{"", "USB Headset", "USB Headset", "USB Headset", ""}));
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(g_audio_output_devices, g_fake_audio.outputs);
    EXPECT_EQ(audio_output_testing_state().underruns, 500u);
    EXPECT_NE(err.find("[SDL] Failed to open requested audio device 'USB Headset'"), std::string::npos) << err;

    // An output plugged in joins the list.
    g_fake_audio.outputs.push_back("Dock");
    push_event(SDL_AUDIODEVICEADDED, 1);
    poll();
    EXPECT_EQ(g_audio_output_devices, g_fake_audio.outputs);
}

TEST_F(PlatformAudio, TheBackgroundPausesAPlayingOutput) {
    for (uint32_t i = 0; i < 111 * GB_AUDIO_BATCH_FRAMES; ++i) on_audio_sample(ctx_.get(), 1, 1);
    ASSERT_EQ(g_fake_audio.paused, 0);
    g_fake_audio.pauses.clear();
    push_event(SDL_APP_WILLENTERBACKGROUND);
    push_event(SDL_APP_DIDENTERFOREGROUND);
    poll();
    EXPECT_EQ(g_fake_audio.pauses, (std::vector<int>{1, 0}));
}

}  // namespace
