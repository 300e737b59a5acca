// A fresh XDG_DATA_HOME for one test, so the preferences file SDL's
// preference directory holds is the test's own; the old value comes back and
// the directory goes at scope exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

class ScratchPrefsHome {
public:
    ScratchPrefsHome() {
        std::random_device random;
        home_ = std::filesystem::temp_directory_path() /
                ("tinplate-prefs-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(home_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
    }
    ~ScratchPrefsHome() {
        if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    ScratchPrefsHome(const ScratchPrefsHome&) = delete;
    ScratchPrefsHome& operator=(const ScratchPrefsHome&) = delete;

    const std::filesystem::path& path() const { return home_; }
    std::filesystem::path file() const { return home_ / "tinplate" / "runtime" / "runtime_prefs.ini"; }

private:
    std::filesystem::path home_;
    std::optional<std::string> saved_;
};
