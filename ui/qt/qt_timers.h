// Timers of the Qt views: one QTimer each, on the GUI thread.
#pragma once

#include "ui/timers.h"

namespace vemo::ui::qt {

class QtTimers final : public Timers {
public:
    Subscription start(std::chrono::milliseconds period, std::function<void()> tick) override;
};

} // namespace vemo::ui::qt
