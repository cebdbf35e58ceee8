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
    int in = -1; // its standard input, for a child started with spawnWithInput

    // Writes `line` and a newline to its standard input; false when it
    // cannot (no input, or the child closed it).
    bool writeLine(const std::string& line);
    // Closes its standard input (the child reads its end).
    void closeInput();

    // The next line it writes, or "" when it ends or `timeout` passes.
    std::string readLine(std::chrono::milliseconds timeout);
    // Its exit status (128 + signal when a signal ended it).
    int wait();
};

// What the programs a test starts find in their environment (and a
// server they start inherits): the time scale, folders, display. A test
// sets them here rather than in its own environment, which the state of
// its own process does not read. Thread-safe.
struct ChildEnvironment {
    static void set(const std::string& name, const std::string& value);
    static void erase(const std::string& name);
    static void clear();
    // The server road's usual set: its waits on `timeScale`, its logs in
    // `logs`, no display for the server's tray.
    static void serverRoad(const std::string& timeScale, const std::filesystem::path& logs);
};

// Starts `arguments[0]` with the rest; as `uid` with `groups` when given;
// `environment` entries, then the ChildEnvironment's, come before this
// process's own.
Child spawn(const std::vector<std::string>& arguments, std::optional<uid_t> uid = std::nullopt,
    std::vector<gid_t> groups = {}, std::vector<std::string> environment = {});
// The same, with a pipe to the child's standard input (Child::in).
Child spawnWithInput(const std::vector<std::string>& arguments, std::vector<std::string> environment = {});

// Runs `command` through the shell, its standard error joined to its
// output, to its end: the output when it exits 0, else "exit <status>: "
// and the output ("popen failed" when it cannot start).
std::string runCommand(const std::string& command);

// Asks `server --status` every 20 ms until whether a server answers is
// `answers` (a server that answers exits 0) or `bound` passes; true when
// the wanted answer came.
bool awaitServerStatus(const std::string& server, bool answers, std::chrono::milliseconds bound);

// Gives the remote call layer's wait for a server's start and for a silent
// peer their full 30 s in this process's settings store: a test that
// shortens the system's waits with VEMO_TIME_SCALE would shorten those too,
// and a server started on a busy machine misses 300 ms. False when the
// settings cannot be written.
bool keepRemoteCallBounds();
// Writes the remote call layer's setting `name` (a DWORD, com/rpc/runtime.h)
// into this process's settings store, where the programs it starts read it
// too. False when it cannot be written.
bool setRemoteCallSetting(const char* name, unsigned value);

// A client program run as another user (uid 65534, in group 0, which opens
// the server's socket file, mode 0660) against this process's server:
// the program and the shared libraries of `libraryFolder` copied into a
// folder every user may enter (the build tree may lie in a private one), a
// link to the server's `socket` there, and a settings store and runtime
// folder of that user's own. Needs root; `why()` says why it cannot be
// done (empty when it can). Whether the server admits the user is the
// server's settings' business (AccessGroup).
class OtherUserClient {
public:
    static constexpr uid_t kUser = 65534;

    OtherUserClient(const std::filesystem::path& program, const std::filesystem::path& libraryFolder,
        const std::filesystem::path& socket);
    ~OtherUserClient();
    OtherUserClient(const OtherUserClient&) = delete;
    OtherUserClient& operator=(const OtherUserClient&) = delete;

    const std::string& why() const { return why_; }
    // The link to the server's socket that the copy is given.
    const std::filesystem::path& socket() const { return socket_; }
    // Starts the copy with `arguments` (without the program's name).
    Child spawn(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path open_, home_;
    std::filesystem::path program_, socket_;
    std::string why_;
};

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
