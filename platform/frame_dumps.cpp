// Frame dumps: the two frame lists from the command line, the screenshot
// prefix, and the PPM writer with its hash line.
#include "frame_dumps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "output_failures.h"
#include "platform.h"
#include "portable.h"

namespace {

// Writes chosen frames to image files and prints a hash for each. The two setters fill separate
// lists of frame numbers, which dump_guest_frame and dump_present search; on a match they build a
// file name from the shared prefix and call save_ppm. The lists and prefix are plain globals, so
// they must be set before the frames they are meant for.
constexpr int kWidth = 160;
constexpr int kHeight = 144;
constexpr int kPixels = kWidth * kHeight;

int32_t g_dump_frames[GB_DUMP_LIST_CAPACITY];
int32_t g_dump_count = 0;
int32_t g_dump_present_frames[GB_DUMP_LIST_CAPACITY];
int32_t g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

// A token's leading decimal digits (0 when it has none), capped so it fits a frame number.
int32_t read_token(const char* token, const char* end) {
    int64_t value = 0;
    for (const char* p = token; p < end && *p >= '0' && *p <= '9'; ++p) {
        // Capping at every digit also keeps the 64-bit product from overflowing, however long the
        // token is.
        value = std::min<int64_t>(value * 10 + (*p - '0'), std::numeric_limits<int32_t>::max());
    }
    return static_cast<int32_t>(value);
}

// Null keeps the old list and an empty string clears it. An empty token counts as frame 0, so
// "5,,9" gives 5, 0, 9. Entries beyond the capacity are ignored.
void parse_frame_list(const char* list, int32_t* entries, int32_t* count) {
    if (!list) return;
    *count = 0;
    if (!*list) return;
    for (const char* token = list;;) {
        const char* end = token;
        while (*end && *end != ',') ++end;
        if (*count < GB_DUMP_LIST_CAPACITY) entries[(*count)++] = read_token(token, end);
        // Must come before the step to end + 1, which would pass the terminator.
        if (!*end) break;
        token = end + 1;
    }
}

bool listed(const int32_t* entries, int32_t count, int32_t frame) {
    return std::find(entries, entries + count, frame) != entries + count;
}

}  // namespace

// For example "a/./b/../c.ppm" becomes "a/c.ppm". If the conversion throws, the path is returned
// unchanged.
std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return {};
    try {
        return std::filesystem::path(path).lexically_normal().string();
    } catch (...) {
        return path;
    }
}

// Wraps at 32 bits and depends on order: pixels 1, 2 give (1 * 33) ^ 2 = 35. The top byte counts
// too, though save_ppm does not write it.
uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (int i = 0; i < kPixels; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

void save_ppm(const char* path, const uint32_t* pixels, int frame_number) {
    if (!pixels) return;
    const std::string normal = resolve_writable_path(path);
    // Printed and flushed before any file work, so the hash is there even if the write fails.
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(pixels));
    std::fflush(stdout);
    if (normal.empty()) return;

    char header[32];
    const int header_size = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", kWidth, kHeight);
    // The header is 15 bytes and the pixels 23040 * 3 = 69120, so the file has 69135 bytes.
    std::vector<uint8_t> image(header, header + header_size);
    image.reserve(image.size() + kPixels * 3);
    for (int i = 0; i < kPixels; ++i) {
        // Red, green and blue come from bits 16, 8 and 0: 0x00FF8040 is written as FF 80 40.
        image.push_back(static_cast<uint8_t>(pixels[i] >> 16));
        image.push_back(static_cast<uint8_t>(pixels[i] >> 8));
        image.push_back(static_cast<uint8_t>(pixels[i]));
    }
    VexoWriteResult result = vexo_os_write_output_file(normal.c_str(), image.data(), image.size(), nullptr, false);
    if (!result.ok()) {
        vexo_report_output_failure(VEXO_OUTPUT_SCREENSHOT, "[AUTO] Failed to write screenshot '%s': %s\n",
                                   normal.c_str(), std::strerror(result.error));
        return;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", normal.c_str());
    std::fflush(stdout);
}

// Frame 60 with the default prefix becomes "screenshot_00060.ppm".
void dump_guest_frame(const uint32_t* pixels, int32_t frame_count) {
    if (!pixels || !listed(g_dump_frames, g_dump_count, frame_count)) return;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%05d.ppm", frame_count);
    save_ppm((g_screenshot_prefix + suffix).c_str(), pixels, frame_count);
}

// One guest frame can be presented several times, so the present count keeps the names apart:
// frame 60 at present 75 ends in "_guest_00060_present_000075.ppm".
void dump_present(const uint32_t* pixels, int32_t frame_count, uint64_t present_count) {
    if (!pixels || !listed(g_dump_present_frames, g_dump_present_count, frame_count)) return;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "_guest_%05d_present_%06llu.ppm", frame_count,
                  static_cast<unsigned long long>(present_count));
    save_ppm((g_screenshot_prefix + suffix).c_str(), pixels, frame_count);
}

void gb_platform_set_dump_frames(const char* list) { parse_frame_list(list, g_dump_frames, &g_dump_count); }

void gb_platform_set_dump_present_frames(const char* list) {
    parse_frame_list(list, g_dump_present_frames, &g_dump_present_count);
}

// Null keeps the current prefix, while an empty string is accepted and leaves names that start
// with the underscore.
void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}
