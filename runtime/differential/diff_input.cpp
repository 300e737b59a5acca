/*
 * Turns a text script of timed key presses into entries and answers which keys are held at a given
 * moment. The script is a comma-separated list of start:keys:length items, each split, checked and
 * converted before it joins the caller's vector. The state query then walks that vector and merges
 * the entries whose time span covers the moment. Key masks are active low throughout, so merging
 * is a bitwise AND.
 */
#include "differential/diff_input.h"

#include <cstdio>
#include <string_view>

namespace {

// Letters past the first 31 in a key field are ignored without an error.
constexpr size_t kKeyFieldReach = 31;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Unsigned decimal digits and nothing else; a value past 64 bits is refused
// rather than wrapped.
bool parse_number(std::string_view text, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so nothing wraps: after 1844674407370955161 a final 5 gives
        // exactly UINT64_MAX and is accepted, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Each letter clears one bit, so "RA" gives 0xFE in both masks. Unknown letters are skipped, and
// an empty field holds nothing down.
void apply_keys(std::string_view keys, GBDiffInputEntry* entry) {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (char c : keys.substr(0, kKeyFieldReach)) {
        switch (c) {
        case 'R': dpad &= ~0x01; break;
        case 'L': dpad &= ~0x02; break;
        case 'U': dpad &= ~0x04; break;
        case 'D': dpad &= ~0x08; break;
        case 'A': buttons &= ~0x01; break;
        case 'B': buttons &= ~0x02; break;
        case 'T': buttons &= ~0x04; break;
        case 'S': buttons &= ~0x08; break;
        default: break;
        }
    }
    entry->dpad = dpad;
    entry->buttons = buttons;
}

bool parse_entry(std::string_view item, GBDiffInputEntry* entry) {
    const size_t first = item.find(':');
    if (first == std::string_view::npos) return false;
    const size_t second = item.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    std::string_view start = trimmed(item.substr(0, first));
    const std::string_view keys = item.substr(first + 1, second - first - 1);
    const std::string_view length = trimmed(item.substr(second + 1));

    entry->cycle_based = 0;
    // A leading C counts the start and length in cycles; F or no prefix means frames.
    if (!start.empty() && (start.front() == 'C' || start.front() == 'c')) {
        entry->cycle_based = 1;
        start.remove_prefix(1);
    } else if (!start.empty() && (start.front() == 'F' || start.front() == 'f')) {
        start.remove_prefix(1);
    }
    // The second trim allows blanks after the prefix, as in "C 100".
    start = trimmed(start);
    if (!parse_number(start, &entry->start) || !parse_number(length, &entry->length) || entry->length == 0)
        return false;
    apply_keys(keys, entry);
    return true;
}

}  // namespace

// A null script is an empty one. On failure, entries still holds the items parsed before the bad
// one.
bool gb_diff_parse_input(const char* script, std::vector<GBDiffInputEntry>* entries, std::string* error) {
    entries->clear();
    const std::string_view text = script ? script : "";
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(at, end - at);
        at = end + 1;
        // Stray or trailing commas are harmless, but an item of blanks only is an error.
        if (item.empty()) continue;
        if (entries->size() == GB_DIFF_INPUT_MAX_ENTRIES) {
            char message[64];
            std::snprintf(message, sizeof message, "input script exceeds %u entries",
                          static_cast<unsigned>(GB_DIFF_INPUT_MAX_ENTRIES));
            *error = message;
            return false;
        }
        GBDiffInputEntry entry{};
        if (!parse_entry(item, &entry)) {
            *error = "invalid input script token: ";
            *error += item.substr(0, item.find(':'));
            return false;
        }
        entries->push_back(entry);
    }
    return true;
}

uint16_t gb_diff_input_state(const std::vector<GBDiffInputEntry>& entries, uint64_t total_cycles,
                             uint64_t frame_index) {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (const GBDiffInputEntry& entry : entries) {
        const uint64_t time = entry.cycle_based ? total_cycles : frame_index;
        // Written so that start + length cannot wrap.
        if (time < entry.start || time - entry.start >= entry.length) continue;
        dpad &= entry.dpad;
        buttons &= entry.buttons;
    }
    // The D-pad is the low byte, so A alone gives 0xFEFF.
    return static_cast<uint16_t>(dpad | buttons << 8);
}
