// A private Xvfb display for tests that open a real window, and the root
// window read back with xwd as 24-bit RGB pixels.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The first executable of that name on PATH, or empty.
std::string find_program(const std::string& name);
bool in_ci();

// A server started on a free display that it reports itself, stopped with its owner.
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
    bool start(const std::string& program, std::string* error, const std::string& screen = "1280x1024x24");
    const std::string& display() const { return display_; }

private:
    void set_env(const char* name, const char* value);

    std::string display_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top to bottom; empty when the dump was unreadable
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// An XWD dump at depth 24 (Xvfb stores 24 or 32 bits per pixel).
ScreenImage parse_xwd(const std::string& xwd);

// Starts Xvfb on a free display (1280x1024), points SDL at it and the dummy
// audio driver; skips (fails with CI=true) when Xvfb or xwd is missing.
class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { xvfb_.reset(); }
    // The screen's width x height x depth; a fixture may ask for another.
    virtual std::string screen_geometry() const { return "1280x1024x24"; }
    std::string screenshot();  // the raw dump
    ScreenImage screen() { return parse_xwd(screenshot()); }

    std::string xwd_;
    std::string display_;

private:
    std::optional<XvfbDisplay> xvfb_;
};
