// tinplate-recomp ROM -o OUTDIR [--prefix NAME] [--entries FILE] [--interpreter-only]
#include <cstdio>
#include <string>
#include <vector>

#include "emit.h"
#include "entries.h"
#include "rom.h"

namespace {

struct CommandLine {
    std::string rom;
    std::string output_dir;
    std::string prefix;
    std::string entries;
    bool interpreter_only = false;
};

constexpr const char* kUsage =
    "usage: tinplate-recomp ROM -o OUTDIR [--prefix NAME] [--entries FILE] [--interpreter-only]";

int fail(const std::string& message) {
    std::fprintf(stderr, "tinplate-recomp: %s\n", message.c_str());
    return 1;
}

bool parse_command_line(int argc, char** argv, CommandLine* line, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "-o" || arg == "--prefix" || arg == "--entries") {
            if (!has_value) {
                *error = "option " + arg + " needs a value; " + kUsage;
                return false;
            }
            std::string value = argv[++i];
            (arg == "-o" ? line->output_dir : arg == "--prefix" ? line->prefix : line->entries) = value;
        } else if (arg == "--interpreter-only") {
            line->interpreter_only = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option '" + arg + "'; " + kUsage;
            return false;
        } else if (line->rom.empty()) {
            line->rom = arg;
        } else {
            *error = "more than one ROM given ('" + line->rom + "' and '" + arg + "'); " + kUsage;
            return false;
        }
    }
    if (line->rom.empty() || line->output_dir.empty()) {
        *error = std::string(line->rom.empty() ? "no ROM given; " : "no output directory given; ") + kUsage;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!parse_command_line(argc, argv, &line, &error)) return fail(error);

    // Every input is checked before anything is written.
    RomImage rom;
    if (!load_rom_file(line.rom, &rom, &error)) return fail(error);
    std::string prefix = line.prefix.empty() ? prefix_from_title(read_rom_header(rom).title) : line.prefix;
    if (!is_valid_prefix(prefix))
        return fail("prefix '" + prefix + "' is not a C identifier of at most " + std::to_string(kPrefixMaxLength) +
                    " characters");
    std::vector<EntryPoint> entries;
    if (!line.entries.empty() && !read_entries_file(line.entries, &entries, &error)) return fail(error);

    // Routines are not translated yet, so every run has the interpreter-only form.
    EmitOptions options{prefix, true};
    if (!write_generated_files(line.output_dir, emit_game(rom, options), &error)) return fail(error);

    std::printf(
        "tinplate-recomp: %s -> %s: prefix %s, %zu banks, %zu extra entries, 0 routines, %u page "
        "dispatchers (interpreter only)\n",
        line.rom.c_str(), line.output_dir.c_str(), prefix.c_str(), rom_bank_count(rom), entries.size(),
        kDispatcherCount);
    return 0;
}
