// Timers of a dialog or a control (SetTimer on its window): a tick every
// period on the UI thread until the subscription is dropped. The Qt views
// run them on QTimer; tests and headless programs on a ManualTimers clock
// that they advance, so a 500 ms blink is stepped, never waited for.
// UI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>

#include "ui/dialog_model.h"

namespace vemo::ui {

class Timers {
public:
    virtual ~Timers() = default;
    // `tick` runs every `period` until the subscription is dropped.
    [[nodiscard]] virtual Subscription start(std::chrono::milliseconds period, std::function<void()> tick) = 0;
};

// Timers on a clock that only moves when advanced: each due tick runs in
// time order (a timer due twice in one step ticks twice).
class ManualTimers final : public Timers {
public:
    Subscription start(std::chrono::milliseconds period, std::function<void()> tick) override;
    void advance(std::chrono::milliseconds step);
    std::chrono::milliseconds now() const { return now_; }
    // Timers running now.
    std::size_t running() const { return state_->timers.size(); }

private:
    struct Timer {
        std::chrono::milliseconds period;
        std::chrono::milliseconds due;
        std::function<void()> tick;
    };
    struct State {
        std::map<std::size_t, Timer> timers;
        std::size_t nextKey = 0;
    };
    std::chrono::milliseconds now_{0};
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace vemo::ui
