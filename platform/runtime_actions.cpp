// Input events: binding capture, the fixed keys, held bindings, the joypad
// interrupt on new presses, the game panel's capture, and the shortcut
// actions with their press-edge detection.
#include "runtime_actions.h"

#include <algorithm>
#include <cstdio>

#include "audio_output.h"
#include "input_bindings.h"
#include "runtime_prefs.h"
#include "savestate_slots.h"
#include "tinplate/bus.h"
#include "tinplate/platform_callbacks.h"

uint8_t g_show_menu = 0;
uint8_t g_show_overlay = 0;
uint8_t g_max_speed_mode = 0;
uint8_t g_fast_forward_active = 0;
int32_t g_speed_percent = 100;
std::atomic<uint8_t> g_audio_muted{0};
// Counts from 0 to 9 when stepped by the shortcuts; messages show it plus one.
int32_t g_savestate_slot = 0;
char g_savestate_status[512] = "";

namespace {

constexpr uint16_t kScancodeReturn = 40;
constexpr uint16_t kScancodeEscape = 41;
constexpr uint16_t kScancodeF2 = 59;
constexpr uint16_t kScancodeF3 = 60;
constexpr uint16_t kScancodeKeypadEnter = 88;
constexpr uint16_t kScancodeAcBack = 270;
constexpr uint8_t kButtonGuide = 5;
constexpr uint32_t kPortToggle = 0;
constexpr uint32_t kPortF3 = 10;
constexpr size_t kPortCapturesInput = 48;

void send_port_input(GBContext* ctx, uint32_t code) {
    // Without a context there is nobody to receive the event, so the press is dropped.
    if (!ctx) return;
    const GBPortInputEvent event = {code, 1};
    vexo_port_input(ctx, &event);
}

void select_savestate_slot(int32_t slot) {
    g_savestate_slot = slot;
    std::snprintf(g_savestate_status, sizeof g_savestate_status, "Selected slot %d", static_cast<int>(slot) + 1);
    save_runtime_preferences();
}

// Runs one shortcut at the moment it goes down. update_runtime_action_state calls it on the press
// edge only, which is why the toggles can simply flip a bit without flickering while the key is
// held.
void fire_runtime_action(uint32_t action, GBContext* ctx) {
    switch (action) {
        case GB_INPUT_TOGGLE_MAX_SPEED: g_max_speed_mode ^= 1; break;
        case GB_INPUT_SAVE_STATE: save_savestate_slot(ctx, g_savestate_slot); break;
        case GB_INPUT_LOAD_STATE: load_savestate_slot(ctx, g_savestate_slot); break;
        // Adding 9 steps back by one without going negative: slot 0 gives 9 % 10 = 9, whereas (0 -
        // 1) % 10 would be -1 in C++.
        case GB_INPUT_PREVIOUS_STATE_SLOT: select_savestate_slot((g_savestate_slot + 9) % 10); break;
        case GB_INPUT_NEXT_STATE_SLOT: select_savestate_slot((g_savestate_slot + 1) % 10); break;
        case GB_INPUT_TOGGLE_OVERLAY: g_show_overlay ^= 1; break;
        case GB_INPUT_TOGGLE_MUTE:
            // The flag is atomic, so this flip is one indivisible read and write.
            g_audio_muted ^= 1;
            save_runtime_preferences();
            break;
        case GB_INPUT_TOGGLE_MENU: g_show_menu ^= 1; break;
        case GB_INPUT_TOGGLE_PORT_UI: send_port_input(ctx, kPortToggle); break;
        default: break;  // fast forward follows the held state
    }
}

}  // namespace

bool port_captures_input(GBContext* ctx) {
    if (!ctx) return false;
    // Zeroed first, so a byte the call leaves unwritten reads as "not capturing".
    GBPortSnapshot snapshot = {};
    vexo_port_snapshot(&snapshot, ctx);
    return snapshot.bytes[kPortCapturesInput] == 1;
}

namespace {

// While the game panel wants the d-pad and A/B, new presses go to it and the
// game sees nothing pressed.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t dpad_before, uint8_t buttons_before) {
    if (!port_captures_input(ctx)) return false;
    static constexpr uint32_t kDpadCodes[4] = {5, 4, 2, 3};  // Right, Left, Up, Down
    static constexpr uint32_t kButtonCodes[2] = {6, 7};      // A, B
    for (int bit = 0; bit < 4; ++bit) {
        // Joypad bits are active low: a press is a bit going from 1 to 0. If the d-pad byte goes
        // from 0xFF to 0xFE, bit 0 has just been pressed and code 5 is sent; a release sends
        // nothing.
        if ((dpad_before >> bit & 1) && !(g_joypad_dpad >> bit & 1)) send_port_input(ctx, kDpadCodes[bit]);
    }
    for (int bit = 0; bit < 2; ++bit) {
        if ((buttons_before >> bit & 1) && !(g_joypad_buttons >> bit & 1)) send_port_input(ctx, kButtonCodes[bit]);
    }
    // All ones means nothing is pressed. This must follow the loops above, which still need the
    // real bytes to find the new presses.
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    return true;
}

// The steps every binding change shares: new bytes, shortcut actions, the
// game panel, then the interrupt for a new press.
void finish_input_change(GBContext* ctx, uint8_t p1, uint8_t dpad_before, uint8_t buttons_before,
                         bool may_interrupt) {
    // The order matters: the joypad bytes are recomputed first because the later steps compare
    // them with the earlier ones. Shortcuts run before the capture test, so that test sees the
    // panel as it is after any event they sent. A captured press must not raise the interrupt,
    // since the game is shown released buttons.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    const bool captured = dispatch_captured_port_input(ctx, dpad_before, buttons_before);
    if (may_interrupt && ctx && !captured)
        request_joypad_interrupt_on_press(ctx, p1, dpad_before, buttons_before, g_joypad_dpad, g_joypad_buttons);
}

void set_matching_flags(const GBInputBinding (&bindings)[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT],
                        uint8_t (&flags)[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT], uint32_t kind, uint16_t code,
                        bool held) {
    // The search does not stop at the first match, because one key or button may be bound to
    // several actions or slots. The kind is compared as well, since a key and a button can share
    // the same code number.
    for (uint32_t action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
            if (bindings[action][slot].kind == kind && bindings[action][slot].code == code)
                flags[action][slot] = held ? 1 : 0;
        }
    }
}

void handle_key(const SDL_KeyboardEvent& key, GBContext* ctx, uint8_t p1) {
    const bool down = key.type == SDL_KEYDOWN;
    const bool fresh_press = down && !key.repeat;
    const uint16_t scancode = static_cast<uint16_t>(key.keysym.scancode);

    if (g_binding_capture_active) {
        // Repeats and releases are swallowed without ending the capture, so a key still held from
        // before it began is not taken as the new binding.
        if (g_binding_capture_device != GB_BINDING_CAPTURE_KEYBOARD || !fresh_press) return;
        if (scancode == kScancodeEscape || scancode == kScancodeAcBack) {
            cancel_binding_capture();
        } else {
            commit_binding_capture({GB_BINDING_KEY, scancode});
        }
        return;
    }

    // Alt+Enter, its repeats and its release never reach the game as Start.
    if ((scancode == kScancodeReturn || scancode == kScancodeKeypadEnter) && (key.keysym.mod & KMOD_ALT)) {
        if (fresh_press) toggle_fullscreen_from_key();
        return;
    }
    if (scancode == kScancodeEscape || scancode == kScancodeAcBack) {
        // Repeats and the release are consumed too, so holding the key flips the menu once.
        if (fresh_press) g_show_menu ^= 1;
        return;
    }
    if (scancode == kScancodeF2 || scancode == kScancodeF3) {
        if (fresh_press) send_port_input(ctx, scancode == kScancodeF2 ? kPortToggle : kPortF3);
        return;
    }

    // Saved before finish_input_change recomputes the bytes; read any later, before and after
    // would be equal and no press would be found.
    const uint8_t dpad_before = g_joypad_dpad;
    const uint8_t buttons_before = g_joypad_buttons;
    set_matching_flags(g_keyboard_bindings, g_keyboard_binding_pressed, GB_BINDING_KEY, scancode, down);
    // The flags follow `down`, so a repeat just leaves them set, while only a first press may
    // raise the interrupt.
    finish_input_change(ctx, p1, dpad_before, buttons_before, fresh_press);
}

void handle_controller_button(const SDL_ControllerButtonEvent& event, GBContext* ctx, uint8_t p1) {
    const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
    if (g_binding_capture_active) {
        // Only a button going down ends the capture; the release of a button pressed earlier is
        // ignored.
        if (g_binding_capture_device != GB_BINDING_CAPTURE_CONTROLLER || !down) return;
        if (event.button == kButtonGuide) {
            cancel_binding_capture();
        } else {
            commit_binding_capture({GB_BINDING_BUTTON, event.button});
        }
        return;
    }
    if (event.button == kButtonGuide) {
        if (down) g_show_menu ^= 1;
        return;
    }
    const uint8_t dpad_before = g_joypad_dpad;
    const uint8_t buttons_before = g_joypad_buttons;
    set_matching_flags(g_controller_bindings, g_controller_button_binding_pressed, GB_BINDING_BUTTON, event.button,
                       down);
    finish_input_change(ctx, p1, dpad_before, buttons_before, down);
}

void handle_controller_axis(const SDL_ControllerAxisEvent& event, GBContext* ctx, uint8_t p1) {
    if (g_binding_capture_active) {
        if (g_binding_capture_device != GB_BINDING_CAPTURE_CONTROLLER) return;
        // Movement short of the threshold leaves the capture open, so a resting stick's jitter
        // cannot become a binding. The sign of the value picks which half of the axis is bound.
        if (event.value >= GB_AXIS_THRESHOLD) {
            commit_binding_capture({GB_BINDING_AXIS_POSITIVE, event.axis});
        } else if (event.value <= -GB_AXIS_THRESHOLD) {
            commit_binding_capture({GB_BINDING_AXIS_NEGATIVE, event.axis});
        }
        return;
    }
    const uint8_t dpad_before = g_joypad_dpad;
    const uint8_t buttons_before = g_joypad_buttons;
    // The axis number comes from the event, so it is checked before it indexes the array.
    if (event.axis < GB_CONTROLLER_AXIS_COUNT) g_controller_axis_values[event.axis] = event.value;
    update_controller_axis_binding_state();
    // An axis event has no press or release of its own, so the interrupt is always allowed here
    // and the bytes before and after decide whether something was newly pressed.
    finish_input_change(ctx, p1, dpad_before, buttons_before, true);
}

}  // namespace

// Maximum speed wins over everything else. A speed of zero or less counts as 100, and fast forward
// only ever raises the result: 100 becomes 250, but 300 stays 300.
int effective_speed_percent() {
    if (g_max_speed_mode) return 500;
    int speed = g_speed_percent > 0 ? g_speed_percent : 100;
    if (g_fast_forward_active) speed = std::max(speed, 250);
    return speed;
}

// Builds the status line from a zero-based slot: "Save", 2, false and "disk full" give "Save slot
// 3 failed: disk full". A null or empty detail drops the colon as well, and text too long for the
// buffer is cut off.
void set_savestate_status(const char* operation, int slot, bool succeeded, const char* detail) {
    const bool has_detail = detail && *detail;
    std::snprintf(g_savestate_status, sizeof g_savestate_status, "%s slot %d %s%s%s",
                  operation ? operation : "Savestate", slot + 1, succeeded ? "succeeded" : "failed",
                  has_detail ? ": " : "", has_detail ? detail : "");
}

void update_runtime_action_state(GBContext* ctx) {
    // Taken before the loop, which can change the speed. Comparing effective values avoids
    // needless resets: pressing fast forward during maximum speed is 500 before and after, so the
    // audio buffer is left alone.
    const int speed_before = effective_speed_percent();
    for (uint32_t action = GB_INPUT_FAST_FORWARD; action < GB_INPUT_ACTION_COUNT; ++action) {
        const bool held = input_action_held(action);
        // The stored flag still holds the state from the previous call, so an action fires only
        // when it goes from released to held. The flag is updated afterwards, which re-arms the
        // action once it is released.
        if (held && !g_runtime_action_pressed[action]) fire_runtime_action(action, ctx);
        g_runtime_action_pressed[action] = held ? 1 : 0;
    }
    // Unlike the toggles, this follows the held state and ends as soon as the binding is released.
    g_fast_forward_active = g_runtime_action_pressed[GB_INPUT_FAST_FORWARD];
    // Output runs only at 100 %: any change restarts buffering from an empty ring.
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

bool handle_input_event(const SDL_Event* event, GBContext* ctx) {
    // Read before any handler runs, so the interrupt check gets the register as it stood when the
    // event arrived; 0xFF stands in when there is no context.
    const uint8_t p1 = ctx ? ctx->io[0x00] : 0xFF;
    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: handle_key(event->key, ctx, p1); return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: handle_controller_button(event->cbutton, ctx, p1); return true;
        case SDL_CONTROLLERAXISMOTION: handle_controller_axis(event->caxis, ctx, p1); return true;
        // False tells the caller the event was not an input type. True is returned even when a
        // handler ignored the event, for instance during a capture.
        default: return false;
    }
}
