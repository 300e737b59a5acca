// Binding tables, held flags and the joypad bytes they make.
#include "input_bindings.h"

#include <cstring>

#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "tinplate/bus.h"

namespace {

// Indexed by GBInputAction, so the order must follow the enum. input_action_config_name and
// parse_input_action_name share this table, which makes every name it gives parse back to the same
// action.
constexpr const char* kConfigNames[GB_INPUT_ACTION_COUNT] = {
    "right",          "left",           "up",
    "down",           "a",              "b",
    "select",         "start",          "fast_forward",
    "toggle_max_speed", "save_state",   "load_state",
    "previous_state_slot", "next_state_slot", "toggle_overlay",
    "toggle_mute",    "toggle_menu",    "toggle_port_ui",
};

// The joypad bit each of the first eight actions clears (d-pad 0-3, buttons 4-7).
constexpr uint8_t kJoypadBit[8] = {0x01, 0x02, 0x04, 0x08, 0x01, 0x02, 0x04, 0x08};

// The kind marks a slot as empty, not the code: code 0 is also a real button and a real axis, as
// in the defaults for b and right.
constexpr GBInputBinding kNone = {GB_BINDING_NONE, 0};
constexpr GBInputBinding key(uint16_t scancode) { return {GB_BINDING_KEY, scancode}; }
constexpr GBInputBinding button(uint16_t number) { return {GB_BINDING_BUTTON, number}; }
// Each half of an axis is a binding of its own, so one stick axis can serve two opposite actions,
// such as left and right on axis 0.
constexpr GBInputBinding axis_pos(uint16_t axis) { return {GB_BINDING_AXIS_POSITIVE, axis}; }
constexpr GBInputBinding axis_neg(uint16_t axis) { return {GB_BINDING_AXIS_NEGATIVE, axis}; }

// One action's defaults, copied slot by slot by set_default_input_bindings; the rows follow the
// order of GBInputAction.
struct DefaultRow {
    GBInputBinding keyboard[GB_INPUT_SLOT_COUNT];
    GBInputBinding controller[GB_INPUT_SLOT_COUNT];
};

// SDL scancodes, controller buttons and axes.
constexpr DefaultRow kDefaults[GB_INPUT_ACTION_COUNT] = {
    {{key(79), key(7)}, {button(14), axis_pos(0)}},    // right
    {{key(80), key(4)}, {button(13), axis_neg(0)}},    // left
    {{key(82), key(26)}, {button(11), axis_neg(1)}},   // up
    {{key(81), key(22)}, {button(12), axis_pos(1)}},   // down
    {{key(29), key(13)}, {button(1), button(10)}},     // a
    {{key(27), key(14)}, {button(0), button(9)}},      // b
    {{key(42), key(229)}, {button(4), kNone}},         // select
    {{key(40), kNone}, {button(6), kNone}},            // start
    {{key(43), kNone}, {axis_pos(5), kNone}},          // fast_forward
    {{key(53), kNone}, {axis_pos(4), kNone}},          // toggle_max_speed
    {{key(62), kNone}, {button(2), kNone}},            // save_state
    {{key(65), kNone}, {button(3), kNone}},            // load_state
    {{key(63), kNone}, {kNone, kNone}},                // previous_state_slot
    {{key(64), kNone}, {kNone, kNone}},                // next_state_slot
    {{key(58), kNone}, {kNone, kNone}},                // toggle_overlay
    {{key(16), kNone}, {kNone, kNone}},                // toggle_mute
    {{key(67), kNone}, {button(7), kNone}},            // toggle_menu
    {{key(59), kNone}, {button(8), kNone}},            // toggle_port_ui
};

// The threshold itself counts as held: with 16000, a value of 16000 holds the positive half and
// 15999 does not, and -16000 holds the negative half. An axis code past the table reads as 0,
// which holds neither.
bool axis_held(const GBInputBinding& binding) {
    if (binding.kind != GB_BINDING_AXIS_POSITIVE && binding.kind != GB_BINDING_AXIS_NEGATIVE) return false;
    const int16_t value = binding.code < GB_CONTROLLER_AXIS_COUNT ? g_controller_axis_values[binding.code] : 0;
    return binding.kind == GB_BINDING_AXIS_POSITIVE ? value >= GB_AXIS_THRESHOLD : value <= -GB_AXIS_THRESHOLD;
}

}  // namespace

// Display text, also in GBInputAction order; the configuration names are kept apart, so rewording
// these does not affect parsing.
const char* const g_input_action_names[GB_INPUT_ACTION_COUNT] = {
    "Right",          "Left",           "Up",
    "Down",           "Game Boy A",     "Game Boy B",
    "Select",         "Start",          "Fast Forward (Hold)",
    "Toggle Max Speed", "Save State",   "Load State",
    "Previous State Slot", "Next State Slot", "Toggle Overlay",
    "Toggle Mute",    "Toggle Menu",    "Toggle Game Panel",
};

// All zero means GB_BINDING_NONE in each slot until set_default_input_bindings or another writer
// fills the tables.
GBInputBinding g_keyboard_bindings[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT] = {};
GBInputBinding g_controller_bindings[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT] = {};
// Held state is kept per slot, so releasing one input does not release an action that its other
// slot or device still holds.
uint8_t g_keyboard_binding_pressed[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT] = {};
uint8_t g_controller_button_binding_pressed[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT] = {};
uint8_t g_controller_axis_binding_pressed[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT] = {};
int16_t g_controller_axis_values[GB_CONTROLLER_AXIS_COUNT] = {};
uint8_t g_runtime_action_pressed[GB_INPUT_ACTION_COUNT] = {};
// Active low: 0xFF is nothing pressed. The manual pair is rebuilt from the held flags on each
// update, while the script pair is only read here and merged into the result.
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

// The action and slot count only while the active flag is set; commit_binding_capture checks it
// before using them.
uint8_t g_binding_capture_active = 0;
GBBindingCaptureDevice g_binding_capture_device = GB_BINDING_CAPTURE_NONE;
GBInputAction g_binding_capture_action = GB_INPUT_RIGHT;
uint32_t g_binding_capture_slot = 0;

const char* input_action_config_name(uint32_t action) {
    return action < GB_INPUT_ACTION_COUNT ? kConfigNames[action] : "unknown";
}

// Null text and unknown names return false and leave *out untouched. A null out is allowed when
// the caller only wants to know whether the name exists.
bool parse_input_action_name(const char* text, GBInputAction* out) {
    if (!text) return false;
    for (uint32_t action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        if (std::strcmp(text, kConfigNames[action]) == 0) {
            if (out) *out = static_cast<GBInputAction>(action);
            return true;
        }
    }
    return false;
}

// One held slot on either device is enough. Key and button flags count at any nonzero value, an
// axis flag only at exactly 1, the value update_controller_axis_binding_state writes.
bool input_action_held(uint32_t action) {
    if (action >= GB_INPUT_ACTION_COUNT) return false;
    for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
        if (g_keyboard_binding_pressed[action][slot] || g_controller_button_binding_pressed[action][slot] ||
            g_controller_axis_binding_pressed[action][slot] == 1)
            return true;
    }
    return false;
}

// Starts from all released and clears one bit per held action, so it must run after any change to
// the held flags. Left and Start held give 0xFD for the d-pad (bit 0x02 cleared) and 0xF7 for the
// buttons (bit 0x08 cleared).
void update_effective_joypad_state() {
    g_manual_joypad_dpad = 0xFF;
    g_manual_joypad_buttons = 0xFF;
    // Relies on the enum: the joypad actions are 0 to 7, with the d-pad first and Down as its
    // last.
    for (uint32_t action = GB_INPUT_RIGHT; action <= GB_INPUT_START; ++action) {
        if (!input_action_held(action)) continue;
        uint8_t& mask = action <= GB_INPUT_DOWN ? g_manual_joypad_dpad : g_manual_joypad_buttons;
        mask = static_cast<uint8_t>(mask & ~kJoypadBit[action]);
    }
    // With active-low bytes, AND presses a button when either source does: manual 0xFE and script
    // 0xFD give 0xFC, both pressed.
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

// Recomputes every axis flag from the stored axis values, so it is needed after a value or a
// controller binding changes. The joypad bytes are not touched.
void update_controller_axis_binding_state() {
    for (uint32_t action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
            g_controller_axis_binding_pressed[action][slot] = axis_held(g_controller_bindings[action][slot]) ? 1 : 0;
        }
    }
}

void set_default_input_bindings() {
    for (uint32_t action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
            g_keyboard_bindings[action][slot] = kDefaults[action].keyboard[slot];
            g_controller_bindings[action][slot] = kDefaults[action].controller[slot];
        }
    }
    // A held flag belongs to the binding that was in its slot; left set after the tables change,
    // it could keep an action held with no input behind it.
    std::memset(g_keyboard_binding_pressed, 0, sizeof g_keyboard_binding_pressed);
    std::memset(g_controller_button_binding_pressed, 0, sizeof g_controller_button_binding_pressed);
    std::memset(g_controller_axis_binding_pressed, 0, sizeof g_controller_axis_binding_pressed);
    std::memset(g_runtime_action_pressed, 0, sizeof g_runtime_action_pressed);
    std::memset(g_controller_axis_values, 0, sizeof g_controller_axis_values);
    g_fast_forward_active = 0;
}

// An action or slot out of range, or no device, changes no binding, but the bytes are still
// recomputed and the preferences still saved.
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, uint32_t slot, GBInputBinding binding) {
    if (action < GB_INPUT_ACTION_COUNT && slot < GB_INPUT_SLOT_COUNT) {
        if (device == GB_BINDING_CAPTURE_CONTROLLER) {
            g_controller_bindings[action][slot] = binding;
            g_controller_button_binding_pressed[action][slot] = 0;
            g_controller_axis_binding_pressed[action][slot] = 0;
            // An axis already past the threshold counts as held from the moment it is bound.
            update_controller_axis_binding_state();
        } else if (device == GB_BINDING_CAPTURE_KEYBOARD) {
            g_keyboard_bindings[action][slot] = binding;
            g_keyboard_binding_pressed[action][slot] = 0;
        }
    }
    update_effective_joypad_state();
    save_runtime_preferences();
}

// The action keeps its last value, which has no effect while the capture is inactive.
void cancel_binding_capture() {
    g_binding_capture_active = 0;
    g_binding_capture_device = GB_BINDING_CAPTURE_NONE;
    g_binding_capture_slot = 0;
}

// Without an active capture the binding is dropped and nothing is saved. Cancelling comes last
// because the assignment reads the device and slot that it resets.
void commit_binding_capture(GBInputBinding binding) {
    if (g_binding_capture_active)
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    cancel_binding_capture();
}

// The before and after bytes are active low, so before & ~after keeps just the bits that went from
// 1 to 0. A d-pad going from 0xFF to 0xFE gives 0x01, and the release back to 0xFF gives 0.
void request_joypad_interrupt_on_press(GBContext* ctx, uint8_t p1, uint8_t dpad_before, uint8_t buttons_before,
                                       uint8_t dpad_after, uint8_t buttons_after) {
    if (!ctx) return;
    uint8_t pressed = 0;
    // A P1 select bit is also active low: bit 4 clear selects the d-pad and bit 5 clear the
    // buttons. With p1 at 0x20 only d-pad presses count, and with both bits clear the two groups
    // are combined.
    if (!(p1 & 0x10)) pressed |= dpad_before & static_cast<uint8_t>(~dpad_after);
    if (!(p1 & 0x20)) pressed |= buttons_before & static_cast<uint8_t>(~buttons_after);
    if (!(pressed & 0x0F)) return;
    ctx->io[0x0F] |= 0x10;
    ctx->halted = 0;
}
