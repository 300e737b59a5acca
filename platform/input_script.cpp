/*
 * Turns script text into a table of press windows and, at each evaluation, folds the open windows
 * into two active-low joypad masks. The text is split at commas, each token is split at its colons
 * into when, buttons and duration, and the checked entries are copied into a fixed global table
 * whose first g_script_count slots are live. Parsing fills a local vector first, so a bad script
 * never leaves a half-filled table. The range checks made while parsing let the activity test add
 * and take remainders without overflow or a zero divisor, so entries have to come through the
 * parser.
 */
#include "input_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "input_bindings.h"
#include "platform.h"

GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_CAPACITY];
int32_t g_script_count = 0;

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr size_t kMaxButtonLetters = 15;

// Tests a + b for overflow without adding, because an unsigned sum would wrap silently.
bool fits_sum(uint64_t a, uint64_t b) { return a <= kMax64 - b; }

bool parse_number_field(std::string text, uint64_t* out) {
    trim_ascii(text);
    return parse_script_u64(text, out);
}

// The letter's bit cleared in the mask it belongs to; false for any other character.
bool press_letter(char letter, GBInputScriptEntry* entry) {
    // Letters are case-sensitive. T is Select (bit 2) and S is Start (bit 3). A repeated letter
    // clears the same bit again, so "AA" equals "A".
    switch (letter) {
        case 'A': entry->buttons_mask &= 0xFE; return true;
        case 'B': entry->buttons_mask &= 0xFD; return true;
        case 'T': entry->buttons_mask &= 0xFB; return true;
        case 'S': entry->buttons_mask &= 0xF7; return true;
        case 'R': entry->dpad_mask &= 0xFE; return true;
        case 'L': entry->dpad_mask &= 0xFD; return true;
        case 'U': entry->dpad_mask &= 0xFB; return true;
        case 'D': entry->dpad_mask &= 0xF7; return true;
        default: return false;
    }
}

// START, or for a periodic token START-END/PERIOD, after the kind letter.
bool parse_when(std::string when, GBInputScriptEntry* entry, bool* periodic_out) {
    trim_ascii(when);
    bool& periodic = *periodic_out;
    periodic = false;
    // Frames are the default, so a bare 120 means the same as F120.
    entry->mode = GB_INPUT_SCRIPT_FRAME;
    if (!when.empty()) {
        switch (when[0]) {
            case 'F': case 'f': when.erase(0, 1); break;
            case 'C': case 'c': entry->mode = GB_INPUT_SCRIPT_CYCLE; when.erase(0, 1); break;
            case 'P': case 'p': entry->mode = GB_INPUT_SCRIPT_CYCLE; periodic = true; when.erase(0, 1); break;
            default: break;
        }
    }
    if (!periodic) {
        if (!parse_number_field(when, &entry->start)) return false;
        // A period of 0 is what marks a single window for input_script_entry_active.
        entry->end = entry->start;
        entry->period = 0;
        return true;
    }
    // In 100-500/50 the dash is at index 3 and the slash at 7, which gives start 100, end 500 and
    // period 50. A second dash or slash fails the token, and so does a slash before the dash.
    const size_t dash = when.find('-');
    if (dash == std::string::npos || when.find('-', dash + 1) != std::string::npos) return false;
    const size_t slash = when.find('/', dash + 1);
    if (slash == std::string::npos || when.find('/', slash + 1) != std::string::npos ||
        when.find('/') != slash)
        return false;
    return parse_number_field(when.substr(0, dash), &entry->start) &&
           parse_number_field(when.substr(dash + 1, slash - dash - 1), &entry->end) &&
           parse_number_field(when.substr(slash + 1), &entry->period);
}

bool parse_token(const std::string& token, GBInputScriptEntry* entry) {
    // Only the first two colons split the token; a third stays in the duration field, where the
    // digits-only check refuses it.
    const size_t first = token.find(':');
    if (first == std::string::npos) return false;
    const size_t second = token.find(':', first + 1);
    if (second == std::string::npos) return false;

    *entry = GBInputScriptEntry{};
    entry->dpad_mask = 0xFF;
    entry->buttons_mask = 0xFF;
    bool periodic = false;
    if (!parse_when(token.substr(0, first), entry, &periodic)) return false;

    std::string buttons = token.substr(first + 1, second - first - 1);
    trim_ascii(buttons);
    // The limit counts characters after trimming, repeats included.
    if (buttons.empty() || buttons.size() > kMaxButtonLetters) return false;
    for (char letter : buttons) {
        if (!press_letter(letter, entry)) return false;
    }

    if (!parse_number_field(token.substr(second + 1), &entry->duration) || entry->duration == 0) return false;
    if (!fits_sum(entry->start, entry->duration)) return false;
    // A period longer than the duration leaves a released gap between windows, so each repeat is a
    // new press, and it keeps the divisor used later above zero.
    return !periodic ||
           (entry->end >= entry->start && entry->period > entry->duration && fits_sum(entry->end, entry->duration));
}

// A zero count retires the table without clearing it. The masks are released too, or a button held
// by the old script would stay down until the next evaluation.
void drop_script() {
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
}

}  // namespace

void trim_ascii(std::string& text) {
    // The cast matters: std::isspace is undefined for a negative char.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0;
    while (begin < text.size() && blank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && blank(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

bool parse_script_u64(const std::string& text, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying, so the value never wraps. With a limit of 255, digit 6
        // allows at most (255 - 6) / 10 = 24 and 256 is refused, while digit 5 allows 25 and 255
        // passes.
        if (value > (kMax64 - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

bool parse_input_script(const char* text, std::vector<GBInputScriptEntry>* entries, std::string* error) {
    const std::string script = text ? text : "";
    if (script.empty() || script.front() == ',' || script.back() == ',' || script.find(",,") != std::string::npos) {
        *error = "[AUTO] Invalid input script: empty token\n";
        return false;
    }
    std::vector<GBInputScriptEntry> parsed;
    parsed.reserve(GB_INPUT_SCRIPT_CAPACITY);
    // After the last token begin is size + 1, which ends the loop: for "a,b" it goes 0, 2, 4
    // against a size of 3.
    for (size_t begin = 0; begin <= script.size();) {
        size_t end = script.find(',', begin);
        if (end == std::string::npos) end = script.size();
        const std::string token = script.substr(begin, end - begin);
        begin = end + 1;
        // Tested before the push, so 2048 tokens pass and the next one fails; the copy into the
        // global table relies on this bound.
        if (parsed.size() == GB_INPUT_SCRIPT_CAPACITY) {
            char line[96];
            std::snprintf(line, sizeof line, "[AUTO] Invalid input script: exceeds %u entries\n",
                          GB_INPUT_SCRIPT_CAPACITY);
            *error = line;
            return false;
        }
        GBInputScriptEntry entry{};
        if (!parse_token(token, &entry)) {
            *error = "[AUTO] Invalid input token '" + token.substr(0, token.find(':')) + "'\n";
            return false;
        }
        parsed.push_back(entry);
    }
    *entries = std::move(parsed);
    return true;
}

bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t cycle, uint64_t frame) {
    // Windows are half-open: start 10 with duration 3 covers 10, 11 and 12.
    if (entry.mode == GB_INPUT_SCRIPT_FRAME) return entry.start <= frame && frame < entry.start + entry.duration;
    if (entry.period == 0) return entry.start <= cycle && cycle < entry.start + entry.duration;
    // With start 100, end 300, period 100 and duration 10, cycle 205 has remainder 5 and presses,
    // 250 has remainder 50 and does not, and from 310 on nothing does.
    return entry.start <= cycle && cycle < entry.end + entry.duration &&
           (cycle - entry.start) % entry.period < entry.duration;
}

void evaluate_input_script(GBContext* ctx, uint64_t frame) {
    // The old masks are kept so that a new press can be told from a button already held.
    const uint8_t dpad_before = g_script_joypad_dpad;
    const uint8_t buttons_before = g_script_joypad_buttons;
    const uint8_t p1 = ctx ? ctx->io[0x00] : 0xFF;
    const uint64_t cycle = ctx ? ctx->total_cycles : 0;
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    for (int32_t i = 0; i < g_script_count; ++i) {
        if (!input_script_entry_active(g_input_script[i], cycle, frame)) continue;
        // AND joins overlapping entries, since a pressed button is a 0 bit: 0xFE & 0xFD = 0xFC
        // holds both.
        dpad &= g_input_script[i].dpad_mask;
        buttons &= g_input_script[i].buttons_mask;
    }
    g_script_joypad_dpad = dpad;
    g_script_joypad_buttons = buttons;
    if (g_script_count > 0 && ctx)
        request_joypad_interrupt_on_press(ctx, p1, dpad_before, buttons_before, dpad, buttons);
    update_effective_joypad_state();
}

bool gb_platform_set_input_script(const char* text) {
    // The old script goes before the new text is parsed, so a failed parse leaves no script
    // installed, and a null text simply removes it.
    drop_script();
    if (!text) return true;
    std::vector<GBInputScriptEntry> entries;
    std::string error;
    if (!parse_input_script(text, &entries, &error)) {
        std::fputs(error.c_str(), stderr);
        return false;
    }
    std::copy(entries.begin(), entries.end(), g_input_script);
    g_script_count = static_cast<int32_t>(entries.size());
    std::printf("[AUTO] Installed %d input entries\n", g_script_count);
    std::fflush(stdout);
    return true;
}
