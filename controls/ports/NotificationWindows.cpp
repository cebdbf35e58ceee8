/*
 * Keeps a process-wide map from made-up handles to receivers. Each NotificationWindow takes the
 * next number from 0x10000 up and drops its entry when destroyed. Send calls the receiver found
 * under a handle.
 */
#include "controls/ports/NotificationWindows.h"

#include <map>

namespace vemo::controls::ports {

namespace {

struct Table {
    std::map<LONG, NotificationWindow::Receiver> windows;
    LONG next = 0x10000; // never 0, so 0 is never a window
};

Table& table()
{
    // A function-local static, built at the first call and shared by every window.
    static Table windows;
    return windows;
}

} // namespace

NotificationWindow::NotificationWindow(Receiver receiver)
    : handle_(table().next++)
{
    table().windows.emplace(handle_, std::move(receiver));
}

NotificationWindow::~NotificationWindow()
{
    table().windows.erase(handle_);
}

bool NotificationWindow::IsWindow(LONG handle)
{
    return table().windows.count(handle) != 0;
}

bool NotificationWindow::Send(LONG handle, int code)
{
    const auto found = table().windows.find(handle);
    if (found == table().windows.end()) {
        return false;
    }
    const Receiver receiver = found->second; // the receiver may unregister itself
    receiver(code);
    return true;
}

} // namespace vemo::controls::ports
