// Extra entry points, in the entry trace's line form "bank:address"
// (decimal bank, four hexadecimal digits): "10:4a2f".
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct EntryPoint {
    uint16_t bank;
    uint16_t address;
    bool operator==(const EntryPoint&) const = default;
};

// Blank lines and lines starting with '#' are skipped. On a malformed line
// returns false with "NAME:LINE: ..." in `error`.
bool parse_entries(std::istream& in, const std::string& name, std::vector<EntryPoint>* entries, std::string* error);
bool read_entries_file(const std::string& path, std::vector<EntryPoint>* entries, std::string* error);
