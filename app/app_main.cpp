// The application entry, reduced to a headless run: load the ROM, run a number
// of cycles, print where the machine stands.
#include "app_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tinplate/platform_callbacks.h"
#include "tinplate/run_loop.h"

namespace {

constexpr uint64_t kDefaultCycles = 70224ull * 60;  // one second of frames

struct AppOptions {
    const char* rom_path = nullptr;
    uint64_t cycles = kDefaultCycles;
};

// Options with a value take the next argument whatever it is; as the last argument they are ignored.
AppOptions parse_options(int argc, char** argv) {
    AppOptions options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rom") == 0) {
            options.rom_path = argv[++i];
        } else if (std::strcmp(argv[i], "--cycles") == 0) {
            options.cycles = std::strtoull(argv[++i], nullptr, 10);
        }
    }
    return options;
}

bool read_rom(const char* path, std::vector<uint8_t>* rom) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "Failed to open ROM file: %s\n", path);
        return false;
    }
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    if (size <= 0) {
        std::fprintf(stderr, "ROM file is empty: %s\n", path);
        std::fclose(file);
        return false;
    }
    std::rewind(file);
    rom->resize(static_cast<size_t>(size));
    size_t got = std::fread(rom->data(), 1, rom->size(), file);
    std::fclose(file);
    if (got != rom->size()) {
        std::fprintf(stderr, "Failed to read ROM file\n");
        return false;
    }
    return true;
}

uint16_t packed_af(const GBContext* ctx) {
    unsigned flags = (ctx->f_z ? 0x80u : 0) | (ctx->f_n ? 0x40u : 0) | (ctx->f_h ? 0x20u : 0) | (ctx->f_c ? 0x10u : 0);
    return static_cast<uint16_t>(ctx->a << 8 | flags);
}

}  // namespace

int tinplate_app_main(int argc, char** argv, const GBGameDescriptor* game) {
    AppOptions options = parse_options(argc, argv);
    if (!options.rom_path) {
        std::fprintf(stderr, "No ROM file selected. Exiting.\n");
        return 1;
    }
    std::vector<uint8_t> rom;
    if (!read_rom(options.rom_path, &rom)) return 1;
    std::printf("[VEXO] Loaded ROM: %s (%zu bytes)\n", options.rom_path, rom.size());

    GBConfig config = *game->default_config();
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "Failed to create the machine context\n");
        return 1;
    }
    gb_context_set_save_id(ctx, game->prefix);
    game->init_with_rom(ctx, rom.data(), rom.size());

    uint64_t elapsed = 0;
    while (elapsed < options.cycles) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        // 0 and 0xFFFFFFFF mean no budget, so the slice stays below both.
        uint64_t left = options.cycles - elapsed;
        uint32_t slice = gb_run_cycles(ctx, static_cast<uint32_t>(left < 0xFFFFFFFEu ? left : 0xFFFFFFFEu));
        if (slice == 0) break;  // a machine that no longer advances would loop here forever
        elapsed += slice;
    }
    std::printf("PC=%04X SP=%04X AF=%04X BC=%04X DE=%04X HL=%04X\n", ctx->pc, ctx->sp, packed_af(ctx), ctx->bc, ctx->de,
                ctx->hl);
    gb_context_destroy(ctx);
    return 0;
}
