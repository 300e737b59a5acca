// The application entry shared by every game executable.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

struct GBGameDescriptor {
    const char* prefix;  // also the save identifier
    const GBConfig* (*default_config)(void);
    void (*init_with_rom)(GBContext* ctx, const uint8_t* rom, uint64_t size);
};

int tinplate_app_main(int argc, char** argv, const GBGameDescriptor* game);
