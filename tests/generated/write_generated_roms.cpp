// Writes the generated-code fixtures (images and the lockstep profile) into a directory of the build tree.
#include <cstdio>
#include <fstream>
#include <string>

#include "generated_roms.h"
#include "random_programs.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also catches an error that only shows on the
    // last bytes. A failed open leaves the stream failed too and ends in the same message.
    out.close();
    if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    return write(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/lockstep.gb", build_lockstep_rom());
    // The call stands left of && so that this file is still written after an earlier failure,
    // while ok, once false, stays false.
    ok = write(dir + "/lockstep.entries", lockstep_entries()) && ok;
    ok = write(dir + "/recursion.gb", build_recursion_rom()) && ok;
    ok = write(dir + "/dense_1m.gb", build_dense_rom(64)) && ok;
    ok = write(dir + "/operands.gb", build_operand_rom()) && ok;
    // Image and entries come from one set, built with the seed and count random_programs_test.cpp
    // also uses, so both match the programs it runs.
    const RandomProgramSet programs = build_random_programs(kRandomProgramSeed, kRandomProgramCount);
    ok = write(dir + "/random_programs.gb", programs.rom) && ok;
    ok = write(dir + "/random_programs.entries", random_program_entries(programs)) && ok;
    return ok ? 0 : 1;
}
