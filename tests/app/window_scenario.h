// Steps run on the main thread of a windowed run, one per event poll, for
// tests that change the platform's state between frames.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform_testing.h"

// Steps run one after another on the main thread, one call per event poll;
// a step returns true when it is done. When the last is done (or the run
// takes far too long) a quit event ends the run.
class Scenario {
public:
    using Step = std::function<bool()>;
    void add(Step step) { steps_.push_back(std::move(step)); }
    // Done once `count` more guest frames have been presented.
    void wait_frames(int count) {
        wait_for(count, [] { return static_cast<uint64_t>(gb_platform_testing_state().frame_count); });
    }
    // Done once `count` more presents of any kind have been made.
    void wait_presents(int count) {
        wait_for(count, [] { return gb_platform_testing_state().present_count; });
    }
    void then(std::function<void()> action) {
        add([action] {
            action();
            return true;
        });
    }
    static void poll_hook(void* data) { static_cast<Scenario*>(data)->poll(); }
    bool finished() const { return next_ == steps_.size(); }

private:
    void wait_for(int count, uint64_t (*counter)()) {
        auto start = std::make_shared<int64_t>(-1);
        add([start, count, counter] {
            const auto now = static_cast<int64_t>(counter());
            if (*start < 0) *start = now;
            return now - *start >= count;
        });
    }
    void poll() {
        if (next_ < steps_.size() && steps_[next_]()) ++next_;
        if ((finished() || ++polls_ > 20000) && !quit_sent_) {
            quit_sent_ = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    int polls_ = 0;
    bool quit_sent_ = false;
};
