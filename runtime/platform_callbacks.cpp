// Platform callback installation, the save identifier and the port interface.
#include "tinplate/platform_callbacks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tinplate/battery.h"

namespace {

// Byte offset of the 64-bit input counter in the status block, which is copied out and back with
// memcpy.
constexpr size_t kInputCountOffset = 8;
constexpr uint32_t kMaxEventCode = 10;
constexpr uint32_t kMaxExtensions = 16;

// Caps the stored count, so 20 gives 16 and loops over the extensions stop there.
uint32_t extension_count(const GBPortModule* port) { return std::min(port->extension_count, kMaxExtensions); }

void port_log(const GBPortModule* port, const GBPortDescriptor* who, const char* message) {
    if (port->log) port->log(port->log_user, 0, who ? who->name : nullptr, message);
}

}  // namespace

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) {
    if (!ctx || !callbacks) return;
    // Read before the assignment below overwrites the old callbacks.
    bool had_loader = ctx->callbacks.load_battery_ram != nullptr;
    ctx->callbacks = *callbacks;
    // A first loader arriving after the ROM still gets the saved data in.
    if (!had_loader && ctx->callbacks.load_battery_ram) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

void gb_context_set_save_id(GBContext* ctx, const char* id) {
    if (!ctx) return;
    // Clearing first and copying one byte less than the size keeps a final zero: a longer id is
    // cut, and a null one leaves the field empty.
    std::memset(ctx->save_id, 0, sizeof ctx->save_id);
    if (id) std::strncpy(ctx->save_id, id, sizeof ctx->save_id - 1);
}

uint32_t vexo_port_input(GBContext* ctx, const GBPortInputEvent* event) {
    if (!ctx || !ctx->port) return GB_PORT_NO_MODULE;
    if (!event || event->code > kMaxEventCode) return GB_PORT_BAD_EVENT;
    GBPortModule* port = ctx->port;

    // Counted before any hook runs, because a hook may detach the module and free this block.
    // Events refused above are not counted.
    uint64_t count;
    std::memcpy(&count, port->status.bytes + kInputCountOffset, sizeof count);
    ++count;
    std::memcpy(port->status.bytes + kInputCountOffset, &count, sizeof count);

    const GBPortDescriptor* module = port->module;
    if (module && module->on_input) module->on_input(module->user, port->module_host_block, event);
    // A hook may add extensions or detach the module; look again after every call.
    for (uint32_t i = 0; ctx->port == port && i < extension_count(port); ++i) {
        const GBPortDescriptor* extension = port->extensions[i];
        if (extension && extension->on_input) extension->on_input(extension->user, port->extension_host_block, event);
    }
    return GB_PORT_OK;
}

void vexo_port_snapshot(GBPortSnapshot* out, const GBContext* ctx) {
    if (!out) return;
    if (ctx && ctx->port) {
        *out = ctx->port->status;
    } else {
        // Without a port the caller gets zeros, not stale memory.
        std::memset(out, 0, sizeof *out);
    }
}

void vexo_port_detach(GBContext* ctx) {
    if (!ctx || !ctx->port) return;
    GBPortModule* port = ctx->port;
    // Clamped in place, since the loop below indexes with the field itself.
    port->extension_count = extension_count(port);
    // Runs from the last extension to the first, and the module goes after them all. The count
    // drops before each hook is called, so that extension is already off the list.
    while (port->extension_count > 0) {
        const GBPortDescriptor* extension = port->extensions[--port->extension_count];
        if (extension && extension->on_deactivate) extension->on_deactivate(extension->user, port->extension_host_block);
        port_log(port, extension, "extension deactivated");
    }
    const GBPortDescriptor* module = port->module;
    if (module && module->on_deactivate) module->on_deactivate(module->user, port->module_host_block);
    port_log(port, module, "module deactivated");
    // Cleared before the block is freed, so the context does not keep a dangling pointer.
    ctx->port = nullptr;
    std::free(port);
}
