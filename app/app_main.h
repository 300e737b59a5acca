// The application entry shared by every game executable.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

struct GBGameDescriptor {
    const char* prefix;  // also the save identifier
    const GBConfig* (*default_config)(void);
    void (*init_with_rom)(GBContext* ctx, const uint8_t* rom, uint64_t size);
    // The image the game was generated from; generated code only fits that one.
    const char* title;
    uint64_t rom_size;
    const uint8_t* rom_sha256;  // 32 bytes
    // Nothing compiled, so any ROM runs; one not the above saves under its own title.
    bool interpreter_only;
    // A ROM file name used when none is given and the executable's folder holds it; null: none.
    const char* default_rom;
};

int tinplate_app_main(int argc, char** argv, const GBGameDescriptor* game);
