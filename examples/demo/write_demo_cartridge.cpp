// Writes the example cartridge to the path given, through a staged file, so a
// failed build never leaves a half-written image for the game to be made from.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "demo_cartridge.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.gb\n", argv[0]);
        return 1;
    }
    const std::string target = argv[1];
    const std::string staged = target + ".tmp";
    const std::vector<uint8_t> image = build_demo_cartridge();
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "Cannot write %s\n", staged.c_str());
            std::error_code ignored;
            std::filesystem::remove(staged, ignored);
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(staged, target, error);
    if (error) {
        std::fprintf(stderr, "Cannot move %s to %s: %s\n", staged.c_str(), target.c_str(), error.message().c_str());
        std::filesystem::remove(staged, error);
        return 1;
    }
    return 0;
}
