// A private Xvfb display for tests that open a real window, and the root
// window read back with xwd as 24-bit RGB pixels.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The first executable of that name on PATH, or empty.
std::string find_program(const std::string& name);
bool in_ci();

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
    void TearDown() override;
    std::string screenshot();  // the raw dump
    ScreenImage screen() { return parse_xwd(screenshot()); }

    std::string xwd_;
    std::string display_;
    pid_t xvfb_pid_ = -1;

private:
    void start_xvfb(const std::string& program);
};
