// A game run in this process, in a real window, while a helper thread drives
// it through SDL's event queue; the helper's part ends with a quit event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app_main.h"

// A key press or release, as the platform's event poll will see it.
void push_key(uint16_t scancode, bool down);

// Runs `game` with `args` (argv[0] included). `drive` is called on the helper
// thread once the window exists (or the run is over); `run_over` turns true
// when the game returns, so the helper's waits can stop. The run's status.
int run_in_window(const GBGameDescriptor* game, std::vector<std::string> args,
                  const std::function<void(const std::atomic<bool>& run_over)>& drive);
