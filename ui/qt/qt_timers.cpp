/*
 * Each started timer is a parentless QTimer that calls the tick on every timeout; ending its
 * Subscription stops it and defers its deletion.
 */
#include "ui/qt/qt_timers.h"

#include <QTimer>

namespace vemo::ui::qt {

Subscription QtTimers::start(std::chrono::milliseconds period, std::function<void()> tick)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start(period);
    return Subscription([timer] {
        timer->deleteLater();
        timer->stop();
    });
}

} // namespace vemo::ui::qt
