// Reading and rewriting "runtime_prefs.ini". Reading is line by line with a
// bounded buffer: a line too long, holding a NUL or an invalid value is
// skipped and the rest of the file still applies. Writing goes through a
// staged file moved into place, so a crash never leaves half a file.
#include "runtime_prefs.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "runtime_actions.h"
#include "portable.h"

namespace fs = std::filesystem;

// These starting values match what load_runtime_preferences sets again before it reads the file,
// so a second load begins from the defaults and not from the settings in use.
uint8_t g_audio_output_enabled = 1;
uint32_t g_audio_latency_ms = 80;
std::atomic<uint32_t> g_audio_volume_percent{100};
std::string g_audio_target_device_name;

namespace {

constexpr const char* kFileName = "runtime_prefs.ini";
constexpr const char* kDeviceKey = "audio.device_name";
constexpr uint32_t kDefaultLatencyMs = 80;
constexpr uint32_t kDefaultVolumePercent = 100;
constexpr long long kMaxVolumePercent = 200;
constexpr int kSlotCount = 10;
constexpr uint16_t kMaxScancode = 511;
constexpr uint16_t kMaxButton = 20;
constexpr uint16_t kRightStickButton = 8;

// An all-blank text gives an empty string. Carriage returns count as blanks, so a file with CRLF
// line ends reads like one with plain newlines. The casts are needed because std::isspace is
// undefined for negative char values.
std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The decimal number the text starts with; false when there is none or it
// does not fit.
bool leading_number(const std::string& text, long long* out) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // make a good number fail. Text after the digits is ignored: "80ms" gives 80, while "ms"
    // leaves end at start and is refused.
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    *out = value;
    return true;
}

// Digits only, and at most `max`.
bool exact_number(const std::string& text, long long max, uint16_t* out) {
    // Six digits cannot overflow the sum, and the limit counts leading zeros: "000005" is 5,
    // "0000005" is refused. `max` must not exceed 65535, or the cast to 16 bits would cut the
    // result.
    if (text.empty() || text.size() > 6) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > max) return false;
    *out = static_cast<uint16_t>(value);
    return true;
}

// `rest` is written only on a match, so a caller can try several prefixes in turn with the same
// variable.
bool starts_with(const std::string& text, const char* prefix, std::string* rest) {
    const size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0) return false;
    *rest = text.substr(n);
    return true;
}

// A keyboard value: "none" or "key:" with a scancode 1 to 511.
bool parse_keyboard_value(const std::string& value, GBInputBinding* out) {
    // A false result makes the caller keep the default binding, whereas "none" replaces it with an
    // unbound slot. "key:0" is refused, so code 0 cannot come in as a bound key.
    std::string rest;
    uint16_t code = 0;
    if (value == "none") {
        *out = {GB_BINDING_NONE, 0};
    } else if (starts_with(value, "key:", &rest) && exact_number(rest, kMaxScancode, &code) && code >= 1) {
        *out = {GB_BINDING_KEY, code};
    } else {
        return false;
    }
    return true;
}

// A controller value: "none", "button:" 0 to 20, or "axis:" axis ":" sign;
// an axis value lacking a field unbinds the slot.
bool parse_controller_value(const std::string& value, GBInputBinding* out) {
    std::string rest;
    uint16_t code = 0;
    if (value == "none") {
        *out = {GB_BINDING_NONE, 0};
    } else if (starts_with(value, "button:", &rest)) {
        if (!exact_number(rest, kMaxButton, &code)) return false;
        *out = {GB_BINDING_BUTTON, code};
    } else if (starts_with(value, "axis:", &rest)) {
        const size_t colon = rest.find(':');
        // "axis:2" and "axis:2:" both end here and count as valid, so the slot loses its default.
        // "axis:x:+" has its fields but no number; it fails below and the default stays.
        if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
            *out = {GB_BINDING_NONE, 0};
            return true;
        }
        if (!exact_number(rest.substr(0, colon), GB_CONTROLLER_AXIS_COUNT - 1, &code)) return false;
        // Any sign text other than exactly "+" selects the negative direction.
        const bool positive = rest.substr(colon + 1) == "+";
        *out = {positive ? GB_BINDING_AXIS_POSITIVE : GB_BINDING_AXIS_NEGATIVE, code};
    } else {
        return false;
    }
    return true;
}

// What has to be remembered across lines while one file is read; load_runtime_preferences looks at
// it after the last line.
struct LoadState {
    bool port_ui_controller_line = false;
};

void apply_binding_line(const std::string& key, const std::string& value, LoadState* state) {
    std::string rest;
    const bool keyboard = starts_with(key, "keyboard.", &rest);
    if (!keyboard && !starts_with(key, "controller.", &rest)) return;
    // The last dot separates the slot from the action name, so the name may contain dots itself.
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return;
    // A slot that is not a number reads as 0.
    const long slot = std::strtol(rest.c_str() + dot + 1, nullptr, 10);
    // The slot is used as an array index below, so it is checked before anything is stored.
    if (slot < 0 || slot >= static_cast<long>(GB_INPUT_SLOT_COUNT)) return;
    GBInputAction action;
    if (!parse_input_action_name(rest.substr(0, dot).c_str(), &action)) return;
    GBInputBinding binding{};
    if (keyboard) {
        if (!parse_keyboard_value(value, &binding)) return;
        g_keyboard_bindings[action][slot] = binding;
    } else {
        if (!parse_controller_value(value, &binding)) return;
        g_controller_bindings[action][slot] = binding;
        // Set for any accepted value, "none" included: a file that mentions this binding at all is
        // then exempt from the old-file correction in load_runtime_preferences.
        if (action == GB_INPUT_TOGGLE_PORT_UI) state->port_ui_controller_line = true;
    }
}

void apply_line(const std::string& line, LoadState* state) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') return;
    // The first equals sign splits the line, so a device name that contains one is kept whole.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return;
    const std::string key = trim(text.substr(0, equals));
    const std::string value = trim(text.substr(equals + 1));
    if (key.empty()) return;

    long long number = 0;
    if (key == "audio.enabled") {
        // Anything but "0" switches the setting on, an empty value included.
        g_audio_output_enabled = value == "0" ? 0 : 1;
    } else if (key == "audio.muted") {
        g_audio_muted = value == "0" ? 0 : 1;
    } else if (key == "audio.latency_ms") {
        // Zero, negative and over-large numbers leave the default in place; they are not clamped.
        if (leading_number(value, &number) && number > 0 && number <= UINT32_MAX)
            g_audio_latency_ms = static_cast<uint32_t>(number);
    } else if (key == "audio.volume_percent") {
        // Too large a volume is capped while a negative one is ignored: "250" gives 200, "-5"
        // leaves the default of 100.
        if (leading_number(value, &number) && number >= 0)
            g_audio_volume_percent = static_cast<uint32_t>(std::min(number, kMaxVolumePercent));
    } else if (key == kDeviceKey) {
        g_audio_target_device_name = value;
    } else if (key == "savestate.slot") {
        if (leading_number(value, &number) && number >= 0 && number < kSlotCount)
            g_savestate_slot = static_cast<int32_t>(number);
    } else {
        // Unknown keys end up here too and are dropped for want of a "keyboard." or "controller."
        // prefix.
        apply_binding_line(key, value, state);
    }
}

// Each line in turn through a buffer of GB_PREFS_MAX_LINE characters; a
// longer line, or one holding a NUL, is dropped whole so that its tail cannot
// pass for a line of its own.
void read_lines(std::FILE* file, LoadState* state) {
    std::string line;
    bool bad = false;
    for (;;) {
        // Kept as an int so that a 0xFF byte in the file is not mistaken for EOF.
        const int c = std::fgetc(file);
        if (c == EOF || c == '\n') {
            // Also reached at the end of the file, so a last line without a newline still counts.
            if (!bad) apply_line(line, state);
            if (c == EOF) return;
            line.clear();
            bad = false;
        } else if (!bad) {
            // A line of 255 characters is accepted; the 256th marks it bad, and everything up to
            // the next newline is then skipped.
            if (c == '\0' || line.size() == GB_PREFS_MAX_LINE) {
                bad = true;
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
    }
}

// One line when settings changed now could not be kept.
void warn_unwritable(const std::string& path) {
    const std::string dir = fs::path(path).parent_path().string();
    int error = 0;
    if (vexo_os_directory_writable(dir.empty() ? "." : dir.c_str(), &error)) return;
    std::fprintf(stderr, "[SDL] Preferences directory '%s' is not writable (%s); changed settings will not be kept\n",
                 dir.empty() ? "." : dir.c_str(), std::strerror(error));
}

}  // namespace

bool device_name_storable(const std::string& name) {
    // The whole line has to fit: 17 characters of key and the equals sign leave at most 237 bytes
    // for the name.
    if (name.size() + std::strlen(kDeviceKey) + 1 > GB_PREFS_MAX_LINE) return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    // apply_line trims values, so a name with blanks at either end would come back different and
    // no longer match its device.
    return trim(name) == name;
}

std::string runtime_preferences_path() {
    char* base = SDL_GetPrefPath("tinplate", "runtime");
    if (!base) return kFileName;  // SDL's reason stays in SDL_GetError for the start-up warning
    const fs::path path = (fs::path(base) / kFileName).lexically_normal();
    // The string belongs to SDL and is freed once the path has been built from it.
    SDL_free(base);
    // The error_code overload reports failure without throwing. The result is ignored here; a
    // missing directory shows up when the file is written.
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return path.string();
}

// These texts must stay in step with parse_keyboard_value and parse_controller_value, which read
// them back.
void binding_to_config_value(GBInputBinding binding, char* buffer) {
    switch (binding.kind) {
    case GB_BINDING_KEY: std::snprintf(buffer, GB_BINDING_VALUE_SIZE, "key:%d", binding.code); break;
    case GB_BINDING_BUTTON: std::snprintf(buffer, GB_BINDING_VALUE_SIZE, "button:%d", binding.code); break;
    case GB_BINDING_AXIS_POSITIVE: std::snprintf(buffer, GB_BINDING_VALUE_SIZE, "axis:%d:+", binding.code); break;
    case GB_BINDING_AXIS_NEGATIVE: std::snprintf(buffer, GB_BINDING_VALUE_SIZE, "axis:%d:-", binding.code); break;
    default: std::snprintf(buffer, GB_BINDING_VALUE_SIZE, "none"); break;
    }
}

// Everything is reset first because a missing or invalid line changes nothing: whatever stands
// here is what such a line leaves behind.
void load_runtime_preferences() {
    g_audio_output_enabled = 1;
    g_audio_muted = 0;
    g_audio_latency_ms = kDefaultLatencyMs;
    g_audio_volume_percent = kDefaultVolumePercent;
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status[0] = '\0';
    g_max_speed_mode = 0;

    LoadState state;
    const std::string path = runtime_preferences_path();
    // The bare file name is what runtime_preferences_path returns when SDL gives no directory, so
    // this comparison detects that case.
    if (path == kFileName) {
        std::fprintf(stderr, "[SDL] No per-user preference directory (%s); using %s in the working directory\n",
                     SDL_GetError(), kFileName);
    } else if (!path.empty()) {
        warn_unwritable(path);
    }
    if (!path.empty()) {
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            read_lines(file, &state);
            std::fclose(file);
        }
    }
    // The right stick click once opened the menu; files from before the game
    // panel had its own binding still carry it.
    GBInputBinding& menu = g_controller_bindings[GB_INPUT_TOGGLE_MENU][1];
    // Button 8 in the menu action's second controller slot is cleared only if the file had no
    // accepted controller line for the game panel. save_runtime_preferences writes every binding,
    // so a file it wrote does have one.
    if (!state.port_ui_controller_line && menu.kind == GB_BINDING_BUTTON && menu.code == kRightStickButton)
        menu = {GB_BINDING_NONE, 0};
    // Has to follow the last change to the bindings, the correction above included.
    update_effective_joypad_state();
}

void save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    if (path.empty()) return;
    std::string device = g_audio_target_device_name;
    if (!device_name_storable(device)) {
        // Stored as it is, a line break in the name would start a line of its own.
        std::fprintf(stderr, "[SDL] Audio device name not stored in runtime prefs (control characters, surrounding "
                             "blanks or too long); the default device is kept\n");
        // Only the local copy is cleared; the device chosen for this session stays in
        // g_audio_target_device_name.
        device.clear();
    }
    std::string text;
    // The longest piece is the one with the device name: 25 characters of volume line, up to 256
    // of device line with its newline and 17 of slot line make 298, within the 319 bytes here.
    char line[GB_PREFS_MAX_LINE + 64];
    // snprintf returns the length it wanted to write, not what fitted, so each piece must fit in
    // `line` or append would read past it. A negative result adds nothing.
    auto add = [&](int length) { text.append(line, static_cast<size_t>(std::max(length, 0))); };
    add(std::snprintf(line, sizeof line, "audio.enabled=%d\naudio.muted=%d\naudio.latency_ms=%u\n",
                      g_audio_output_enabled ? 1 : 0, g_audio_muted ? 1 : 0, g_audio_latency_ms));
    add(std::snprintf(line, sizeof line, "audio.volume_percent=%u\n%s=%s\nsavestate.slot=%d\n",
                      g_audio_volume_percent.load(), kDeviceKey, device.c_str(), static_cast<int>(g_savestate_slot)));
    char value[GB_BINDING_VALUE_SIZE];
    for (const char* device_prefix : {"keyboard", "controller"}) {
        const bool keyboard = device_prefix[0] == 'k';
        for (uint32_t action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
            for (uint32_t slot = 0; slot < GB_INPUT_SLOT_COUNT; ++slot) {
                binding_to_config_value(keyboard ? g_keyboard_bindings[action][slot]
                                                 : g_controller_bindings[action][slot],
                                        value);
                add(std::snprintf(line, sizeof line, "%s.%s.%u=%s\n", device_prefix,
                                  input_action_config_name(action), slot, value));
            }
        }
    }
    if (!vexo_os_write_output_file(path.c_str(), text.data(), text.size(), nullptr, true).ok())
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
}
