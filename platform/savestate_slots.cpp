/*
 * Builds the file path of a save-state slot and saves or loads the game state through it. Both
 * operations take the same route: sdl_get_savestate_path gives the path, the context's state-file
 * function does the work, and set_savestate_status records the outcome with the path as its
 * detail. A null context ends either one early with a failed status. A successful load also resets
 * the audio buffer and notes the load before it reports; a failed one skips both.
 */
#include "savestate_slots.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio_output.h"
#include "persistence_files.h"
#include "runtime_actions.h"
#include "tinplate/save_state.h"

namespace {

constexpr size_t kTitleOffset = 0x134;
constexpr size_t kTitleBytes = 16;

}  // namespace

void sdl_get_savestate_path(char* buffer, const GBContext* ctx, int slot) {
    char name[sizeof ctx->save_id + 1] = "game";
    if (ctx && ctx->save_id[0]) {
        std::memcpy(name, ctx->save_id, sizeof ctx->save_id);
        // The identifier is copied at its full field size, so the terminator is added separately
        // in the extra byte.
        name[sizeof ctx->save_id] = '\0';
    } else if (ctx && ctx->rom_data && ctx->rom_size >= kTitleOffset + kTitleBytes) {
        size_t length = 0;
        while (length < kTitleBytes) {
            const uint8_t c = ctx->rom_data[kTitleOffset + length];
            if (c < 0x20 || c > 0x7E) break;
            name[length++] = static_cast<char>(c);
        }
        name[length] = '\0';
        if (length == 0) std::strcpy(name, "game");
    }
    char suffix[16];
    // Slot 3 gives ".state4"; slots -1 and 12 are clamped and give ".state1" and ".state10".
    std::snprintf(suffix, sizeof suffix, ".state%d", std::clamp(slot, 0, 9) + 1);
    sdl_get_persistent_path(buffer, name, suffix);
}

void save_savestate_slot(GBContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Save", slot, false, "No active game context");
        return;
    }
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, ctx, slot);
    set_savestate_status("Save", slot, gb_context_save_state_file(ctx, path), path);
}

void load_savestate_slot(GBContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Load", slot, false, "No active game context");
        return;
    }
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, ctx, slot);
    const bool loaded = gb_context_load_state_file(ctx, path);
    if (loaded) {
        reset_audio_output_buffer(true);
        note_state_loaded(ctx);
    }
    set_savestate_status("Load", slot, loaded, path);
}
