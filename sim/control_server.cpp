/*
 * Runs the control channel's listener. start opens a local listener at the path, and the
 * constructor starts one thread that accepts clients. Each accepted socket becomes a Connection in
 * a mutex-guarded list, with its own thread that splits input at newlines, runs each line through
 * the interpreter and writes the answer back. Finished connections are joined and dropped only
 * when the next client is accepted. Destruction sets stopping_, cancels the listener and then
 * every socket, and joins all threads.
 */
#include "sim/control_server.h"

#include "platform/log.h"

namespace vemo::sim {

using platform::IoStatus;

platform::Result<std::unique_ptr<ControlServer>> ControlServer::start(const std::filesystem::path& path,
    ControlInterpreter& interpreter)
{
    auto listener = platform::LocalListener::listen(path);
    if (!listener) {
        return listener.error();
    }
    // The constructor is private, so the object is made here with new.
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(*listener), interpreter));
}

ControlServer::ControlServer(platform::LocalListener listener, ControlInterpreter& interpreter)
    : listener_(std::move(listener))
    , interpreter_(interpreter)
{
    // The accept thread starts once listener_ and interpreter_ are set; acceptThread_ is the last
    // member.
    acceptThread_ = std::make_unique<platform::Thread>("phonesim-ctl", [this] { return acceptLoop(); });
}

ControlServer::~ControlServer()
{
    // stopping_ is set first so that each loop exits once its cancelled call returns. The accept
    // thread is joined before the lock is taken, so no connection can be added while the sockets
    // are cancelled.
    stopping_ = true;
    listener_.cancel();
    acceptThread_->join();
    std::lock_guard lock(mutex_);
    for (Connection& connection : connections_) {
        connection.socket.cancel();
    }
    for (Connection& connection : connections_) {
        connection.thread->join();
    }
}

DWORD ControlServer::acceptLoop()
{
    while (!stopping_) {
        auto socket = listener_.accept(platform::kInfinite);
        if (!socket) {
            // ECANCELED comes from the destructor's cancel and is not logged. The loop then
            // re-checks stopping_.
            if (socket.error().code != ECANCELED) {
                VEMO_LOG_WARN("phonesim: control channel: %s", socket.error().message().c_str());
            }
            continue;
        }
        std::lock_guard lock(mutex_);
        // Finished clients are reaped here, under the lock, joining each one's thread before its
        // entry is erased.
        connections_.remove_if([](Connection& connection) {
            if (!connection.finished) {
                return false;
            }
            connection.thread->join();
            return true;
        });
        // std::list keeps this element's address fixed while others are added or removed, so the
        // thread can hold a reference to it.
        Connection& connection = connections_.emplace_back();
        connection.socket = std::move(*socket);
        connection.thread = std::make_unique<platform::Thread>("phonesim-client", [this, &connection] {
            serve(connection);
            connection.socket.shutdown(); // the client sees the end at once
            // The flag is set last, so the reaper joins a thread only after it has finished with
            // its connection.
            connection.finished = true;
            return DWORD{0};
        });
    }
    return 0;
}

void ControlServer::serve(Connection& connection)
{
    std::string pending;
    std::uint8_t buffer[4096];
    while (!stopping_) {
        // Any status other than Ok, such as cancellation by the destructor, ends the connection.
        const auto io = connection.socket.read(buffer, platform::kInfinite);
        if (io.status != IoStatus::Ok) {
            return;
        }
        pending.append(reinterpret_cast<const char*>(buffer), io.count);
        std::size_t start = 0;
        // Complete lines run in order, and each answer is written within five seconds before the
        // next line runs; a failed write ends the connection.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string answer = interpreter_.execute(std::string_view(pending).substr(start, end - start));
            const auto written = connection.socket.writeAll(view(answer), platform::Milliseconds(5000));
            if (written.status != IoStatus::Ok) {
                return;
            }
        }
        // Only the unfinished tail after the last newline is kept. If it exceeds kMaxLine, for
        // example 70000 bytes with no newline, the client gets "ERR line too long" and the
        // connection closes.
        pending.erase(0, start);
        if (pending.size() > kMaxLine) {
            const std::string answer = "ERR line too long\n";
            (void)connection.socket.writeAll(view(answer), platform::Milliseconds(1000));
            return;
        }
    }
}

} // namespace vemo::sim
