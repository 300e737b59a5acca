#include "rom_image.h"

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "portable.h"

namespace {

constexpr size_t kChosenPathSize = 4096;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool load_rom_image(const char* path, RomImage* rom) {
    if (path) {
        rom->path = path;
    } else {
        char chosen[kChosenPathSize];
        if (!vexo_os_choose_rom_file(chosen, sizeof chosen)) {
            std::fprintf(stderr, "No ROM file selected. Exiting.\n");
            return false;
        }
        rom->path = chosen;
    }
    const char* name = rom->path.c_str();

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name, "rb"));
    if (!file) {
        std::fprintf(stderr, "Failed to open ROM file: %s\n", name);
        return false;
    }
    long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    if (size <= 0) {
        std::fprintf(stderr, "ROM file is empty: %s\n", name);
        return false;
    }
    std::rewind(file.get());
    try {
        rom->bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Failed to allocate memory for ROM\n");
        return false;
    } catch (const std::length_error&) {
        std::fprintf(stderr, "Failed to allocate memory for ROM\n");
        return false;
    }
    if (std::fread(rom->bytes.data(), 1, rom->bytes.size(), file.get()) != rom->bytes.size()) {
        std::fprintf(stderr, "Failed to read ROM file\n");
        return false;
    }
    return true;
}
