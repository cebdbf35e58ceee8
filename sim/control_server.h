// The phone's control channel: a Unix socket (in the runtime folder, only
// for this user) on which each connection sends command lines and gets the
// interpreter's answers. One thread accepts, one serves each connection.
// Owned by the phone's host; destroying it ends every connection.
#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

#include "platform/local_socket.h"
#include "platform/result.h"
#include "platform/thread.h"
#include "sim/control_interpreter.h"

namespace vemo::sim {

class ControlServer {
public:
    static platform::Result<std::unique_ptr<ControlServer>> start(const std::filesystem::path& path,
        ControlInterpreter& interpreter);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::filesystem::path& path() const { return listener_.path(); }

    // Longest command line; a longer one ends its connection.
    static constexpr std::size_t kMaxLine = 65536;

private:
    struct Connection {
        platform::LocalSocket socket;
        std::atomic<bool> finished{false};
        std::unique_ptr<platform::Thread> thread;
    };

    ControlServer(platform::LocalListener listener, ControlInterpreter& interpreter);
    DWORD acceptLoop();
    void serve(Connection& connection);

    platform::LocalListener listener_;
    ControlInterpreter& interpreter_;
    std::mutex mutex_;
    std::list<Connection> connections_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<platform::Thread> acceptThread_;
};

} // namespace vemo::sim
