// The audio output ring and its SDL device. The producer (emulation thread)
// writes frames outside the published range and publishes them in batches
// with a release store of the write index; the consumer (SDL's audio thread)
// reads only inside it and hands slots back with a release store of the
// read index. SDL's device lock is taken only to empty the ring.
#include "audio_output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform_modes.h"
#include "platform_testing.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "tinplate/audio_stats.h"

// Emulated samples enter through on_audio_sample, gather in small batches and leave through
// sdl_audio_callback, which applies mute and volume and fills any shortage with silence. An opened
// device stays paused until publish_audio_write_batch sees the start threshold reached. Opening a
// device and changing the latency both work out new thresholds and then go through
// reset_audio_output_buffer, so playback begins again from an empty ring. The device is opened,
// closed, paused and locked through a table of functions that tests can replace.
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;

namespace {

// 16384 - 1 = 16383, all low bits set, so an AND wraps an index. This works only while the ring
// size is a power of two.
constexpr uint32_t kRingMask = GB_AUDIO_RING_FRAMES - 1;
static_assert((GB_AUDIO_RING_FRAMES & kRingMask) == 0, "the ring indexes wrap with a mask");
constexpr uint32_t kDeviceBufferFrames = 2048;
constexpr uint32_t kUnknownBufferFrames = 512;
// Half the ring. The ring holds at most 16383 frames, so a threshold above that could not be
// reached and playback would not start.
constexpr uint32_t kMaxStartThreshold = 8192;
constexpr int kFrameBytes = 4;

// Matches the device's interleaved 16-bit stereo layout, so a run of frames can be copied to the
// stream as bytes.
struct Frame {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(Frame) == kFrameBytes);

Frame g_audio_ring[GB_AUDIO_RING_FRAMES];
std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
// The producer's private position. It runs ahead of g_audio_write_pos by the pending frames, which
// the callback cannot see until they are published.
uint32_t g_audio_producer_write_pos = 0;
uint32_t g_audio_pending_write_frames = 0;
// Counts missing frames, not callbacks that ran short. It is added to on SDL's thread and read on
// the main thread, hence atomic.
std::atomic<uint64_t> g_audio_underruns{0};
// The part of g_audio_underruns already passed to the statistics. The difference between the two
// is what is still to be reported.
uint64_t g_audio_reported_underruns = 0;
// Set once the ring first reaches the start threshold and kept through underruns; a reset or a
// close clears it. The callback does not touch it, so it needs no atomic.
bool g_audio_started = false;
uint32_t g_audio_start_threshold = 0;
uint32_t g_audio_low_watermark = 0;
SDL_AudioDeviceID g_audio_device = 0;
int g_audio_device_sample_rate = GB_AUDIO_SAMPLE_RATE;
uint32_t g_audio_device_buffer_samples = 0;

bool sdl_audio_ready() { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }
SDL_AudioDeviceID sdl_open(const char* name, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained) {
    // No allowed changes: SDL converts to whatever the hardware takes.
    return SDL_OpenAudioDevice(name, 0, desired, obtained, 0);
}
int sdl_output_count() { return SDL_GetNumAudioDevices(0); }
const char* sdl_output_name(int index) { return SDL_GetAudioDeviceName(index, 0); }

constexpr GBAudioDeviceOps kSdlDevice = {
    sdl_audio_ready, sdl_open, SDL_CloseAudioDevice, SDL_PauseAudioDevice,
    SDL_LockAudioDevice, SDL_UnlockAudioDevice, sdl_output_count, sdl_output_name,
};
// Device calls go through this pointer, which is never null because the setter puts kSdlDevice in
// place of null.
const GBAudioDeviceOps* g_device_ops = &kSdlDevice;

// Unsigned subtraction and the mask give the right count after a wrap: write 5 and read 16380 give
// 9. Equal indexes mean empty, which is why a full ring must keep one frame free.
uint32_t ring_fill(uint32_t write, uint32_t read) { return (write - read) & kRingMask; }

// Counts published frames only. The write index may be loaded relaxed because the calling side is
// also the one that stores it.
uint32_t current_fill() {
    return ring_fill(g_audio_write_pos.load(std::memory_order_relaxed),
                     g_audio_read_pos.load(std::memory_order_acquire));
}

// One contiguous piece of the ring into the stream at the sampled volume.
void write_piece(int16_t* out, const Frame* in, uint32_t frames, bool muted, uint32_t volume) {
    const size_t bytes = static_cast<size_t>(frames) * kFrameBytes;
    if (muted || volume == 0) {
        std::memset(out, 0, bytes);
    } else if (volume == 100) {
        std::memcpy(out, in, bytes);
    } else {
        // The product needs 32 bits: -32768 at 50 % goes through -1638400 to -16384. The division
        // drops the fraction towards zero. The clamp matters for a volume above 100, where 30000
        // at 150 % would be 45000 and becomes 32767.
        const int32_t scale = static_cast<int32_t>(volume);
        const int16_t* values = &in->left;
        for (uint32_t i = 0; i < frames * 2; ++i) {
            const int32_t scaled = static_cast<int32_t>(values[i]) * scale / 100;
            out[i] = static_cast<int16_t>(std::clamp<int32_t>(scaled, INT16_MIN, INT16_MAX));
        }
    }
}

}  // namespace

// A speed of 0 or less counts as normal speed here. on_audio_sample asks this for each sample, so
// while it is false new samples are discarded and not counted as dropped.
bool audio_output_should_run() {
    const bool normal_speed = g_speed_percent == 100 || g_speed_percent <= 0;
    return g_audio_device != 0 && g_audio_output_enabled && !g_benchmark_mode && !g_app_suspended &&
           !g_fast_forward_active && !g_max_speed_mode && normal_speed;
}

// Playback needs both permission to run and a ring that has reached its start threshold, so
// lifting a suspension during the first fill does not start the device early.
void refresh_audio_device_pause_state() {
    if (g_audio_device == 0) return;
    g_device_ops->pause(g_audio_device, audio_output_should_run() && g_audio_started ? 0 : 1);
}

void on_audio_sample(GBContext*, int16_t left, int16_t right) {
    if (!audio_output_should_run()) return;
    const uint32_t next = (g_audio_producer_write_pos + 1) & kRingMask;
    // Advancing onto the read index would make a full ring look empty. With read at 0 and the
    // producer at 16383, next is 0 and the new sample is dropped. The acquire load pairs with the
    // callback's release store, so a slot is reused only after its frame has been copied out.
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Hands over a partial batch before giving up, so frames already in the ring do not stay
        // hidden from the callback while it is full.
        publish_audio_write_batch();
        if (g_audio_stats.enabled) {
            ++g_audio_stats.dropped_samples;
            ++g_audio_stats.total_dropped;
        }
        return;
    }
    g_audio_ring[g_audio_producer_write_pos] = {left, right};
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= GB_AUDIO_BATCH_FRAMES) publish_audio_write_batch();
}

void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    // The release store comes after the frames are written, so a callback that sees the new index
    // also sees their contents.
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    if (g_audio_stats.enabled) {
        g_audio_stats.queued_samples += g_audio_pending_write_frames;
        g_audio_stats.total_queued += g_audio_pending_write_frames;
    }
    g_audio_pending_write_frames = 0;
    // Only the first fill is tested. After an underrun the device keeps running and plays silence
    // until more frames arrive.
    if (!g_audio_started && current_fill() >= g_audio_start_threshold) {
        g_audio_started = true;
        refresh_audio_device_pause_state();
    }
}

void sdl_audio_callback(void*, Uint8* stream, int length) {
    if (length <= 0) return;
    const uint32_t frames = static_cast<uint32_t>(length) / kFrameBytes;
    const bool muted = g_audio_muted.load(std::memory_order_relaxed) != 0;
    const uint32_t volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    // Pairs with the release store in publish_audio_write_batch. The read index can be relaxed, as
    // this callback is what advances it during playback.
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    const uint32_t read = g_audio_read_pos.load(std::memory_order_relaxed);

    const uint32_t count = std::min(ring_fill(write, read), frames);
    // Splits the copy at the ring's end. With read 16380, write 5 and 2048 frames wanted, count is
    // 9: 4 frames come from the end and 5 from the start, leaving 2039 frames of silence counted
    // as underruns.
    const uint32_t first = std::min(count, GB_AUDIO_RING_FRAMES - read);
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    write_piece(out, &g_audio_ring[read], first, muted, volume);
    write_piece(out + first * 2, &g_audio_ring[0], count - first, muted, volume);

    // Whatever the ring could not fill is silence, a byte that is no whole frame included.
    const size_t filled = static_cast<size_t>(count) * kFrameBytes;
    std::memset(stream + filled, 0, static_cast<size_t>(length) - filled);
    if (count < frames) g_audio_underruns.fetch_add(frames - count, std::memory_order_relaxed);
    // Must stay after both copies, since from here on the producer may overwrite these slots.
    g_audio_read_pos.store((read + count) & kRingMask, std::memory_order_release);
}

// Adding 999 rounds a part frame up, and 64-bit arithmetic keeps a large latency from overflowing.
// With a 2048-frame buffer at 44,100 Hz, 60 ms gives 2646 frames, 20 ms gives 882 and so yields to
// the buffer's 2048, and 250 ms gives 11025, cut to 8192.
uint32_t audio_start_threshold(uint32_t latency_ms, int sample_rate, uint32_t buffer_samples) {
    const uint64_t buffer = buffer_samples != 0 ? buffer_samples : kUnknownBufferFrames;
    const uint64_t rate = sample_rate > 0 ? static_cast<uint64_t>(sample_rate) : GB_AUDIO_SAMPLE_RATE;
    const uint64_t latency_frames = (static_cast<uint64_t>(latency_ms) * rate + 999) / 1000;
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(buffer, latency_frames), kMaxStartThreshold));
}

// The minimum of 1 lets an empty ring count as low; with a mark of 0 no fill could be below it.
uint32_t audio_low_watermark(uint32_t start_threshold) { return std::max<uint32_t>(start_threshold / 2, 1); }

// Empties the ring and returns to the waiting state, so the device pauses until the start
// threshold is reached again. Underruns not yet reported go to the statistics before the counters
// can be cleared.
void reset_audio_output_buffer(bool preserve_counters) {
    const SDL_AudioDeviceID device = g_audio_device;
    // Under the device lock the callback cannot run while the indexes go back to 0.
    if (device != 0) g_device_ops->lock(device);
    g_audio_write_pos.store(0, std::memory_order_relaxed);
    g_audio_read_pos.store(0, std::memory_order_relaxed);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof g_audio_ring);
    g_audio_started = false;
    update_audio_stats_from_ring();
    if (device != 0) {
        refresh_audio_device_pause_state();
        g_device_ops->unlock(device);
    }
    if (!preserve_counters) {
        // The two counters are cleared together: a reported figure larger than the running one
        // would make the next unsigned difference wrap to a huge number.
        g_audio_underruns.store(0, std::memory_order_relaxed);
        g_audio_reported_underruns = 0;
    }
}

void update_audio_stats_from_ring() {
    const uint64_t underruns = g_audio_underruns.load(std::memory_order_relaxed);
    if (underruns != g_audio_reported_underruns) {
        // Limits the 64-bit difference to what the 32-bit addition can take.
        const uint32_t added = static_cast<uint32_t>(std::min<uint64_t>(underruns - g_audio_reported_underruns, UINT32_MAX));
        if (g_audio_stats.enabled) {
            g_audio_stats.underruns += added;
            g_audio_stats.total_underruns += added;
        }
        // Moves on even while statistics are off, so switching them on later does not bring in old
        // underruns.
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(current_fill(), GB_AUDIO_RING_FRAMES, static_cast<uint32_t>(g_audio_device_sample_rate));
}

GBAudioRingFigures audio_output_ring_figures() {
    return GBAudioRingFigures{g_audio_write_pos.load(std::memory_order_relaxed),
                              g_audio_read_pos.load(std::memory_order_relaxed),
                              g_audio_underruns.load(std::memory_order_relaxed)};
}

// Replaces g_audio_device without closing the old one, so an open device must be closed first, as
// reopen_audio_output_device does. On failure it returns false with no device set.
bool open_audio_output_device(const char* name, bool preserve_counters) {
    const bool default_device = !name || !*name;
    SDL_AudioSpec desired = {};
    desired.freq = GB_AUDIO_SAMPLE_RATE;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = kDeviceBufferFrames;
    desired.callback = sdl_audio_callback;
    desired.userdata = nullptr;
    SDL_AudioSpec obtained = {};
    const SDL_AudioDeviceID device = g_device_ops->open(default_device ? nullptr : name, &desired, &obtained);
    if (device == 0) {
        g_audio_device = 0;
        return false;
    }
    g_audio_device = device;
    g_audio_device_sample_rate = obtained.freq;
    g_audio_device_buffer_samples = obtained.samples;
    g_audio_active_device_name = default_device ? "System Default" : name;
    // The thresholds are set before the reset, and the device id before both, because the reset
    // locks and pauses whatever g_audio_device names.
    g_audio_start_threshold = audio_start_threshold(g_audio_latency_ms, obtained.freq, obtained.samples);
    g_audio_low_watermark = audio_low_watermark(g_audio_start_threshold);
    reset_audio_output_buffer(preserve_counters);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
                 obtained.freq, obtained.channels, g_audio_active_device_name.c_str(), obtained.samples,
                 g_audio_latency_ms);
    return true;
}

// Leaves the ring's contents alone; the next successful open empties it. With the id at 0,
// audio_output_should_run is false and samples are discarded.
void close_audio_output_device() {
    if (g_audio_device != 0) g_device_ops->close(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = GB_AUDIO_SAMPLE_RATE;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

// Without a ready audio subsystem the current state stays as it is. The requested name is kept
// after a fallback, so a later reopen tries it again. If the default fails too, the program goes
// on without sound.
void reopen_audio_output_device(bool preserve_counters) {
    if (!g_device_ops->subsystem_ready()) return;
    close_audio_output_device();
    bool opened = false;
    if (!g_audio_target_device_name.empty()) {
        opened = open_audio_output_device(g_audio_target_device_name.c_str(), preserve_counters);
        if (!opened) {
            std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                         g_audio_target_device_name.c_str(), SDL_GetError());
        }
    }
    if (!opened && !open_audio_output_device(nullptr, preserve_counters))
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

// The list is cleared first, so it ends up empty when the subsystem is not ready. A negative count
// from SDL gives no entries, and devices without a name are skipped, so positions here may differ
// from SDL's indexes.
void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (!g_device_ops->subsystem_ready()) return;
    const int count = g_device_ops->output_count();
    for (int index = 0; index < count; ++index) {
        const char* name = g_device_ops->output_name(index);
        if (name && *name) g_audio_output_devices.emplace_back(name);
    }
}

// With no device open it uses the closed state's figures, 44,100 Hz and the 512-frame buffer; the
// next open works them out again.
void apply_audio_latency_change() {
    g_audio_start_threshold =
        audio_start_threshold(g_audio_latency_ms, g_audio_device_sample_rate, g_audio_device_buffer_samples);
    g_audio_low_watermark = audio_low_watermark(g_audio_start_threshold);
    reset_audio_output_buffer(true);
}

GBAudioOutputFigures audio_output_figures() {
    return GBAudioOutputFigures{g_audio_write_pos.load(std::memory_order_relaxed),
                                g_audio_read_pos.load(std::memory_order_acquire),
                                g_audio_device_sample_rate,
                                g_audio_device_buffer_samples,
                                g_audio_start_threshold,
                                g_audio_low_watermark};
}

// False during the first fill, when a low ring is expected, so pacing still waits then.
bool audio_output_below_low_water() {
    return audio_output_should_run() && g_audio_started && current_fill() < g_audio_low_watermark;
}

// Capture devices are reported as handled but change nothing. A new output only refreshes the
// list; losing the open one moves playback to another device and keeps the underrun counters.
bool handle_audio_device_event(const SDL_Event* event) {
    if (event->type != SDL_AUDIODEVICEADDED && event->type != SDL_AUDIODEVICEREMOVED) return false;
    if (event->adevice.iscapture) return true;
    refresh_audio_output_devices();
    // A removed device's event names its open id; an added one's names a list index.
    if (event->type == SDL_AUDIODEVICEREMOVED && g_audio_device != 0 && event->adevice.which == g_audio_device)
        reopen_audio_output_device(true);
    return true;
}

// The table is not copied, so it must outlive its use. Change it while no device is open, or a
// device opened through one table is closed through another.
void audio_output_testing_set_device_ops(const GBAudioDeviceOps* ops) { g_device_ops = ops ? ops : &kSdlDevice; }

GBAudioOutputTestState audio_output_testing_state() {
    return GBAudioOutputTestState{
        g_audio_write_pos.load(),
        g_audio_read_pos.load(),
        g_audio_producer_write_pos,
        g_audio_pending_write_frames,
        current_fill(),
        g_audio_underruns.load(),
        g_audio_reported_underruns,
        g_audio_started,
        g_audio_start_threshold,
        g_audio_low_watermark,
        g_audio_device,
        g_audio_device_sample_rate,
        g_audio_device_buffer_samples,
    };
}
