// Printing the generated sources: the main unit (dispatch root, built-in
// configuration, ROM init, program entry), the page dispatchers and the
// routine units, and writing them so an interrupted run leaves no partial file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis.h"
#include "rom.h"

inline constexpr const char* kMainUnitName = "game_main.cpp";
inline constexpr const char* kPagesUnitName = "game_pages.cpp";
inline constexpr unsigned kDispatcherCount = 129;  // pages 00-7f and ff
inline constexpr unsigned kMaxUnits = 4096;
// Bodies longer than this many instructions are printed as several functions:
// the compiler's time grows faster than a function's size.
// 0 keeps every body whole.
inline constexpr unsigned kDefaultBodyPartLimit = 128;
inline constexpr unsigned kMaxPartLimit = 65535;

struct EmitOptions {
    std::string prefix;
    bool interpreter_only = true;  // no routines: every address runs in the interpreter
    unsigned units = 1;            // routine units game_unit_000.cpp ... (ignored when interpreter only)
    std::string default_rom = {};  // ROM file name looked for beside the executable; empty: none
    size_t body_part_limit = kDefaultBodyPartLimit;  // 0: every body one function
};

struct GeneratedFile {
    std::string name;
    std::string text;
};

// The interpreter-only form: no analysis, no routine units.
std::vector<GeneratedFile> emit_game(const RomImage& rom, const EmitOptions& options);
// The compiled form. The same image, analysis and options always give the same bytes.
std::vector<GeneratedFile> emit_game(const RomImage& rom, const Analysis& analysis, const EmitOptions& options);
std::string emit_main_unit(const RomImage& rom, const EmitOptions& options, const Analysis* analysis = nullptr);
std::string emit_pages_unit(const RomImage& rom, const EmitOptions& options, const Analysis* analysis = nullptr);

// "game_unit_007.cpp".
std::string unit_file_name(unsigned index);
// One unit per 16 KiB of image; the build derives the same count from the file size.
unsigned default_unit_count(size_t rom_size);

// Creates `directory` if needed, writes every file under a temporary name and
// renames it into place, then removes routine units left from an earlier run
// that `files` no longer holds. On failure returns false with a one-line reason.
bool write_generated_files(const std::string& directory, const std::vector<GeneratedFile>& files, std::string* error);
