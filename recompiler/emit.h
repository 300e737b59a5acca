// Printing the generated sources: the main unit (dispatch root, built-in
// configuration, ROM init, program entry) and the page dispatchers, and
// writing them so an interrupted run leaves no partial file.
#pragma once

#include <string>
#include <vector>

#include "rom.h"

inline constexpr const char* kMainUnitName = "game_main.cpp";
inline constexpr const char* kPagesUnitName = "game_pages.cpp";
inline constexpr unsigned kDispatcherCount = 129;  // pages 00-7f and ff

struct EmitOptions {
    std::string prefix;
    bool interpreter_only = true;  // no routines are compiled; the only form so far
};

struct GeneratedFile {
    std::string name;
    std::string text;
};

// The same image and options always give the same bytes.
std::vector<GeneratedFile> emit_game(const RomImage& rom, const EmitOptions& options);
std::string emit_main_unit(const RomImage& rom, const EmitOptions& options);
std::string emit_pages_unit(const RomImage& rom, const EmitOptions& options);

// Creates `directory` if needed, writes every file under a temporary name and
// renames it into place. On failure returns false with a one-line reason.
bool write_generated_files(const std::string& directory, const std::vector<GeneratedFile>& files, std::string* error);
