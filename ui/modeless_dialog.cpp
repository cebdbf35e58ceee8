/*
 * DialogEnd stores the first result under its mutex and only then sets the manual-reset event, so
 * a wait that wakes finds the result stored.
 */
#include "ui/modeless_dialog.h"

namespace vemo::ui {

bool DialogEnd::report(int result)
{
    {
        std::lock_guard guard(lock_);
        if (result_) {
            return false;
        }
        result_ = result;
    }
    ended_.set();
    return true;
}

std::optional<int> DialogEnd::result() const
{
    std::lock_guard guard(lock_);
    return result_;
}

std::optional<int> DialogEnd::wait(platform::Milliseconds timeout)
{
    if (!ended_.wait(timeout)) {
        return std::nullopt;
    }
    return result();
}

} // namespace vemo::ui
