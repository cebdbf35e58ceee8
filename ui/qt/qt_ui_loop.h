// The UI loop of the Qt views: posted tasks run on the thread of Qt's event
// loop (the GUI thread) through queued calls. Made on the GUI thread; it
// must outlive the threads that post to it (tasks still queued when it goes
// are dropped unrun by Qt with their context object).
#pragma once

#include <atomic>
#include <memory>

#include <QObject>

#include "ui/ui_loop.h"

namespace vemo::ui::qt {

class QtUiLoop final : public UiLoop {
public:
    QtUiLoop();
    ~QtUiLoop() override;

    bool post(std::function<void()> task) override;
    bool onUiThread() const override;

private:
    std::unique_ptr<QObject> context_;
    std::atomic<bool> closed_{false};
};

} // namespace vemo::ui::qt
