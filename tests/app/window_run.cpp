/*
 * Runs the app on the calling thread while a helper thread waits for its window, calls the
 * caller's callback and then queues SDL_QUIT to end the run.
 */
#include "window_run.h"

#include <SDL.h>

#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform_testing.h"
#include "support/sdl_input_events.h"

void push_key(uint16_t scancode, bool down) { push_key_event(scancode, down); }

int run_in_window(const GBGameDescriptor* game, std::vector<std::string> args,
                  const std::function<void(const std::atomic<bool>& run_over)>& drive) {
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which must stay unchanged until the app
    // returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::atomic<bool> run_over{false};
    std::thread helper([&] {
        using namespace std::chrono_literals;
        // At most 3000 waits of 20 ms, about a minute; drive is then called even without a window.
        for (int i = 0; i < 3000 && !run_over && !gb_platform_testing_state().has_window; ++i)
            std::this_thread::sleep_for(20ms);
        drive(run_over);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
#if defined(__SANITIZE_ADDRESS__)
    // The desktop stack keeps allocations past SDL_Quit (see the interactive window test).
    __lsan::ScopedDisabler desktop_stack_allocations;
#endif
    const int status = tinplate_app_main(static_cast<int>(args.size()), argv.data(), game);
    // Must precede the join, which would otherwise sit out the helper's remaining waits after an
    // early exit.
    run_over = true;
    helper.join();
    return status;
}
