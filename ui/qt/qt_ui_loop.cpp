#include "ui/qt/qt_ui_loop.h"

#include <QMetaObject>
#include <QThread>

namespace vemo::ui::qt {

QtUiLoop::QtUiLoop()
    : context_(std::make_unique<QObject>())
{
}

QtUiLoop::~QtUiLoop()
{
    closed_.store(true);
}

bool QtUiLoop::post(std::function<void()> task)
{
    if (closed_.load()) {
        return false;
    }
    return QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

bool QtUiLoop::onUiThread() const
{
    return QThread::currentThread() == context_->thread();
}

} // namespace vemo::ui::qt
