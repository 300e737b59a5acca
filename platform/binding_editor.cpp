/*
 * Draws one row per action with a button for each binding slot, and turns bindings into readable
 * text. Clicking a slot only records the device, action and slot in the shared g_binding_capture_
 * variables and raises the active flag; while these match, the slot shows a prompt in place of its
 * binding. "Clear" goes through assign_binding_slot, so the drawing code itself does not write to
 * the table.
 */
#include "binding_editor.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>

#include "game_controllers.h"

namespace {

constexpr float kNarrowBelow = 720.0f;  // narrower regions stack the slots under the action's name
constexpr float kMinSlotWidth = 120.0f;
constexpr float kNameColumn = 0.26f;
constexpr const char* kCaptureLabel = "Press Input...";

// Rows follow the order of SDL_GameControllerButton, from A (0) to D-pad right (14), because the
// binding's code is the row index.
constexpr int kButtonLabelCount = 15;
// Columns: generic, Xbox, PlayStation, Nintendo.
constexpr const char* kButtonLabels[kButtonLabelCount][4] = {
    {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
    {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
    {"West Face", "West Face", "West Face", "West Face"},
    {"North Face", "North Face", "North Face", "North Face"},
    {"Back / Select", "View / Back", "Create / Share", "-"},
    {"Guide / Home", "Xbox / Guide", "PS", "Home"},
    {"Start", "Menu / Start", "Options", "+"},
    {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
    {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
    {"Left Shoulder", "LB", "L1", "L"},
    {"Right Shoulder", "RB", "R1", "R"},
    {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"},
    {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"},
    {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"},
    {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"},
};

constexpr int kAxisLabelCount = 6;
// Indexed by SDL_GameControllerAxis. SDL's stick Y axes grow downwards, so positive is "Down".
constexpr const char* kAxisPositiveLabels[kAxisLabelCount] = {
    "Left Stick Right", "Left Stick Down", "Right Stick Right", "Right Stick Down", "Left Trigger", "Right Trigger",
};
// A trigger moves in one direction only, so both tables give it the same name.
constexpr const char* kAxisNegativeLabels[kAxisLabelCount] = {
    "Left Stick Left", "Left Stick Up", "Right Stick Left", "Right Stick Up", "Left Trigger", "Right Trigger",
};

// The cast through int16_t turns 65535 into -1, which SDL rejects with an empty name. Codes
// without a name fall back to their unsigned number, here "Scancode 65535".
std::string key_label(uint16_t code) {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(static_cast<int16_t>(code)));
    if (name && *name) return name;
    return "Scancode " + std::to_string(code);
}

// The profile value is used directly as the column, so the constants from Xbox to Nintendo must
// match columns 1 to 3. Any other profile reads the generic column 0.
std::string button_label(uint16_t button) {
    if (button >= kButtonLabelCount) return "Controller Button";
    const int32_t profile = g_controller_label_profile;
    const int column = profile >= GB_CONTROLLER_LABELS_XBOX && profile <= GB_CONTROLLER_LABELS_NINTENDO ? profile : 0;
    return kButtonLabels[button][column];
}

// The active flag must be tested too, since the other three variables keep the last capture's
// values.
bool capturing(GBBindingCaptureDevice device, uint32_t action, uint32_t slot) {
    return g_binding_capture_active && g_binding_capture_device == device && g_binding_capture_action == action &&
           g_binding_capture_slot == slot;
}

}  // namespace

void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding table[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT], GBInputAction first,
                           GBInputAction end) {
    ImGui::TextDisabled("%s", title);
    const float available = ImGui::GetContentRegionAvail().x;
    const float col = kNameColumn * available;
    if (first >= end) return;

    const ImGuiStyle& style = ImGui::GetStyle();
    // The label's width plus padding on both sides and 12 pixels to spare.
    const float clear_width = 2.0f * style.FramePadding.x + ImGui::CalcTextSize("Clear").x + 12.0f;
    const float spacing = style.ItemSpacing.x;
    const bool narrow = available < kNarrowBelow;
    // Where a slot of the least width and its "Clear" would run past the
    // region's edge (the smallest menus), the slot takes the row and "Clear"
    // the line below it.
    const bool clear_below = narrow && available - clear_width - spacing < kMinSlotWidth;
    // Suppose "Clear" is 60 wide and spacing 8. A region of 1000 has a name column of 260, so each
    // of two slots gets (1000 - 260 - 120 - 32) / 2 = 294. A narrow region of 400 gives 332. One
    // of 180 would leave 112, under the minimum of 120, so the slot takes all 180.
    const float slot_width =
        clear_below ? available
        : narrow    ? available - clear_width - spacing
                    : std::max(kMinSlotWidth, (available - col - 2.0f * clear_width - 4.0f * spacing) / 2.0f);

    const uint32_t last = std::min<uint32_t>(end, GB_INPUT_ACTION_COUNT);
    for (uint32_t action = first; action < last; ++action) {
        // ImGui derives a button's identity from its label and the ID stack. Title, action and
        // slot together keep the repeated "Clear" and "Unbound" buttons apart, also between two
        // tables in one window.
        ImGui::PushID(title);
        ImGui::PushID(static_cast<int>(action));
        // SameLine takes offsets from the window's left edge, the region may start further in.
        const float region_start = ImGui::GetCursorPosX();
        ImGui::Text("%s", g_input_action_names[action]);
        for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
            // In the narrow layout nothing joins the lines, so each slot starts on its own line
            // under the name.
            if (!narrow) {
                if (slot == 0) ImGui::SameLine(region_start + col);
                else ImGui::SameLine();
            }
            ImGui::PushID(static_cast<int>(slot));
            const std::string label =
                capturing(device, action, slot) ? kCaptureLabel : binding_display_label(table[action][slot]);
            // Clicking another slot during a capture moves the capture there, as the variables
            // hold one target at a time. The prompt appears on the next frame because the label
            // was already chosen.
            if (ImGui::Button(label.c_str(), ImVec2(slot_width, 0.0f))) {
                g_binding_capture_device = device;
                g_binding_capture_action = static_cast<GBInputAction>(action);
                g_binding_capture_slot = slot;
                g_binding_capture_active = 1;
            }
            if (!clear_below) ImGui::SameLine();
            if (ImGui::Button("Clear", ImVec2(clear_width, 0.0f)))
                assign_binding_slot(device, static_cast<GBInputAction>(action), slot, {GB_BINDING_NONE, 0});
            ImGui::PopID();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Axis codes 0 to 5 have names: a negative binding with code 1 reads "Left Stick Up", and code 6
// only "Axis -". Kinds without a case of their own read "Unbound".
std::string binding_display_label(const GBInputBinding& binding) {
    switch (binding.kind) {
        case GB_BINDING_KEY:
            return key_label(binding.code);
        case GB_BINDING_BUTTON:
            return button_label(binding.code);
        case GB_BINDING_AXIS_POSITIVE:
            return binding.code < kAxisLabelCount ? kAxisPositiveLabels[binding.code] : "Axis +";
        case GB_BINDING_AXIS_NEGATIVE:
            return binding.code < kAxisLabelCount ? kAxisNegativeLabels[binding.code] : "Axis -";
        default:
            return "Unbound";
    }
}
