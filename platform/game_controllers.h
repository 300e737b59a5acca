// The one game controller the platform listens to: which device becomes
// active, which are refused, its type and label profile, and hot plugging.
// Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

enum GBControllerLabelProfile : int32_t {
    GB_CONTROLLER_LABELS_GENERIC = 0,
    GB_CONTROLLER_LABELS_XBOX = 1,
    GB_CONTROLLER_LABELS_PLAYSTATION = 2,
    GB_CONTROLLER_LABELS_NINTENDO = 3,
};

extern SDL_GameController* g_controller;
extern int32_t g_controller_type;  // SDL_GameControllerType; 0 when none is active
extern GBControllerLabelProfile g_controller_label_profile;
extern std::string g_controller_name;  // empty when none is active

const char* controller_type_name(int32_t type);
// The type's own family, or the name's for the virtual, unknown and unlisted types.
GBControllerLabelProfile controller_label_profile_for(int32_t type, const char* name);
bool string_contains_case_insensitive(const char* text, const char* part);

// Start-up's controller step: clears the state and opens the first usable
// device. It must follow loading the stored bindings, so that the first
// controller event already meets them.
void start_game_controllers();
void open_first_available_controller();
bool open_controller_index(int device_index);
void refresh_controller_profile();
// Closes the active controller, releases everything it held and recomputes the joypad bytes.
void clear_controller_state();
int active_controller_instance_id();

// Controller added, removed and remapped events; false for any other type.
bool handle_controller_device_event(const SDL_Event* event);
