// Writes the integration and application tests' cartridge images into a directory of the build tree.
#include <cstdio>
#include <fstream>
#include <string>

#include "fixture_roms.h"

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The directory has to exist already: opening a stream creates the file but no missing
    // directory, and each write would then fail.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 1;
    }
    std::string dir = argv[1];
    bool ok = write(dir + "/e2e.gb", build_e2e_rom());
    // A bank is 16 KiB, so 2, 64 and 512 banks give 32 KiB, 1 MiB and 8 MiB. With the call ahead
    // of && ok, one failure does not skip the files after it.
    ok = write(dir + "/size_32k.gb", build_sized_rom(2, "SIZE 32K", 0x00)) && ok;
    ok = write(dir + "/size_1m.gb", build_sized_rom(64, "SIZE 1M", 0x19)) && ok;
    ok = write(dir + "/size_8m.gb", build_sized_rom(512, "SIZE 8M", 0x19)) && ok;
    // The braces become an empty vector: trunc leaves a zero-length file, even over an older one,
    // and writing 0 bytes still counts as success.
    ok = write(dir + "/empty.gb", {}) && ok;  // for the refusal of an empty file
    ok = write(dir + "/serial_passed.gb", build_serial_passed_rom(false)) && ok;
    ok = write(dir + "/serial_passed_lcd_off.gb", build_serial_passed_rom(true)) && ok;
    ok = write(dir + "/lcd_off.gb", build_lcd_off_rom()) && ok;
    ok = write(dir + "/battery.gb", build_battery_rom()) && ok;
    ok = write(dir + "/joypad_screen.gb", build_joypad_screen_rom()) && ok;
    ok = write(dir + "/ppu_trace.gb", build_ppu_trace_rom()) && ok;
    return ok ? 0 : 1;
}
