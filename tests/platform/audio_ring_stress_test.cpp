// The ring under two threads at once: a producer thread writes numbered frames
// through the real producer while a consumer thread runs the real callback
// with blocks of changing size. Every frame the producer did not see dropped
// (full ring) must arrive once, in order. Also built alone with
// ThreadSanitizer (TINPLATE_TSAN), which checks the ring's memory ordering.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "platform_modes.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "platform/fake_audio_device.h"
#include "tinplate/audio_stats.h"

namespace {

// A frame carries its number in 30 bits; the right half is never 0, so silence cannot pass for one.
int16_t left_of(uint32_t seq) { return static_cast<int16_t>(seq & 0x7FFF); }
int16_t right_of(uint32_t seq) { return static_cast<int16_t>(1 + (seq >> 15)); }
uint32_t seq_of(int16_t left, int16_t right) {
    return static_cast<uint32_t>(right - 1) << 15 | static_cast<uint32_t>(static_cast<uint16_t>(left));
}

TEST(AudioRingStress, FramesArriveInOrderExceptThoseDroppedAtAFullRing) {
    FakeAudioScope fake;
    default_audio_output_settings();
    ASSERT_TRUE(open_audio_output_device(nullptr, false));

    constexpr uint32_t kFrames = 400000;
    std::vector<uint8_t> dropped(kFrames, 0);
    std::atomic<bool> produced{false};
    std::atomic<uint32_t> kept{0};

    std::thread producer([&] {
        for (uint32_t seq = 0; seq < kFrames; ++seq) {
            const uint64_t drops_before = g_audio_stats.total_dropped;
            on_audio_sample(nullptr, left_of(seq), right_of(seq));
            dropped[seq] = g_audio_stats.total_dropped != drops_before;
            // Now and then let the consumer run dry, now and then fill the ring.
            if (seq % 5000 == 0) std::this_thread::yield();
        }
        publish_audio_write_batch();
        uint32_t count = 0;
        for (uint8_t d : dropped) count += d == 0;
        kept = count;
        produced = true;
    });

    std::vector<uint32_t> received;
    received.reserve(kFrames);
    std::thread consumer([&] {
        std::vector<int16_t> block(2 * 4096);
        uint32_t size = 1;
        while (!produced || received.size() < kept) {
            size = size * 1103515245u + 12345u;
            const uint32_t frames = 1 + (size >> 8) % 4096;
            sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(block.data()), static_cast<int>(frames * 4));
            for (uint32_t i = 0; i < frames; ++i) {
                if (block[i * 2 + 1] != 0) received.push_back(seq_of(block[i * 2], block[i * 2 + 1]));
            }
            if ((size >> 20) % 4 == 0) std::this_thread::yield();
        }
    });
    producer.join();
    consumer.join();
    close_audio_output_device();
    reset_audio_output_buffer(false);

    std::vector<uint32_t> expected;
    for (uint32_t seq = 0; seq < kFrames; ++seq)
        if (!dropped[seq]) expected.push_back(seq);
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(received[i], expected[i]) << "frame " << i;
    // Dropped frames are exactly the ones counted.
    EXPECT_EQ(kFrames - expected.size(), g_audio_stats.total_dropped);
    EXPECT_EQ(g_audio_stats.total_queued, expected.size());
}

}  // namespace
