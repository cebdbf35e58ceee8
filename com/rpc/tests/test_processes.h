// Processes and sockets for the tests across processes: children with
// their output on a pipe (optionally as another user), and a relay that
// forwards loopback TCP to a Unix socket as "ssh -L" does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vemo::com::rpc::test {

struct Child {
    pid_t pid = -1;
    int out = -1;

    // The next line it writes, or "" when it ends or `timeout` passes.
    std::string readLine(std::chrono::milliseconds timeout);
    // Its exit status (128 + signal when a signal ended it).
    int wait();
};

// Starts `arguments[0]` with the rest; as `uid` with `groups` when given;
// `environment` entries come before this process's own.
Child spawn(const std::vector<std::string>& arguments, std::optional<uid_t> uid = std::nullopt,
    std::vector<gid_t> groups = {}, std::vector<std::string> environment = {});

// Gives the remote call layer's wait for a server's start and for a silent
// peer their full 30 s in this process's settings store: a test that
// shortens the system's waits with VEMO_TIME_SCALE would shorten those too,
// and a server started on a busy machine misses 300 ms. False when the
// settings cannot be written.
bool keepRemoteCallBounds();

class Relay {
public:
    explicit Relay(std::filesystem::path target);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    unsigned port() const { return port_; }

private:
    void run();

    std::filesystem::path target_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    unsigned port_ = 0;
    std::thread thread_;
};

} // namespace vemo::com::rpc::test
