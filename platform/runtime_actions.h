// Keyboard and controller events turned into held bindings, joypad bytes and
// the shortcut actions (speed, save-state slots, overlay, mute, menu, game
// panel). Main thread only.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "tinplate/context.h"

extern uint8_t g_show_menu;
extern uint8_t g_show_overlay;
extern uint8_t g_max_speed_mode;
extern uint8_t g_fast_forward_active;
extern int32_t g_speed_percent;
extern std::atomic<uint8_t> g_audio_muted;  // read on SDL's audio thread too
extern int32_t g_savestate_slot;
extern char g_savestate_status[512];

// The speed pacing runs at: the slider (100 when not positive), at least 250
// while fast forward is held, 500 in maximum-speed mode.
int effective_speed_percent();

// "%s slot %d %s%s%s": operation (or "Savestate"), slot + 1, the outcome, the detail.
void set_savestate_status(const char* operation, int slot, bool succeeded, const char* detail);

// Fires each shortcut action once per press of any of its slots.
void update_runtime_action_state(GBContext* ctx);

// Keyboard, controller-button and controller-axis events; other types are not
// touched. Returns true when the event was one of those.
bool handle_input_event(const SDL_Event* event, GBContext* ctx);
// True while the game panel takes the d-pad and A/B: the game then sees nothing pressed.
bool port_captures_input(GBContext* ctx);

// Toggles desktop full screen (Alt+Enter); lives with the presentation code.
void toggle_fullscreen_from_key();
