// A private Xvfb server for window tests: started on a free display that it
// reports itself, stopped with the test.
#pragma once

#include <sys/types.h>

#include <string>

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
    // with a message when it cannot start.
    bool start(const std::string& program, std::string* error);
    const std::string& display() const { return display_; }

private:
    std::string display_;
    pid_t pid_ = -1;
};
