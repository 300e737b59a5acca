/*
 * Turns lines of "bank:address" text into EntryPoint values, appended in file order with
 * duplicates kept. read_entries_file opens the path and hands the stream to parse_entries, which
 * trims each line, skips blanks and '#' lines and passes the rest to parse_entry. The first
 * malformed line ends the run, but entries from earlier lines stay in the vector, so a caller must
 * check the result before using it.
 */
#include "entries.h"

#include <fstream>
#include <optional>
#include <string_view>

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Also drops the '\r' of files written on Windows.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::optional<EntryPoint> parse_entry(std::string_view text) {
    size_t colon = text.find(':');
    // One to five bank digits: this bounds the sum below at 99999, so it cannot overflow before
    // the range check.
    if (colon == 0 || colon == std::string_view::npos || colon > 5) return std::nullopt;
    uint32_t bank = 0;
    for (char c : text.substr(0, colon)) {
        if (c < '0' || c > '9') return std::nullopt;
        bank = bank * 10 + static_cast<uint32_t>(c - '0');
    }
    if (bank > 0xFFFF) return std::nullopt;
    std::string_view digits = text.substr(colon + 1);
    // Exactly four digits fill 16 bits: "10:4a2f" gives bank 10, address 0x4a2f, while "10:4a2" or
    // trailing text is refused.
    if (digits.size() != 4) return std::nullopt;
    uint32_t address = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        address = address << 4 | static_cast<uint32_t>(d);
    }
    return EntryPoint{static_cast<uint16_t>(bank), static_cast<uint16_t>(address)};
}

// Keeps the error message on one line and bounded, whatever the file holds.
std::string printable(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string out;
    // Bytes from 0x80 up become '?' whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7E).
    for (char c : text.substr(0, kShown)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    if (text.size() > kShown) out += "...";
    return out;
}

}  // namespace

bool parse_entries(std::istream& in, const std::string& name, std::vector<EntryPoint>* entries, std::string* error) {
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the line in the file.
    for (size_t number = 1; std::getline(in, line); ++number) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        std::optional<EntryPoint> entry = parse_entry(text);
        if (!entry) {
            *error = name + ":" + std::to_string(number) +
                     ": expected BANK:ADDRESS (decimal bank 0-65535, four hex digits), got '" + printable(text) + "'";
            return false;
        }
        entries->push_back(*entry);
    }
    return true;
}

bool read_entries_file(const std::string& path, std::vector<EntryPoint>* entries, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open entries file '" + path + "'";
        return false;
    }
    return parse_entries(in, path, entries, error);
}
