// tinplate-recomp ROM -o OUTDIR [--prefix NAME] [--entries FILE] [--units K] [--part-limit N] [--interpreter-only] [--default-rom NAME]
#include <cstdio>
#include <string>
#include <vector>

#include "analysis.h"
#include "emit.h"
#include "entries.h"
#include "rom.h"

namespace {

// Option values as typed. An empty string stands for "not given", so passing "" has the same
// effect as leaving the option out. Numbers stay text here and are converted in main, where their
// defaults are known.
struct CommandLine {
    std::string rom;
    std::string output_dir;
    std::string prefix;
    std::string entries;
    std::string units;
    std::string part_limit;
    std::string default_rom;
    bool interpreter_only = false;
};

constexpr const char* kUsage =
    "usage: tinplate-recomp ROM -o OUTDIR [--prefix NAME] [--entries FILE] [--units K] [--part-limit N] [--interpreter-only] [--default-rom NAME]";

int fail(const std::string& message) {
    std::fprintf(stderr, "tinplate-recomp: %s\n", message.c_str());
    return 1;
}

// The name is looked up in the game's own folder only, so it may not lead out of it.
bool is_plain_file_name(const std::string& name) {
    // An empty name passes this test; main calls it only when a name was given.
    if (name == "." || name == ".." || name.size() > 255) return false;
    // The cast is needed where char is signed: UTF-8 bytes would otherwise be negative and be
    // refused as control characters.
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Control characters shown as '?', so a refusal stays one line.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// Sorts the arguments into `line` in one pass, in any order. A repeated option overwrites its
// earlier value, while a second ROM is an error. On failure `line` may be partly filled.
bool parse_command_line(int argc, char** argv, CommandLine* line, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "-o" || arg == "--prefix" || arg == "--entries" || arg == "--units" ||
            arg == "--part-limit" || arg == "--default-rom") {
            if (!has_value) {
                *error = "option " + arg + " needs a value; " + kUsage;
                return false;
            }
            // Stepping i here keeps the loop from reading the value again as a ROM or an option.
            // The value is taken even if it starts with a dash: "-o --units" names the directory
            // "--units". The chain below picks the field to assign and ends in default_rom, so an
            // option added to the test above needs its own branch or its value lands there.
            std::string value = argv[++i];
            (arg == "-o"         ? line->output_dir
             : arg == "--prefix" ? line->prefix
             : arg == "--units"  ? line->units
             : arg == "--part-limit" ? line->part_limit
             : arg == "--entries" ? line->entries
                                 : line->default_rom) = value;
        } else if (arg == "--interpreter-only") {
            line->interpreter_only = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option '" + arg + "'; " + kUsage;
            return false;
        } else if (line->rom.empty()) {
            // A lone "-" also arrives here and is taken as the ROM path, since the option test
            // wants more than one character.
            line->rom = arg;
        } else {
            *error = "more than one ROM given ('" + line->rom + "' and '" + arg + "'); " + kUsage;
            return false;
        }
    }
    // Checked after the loop because the ROM and -o may come in either order; when both are
    // absent, the ROM is the one reported.
    if (line->rom.empty() || line->output_dir.empty()) {
        *error = std::string(line->rom.empty() ? "no ROM given; " : "no output directory given; ") + kUsage;
        return false;
    }
    return true;
}

// A decimal count from `lowest` to `highest` (at most five digits).
bool parse_count(const std::string& text, unsigned lowest, unsigned highest, unsigned* count) {
    // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count as
    // digits: "00007" is 7, "000007" is refused.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // `count` is written only after this check, so a refused text leaves the caller's default in
    // place.
    if (value < lowest || value > highest) return false;
    *count = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!parse_command_line(argc, argv, &line, &error)) return fail(error);

    // Every input is checked before anything is written.
    RomImage rom;
    // Loading comes first because the default prefix is made from the ROM's title and the default
    // unit count from its size.
    if (!load_rom_file(line.rom, &rom, &error)) return fail(error);
    // A prefix made from the title goes through the same validity check as one given by the user.
    std::string prefix = line.prefix.empty() ? prefix_from_title(read_rom_header(rom).title) : line.prefix;
    if (!is_valid_prefix(prefix))
        return fail("prefix '" + prefix + "' is not a C identifier of at most " + std::to_string(kPrefixMaxLength) +
                    " characters");
    std::vector<EntryPoint> entries;
    if (!line.entries.empty() && !read_entries_file(line.entries, &entries, &error)) return fail(error);
    // The default is set first and replaced only when --units was given and parses; part_limit
    // below works the same way, with 0 accepted as "do not split bodies".
    unsigned units = default_unit_count(rom.bytes.size());
    if (!line.units.empty() && !parse_count(line.units, 1, kMaxUnits, &units))
        return fail("--units needs a count from 1 to " + std::to_string(kMaxUnits) + ", got '" + line.units + "'");
    unsigned part_limit = kDefaultBodyPartLimit;
    if (!line.part_limit.empty() && !parse_count(line.part_limit, 0, kMaxPartLimit, &part_limit))
        return fail("--part-limit needs a count from 0 to " + std::to_string(kMaxPartLimit) + ", got '" +
                    line.part_limit + "'");

    if (!line.default_rom.empty() && !is_plain_file_name(line.default_rom))
        return fail("--default-rom needs a file name without a folder or control characters, got '" +
                    printable(line.default_rom) + "'");

    // This path skips the analysis, so the entries are checked and counted in the summary but lead
    // to no routines, and the unit count computed above is replaced by 0.
    if (line.interpreter_only) {
        EmitOptions options{prefix, true, 0, line.default_rom};
        if (!write_generated_files(line.output_dir, emit_game(rom, options), &error)) return fail(error);
        std::printf(
            "tinplate-recomp: %s -> %s: prefix and save identifier %s, %zu banks, %zu extra entries, 0 routines, %u page "
            "dispatchers (interpreter only)\n",
            line.rom.c_str(), line.output_dir.c_str(), prefix.c_str(), rom_bank_count(rom), entries.size(),
            kDispatcherCount);
        return 0;
    }

    AnalysisOptions analysis_options;
    analysis_options.entries = entries;
    // The analysis must stay alive to the end of main: `stats` below is a reference into it.
    const Analysis analysis = analyse_rom(rom, analysis_options);
    EmitOptions options{prefix, false, units, line.default_rom, part_limit};
    if (!write_generated_files(line.output_dir, emit_game(rom, analysis, options), &error)) return fail(error);

    const AnalysisStats& stats = analysis.stats;
    // Stays "none" without an HRAM image. Otherwise it shows an inclusive range: start 0xff80 with
    // 10 bytes prints "ff80-ff89". The empty test matters because the end is start plus size minus
    // one.
    char hram[32] = "none";
    if (!analysis.hram.image.empty())
        std::snprintf(hram, sizeof hram, "%04x-%04zx", analysis.hram.start,
                      analysis.hram.start + analysis.hram.image.size() - 1);
    // Printed after the write has succeeded, so this line on stdout means the output is in place;
    // failures go to stderr with exit status 1.
    std::printf(
        "tinplate-recomp: %s -> %s: prefix and save identifier %s, %zu banks, %zu extra entries (%zu ignored), %zu routines in %zu "
        "bodies, %zu instructions, %zu switchable banks with code, HRAM routine %s, %u units, %zu ROM bytes "
        "undecoded, %zu decode stops, %zu stops at padding\n",
        line.rom.c_str(), line.output_dir.c_str(), prefix.c_str(), rom_bank_count(rom), entries.size(),
        stats.ignored_entries, routine_count(analysis), analysis.bodies.size(), stats.instructions,
        stats.banks_with_code, hram, units, stats.undecoded_bytes, stats.decode_stops, stats.fill_stops);
    return 0;
}
