// Support for the application tests: scratch directories, environment
// settings, running the fixture game as a process, and capturing this
// process's output streams.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

inline const std::string kFixtureGame = TINPLATE_APP_FIXTURE_GAME;  // interpreter-only, from kSerialRom
inline const std::string kBatteryGame = TINPLATE_APP_BATTERY_GAME;  // generated code, from kBatteryRom
inline const std::string kRomDir = TINPLATE_FIXTURE_ROM_DIR;
inline const std::string kSerialRom = kRomDir + "/serial_passed.gb";
inline const std::string kSerialLcdOffRom = kRomDir + "/serial_passed_lcd_off.gb";
inline const std::string kLcdOffRom = kRomDir + "/lcd_off.gb";
inline const std::string kBatteryRom = kRomDir + "/battery.gb";
inline const std::string kEmptyRom = kRomDir + "/empty.gb";

// Sets a variable for the scope, then puts the old value back.
class EnvSetting {
public:
    EnvSetting(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvSetting() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh directory, removed with everything in it at scope exit.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessResult {
    int exit_code;  // the exit status, or minus the signal that ended it
    std::string out;
    std::string err;
};

// Runs the program with the arguments, no shell, with TINPLATE_NO_ROM_CHOOSER
// set so that no dialog can appear. With `kill_after_ms` a run still going
// after that long is killed (SIGKILL: nothing of it gets to flush), so a hang
// fails a test instead of stalling it.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args, int kill_after_ms = 0);
inline ProcessResult run_game(const std::vector<std::string>& args, int kill_after_ms = 0) {
    return run_program(kFixtureGame, args, kill_after_ms);
}

std::vector<std::string> split_lines(const std::string& text);
std::string last_line(const std::string& text);
size_t count_occurrences(const std::string& text, const std::string& part);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Sends standard output or standard error (1 or 2) of this process to a file
// while alive; text() flushes and returns what was written so far.
class CapturedStream {
public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;
    std::string text() const;

private:
    int fd_;
    int saved_;
    ScratchDir dir_;
    std::string path_;
};
