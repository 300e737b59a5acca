/*
 * Finds a ROM file, reads it whole and ties it to a game descriptor. load_rom_image fills the path
 * and bytes of a RomImage; match_rom_to_game hashes those bytes and sets save_id, so it has to run
 * second. Refusals go to standard error, and the caller learns only that the call returned false.
 */
#include "rom_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <utility>

#include "identity/game_identifier.h"
#include "identity/sha256.h"
#include "persistence_files.h"
#include "portable.h"

namespace {

constexpr size_t kChosenPathSize = 4096;

// uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long.
unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// The game's own ROM in the executable's folder, or empty when it is not there.
std::string rom_beside_executable(const char* name) {
    if (!name || !*name) return {};
    const std::string dir = executable_directory();
    if (dir.empty()) return {};
    std::string path = (std::filesystem::path(dir) / name).string();
    // The error_code overload turns a missing or unreachable path into false instead of an
    // exception.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored) ? path : std::string();
}

}  // namespace

bool load_rom_image(const char* path, const char* default_rom, RomImage* rom) {
    if (path) {
        // A given path wins outright: if it cannot be read, the run is refused rather than trying
        // the other two sources.
        rom->path = path;
    } else if (std::string beside = rom_beside_executable(default_rom); !beside.empty()) {
        rom->path = std::move(beside);
    } else {
        char chosen[kChosenPathSize];
        if (!vexo_os_choose_rom_file(chosen, sizeof chosen)) {
            std::fprintf(stderr, "No ROM file selected. Exiting.\n");
            return false;
        }
        rom->path = chosen;
    }
    // Points into rom->path, so the path must stay unchanged while the messages below use it.
    const char* name = rom->path.c_str();

    uint64_t size = 0;
    VexoReadFileResult result;
    try {
        result = vexo_os_read_regular_file(name, kRomMaxBytes, &rom->bytes, &size);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Failed to allocate memory for ROM\n");
        return false;
    }
    switch (result) {
    case VEXO_READ_OK:
        return true;
    case VEXO_READ_OPEN_FAILED:
        std::fprintf(stderr, "Failed to open ROM file: %s\n", name);
        break;
    case VEXO_READ_NOT_REGULAR:
        std::fprintf(stderr, "ROM path is not a regular file: %s\n", name);
        break;
    case VEXO_READ_EMPTY:
        std::fprintf(stderr, "ROM file is empty: %s\n", name);
        break;
    case VEXO_READ_TOO_LARGE:
        std::fprintf(stderr, "ROM file is larger than 8 MiB (%llu bytes): %s\n", ull(size), name);
        break;
    case VEXO_READ_FAILED:
        std::fprintf(stderr, "Failed to read ROM file\n");
        break;
    }
    return false;
}

bool match_rom_to_game(const GBGameDescriptor& game, RomImage* rom) {
    const Sha256Digest digest = sha256(rom->bytes.data(), rom->bytes.size());
    // Both the size and the whole digest must agree; a single changed byte makes it another image.
    const bool same = rom->bytes.size() == game.rom_size &&
                      std::equal(digest.begin(), digest.end(), game.rom_sha256);
    if (same) {
        rom->save_id = game.prefix;
        return true;
    }
    if (!game.interpreter_only) {
        Sha256Digest expected;
        // The descriptor holds a plain array, and sha256_hex is given a Sha256Digest, hence the
        // copy.
        std::copy(game.rom_sha256, game.rom_sha256 + expected.size(), expected.begin());
        std::fprintf(stderr,
                     "ROM file %s is not the one %s was generated from (title \"%s\", %llu bytes, SHA-256 %s); "
                     "it has %zu bytes, SHA-256 %s\n",
                     rom->path.c_str(), game.prefix, game.title, ull(game.rom_size), sha256_hex(expected).c_str(),
                     rom->bytes.size(), sha256_hex(digest).c_str());
        return false;
    }
    // Derived from the header title alone, so a later run of the same image finds its files again.
    rom->save_id = prefix_from_title(rom_header_title(rom->bytes.data(), rom->bytes.size()));
    std::printf("[VEXO] Not the ROM %s was generated from: its files are named after its title, '%s'\n", game.prefix,
                rom->save_id.c_str());
    return true;
}
