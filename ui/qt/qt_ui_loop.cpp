#include "ui/qt/qt_ui_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace vemo::ui::qt {

namespace {
const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::registerEventType());
} // namespace

// Lives on the GUI thread; each wake-up event it receives runs one task.
class QtUiLoop::Waker : public QObject {
public:
    explicit Waker(QtUiLoop& loop)
        : loop_(loop)
    {
    }
    bool event(QEvent* event) override
    {
        if (!loop_.isWake(*event)) {
            return QObject::event(event);
        }
        loop_.runOne();
        return true;
    }

private:
    QtUiLoop& loop_;
};

QtUiLoop::QtUiLoop()
    : context_(std::make_unique<Waker>(*this))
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
    std::unique_ptr<QEvent> wake;
    {
        std::lock_guard lock(mutex_);
        // Made under the lock that the GUI thread takes before it reads it.
        wake = std::make_unique<QEvent>(kWake);
        tasks_.push_back(std::move(task));
    }
    // Qt takes the event and deletes it once delivered.
    QCoreApplication::postEvent(context_.get(), wake.release());
    return true;
}

bool QtUiLoop::isWake(const QEvent& event)
{
    // Our wake-up events cross threads inside Qt, whose locks no sanitizer
    // sees; this lock orders the read after the event was made.
    std::lock_guard lock(mutex_);
    return event.type() == kWake;
}

void QtUiLoop::runOne()
{
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
            return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
}

bool QtUiLoop::onUiThread() const
{
    return QThread::currentThread() == context_->thread();
}

} // namespace vemo::ui::qt
