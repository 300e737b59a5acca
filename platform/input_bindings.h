// The player's input actions, their binding slots (two keyboard, two
// controller per action), the held state of every slot, and the two
// active-low joypad bytes the bus reads for P1. Main thread only.
#pragma once

#include <cstdint>

#include "tinplate/context.h"

enum GBInputAction : uint32_t {
    GB_INPUT_RIGHT = 0,
    GB_INPUT_LEFT = 1,
    GB_INPUT_UP = 2,
    GB_INPUT_DOWN = 3,
    GB_INPUT_A = 4,
    GB_INPUT_B = 5,
    GB_INPUT_SELECT = 6,
    GB_INPUT_START = 7,
    GB_INPUT_FAST_FORWARD = 8,
    GB_INPUT_TOGGLE_MAX_SPEED = 9,
    GB_INPUT_SAVE_STATE = 10,
    GB_INPUT_LOAD_STATE = 11,
    GB_INPUT_PREVIOUS_STATE_SLOT = 12,
    GB_INPUT_NEXT_STATE_SLOT = 13,
    GB_INPUT_TOGGLE_OVERLAY = 14,
    GB_INPUT_TOGGLE_MUTE = 15,
    GB_INPUT_TOGGLE_MENU = 16,
    GB_INPUT_TOGGLE_PORT_UI = 17,
};
constexpr uint32_t GB_INPUT_ACTION_COUNT = 18;
constexpr uint32_t GB_INPUT_SLOT_COUNT = 2;
constexpr uint32_t GB_CONTROLLER_AXIS_COUNT = 6;
constexpr int16_t GB_AXIS_THRESHOLD = 16000;

enum GBInputBindingKind : uint32_t {
    GB_BINDING_NONE = 0,
    GB_BINDING_KEY = 1,
    GB_BINDING_BUTTON = 2,
    GB_BINDING_AXIS_POSITIVE = 3,
    GB_BINDING_AXIS_NEGATIVE = 4,
};

// One slot, plain data so the preferences file can store it as kind and code.
struct GBInputBinding {
    uint32_t kind;  // GBInputBindingKind
    uint16_t code;  // scancode, controller button or controller axis; 0 for none
};

enum GBBindingCaptureDevice : uint8_t {
    GB_BINDING_CAPTURE_NONE = 0,
    GB_BINDING_CAPTURE_KEYBOARD = 1,
    GB_BINDING_CAPTURE_CONTROLLER = 2,
};

extern const char* const g_input_action_names[GB_INPUT_ACTION_COUNT];

extern GBInputBinding g_keyboard_bindings[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT];
extern GBInputBinding g_controller_bindings[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT];
extern uint8_t g_keyboard_binding_pressed[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT];
extern uint8_t g_controller_button_binding_pressed[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT];
extern uint8_t g_controller_axis_binding_pressed[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT];
extern int16_t g_controller_axis_values[GB_CONTROLLER_AXIS_COUNT];
extern uint8_t g_runtime_action_pressed[GB_INPUT_ACTION_COUNT];
extern uint8_t g_manual_joypad_dpad;
extern uint8_t g_manual_joypad_buttons;
extern uint8_t g_script_joypad_dpad;
extern uint8_t g_script_joypad_buttons;

extern uint8_t g_binding_capture_active;
extern GBBindingCaptureDevice g_binding_capture_device;
extern GBInputAction g_binding_capture_action;
extern uint32_t g_binding_capture_slot;

// "unknown" above the last action.
const char* input_action_config_name(uint32_t action);
// Exact, case-sensitive match of a configuration name.
bool parse_input_action_name(const char* text, GBInputAction* out);

bool input_action_held(uint32_t action);
void update_effective_joypad_state();
void update_controller_axis_binding_state();
// Installs the default tables and clears all held state; callers recompute the bytes.
void set_default_input_bindings();
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, uint32_t slot, GBInputBinding binding);
void commit_binding_capture(GBInputBinding binding);
void cancel_binding_capture();

// Sets IF bit 4, and wakes a halted CPU, when a group the game selected in
// `p1` has a bit that went from released (1) to pressed (0).
void request_joypad_interrupt_on_press(GBContext* ctx, uint8_t p1, uint8_t dpad_before, uint8_t buttons_before,
                                       uint8_t dpad_after, uint8_t buttons_after);
