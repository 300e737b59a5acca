// The ten save-state slots: file names beside the battery files, and the two
// slot operations behind the save and load actions, which report only through
// the slot status line.
#pragma once

#include "tinplate/context.h"

// Fills `buffer` (GB_PERSISTENT_PATH_SIZE bytes) with the slot's file: the save
// identifier, else the printable start of the ROM title, else "game", then
// ".state1" to ".state10" (slot clamped to 0-9).
void sdl_get_savestate_path(char* buffer, const GBContext* ctx, int slot);

void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);

// A loaded state shows its own frames: the kept guest frame is stale and the
// present count takes the state's completed frames (platform_sdl.cpp).
void note_state_loaded(const GBContext* ctx);
