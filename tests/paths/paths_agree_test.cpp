// Every conformance ROM, run frame by frame in the frame loop's slices, by
// single steps, with the picture unit forced eager and with the picture-unit
// trace writing every frame, shows the same frame every frame, takes the same
// cycles for it and ends in the same state: a deferral that changes what is
// drawn or when the CPU sees something fails, and so does a trace that does.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "paths/machine_paths.h"
#include "support/test_context.h"
#include "support/test_roms.h"

namespace {

namespace fs = std::filesystem;

#if defined(TINPLATE_PATHS_SANITIZED)
constexpr int kFrames = 20;  // the sanitizers slow every path several times
#else
constexpr int kFrames = 100;
#endif

struct ListedRom {
    std::string name;  // for the test's name
    std::string path;  // under the ROM root
    std::string model;  // auto, dmg or cgb
    int frame_limit;
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const ListedRom& rom, std::ostream* os) { *os << rom.path; }

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Letters and digits kept, every other run of characters one underscore.
std::string identifier(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Each ROM is named by its file's stem, with as many of its folders in front
// as it takes to tell it from the others.
void name_uniquely(std::vector<ListedRom>& roms) {
    std::vector<std::vector<std::string>> parts;
    for (const ListedRom& rom : roms) {
        const fs::path path(rom.path);
        std::vector<std::string> folders;
        for (const fs::path& part : path.parent_path()) folders.push_back(part.string());
        folders.push_back(path.stem().string());
        parts.push_back(folders);
    }
    std::vector<size_t> used(roms.size(), 1);
    for (bool clash = true; clash;) {
        clash = false;
        std::map<std::string, std::vector<size_t>> by_name;
        for (size_t i = 0; i < roms.size(); ++i) {
            std::string name;
            for (size_t k = parts[i].size() - used[i]; k < parts[i].size(); ++k) name += "_" + parts[i][k];
            roms[i].name = identifier(name);
            by_name[roms[i].name].push_back(i);
        }
        for (const auto& [name, members] : by_name) {
            if (members.size() < 2) continue;
            for (const size_t i : members) {
                if (used[i] < parts[i].size()) {
                    ++used[i];
                    clash = true;
                }
            }
        }
    }
}

// path | judge | model | frame limit | required or report
std::vector<ListedRom> listed_roms() {
    std::vector<ListedRom> roms;
    std::ifstream in(TINPLATE_CONFORMANCE_ROM_LIST);
    for (std::string line; std::getline(in, line);) {
        if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '|');) fields.push_back(trimmed(field));
        if (fields.size() < 4) continue;
        roms.push_back({"", fields[0], fields[2], std::atoi(fields[3].c_str())});
    }
    name_uniquely(roms);
    return roms;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The machine the game executable makes of the ROM under its model choice.
ContextOptions options_for(const ListedRom& listed, const std::vector<uint8_t>& rom) {
    const bool supports_cgb = rom.size() > 0x143 && (rom[0x143] & 0x80);
    ContextOptions options;
    if (listed.model == "cgb") {
        options.model = GB_MODEL_CGB;
        options.compatibility = supports_cgb ? 0 : 1;
    } else if (listed.model == "auto" && supports_cgb) {
        options.model = GB_MODEL_CGB;
    }
    return options;
}

// The trace of every frame written to a file name, as "VEXO_PPU_TRACE" names it,
// for the contexts made after open_for_next_context; forgotten on scope exit.
class TraceInto {
public:
    explicit TraceInto(const char* name) : name_(name) {}
    ~TraceInto() {
        std::free(vexo_ppu_trace_filename);
        vexo_ppu_trace_filename = nullptr;
    }
    void open_for_next_context() {
        vexo_ppu_trace_config_loaded = 1;
        vexo_ppu_trace_start_frame = vexo_ppu_trace_end_frame = 0;
        vexo_ppu_trace_filename = strdup(name_);
    }

private:
    const char* name_;
};

class PathsAgree : public ::testing::TestWithParam<ListedRom> {};

TEST_P(PathsAgree, SameFramesCyclesAndState) {
    const ListedRom& listed = GetParam();
    const fs::path path = rom_root() / listed.path;
    if (!fs::exists(path)) {
        if (running_in_ci()) FAIL() << "missing " << path;
        GTEST_SKIP() << "test ROM not found: " << path;
    }
    const std::vector<uint8_t> rom = read_file(path);
    ASSERT_FALSE(rom.empty()) << "unreadable " << path;

    SwitchGuard guard;
    std::array<ContextPtr, 4> machines;
    constexpr RunPath kPaths[] = {RunPath::Slices, RunPath::Steps, RunPath::Eager, RunPath::Traced};
    TraceInto trace("/dev/null");
    for (size_t p = 0; p < machines.size(); ++p) {
        if (kPaths[p] == RunPath::Traced) trace.open_for_next_context();
        machines[p] = make_context_with_rom(rom, options_for(listed, rom));
        ASSERT_TRUE(machines[p]);
    }
    ASSERT_NE(machines[3]->ppu_trace_file, nullptr);
    const int frames = std::min(kFrames, listed.frame_limit);
    for (int frame = 0; frame < frames; ++frame) {
        for (size_t p = 0; p < machines.size(); ++p) run_frame(machines[p].get(), kPaths[p]);
        const GBContext* reference = machines[0].get();
        for (size_t p = 1; p < machines.size(); ++p) {
            const GBContext* other = machines[p].get();
            ASSERT_EQ(other->frame_cycles, reference->frame_cycles)
                << run_path_name(kPaths[p]) << ", frame " << frame << ": the frame took other cycles";
            ASSERT_EQ(frame_hash(other), frame_hash(reference))
                << run_path_name(kPaths[p]) << ", frame " << frame << ": "
                << first_difference(reference, other);
        }
    }
    for (size_t p = 1; p < machines.size(); ++p) {
        const std::string difference = first_difference(machines[0].get(), machines[p].get());
        EXPECT_EQ(difference, "") << run_path_name(kPaths[p]) << " after " << frames << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Roms, PathsAgree, ::testing::ValuesIn(listed_roms()),
                         [](const ::testing::TestParamInfo<ListedRom>& info) { return info.param.name; });

}  // namespace
