// tone_check <capture.raw> <first_frame> <frames>: prints the frequency of the
// left channel of a 44,100 Hz stereo capture over the window, from its sign
// changes, and the window's peak, as "frequency=%.1f peak=%d".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tone_check <capture.raw> <first_frame> <frames>\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    const long first = std::atol(argv[2]);
    const long frames = std::atol(argv[3]);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    const bool ok = first >= 0 && frames > 0 && std::fseek(f, first * 4, SEEK_SET) == 0 &&
                    std::fread(samples.data(), 4, static_cast<size_t>(frames), f) == static_cast<size_t>(frames);
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "%s holds fewer than %ld frames from %ld\n", argv[1], frames, first);
        return 2;
    }
    // Little-endian host assumed, as the capture is little-endian.
    int crossings = 0;
    int peak = 0;
    int sign = 0;
    for (long i = 0; i < frames; ++i) {
        const int v = samples[static_cast<size_t>(i) * 2];
        peak = std::max(peak, std::abs(v));
        const int s = v > 0 ? 1 : v < 0 ? -1 : 0;
        if (s != 0 && sign != 0 && s != sign) ++crossings;
        if (s != 0) sign = s;
    }
    std::printf("frequency=%.1f peak=%d\n", crossings / 2.0 * 44100.0 / static_cast<double>(frames), peak);
    return 0;
}
