// The data-overlay loader fed arbitrary files: it must refuse them or take
// them, and a taken overlay must then be read over the whole ROM window and
// by a running machine without reaching outside any buffer. The first input
// byte is the harness's: with its low bit set, the file's ROM size and digest
// are made the fixture image's, so inputs get past the identity test to the
// entries. Built as a libFuzzer target (TINPLATE_FUZZ), as the driver that
// replays the kept corpus in every build, and as the seed writer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "identity/sha256.h"
#include "overlay/data_mod.h"
#include "support/save_state_fixture.h"
#include "tinplate/bus.h"
#include "tinplate/run_loop.h"
#include "tinplate/tinplate.h"

namespace {

constexpr size_t kIdentityAt = 16;  // ROM size, then the digest
constexpr size_t kIdentityEnd = 56;

const std::vector<uint8_t>& fixture_rom() {
    static const std::vector<uint8_t> rom = save_state_fixture_rom();
    return rom;
}

// The file the loader reads: the input after the harness byte, identity patched in if asked.
std::vector<uint8_t> overlay_file(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) && file.size() >= kIdentityEnd) {
        const std::vector<uint8_t>& rom = fixture_rom();
        for (size_t i = 0; i < 8; ++i) file[kIdentityAt + i] = static_cast<uint8_t>(uint64_t{rom.size()} >> (8 * i));
        vexo_sha256(rom.data(), rom.size(), file.data() + kIdentityAt + 8);
    }
    return file;
}

// The status of loading the input; a loaded overlay is read everywhere and run.
GBDataModStatus run_input(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file = overlay_file(data, size);
    // An anonymous in-memory file, named through /proc, spares the disk.
    const int fd = memfd_create("overlay", 0);
    if (fd < 0 || (!file.empty() && write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())))
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    GBConfig config{};
    config.model = GB_MODEL_CGB;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) std::abort();
    const std::vector<uint8_t>& rom = fixture_rom();
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    const GBDataModStatus status = vexo_data_mod_load_file(ctx, path.c_str());
    close(fd);
    if (status == GB_DATA_MOD_OK) {
        unsigned sum = 0;
        for (uint64_t offset = 0; offset <= rom.size(); ++offset) sum += vexo_data_mod_read_rom(ctx, offset, false);
        for (uint32_t address = 0; address < 0x8000; ++address) sum += gb_read8(ctx, static_cast<uint16_t>(address));
        if (sum == 0xFFFFFFFF) std::abort();  // keeps the reads
        gb_write8(ctx, 0xFF46, 0x01);  // an OAM DMA from ROM while the overlaid program runs
        gb_run_cycles(ctx, 35112);
    }
    gb_context_destroy(ctx);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run_input(data, size);
    return 0;
}

#ifdef TINPLATE_FUZZ_REPLAY
#include "corpus_replay.h"

int main(int argc, char** argv) {
    return replay_corpus(argc, argv, ".gbdmod", [](const uint8_t* data, size_t size) -> const char* {
        const GBDataModStatus status = run_input(data, size);
        return status == GB_DATA_MOD_OK ? nullptr : vexo_data_mod_status_string(status);
    });
}
#endif

#ifdef TINPLATE_FUZZ_WRITE_SEEDS
#include "support/data_mod_fixture.h"

// Writes the seeds: overlays of the fixture image that load, each behind the
// harness byte that keeps its identity as written.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::vector<uint8_t>& rom = fixture_rom();
    const auto seed = [&](const char* name, const std::vector<OverlayPatch>& patches) {
        std::vector<uint8_t> bytes = {0};
        const std::vector<uint8_t> file = overlay_file_bytes(rom, patches);
        bytes.insert(bytes.end(), file.begin(), file.end());
        if (!write_bytes(std::string(argv[1]) + "/" + name, bytes)) std::exit(1);
    };
    seed("one-byte.gbdmod", {{0x0150, {0x00}}});
    seed("adjacent.gbdmod", {{0x0100, std::vector<uint8_t>(16, 0x76)}, {0x0110, std::vector<uint8_t>(16, 0x18)}});
    seed("code-and-data.gbdmod", {{0x0151, {0x0B}}, {0x0160, {0x3E, 0x00}}, {0x4000, {1, 2, 3, 4}}, {0x7FFF, {0xC9}}});
    return 0;
}
#endif
