// Printing the routine units: every body with its entry functions, one
// instruction per block, and the file-local helpers the unit uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"

// `func_AAAA`, `func_BB_AAAA`, `rst_NN`, `int_*` or `gb_main`.
std::string entry_function_name(SpaceKind space, uint16_t bank, uint16_t address);
// The entry the page dispatchers name for every address of the body.
std::string dispatch_entry_name(const RoutineBody& body);

// The first instruction of each part of a body printed as several functions,
// parts of at most `part_limit` instructions cut where control does not fall
// through when such a place is near; {0} (one part) when it fits or the limit is 0.
std::vector<size_t> body_parts(const RoutineBody& body, size_t part_limit);

// Unit index of every body: (bank, address) order, balanced by instruction count.
std::vector<unsigned> assign_units(const Analysis& analysis, unsigned units);

// The text of unit `unit` after its banner.
std::string emit_unit_body(const Analysis& analysis, const std::vector<unsigned>& unit_of, unsigned unit,
                           const std::string& prefix, size_t part_limit);
