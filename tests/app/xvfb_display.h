// A private Xvfb server for window tests: started on a free display that it
// reports itself, stopped with the test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The full path of a program found on PATH; empty when there is none.
std::string find_program(const std::string& name);
bool in_ci();

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server and points DISPLAY (and SDL's drivers) at it; false
    // with a message when it cannot start. The variables get their old values
    // back at the end, so later tests' child processes do not inherit a
    // display that is gone.
    bool start(const std::string& program, std::string* error);
    const std::string& display() const { return display_; }

private:
    void set_env(const char* name, const char* value);

    std::string display_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};
