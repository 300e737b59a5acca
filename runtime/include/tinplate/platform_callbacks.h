// Platform callback installation, the save identifier and the port interface.
#pragma once

#include "tinplate/context.h"

struct GBPortInputEvent {
    uint32_t code;
    uint32_t value;
};

struct GBPortSnapshot {
    uint8_t bytes[56];  // 8-15 input_count, 48 captures_input; the rest is the module's
};
static_assert(sizeof(GBPortSnapshot) == 56);

struct GBPortDescriptor {
    const char* name;
    void* user;
    void (*on_deactivate)(void* user, uint8_t* host_block);
    void (*on_input)(void* user, uint8_t* host_block, const GBPortInputEvent* event);
};

// Allocated with std::malloc or std::calloc by whoever attaches it; vexo_port_detach frees it.
struct GBPortModule {
    const GBPortDescriptor* module;
    void* log_user;
    void (*log)(void* log_user, int level, const char* name, const char* message);
    uint8_t module_host_block[104];
    uint8_t extension_host_block[104];
    GBPortSnapshot status;
    const GBPortDescriptor* extensions[16];
    uint32_t extension_count;
};

enum GBPortStatus : uint32_t {
    GB_PORT_OK = 0,
    GB_PORT_BAD_EVENT = 1,
    GB_PORT_NO_MODULE = 6,
};

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks);
void gb_context_set_save_id(GBContext* ctx, const char* id);
uint32_t vexo_port_input(GBContext* ctx, const GBPortInputEvent* event);
void vexo_port_snapshot(GBPortSnapshot* out, const GBContext* ctx);
void vexo_port_detach(GBContext* ctx);
