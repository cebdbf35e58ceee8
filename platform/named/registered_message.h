// Window messages registered by name and sent between processes. A name
// gets the same number (0xC000 to 0xFFFF) in every process of the user's
// session, as the system's registered messages do; a receiver listens
// under a name of its own (a Unix socket in the runtime folder), and a
// sender reaches exactly that receiver and waits, with a time-out, for the
// int its handler returns. The table of names is a file in the runtime
// folder, shared under flock. All functions are thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/descriptor_wait.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/waitable.h"
#include "platform/win32_types.h"

// The number of a registered message; equal names, ignoring case, get
// equal numbers. 0 when it cannot be registered (GetLastError says why).
UINT RegisterWindowMessage(const char* name);

namespace vemo::platform {

class Thread;

class MessageReceiver {
public:
    using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

    // Listens under `name` until destroyed; a name that another live
    // receiver has is refused (EADDRINUSE). The handler runs on the
    // receiver's own thread, one message at a time.
    static Result<std::unique_ptr<MessageReceiver>> listen(std::string name, Handler handler);
    ~MessageReceiver();
    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;

    const std::string& name() const { return name_; }

private:
    MessageReceiver() = default;
    DWORD run();
    void serve(int connection);

    std::string name_;
    Handler handler_;
    std::string socketPath_;
    UniqueFd claim_; // flock on the name, held while listening
    UniqueFd listen_;
    WakeEvent stop_;
    std::unique_ptr<Thread> thread_;
};

// Sends a message to the receiver `name` and returns its handler's result.
// ENOENT: no such receiver; ETIMEDOUT: no answer within `timeout`.
Result<LRESULT> sendRegisteredMessage(std::string_view name, UINT message, WPARAM wParam, LPARAM lParam,
    Milliseconds timeout);

} // namespace vemo::platform
