// The replay of a fuzz target's kept inputs, run by ctest in every build: each
// file of the given directories goes through the target once. A crash or a
// sanitizer report fails the run, and so does a seed (a file with the seed
// extension) that the target refuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// `refusal` runs one input and gives null when it was taken, else why not.
template <typename Run>
int replay_corpus(int argc, char** argv, const char* seed_extension, Run refusal) {
    size_t files = 0, refused_seeds = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            const char* why = refusal(bytes.data(), bytes.size());
            if (why && entry.path().extension() == seed_extension) {
                std::fprintf(stderr, "Seed refused (%s): %s\n", why, entry.path().c_str());
                ++refused_seeds;
            }
            ++files;
        }
    }
    std::printf("Replayed %zu inputs\n", files);
    return files == 0 || refused_seeds != 0 ? 1 : 0;
}
