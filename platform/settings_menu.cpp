// The settings menu and the actions behind its controls. The widgets edit a
// copy where the setting is not a plain variable of the right type (or must
// only be written on a change) and hand the new value to the action.
#include "settings_menu.h"

#include <SDL.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "audio_output.h"
#include "binding_editor.h"
#include "game_controllers.h"
#include "imgui_adapter.h"
#include "input_bindings.h"
#include "persistence_files.h"
#include "platform.h"
#include "presentation.h"
#include "presentation_state.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "savestate_slots.h"
#include "settings_actions.h"

// ---- Actions ---------------------------------------------------------------

void menu_set_fullscreen(bool enabled) { set_fullscreen_enabled(enabled); }

// Out-of-range modes go to the nearest valid one. The global is assigned first because
// update_game_viewport is not handed the mode.
void menu_set_scaling_mode(int mode) {
    g_render_scaling_mode = std::clamp(mode, 0, kScalingModeCount - 1);
    update_game_viewport();
}

void menu_set_scale_filter(int filter) {
    g_render_filter_mode = std::clamp(filter, 0, kFilterCount - 1);
    update_render_filter();
}

// g_scale counts from 1 and the combo's items from 0, so item 4 gives scale 5. draw_graphics
// converts the other way, and the two must change together.
void menu_set_window_size_preset(int item) {
    g_scale = std::clamp(item, 0, kScalePresetCount - 1) + 1;
    apply_window_scale_preset();
}

void menu_set_vsync(bool enabled) { set_vsync_enabled(enabled); }
void menu_set_show_overlay(bool shown) { g_show_overlay = shown ? 1 : 0; }
void menu_set_smooth_lcd_transitions(bool enabled) { gb_platform_set_smooth_lcd_transitions(enabled); }

// Ctrl+click on a slider accepts typed values outside its range: every
// numeric action keeps to the slider's range.
void menu_set_speed_percent(int percent) {
    // A typed 5 becomes 10 and a typed 900 becomes 500. Maximum-speed mode is left as it is, so
    // the effective speed can stay at 500 whatever is chosen here. The preferences file has no
    // line for the speed, so there is nothing to save.
    g_speed_percent = std::clamp(percent, 10, 500);
    reset_audio_output_buffer(true);
}

// Maximum-speed mode is cleared as well, since it would hold the effective speed at 500 with the
// slider back at 100. A held fast forward is not touched and keeps its own minimum until it is
// released.
void menu_reset_speed() {
    g_speed_percent = 100;
    g_max_speed_mode = 0;
    reset_audio_output_buffer(true);
}

void menu_set_palette(int palette) { g_palette_idx = std::clamp(palette, 0, kPaletteCount - 1); }

// Fast forward is tested first, so its hint is the one shown when both are active.
const char* menu_speed_shortcut_hint() {
    if (g_fast_forward_active) return "Fast forward shortcut is active.";
    if (g_max_speed_mode) return "Max speed shortcut is active.";
    return nullptr;
}

void menu_set_audio_output_enabled(bool enabled) {
    g_audio_output_enabled = enabled ? 1 : 0;
    reset_audio_output_buffer(true);
    save_runtime_preferences();
}

void menu_set_muted(bool muted) {
    g_audio_muted.store(muted ? 1 : 0);
    save_runtime_preferences();
}

// The range matches the cap applied when the file is read, so a volume saved here reads back
// unchanged.
void menu_set_master_volume(int percent) {
    g_audio_volume_percent.store(static_cast<uint32_t>(std::clamp(percent, 0, 200)));
    save_runtime_preferences();
}

void menu_select_output_device(const char* name) {
    // A std::string must not be assigned a null pointer, hence the substitution. The global is set
    // first because neither call below is handed the name.
    g_audio_target_device_name = name ? name : "";
    save_runtime_preferences();
    reopen_audio_output_device(true);
}

// The value is in place before apply_audio_latency_change, which takes no argument. A typed 5
// becomes 20, a typed 1000 becomes 250.
void menu_set_target_audio_latency(int latency_ms) {
    g_audio_latency_ms = static_cast<uint32_t>(std::clamp(latency_ms, 20, 250));
    apply_audio_latency_change();
    save_runtime_preferences();
}

// Repeats the audio defaults of load_runtime_preferences as literals, so a change to the constants
// there has to be made here too. All the settings are in place before the device is reopened.
void menu_reset_audio() {
    g_audio_output_enabled = 1;
    g_audio_muted.store(0);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100);
    g_audio_target_device_name.clear();
    refresh_audio_output_devices();
    reopen_audio_output_device(true);
    save_runtime_preferences();
}

// An empty name asks for the system default and so counts as available. Any other name must match
// a list entry exactly, and the answer is only as current as the list.
bool menu_requested_device_unavailable() {
    if (g_audio_target_device_name.empty()) return false;
    return std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), g_audio_target_device_name) ==
           g_audio_output_devices.end();
}

// A speed of zero or below does not count as a pause, in line with effective_speed_percent, which
// takes it as 100.
bool menu_audio_paused_by_speed() {
    return g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100);
}

// Shown slot 4 is stored as 3; sdl_get_savestate_path adds the 1 back, so its file ends in
// ".state4".
void menu_set_active_slot(int shown_slot) {
    g_savestate_slot = std::clamp(shown_slot, 1, 10) - 1;
    save_runtime_preferences();
}

void menu_save_slot() { save_savestate_slot(g_registered_ctx, g_savestate_slot); }
void menu_load_slot() { load_savestate_slot(g_registered_ctx, g_savestate_slot); }

// Reports through the same status line as saving and loading. A missing file is a failure with a
// message of its own; any other failure shows the path. errno is tested straight after unlink,
// before another call can change it.
void menu_delete_slot() {
    if (!g_registered_ctx) {
        set_savestate_status("Delete", g_savestate_slot, false, "No active game context");
        return;
    }
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, g_registered_ctx, g_savestate_slot);
    // unlink, not remove: a directory that happens to carry the slot's name is never taken away.
    if (unlink(path) == 0) {
        set_savestate_status("Delete", g_savestate_slot, true, path);
    } else if (errno == ENOENT) {
        set_savestate_status("Delete", g_savestate_slot, false, "Slot file does not exist");
    } else {
        set_savestate_status("Delete", g_savestate_slot, false, path);
    }
}

std::string menu_slot_file_text() {
    // Without a context the buffer keeps its empty initial text, which selects "(unavailable)"
    // below.
    char path[GB_PERSISTENT_PATH_SIZE] = "";
    if (g_registered_ctx) sdl_get_savestate_path(path, g_registered_ctx, g_savestate_slot);
    return path[0] ? path : "(unavailable)";
}

const char* menu_slot_status_text() {
    if (!g_registered_ctx) return "Empty";
    char path[GB_PERSISTENT_PATH_SIZE] = "";
    sdl_get_savestate_path(path, g_registered_ctx, g_savestate_slot);
    struct stat info;
    // lstat looks at a symbolic link itself, so a link with a missing target counts as present.
    // That agrees with menu_delete_slot, where unlink removes the link and not its target.
    // Whatever carries the name counts, a directory too.
    return path[0] && lstat(path, &info) == 0 ? "Present" : "Empty";
}

void menu_cancel_capture() { cancel_binding_capture(); }

void menu_reset_controls() {
    set_default_input_bindings();
    // The joypad bytes are derived from the bindings; without this call they would still reflect
    // the old ones.
    update_effective_joypad_state();
    save_runtime_preferences();
}

// One non-zero count or a seen coverage gap is enough. The null test comes first, and
// draw_sections relies on it when it hands the same context to draw_interpreter.
bool menu_interpreter_section_shown(const GBContext* ctx) {
    return ctx && (ctx->total_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap_seen);
}

// The scale and the modes are assigned before the window calls, which take no values and so need
// them in place. None of these settings has a line in the preferences file, hence no save. Audio,
// bindings and the active slot are left alone.
void menu_reset_display() {
    g_scale = 5;
    g_speed_percent = 100;
    g_palette_idx = 0;
    gb_platform_set_smooth_lcd_transitions(true);
    g_show_overlay = 0;
    g_max_speed_mode = 0;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    update_render_filter();
    set_vsync_enabled(false);
    // Without a window only the flag has to be cleared. With one, g_fullscreen is tested again
    // after the switch, because it tells whether leaving full screen worked; the size preset is
    // applied only when the window is no longer full screen.
    if (g_window) {
        if (g_fullscreen) {
            set_fullscreen_enabled(false);
            // Leaving fullscreen can fail; the picture then still follows the display.
            if (g_fullscreen) {
                update_game_viewport();
            } else {
                apply_window_scale_preset();
            }
        } else {
            apply_window_scale_preset();
        }
    } else {
        g_fullscreen = 0;
    }
    reset_audio_output_buffer(true);
}

// Ends the program by way of the event queue, so the rest of this frame's menu is still drawn.
// SDL_PushEvent copies the event, so the local may go out of scope.
void menu_quit() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// ---- Drawing ---------------------------------------------------------------

namespace {

// Below this display size the full layout's heading and bottom row leave no
// room for the scrolling area; the menu then becomes one scrolling column
// with tighter padding.
constexpr float kCompactBelow = 400.0f;
constexpr uint32_t kRingFrames = GB_AUDIO_RING_FRAMES;

// Measurements of the menu as last drawn. render_settings_menu sets the count back to 0 and
// note_item appends in drawing order, so a reader gets a full record only between two drawings.
GBMenuLayout g_layout;
// True only while the full layout draws its sections. note_item copies it into the record, which
// tells items scrolling in the child from those placed directly in the window.
bool g_in_scroll_child = false;
float g_requested_scroll_y = -1.0f;  // below 0: none asked for

// Scrolls the current window where settings_menu_scroll_to asked, once.
void apply_requested_scroll() {
    // SetScrollY acts on the window being drawn, so this must run after that window or child has
    // begun. ImGui moves the contents at the window's next begin. Clearing the request leaves
    // later scrolling to the player.
    if (g_requested_scroll_y < 0.0f) return;
    ImGui::SetScrollY(g_requested_scroll_y);
    g_requested_scroll_y = -1.0f;
}

// Measures whatever ImGui drew last, so the call must follow its widget with no other item
// between. The content edges are relative to the window, which is why its position is added to
// give screen coordinates like those of the item's box. Items beyond kMenuLayoutCapacity are drawn
// but not recorded.
void note_item(const char* label, bool must_reach = false) {
    if (g_layout.count >= kMenuLayoutCapacity) return;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImVec2 pos = ImGui::GetWindowPos();
    GBMenuLayoutItem& item = g_layout.items[g_layout.count++];
    item = GBMenuLayoutItem{label, must_reach, min.x, min.y, max.x, max.y,
                            pos.x + ImGui::GetWindowContentRegionMin().x, pos.x + ImGui::GetWindowContentRegionMax().x,
                            pos.y, pos.y + ImGui::GetWindowHeight(), ImGui::GetScrollY(), ImGui::GetScrollMaxY(),
                            g_in_scroll_child};
}

// Every line wraps: at the smallest windows a line of the full layout is
// wider than the display. At larger sizes wrapping never sets in.
void text_line(bool disabled, const char* label, const char* format, ...) IM_FMTARGS(3);
void text_line(bool disabled, const char* label, const char* format, ...) {
    // Longer text is cut to 1023 bytes. The result is then printed unformatted, so a percent sign
    // in a path or device name is not taken for a format.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (disabled) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    // Zero wraps at the right edge of the content area; a negative value would switch wrapping
    // off.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    if (disabled) ImGui::PopStyleColor();
    note_item(label);
}

// Bullet text that wraps like every other line.
void bullet_line(const char* label, const char* text) {
    ImGui::Bullet();  // leaves the cursor on the same line
    text_line(false, label, "%s", text);
}

void section_heading(const char* title) {
    ImGui::Separator();
    text_line(true, title, "%s", title);
    // text_line has just recorded the heading, so the last entry is the one to mark.
    g_layout.items[g_layout.count - 1].must_reach = true;
}

// The widget's id: its label when the label fits beside a frame of
// `frame_width`; otherwise the label goes on a line of its own above a frame
// across the whole width, and the id hides it.
std::string widget_id(const char* label, float frame_width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // With a frame of 200, an inner spacing of 4 and a label of 120, 324 is needed: 400 available
    // keeps the label beside the frame, 300 moves it above.
    const float needed = frame_width + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
    if (needed <= ImGui::GetContentRegionAvail().x) return label;
    // Passed through "%s" because labels such as "Speed %" contain a percent sign themselves.
    text_line(false, label, "%s", label);
    // A negative width is measured back from the right edge, so this tiny one fills the line. It
    // applies to the next item only, so the caller must draw its widget straight after this
    // function returns.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // ImGui hides the text after the two signs but still hashes it, so a widget has a different id
    // in each arrangement.
    return std::string("##") + label;
}

bool checkbox(const char* label, bool* value) {
    // The box is square, so the frame height serves as its width.
    const std::string id = widget_id(label, ImGui::GetFrameHeight());
    const bool changed = ImGui::Checkbox(id.c_str(), value);
    note_item(label);
    return changed;
}

bool slider(const char* label, int* value, int low, int high) {
    const std::string id = widget_id(label, ImGui::CalcItemWidth());
    const bool changed = ImGui::SliderInt(id.c_str(), value, low, high, "%d");
    // Recorded under the plain label, so the entry keeps its name whether or not widget_id hid the
    // label.
    note_item(label);
    return changed;
}

bool combo(const char* label, int* item, const char* const names[], int count) {
    const std::string id = widget_id(label, ImGui::CalcItemWidth());
    const bool changed = ImGui::Combo(id.c_str(), item, names, count);
    note_item(label);
    return changed;
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

// Buttons on one line while they fit; one that does not starts the next line.
bool row_button(const char* label, bool first) {
    if (!first) {
        // Measured from the right edge of the previous button, the item drawn last. With that edge
        // at 300, a spacing of 10 and a button 90 wide, the new edge would be 400: a limit of 420
        // keeps the row, 390 starts a new line.
        const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + button_width(label);
        const float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        if (right <= limit) ImGui::SameLine();
    }
    // A button wider than the line is narrowed to it and does not run past the edge.
    const float width = std::min(button_width(label), ImGui::GetContentRegionAvail().x);
    const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
    note_item(label);
    return pressed;
}

const char* requested_device_text() {
    return g_audio_target_device_name.empty() ? "System Default" : g_audio_target_device_name.c_str();
}

void draw_graphics() {
    section_heading("Graphics");
    int width = 0, height = 0;
    // Without a window the size stays 0 x 0.
    if (g_window) SDL_GetWindowSize(g_window, &width, &height);
    text_line(false, "Window", "Window: %d x %d", width, height);
    // The divisor is a floating-point number so that fractions survive: a viewport 400 wide shows
    // 2.50x.
    text_line(false, "Viewport", "Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h,
              g_game_viewport.w / 160.0);
    bool fullscreen = g_fullscreen != 0;
    if (checkbox("Fullscreen", &fullscreen)) menu_set_fullscreen(fullscreen);
    int mode = g_render_scaling_mode;
    if (combo("Scaling Mode", &mode, g_render_scaling_mode_names, kScalingModeCount)) menu_set_scaling_mode(mode);
    int filter = g_render_filter_mode;
    if (combo("Scale Filter", &filter, g_render_filter_names, kFilterCount)) menu_set_scale_filter(filter);
    // Read again after the checkbox above, so switching to full screen replaces the combo with the
    // hint in the same frame.
    if (g_fullscreen) {
        text_line(true, "Window Size hint", "Window Size is disabled while fullscreen is active.");
    } else {
        int preset = g_scale - 1;
        if (combo("Window Size", &preset, g_scale_names, kScalePresetCount)) menu_set_window_size_preset(preset);
    }
}

void draw_runtime() {
    section_heading("Runtime");
    bool vsync = g_vsync;
    if (checkbox("V-Sync", &vsync)) menu_set_vsync(vsync);
    bool overlay = g_show_overlay != 0;
    if (checkbox("Show Overlay", &overlay)) menu_set_show_overlay(overlay);
    bool smooth = gb_platform_get_smooth_lcd_transitions();
    if (checkbox("Smooth Slow Frames", &smooth)) menu_set_smooth_lcd_transitions(smooth);
    int speed = g_speed_percent;
    if (slider("Speed %", &speed, 10, 500)) menu_set_speed_percent(speed);
    if (row_button("Reset Speed", true)) menu_reset_speed();
    // Worked out after the slider and the reset button, so their changes show at once.
    text_line(false, "Effective Speed", "Effective Speed: %d%%", effective_speed_percent());
    if (const char* hint = menu_speed_shortcut_hint()) text_line(true, "Speed hint", "%s", hint);
    int palette = g_palette_idx;
    if (combo("Palette", &palette, g_palette_names, kPaletteCount)) menu_set_palette(palette);
}

void draw_output_device_combo() {
    const std::string id = widget_id("Output Device", ImGui::CalcItemWidth());
    if (ImGui::BeginCombo(id.c_str(), requested_device_text())) {
        // Taken before a click can change the name, so the highlighted entry follows a new choice
        // at the next drawing.
        const bool default_selected = g_audio_target_device_name.empty();
        if (ImGui::Selectable("System Default", default_selected)) menu_select_output_device(nullptr);
        if (default_selected) ImGui::SetItemDefaultFocus();
        for (size_t i = 0; i < g_audio_output_devices.size(); ++i) {
            // A copy: choosing a device can refresh the list this loop walks.
            const std::string name = g_audio_output_devices[i];
            const bool selected = name == g_audio_target_device_name;
            // The index as id scope keeps two devices of the same name apart, and a device called
            // "System Default" apart from the fixed entry above.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(name.c_str(), selected)) menu_select_output_device(name.c_str());
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    note_item("Output Device");
}

void draw_audio() {
    section_heading("Audio");
    bool enabled = g_audio_output_enabled != 0;
    if (checkbox("Enable Audio Output", &enabled)) menu_set_audio_output_enabled(enabled);
    bool muted = g_audio_muted.load() != 0;
    if (checkbox("Mute", &muted)) menu_set_muted(muted);
    int volume = static_cast<int>(g_audio_volume_percent.load());
    if (slider("Master Volume (%)", &volume, 0, 200)) menu_set_master_volume(volume);
    draw_output_device_combo();
    int latency = static_cast<int>(g_audio_latency_ms);
    if (slider("Target Audio Latency (ms)", &latency, 20, 250)) menu_set_target_audio_latency(latency);
    if (row_button("Refresh Devices", true)) refresh_audio_output_devices();
    if (row_button("Reconnect Audio", false)) reopen_audio_output_device(true);
    if (row_button("Clear Audio Buffer", false)) reset_audio_output_buffer(true);
    text_line(false, "Requested Output", "Requested Output: %s", requested_device_text());
    text_line(false, "Active Output", "Active Output: %s",
              g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    if (menu_requested_device_unavailable())
        text_line(true, "Device hint", "Requested device is unavailable. Using the default output when possible.");
    const GBAudioOutputFigures figures = audio_output_figures();
    // Once the writer has wrapped past the end, the unsigned subtraction underflows and adding the
    // ring size corrects it: read position 1000 and write position 200 give the ring size less
    // 800. Equal positions read as empty.
    const uint32_t fill = figures.write_pos - figures.read_pos + (figures.write_pos < figures.read_pos ? kRingFrames : 0);
    text_line(false, "Ring Buffer", "Ring Buffer: %u / %u samples", fill, kRingFrames);
    text_line(false, "Device", "Device: %u Hz, device buffer %u, start %u, low-water %u",
              static_cast<unsigned>(figures.sample_rate), figures.buffer_samples, figures.start_threshold,
              figures.low_watermark);
    if (menu_audio_paused_by_speed()) text_line(true, "Speed audio hint", "Audio output pauses while Speed %% is not 100.");
    if (row_button("Reset Audio", true)) menu_reset_audio();
}

void draw_savestates() {
    section_heading("Savestates");
    int slot = g_savestate_slot + 1;
    if (slider("Active Slot", &slot, 1, 10)) menu_set_active_slot(slot);
    if (row_button("Save State (F5)", true)) menu_save_slot();
    if (row_button("Load State (F8)", false)) menu_load_slot();
    if (row_button("Delete Slot", false)) menu_delete_slot();
    // This line and the next are worked out after the slider and the buttons, so a new slot, a
    // save or a deletion shows in the same frame.
    text_line(false, "Slot File", "Slot File: %s", menu_slot_file_text().c_str());
    text_line(false, "Slot Status", "Slot Status: %s", menu_slot_status_text());
    if (g_savestate_status[0]) text_line(false, "Savestate status", "%s", g_savestate_status);
}

// One of the binding editor's tables, noted as the box around all its rows.
void binding_table(const char* title, GBBindingCaptureDevice device,
                   GBInputBinding table[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT], GBInputAction first,
                   GBInputAction end) {
    // The group turns the whole table into one item for note_item to measure; without it only the
    // last widget would be recorded.
    ImGui::BeginGroup();
    render_binding_editor(title, device, table, first, end);
    ImGui::EndGroup();
    note_item(title, true);
}

void draw_controls() {
    section_heading("Controls");
    if (!g_controller_name.empty()) {
        text_line(false, "Detected Controller", "Detected Controller: %s", g_controller_name.c_str());
        text_line(true, "Profile", "Profile: %s", controller_type_name(g_controller_type));
    } else {
        text_line(true, "No controller", "No controller detected.");
    }
    // Fast forward ends the gameplay range and begins the shortcut range, so the tables depend on
    // the order of the enum: an action added between GB_INPUT_RIGHT and it belongs to the gameplay
    // tables, one added after it to the shortcuts.
    const auto end_of_gameplay = GB_INPUT_FAST_FORWARD;
    const auto end_of_actions = static_cast<GBInputAction>(GB_INPUT_ACTION_COUNT);
    binding_table("Keyboard Gameplay", GB_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, GB_INPUT_RIGHT,
                  end_of_gameplay);
    ImGui::Spacing();
    binding_table("Controller Gameplay", GB_BINDING_CAPTURE_CONTROLLER, g_controller_bindings, GB_INPUT_RIGHT,
                  end_of_gameplay);
    ImGui::Spacing();
    binding_table("Keyboard Shortcuts", GB_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, GB_INPUT_FAST_FORWARD,
                  end_of_actions);
    ImGui::Spacing();
    binding_table("Controller Shortcuts", GB_BINDING_CAPTURE_CONTROLLER, g_controller_bindings,
                  GB_INPUT_FAST_FORWARD, end_of_actions);
    if (g_binding_capture_active) {
        ImGui::Separator();
        // Keeps the index within the action names even when the capture holds a value past the
        // last action.
        const uint32_t action = std::min<uint32_t>(g_binding_capture_action, GB_INPUT_ACTION_COUNT - 1);
        text_line(true, "Capture", "Waiting for %s input for %s slot %d",
                  g_binding_capture_device == GB_BINDING_CAPTURE_KEYBOARD ? "keyboard" : "controller",
                  g_input_action_names[action], static_cast<int>(g_binding_capture_slot) + 1);
        if (row_button("Cancel Capture", true)) menu_cancel_capture();
    }
    if (row_button("Reset Controls", true)) menu_reset_controls();
    text_line(true, "Shortcut hint",
              "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    bullet_line("Guide bullet", "Guide / Home: Settings Menu");
    bullet_line("Escape bullet", "Escape: Settings Menu");
}

// Needs a non-null context, which the check in draw_sections ensures. The casts make the 64-bit
// counters match "%llu" whatever type they are declared with.
void draw_interpreter(const GBContext* ctx) {
    section_heading("Interpreter Fallback");
    text_line(false, "Frame Fallbacks", "Frame Fallbacks: %u", ctx->frame_fallbacks);
    text_line(false, "Interp Entries", "Interp Entries: %llu", static_cast<unsigned long long>(ctx->interpreter_entries));
    text_line(false, "Total Fallbacks", "Total Fallbacks: %llu", static_cast<unsigned long long>(ctx->total_fallbacks));
    text_line(false, "Interp Instr", "Interp Instr: frame %llu total %llu",
              static_cast<unsigned long long>(ctx->frame_interpreter_instructions),
              static_cast<unsigned long long>(ctx->interpreter_instructions));
    text_line(false, "Interp Cycles", "Interp Cycles: frame %llu total %llu",
              static_cast<unsigned long long>(ctx->frame_interpreter_cycles),
              static_cast<unsigned long long>(ctx->interpreter_cycles));
    const GBInterpreterHotspot& top = ctx->interpreter_hotspots[0];
    // Only the first hotspot is shown, and only when it is in use and has been entered, so an
    // unused one does not appear as a bank and address.
    if (top.used && top.entries != 0) {
        text_line(false, "Top Hotspot", "Top Hotspot: %03X:%04X", top.bank, top.address);
        text_line(false, "Hotspot figures", "Hits %llu Instr %llu Cycles %llu",
                  static_cast<unsigned long long>(top.entries), static_cast<unsigned long long>(top.instructions),
                  static_cast<unsigned long long>(top.cycles));
    }
    if (ctx->coverage_gap_seen)
        text_line(false, "Coverage Gap", "Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode,
                  ctx->coverage_gap_bank, ctx->coverage_gap_address);
}

void draw_sections() {
    // This is ImGui's running average of drawn frames, not the speed the game is paced at.
    text_line(false, "Performance", "Performance: %.1f FPS", ImGui::GetIO().Framerate);
    g_layout.items[g_layout.count - 1].must_reach = true;
    draw_graphics();
    draw_runtime();
    draw_audio();
    draw_savestates();
    draw_controls();
    if (menu_interpreter_section_shown(g_registered_ctx)) draw_interpreter(g_registered_ctx);
}

void draw_bottom_row(bool compact) {
    ImGui::Separator();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Half of the line once the gap is taken off: 300 available with a spacing of 4 gives 148 for
    // each button.
    const float half = (ImGui::GetContentRegionAvail().x - spacing) / 2.0f;
    // Where the two labels do not fit side by side, each button takes a line.
    const bool stacked = compact && std::max(button_width("Reset Display"), button_width("Quit")) > half;
    const float width = stacked ? ImGui::GetContentRegionAvail().x : half;
    if (ImGui::Button("Reset Display", ImVec2(width, 0.0f))) menu_reset_display();
    note_item("Reset Display", true);
    if (!stacked) ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(width, 0.0f))) menu_quit();
    note_item("Quit", true);
}

}  // namespace

const GBMenuLayout& settings_menu_layout() { return g_layout; }

// Negative values mean that nothing is asked for, so they are raised to 0, the top. The request
// waits for the next drawing, and a later call before then replaces it.
void settings_menu_scroll_to(float y) { g_requested_scroll_y = std::max(y, 0.0f); }

void render_settings_menu() {
    const ImGuiIO& io = ImGui::GetIO();
    const float u = io.FontGlobalScale;
    // Taken before the style values below are pushed, so it is measured with the caller's padding;
    // moving it down would change the height kept free for the bottom row.
    const float frame_step = ImGui::GetFrameHeightWithSpacing();
    // The shorter side decides, so a display of 1280 x 360 is compact in spite of its width.
    const bool compact = std::min(io.DisplaySize.x, io.DisplaySize.y) < kCompactBelow;
    g_layout.frames += 1;
    g_layout.font_scale = u;
    g_layout.display_w = io.DisplaySize.x;
    g_layout.display_h = io.DisplaySize.y;
    g_layout.compact = compact;
    g_layout.count = 0;

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    // Compact spacing is 0.4 of the full one: at font scale 1 the window padding shrinks from 18 x
    // 16 to 7.2 x 6.4.
    const float tight = compact ? 0.4f : 1.0f;
    // The window takes its rounding, border and padding when it begins, so these come before
    // Begin. There are six pushes, and the PopStyleVar count at the end must match them.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * u * tight, 16.0f * u * tight));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f * u * tight, 10.0f * u * tight));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * u * tight, 10.0f * u * tight));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18.0f * u * tight);
    // NoScrollbar hides the bar but leaves the mouse wheel and SetScrollY working, which the
    // compact layout needs because there the window itself scrolls.
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // Stops the build when the flag set or ImGui's bit values change: 1 + 2 + 4 + 8 + 32 + 256 is
    // 303, or 0x12F.
    static_assert(kFlags == 0x12F);
    bool open = g_show_menu != 0;
    // The contents are drawn whatever Begin returns; the window is never collapsed.
    ImGui::Begin("Tinplate", &open, kFlags);
    // Written back before the Resume button is drawn, so that a press there is not overwritten.
    g_show_menu = open ? 1 : 0;

    text_line(false, "Tinplate", "Tinplate");
    text_line(true, "Settings", "Settings");
    ImGui::SameLine();
    if (ImGui::Button("Resume")) g_show_menu = 0;
    note_item("Resume");
    ImGui::Separator();
    text_line(false, "Toggle menu", "Toggle menu: %s", "Guide / Home: Settings Menu");
    text_line(false, "Escape", "Escape also opens or closes the menu.");
    ImGui::Separator();

    if (compact) {
        // One column: the window itself scrolls, the bottom row at its end.
        ImGui::PushID("SettingsScroll");
        // No child has begun here, so the request moves the window itself.
        apply_requested_scroll();
        draw_sections();
        ImGui::PopID();
    } else {
        // The negative height leaves three rows free below the child for the separator and the
        // bottom row.
        imgui_adapter_begin_borderless_child("SettingsScroll", 0.0f, -3.0f * frame_step);
        g_in_scroll_child = true;
        apply_requested_scroll();
        draw_sections();
        g_in_scroll_child = false;
        ImGui::EndChild();
    }
    // In the full layout this lies outside the child, so both buttons stay in place while the
    // sections scroll.
    draw_bottom_row(compact);

    ImGui::End();
    ImGui::PopStyleVar(6);
}
