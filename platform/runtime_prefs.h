// The player's stored settings: audio, the active save-state slot and every
// input binding, kept in "runtime_prefs.ini" in SDL's per-user preference
// directory. Read once at start-up, rewritten whole (staged, then moved into
// place) whenever one of them changes. Main thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "input_bindings.h"

// Audio settings the sound output reads; the volume is read on SDL's audio thread too.
extern uint8_t g_audio_output_enabled;
extern uint32_t g_audio_latency_ms;
extern std::atomic<uint32_t> g_audio_volume_percent;  // 0-200
extern std::string g_audio_target_device_name;  // empty: the system's default device

constexpr size_t GB_BINDING_VALUE_SIZE = 64;
// Longest line the file holds; a longer one is skipped whole when read.
constexpr size_t GB_PREFS_MAX_LINE = 255;

// SDL's preference directory for tinplate/runtime joined with the file name;
// "runtime_prefs.ini" in the working directory when SDL gives none.
std::string runtime_preferences_path();

// Defaults first, then whatever valid lines the file holds; recomputes the joypad bytes.
void load_runtime_preferences();
// Rewrites the file; one line on standard error when that fails.
void save_runtime_preferences();

// "none", "key:%d", "button:%d", "axis:%d:+" or "axis:%d:-" into a
// GB_BINDING_VALUE_SIZE-byte buffer.
void binding_to_config_value(GBInputBinding binding, char* buffer);

// True when the device name can be stored on one line and read back as it is
// (no control characters, no surrounding blanks, short enough).
bool device_name_storable(const std::string& name);
