// Game controller selection, profiles and hot plugging.
#include "game_controllers.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "input_bindings.h"

// Owned handle: open_controller_index stores it and clear_controller_state closes it. Null means
// no controller is active, and the three values below are then 0, generic and empty.
SDL_GameController* g_controller = nullptr;
int32_t g_controller_type = 0;
GBControllerLabelProfile g_controller_label_profile = GB_CONTROLLER_LABELS_GENERIC;
std::string g_controller_name;

namespace {

// When profile_from_name is set, controller_label_profile_for ignores the profile column and lets
// the device name decide.
struct TypeRow {
    const char* name;
    GBControllerLabelProfile profile;
    bool profile_from_name;
};

// Indexed by SDL_GameControllerType.
constexpr TypeRow kTypes[] = {
    {"Unknown", GB_CONTROLLER_LABELS_GENERIC, true},
    {"Xbox 360", GB_CONTROLLER_LABELS_XBOX, false},
    {"Xbox One", GB_CONTROLLER_LABELS_XBOX, false},
    {"PlayStation 3", GB_CONTROLLER_LABELS_PLAYSTATION, false},
    {"PlayStation 4", GB_CONTROLLER_LABELS_PLAYSTATION, false},
    {"Nintendo Switch Pro", GB_CONTROLLER_LABELS_NINTENDO, false},
    {"Virtual", GB_CONTROLLER_LABELS_GENERIC, true},
    {"PlayStation 5", GB_CONTROLLER_LABELS_PLAYSTATION, false},
    {"Luna", GB_CONTROLLER_LABELS_XBOX, false},
    {"Stadia", GB_CONTROLLER_LABELS_XBOX, false},
    {"NVIDIA Shield", GB_CONTROLLER_LABELS_XBOX, false},
    {"Joy-Con Left", GB_CONTROLLER_LABELS_NINTENDO, false},
    {"Joy-Con Right", GB_CONTROLLER_LABELS_NINTENDO, false},
    {"Joy-Con Pair", GB_CONTROLLER_LABELS_NINTENDO, false},
};

// Rows with fewer than eight parts are padded with null pointers, which profile_from_name skips; a
// ninth part needs a larger array.
struct NameRow {
    const char* parts[8];
    GBControllerLabelProfile profile;
};

// First matching row wins, so "switch" in a name is decided before anything later.
constexpr NameRow kNames[] = {
    {{"xbox", "xinput", "stadia", "luna", "shield", "kishi", "odin", "retroid"}, GB_CONTROLLER_LABELS_XBOX},
    {{"playstation", "dualshock", "dualsense", "ps3", "ps4", "ps5"}, GB_CONTROLLER_LABELS_PLAYSTATION},
    {{"switch", "joy-con", "joycon", "nintendo"}, GB_CONTROLLER_LABELS_NINTENDO},
};

// Anything outside the table falls back to row 0. With 14 rows, type 13 is the last one listed,
// while 14 and -1 both give "Unknown".
const TypeRow& type_row(int32_t type) {
    return type > 0 && type < static_cast<int32_t>(std::size(kTypes)) ? kTypes[type] : kTypes[0];
}

// Rows are tried in table order, so a name holding both "xbox" and "switch" gets the Xbox labels.
// A null or empty name matches nothing and ends up generic.
GBControllerLabelProfile profile_from_name(const char* name) {
    for (const NameRow& row : kNames) {
        for (const char* part : row.parts) {
            if (part && string_contains_case_insensitive(name, part)) return row.profile;
        }
    }
    return GB_CONTROLLER_LABELS_GENERIC;
}

// A device without a name matches no part, so it is not refused.
bool looks_like_keyboard(const char* name) {
    for (const char* part : {"qwerty", "keyboard", "keypad"}) {
        if (string_contains_case_insensitive(name, part)) return true;
    }
    return false;
}

// Changes A to Z only and ignores the locale, so the bytes of a UTF-8 name outside ASCII pass
// through unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const char* controller_type_name(int32_t type) { return type_row(type).name; }

GBControllerLabelProfile controller_label_profile_for(int32_t type, const char* name) {
    const TypeRow& row = type_row(type);
    return row.profile_from_name ? profile_from_name(name) : row.profile;
}

// An empty part gives false, although std::string::find would report it in any text. Null is
// accepted for either argument, which lets callers pass a device name straight from SDL.
bool string_contains_case_insensitive(const char* text, const char* part) {
    if (!text || !part || !*text || !*part) return false;
    std::string lower_text(text);
    std::string lower_part(part);
    for (char& c : lower_text) c = lower_ascii(c);
    for (char& c : lower_part) c = lower_ascii(c);
    return lower_text.find(lower_part) != std::string::npos;
}

void start_game_controllers() {
    clear_controller_state();
    open_first_available_controller();
}

// Does nothing while a controller is active. Otherwise devices are tried in SDL's order, and one
// that is refused or fails to open just moves the search on.
void open_first_available_controller() {
    if (g_controller) return;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (open_controller_index(index)) return;
    }
}

// Takes a position in SDL's current device list, not an instance id. The candidate is opened and
// checked before the old state is touched, so a false result leaves the active controller as it
// was.
bool open_controller_index(int device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks() || !SDL_IsGameController(device_index)) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return false;
    if (looks_like_keyboard(SDL_GameControllerName(controller))) {
        SDL_GameControllerClose(controller);
        return false;
    }
    // Must run before the new handle is stored, because it closes whatever g_controller holds.
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

// Derives type, profile and name from the open handle, so it serves both a fresh open and a
// remapping.
void refresh_controller_profile() {
    if (!g_controller) {
        g_controller_type = 0;
        g_controller_label_profile = GB_CONTROLLER_LABELS_GENERIC;
        g_controller_name.clear();
        return;
    }
    g_controller_type = static_cast<int32_t>(SDL_GameControllerGetType(g_controller));
    const char* name = SDL_GameControllerName(g_controller);
    g_controller_label_profile = controller_label_profile_for(g_controller_type, name);
    g_controller_name = name && *name ? name : "Controller";
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(),
                 controller_type_name(g_controller_type));
}

// Held flags go with the device, since a controller that is gone sends no release and its buttons
// would stay pressed. Keyboard flags are left alone, so keys that are down still count.
void clear_controller_state() {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    std::memset(g_controller_button_binding_pressed, 0, sizeof g_controller_button_binding_pressed);
    std::memset(g_controller_axis_binding_pressed, 0, sizeof g_controller_axis_binding_pressed);
    std::memset(g_controller_axis_values, 0, sizeof g_controller_axis_values);
    g_controller_type = 0;
    g_controller_label_profile = GB_CONTROLLER_LABELS_GENERIC;
    g_controller_name.clear();
    // Comes last because it rebuilds the joypad bytes from the flags cleared above.
    update_effective_joypad_state();
}

int active_controller_instance_id() {
    if (!g_controller) return -1;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(g_controller);
    return joystick ? SDL_JoystickInstanceID(joystick) : -1;
}

// The meaning of cdevice.which depends on the event: a device index for added, an instance id for
// removed and remapped. True means the event type belongs here, even if nothing was done with it.
bool handle_controller_device_event(const SDL_Event* event) {
    switch (event->type) {
        case SDL_CONTROLLERDEVICEADDED:
            if (!g_controller) open_controller_index(event->cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (g_controller && event->cdevice.which == active_controller_instance_id()) {
                clear_controller_state();
                // Another controller that is still attached takes over without having to be
                // plugged in again.
                open_first_available_controller();
            }
            return true;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (g_controller && event->cdevice.which == active_controller_instance_id()) refresh_controller_profile();
            return true;
        default:
            return false;
    }
}
