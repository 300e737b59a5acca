/*
 * Reads the title out of a ROM header, turns it into a C identifier and tests whether a given name
 * already is one.
 */
#include "game_identifier.h"

namespace {

constexpr size_t kTitleStart = 0x134;
constexpr size_t kTitleEnd = 0x144;

bool is_identifier_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string rom_header_title(const uint8_t* rom, size_t size) {
    std::string title;
    // Takes sixteen bytes at most; the test against size ends the loop early on a short image.
    for (size_t at = kTitleStart; at < kTitleEnd && at < size; ++at) {
        if (rom[at] < 0x20 || rom[at] > 0x7E) break;
        title.push_back(static_cast<char>(rom[at]));
    }
    return title;
}

std::string prefix_from_title(std::string_view title) {
    std::string prefix;
    for (char c : title) prefix.push_back(is_identifier_char(c) ? c : '_');
    if (prefix.empty()) return "Game";
    // Comes after the empty case, since prefix[0] needs a character: 3D-MAZE gives _3D_MAZE.
    if (is_digit(prefix[0])) prefix.insert(prefix.begin(), '_');
    return prefix;
}

bool is_valid_prefix(std::string_view prefix) {
    if (prefix.empty() || prefix.size() > kPrefixMaxLength || is_digit(prefix[0])) return false;
    for (char c : prefix)
        if (!is_identifier_char(c)) return false;
    return true;
}
