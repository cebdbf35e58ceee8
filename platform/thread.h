// A named thread whose end can be waited on like any other object. The
// owner must let the body end before destroying the Thread: the destructor
// joins. Members are thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/waitable.h"
#include "platform/win32_types.h"

DWORD GetCurrentThreadId();

namespace vemo::platform {

class Thread final : public Waitable {
public:
    using Body = std::function<DWORD()>;

    // Starts the body at once on a thread with the given name (the kernel
    // keeps the first 15 characters).
    Thread(std::string name, Body body);
    ~Thread() override;

    DWORD id() const { return id_; }
    const std::string& name() const { return name_; }
    // Waits for the body to end; true when it has.
    bool join(Milliseconds timeout = kInfinite);
    bool finished() const;
    // The body's result once it has ended.
    std::optional<DWORD> exitCode() const;

private:
    bool isSignaledLocked() const override { return finished_; }

    std::string name_;
    DWORD id_ = 0;
    bool finished_ = false;
    DWORD exitCode_ = 0;
    std::mutex joinMutex_;
    std::thread thread_;
};

void setCurrentThreadName(std::string_view name);
std::string currentThreadName();

// A thread as a signal addresses it.
using ThreadHandle = std::thread::native_handle_type;
ThreadHandle currentThreadHandle();
bool isCurrentThread(ThreadHandle thread);

// The signal that wakes one thread out of a blocking system call: where a
// handler for it is installed without SA_RESTART the call fails with
// EINTR. Its default action is to be ignored, so it harms no thread when
// nothing handles it.
int threadWakeSignal();
// Sends the wake signal to `thread`, which the caller knows to be alive;
// false when it could not be sent.
bool wakeThread(ThreadHandle thread);

} // namespace vemo::platform
