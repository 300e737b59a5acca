// The ROM chooser: a stand-in "zenity" on PATH shows how the chosen path is
// read back, and that a cancelled or missing chooser gives no path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "app_test_support.h"
#include "portable.h"

namespace {

class RomChooser : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", dir_.path().c_str(), 1);
        unsetenv("TINPLATE_NO_ROM_CHOOSER");
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        setenv("TINPLATE_NO_ROM_CHOOSER", "1", 1);
    }

    // A chooser named `name` in the PATH directory running the shell body.
    void install(const std::string& name, const std::string& body) {
        const std::string file = dir_.file(name);
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
    }

    bool choose(std::string* chosen) {
        char buffer[256];
        bool ok = vexo_os_choose_rom_file(buffer, sizeof buffer);
        *chosen = ok ? buffer : "";
        return ok;
    }

    ScratchDir dir_;
    std::string saved_path_;
};

TEST_F(RomChooser, ReadsTheChosenPathWithoutItsLineEnd) {
    // The arguments arrive one by one, so the filter text is one argument.
    install("zenity", R"([ "$3" = "--file-filter=Game Boy ROMs | *.gb *.gbc *.sgb" ] || exit 3
printf '%s\n' "/roms/a game; (1).gb")");
    std::string chosen;
    ASSERT_TRUE(choose(&chosen));
    EXPECT_EQ(chosen, "/roms/a game; (1).gb");
}

TEST_F(RomChooser, FallsBackToKdialog) {
    install("kdialog", "echo /roms/k.gbc");
    std::string chosen;
    ASSERT_TRUE(choose(&chosen));
    EXPECT_EQ(chosen, "/roms/k.gbc");
}

TEST_F(RomChooser, NoPathWhenCancelledAbsentTooLongOrDisabled) {
    std::string chosen;
    EXPECT_FALSE(choose(&chosen));  // nothing on PATH

    install("zenity", "echo /roms/ignored.gb; exit 1");  // cancelled, whatever it printed
    EXPECT_FALSE(choose(&chosen));

    install("zenity", "printf '/%0300d' 0");  // longer than the buffer
    EXPECT_FALSE(choose(&chosen));

    install("zenity", "echo /roms/a.gb");
    setenv("TINPLATE_NO_ROM_CHOOSER", "", 1);
    EXPECT_FALSE(choose(&chosen));
}

}  // namespace
