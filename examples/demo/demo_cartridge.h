// The example cartridge: a picture of our own that scrolls, an object the
// d-pad moves, a beep at start and on A, and counters in battery RAM.
#pragma once

#include <cstdint>
#include <vector>

// Battery RAM layout: a two-byte mark, then the counters (8 bits, wrapping).
inline constexpr uint16_t kDemoBootCount = 0xA002;
inline constexpr uint16_t kDemoAPressCount = 0xA003;

std::vector<uint8_t> build_demo_cartridge();
