/*
 * Keeps each timer in a shared State map under a rising key. start() schedules the first tick one
 * period after the current clock, and its Subscription erases that key through a weak pointer, so
 * dropping it after the ManualTimers is gone does nothing. advance() runs ticks in due order and
 * then moves the clock to the step's end.
 */
#include "ui/timers.h"

#include <algorithm>
#include <utility>

namespace vemo::ui {

Subscription ManualTimers::start(std::chrono::milliseconds period, std::function<void()> tick)
{
    // A zero or negative period would leave due never moving forward, so advance() would loop
    // forever.
    period = std::max(period, std::chrono::milliseconds(1));
    const std::size_t key = state_->nextKey++;
    state_->timers.emplace(key, Timer{period, now_ + period, std::move(tick)});
    return Subscription([weak = std::weak_ptr<State>(state_), key] {
        if (auto state = weak.lock()) {
            state->timers.erase(key);
        }
    });
}

void ManualTimers::advance(std::chrono::milliseconds step)
{
    const std::chrono::milliseconds end = now_ + step;
    for (;;) {
        // The earliest due timer within the step; a tick may start or stop timers.
        auto next = state_->timers.end();
        for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
            // The strict < keeps the lowest key on ties, so timers due together tick in start
            // order.
            if (it->second.due <= end && (next == state_->timers.end() || it->second.due < next->second.due)) {
                next = it;
            }
        }
        if (next == state_->timers.end()) {
            break;
        }
        now_ = next->second.due;
        next->second.due += next->second.period;
        // Copied because erasing its own entry would destroy the stored function mid-call.
        const auto tick = next->second.tick; // the tick may drop its own timer
        tick();
    }
    // From 0, a 500 ms timer advanced by 1200 ticks at 500 and 1000, then rests due at 1500.
    now_ = end;
}

} // namespace vemo::ui
