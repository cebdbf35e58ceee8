// Windows that take a control's notifications by handle: a dialog that
// hosts a port list registers itself and hands the list its handle
// (SetNotificationWindow), as a window handle would be handed over. The
// table is process-wide, as window handles are; it lives from the first
// registration to the process's end. UI thread only.
#pragma once

#include <functional>

#include "platform/win32_types.h"

namespace vemo::controls::ports {

class NotificationWindow {
public:
    // A WM_NOTIFY's code, with the sender's dialog id.
    using Receiver = std::function<void(int code)>;

    explicit NotificationWindow(Receiver receiver);
    ~NotificationWindow();
    NotificationWindow(const NotificationWindow&) = delete;
    NotificationWindow& operator=(const NotificationWindow&) = delete;

    LONG handle() const { return handle_; }

    // Whether `handle` names a registered window.
    static bool IsWindow(LONG handle);
    // Sends `code` to the window; false when there is none.
    static bool Send(LONG handle, int code);

private:
    LONG handle_;
};

} // namespace vemo::controls::ports
