// Battery RAM and RTC files on disk: the persistence directory, file names,
// the load callbacks that accept a file only at its exact size, and the staged
// write that replaces a file atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tinplate/context.h"

enum GBPersistenceTestTarget : uint32_t {
    GB_PERSISTENCE_BATTERY_RAM = 0,
    GB_PERSISTENCE_RTC_DATA = 1,
};

constexpr size_t GB_PERSISTENT_PATH_SIZE = 512;

// The executable's folder, ending in a separator; empty when it cannot be told.
std::string executable_directory();

// Names the running game's save identifier and header title. Without
// --save-dir, files go to the per-user save folder, unless a battery file
// (.sav or .rtc) under either name already lies beside the executable.
void gb_platform_set_game_save_names(const char* save_id, const char* title);

// Fills `buffer` (GB_PERSISTENT_PATH_SIZE bytes) with the path of name + suffix;
// a longer path is cut. Only the name's last component is used, cleaned so
// that it cannot leave the folder.
void sdl_get_persistent_path(char* buffer, const char* name, const char* suffix);

// One line on standard error when no file can be created in the persistence
// directory (or the executable's), so the player learns it before playing.
void gb_platform_check_persistence_dir(void);

bool sdl_load_battery_ram(GBContext* ctx, const char* name, uint8_t* destination, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* name, uint8_t* destination, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* name, const uint8_t* source, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* name, const uint8_t* source, size_t size);

bool write_persistence_transaction(const char* path, const void* data, size_t size, GBPersistenceTestTarget target);
