#include "platform/named/registered_message.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"
#include "platform/last_error.h"
#include "platform/log.h"
#include "platform/named/named_path.h"
#include "platform/thread.h"
#include "platform/tick.h"

namespace vemo::platform {

namespace {

constexpr UINT kFirstMessage = 0xC000;
constexpr UINT kLastMessage = 0xFFFF;
constexpr std::uint32_t kMagic = 0x47534D56; // "VMSG"
// A sender that connects but says nothing is dropped after this long.
constexpr int kRequestWaitMs = 2000;

struct Request {
    std::uint32_t magic;
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam;
};

struct Reply {
    std::uint32_t magic;
    std::uint32_t status; // 0, or 1 when the handler failed
    std::int64_t result;
};

// The table file: one line per name, "C0A3 name".
Result<UINT> registerInTable(std::string_view name)
{
    auto path = namedObjectPath("registered messages", ".table");
    if (!path) {
        return path.error();
    }
    const UniqueFd file(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_APPEND, 0600));
    if (!file) {
        return lastSystemError("opening " + path->string());
    }
    const int fd = file.get(); // its close drops the flock
    if (::flock(fd, LOCK_EX) != 0) {
        return lastSystemError("locking " + path->string());
    }
    std::string table;
    char buffer[4096];
    ssize_t length;
    while ((length = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(table.size()))) > 0) {
        table.append(buffer, static_cast<std::size_t>(length));
    }
    const std::string wanted = upperAscii(name);
    UINT next = kFirstMessage;
    for (std::size_t at = 0; at < table.size();) {
        auto end = table.find('\n', at);
        if (end == std::string::npos) {
            break; // a line cut short by a crash is ignored
        }
        const std::string_view line(table.data() + at, end - at);
        at = end + 1;
        unsigned number = 0;
        // A damaged line, or one whose number lies outside the registered
        // range (no program of ours wrote it), is ignored: a message
        // number below 0xC000 would be taken for a system message.
        if (line.size() < 6 || std::sscanf(std::string(line.substr(0, 4)).c_str(), "%4x", &number) != 1
            || line[4] != ' ' || number < kFirstMessage || number > kLastMessage) {
            continue;
        }
        if (upperAscii(line.substr(5)) == wanted) {
            return static_cast<UINT>(number);
        }
        next = std::max<UINT>(next, number + 1);
    }
    if (next > kLastMessage) {
        return systemError(ENOSPC, "every registered message number is taken");
    }
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04X ", next);
    // After a line cut short by a crash the new line starts on a line of
    // its own; appended to the cut one it would be lost, and the cut
    // line's number and name would count.
    const bool cut = !table.empty() && table.back() != '\n';
    const std::string line = (cut ? "\n" : "") + std::string(prefix) + std::string(name) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return lastSystemError("writing " + path->string());
    }
    return next;
}

// True when `fd` is ready, or hung up (the read that follows says how).
bool waitFor(int fd, short events, const Deadline& deadline)
{
    const IoStatus status = waitForDescriptor(fd, events, deadline.remaining());
    return status == IoStatus::Ok || status == IoStatus::DeviceLost;
}

Result<sockaddr_un> socketAddress(std::string_view name)
{
    auto path = namedObjectPath(name, ".socket");
    if (!path) {
        return path.error();
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->native().size() >= sizeof address.sun_path) {
        return systemError(ENAMETOOLONG, "socket path " + path->string());
    }
    std::memcpy(address.sun_path, path->c_str(), path->native().size() + 1);
    return address;
}

// Holds the claim file `path` locked: EWOULDBLOCK while another receiver
// holds it. Its holder removes it when it stops listening, so the file
// locked here must still be the one at `path`: one removed meanwhile is
// left for a new one.
Result<UniqueFd> claimName(const std::string& path)
{
    for (;;) {
        UniqueFd claim(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!claim) {
            return lastSystemError("opening " + path);
        }
        if (::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) {
            return lastSystemError("locking " + path);
        }
        struct stat held { };
        struct stat named { };
        if (::fstat(claim.get(), &held) != 0) {
            return lastSystemError("reading " + path);
        }
        if (::stat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
            return claim;
        }
    }
}

} // namespace

Result<std::unique_ptr<MessageReceiver>> MessageReceiver::listen(std::string name, Handler handler)
{
    auto address = socketAddress(name);
    if (!address) {
        return address.error();
    }
    std::unique_ptr<MessageReceiver> receiver(new MessageReceiver());
    receiver->name_ = std::move(name);
    receiver->handler_ = std::move(handler);
    receiver->socketPath_ = address->sun_path;
    // The claim file decides who owns the name; a socket file left by a
    // receiver that crashed is then simply replaced.
    auto claim = claimName(receiver->socketPath_ + ".claim");
    if (!claim) {
        return systemError(claim.error().code == EWOULDBLOCK ? EADDRINUSE : claim.error().code,
            "another receiver listens as " + receiver->name_);
    }
    receiver->claim_ = std::move(*claim);
    ::unlink(receiver->socketPath_.c_str());
    receiver->listen_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!receiver->listen_
        || ::bind(receiver->listen_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0
        || ::listen(receiver->listen_.get(), 16) != 0) {
        return lastSystemError("listening as " + receiver->name_);
    }
    auto stop = WakeEvent::create();
    if (!stop) {
        return stop.error();
    }
    receiver->stop_ = std::move(*stop);
    MessageReceiver* self = receiver.get();
    receiver->thread_ = std::make_unique<Thread>("msg-receiver", [self] { return self->run(); });
    return receiver;
}

MessageReceiver::~MessageReceiver()
{
    if (thread_) {
        stop_.set();
        thread_->join();
    }
    if (listen_) {
        ::unlink(socketPath_.c_str());
    }
    // Removed while still held: a receiver that opened it meanwhile finds
    // it gone once it holds it, and makes a new one (claimName).
    if (claim_) {
        ::unlink((socketPath_ + ".claim").c_str());
    }
}

DWORD MessageReceiver::run()
{
    for (;;) {
        const IoStatus status = waitForDescriptor(listen_.get(), POLLIN, kInfinite, &stop_);
        if (status == IoStatus::Cancelled) {
            return 0;
        }
        if (status != IoStatus::Ok) {
            VEMO_LOG_ERROR("message receiver %s: %s", name_.c_str(), std::strerror(errno));
            return 1;
        }
        const UniqueFd connection(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection) {
            serve(connection.get());
        }
    }
}

void MessageReceiver::serve(int connection)
{
    // Only this user's programs may send; the folder is private, and the
    // peer is checked as well.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        VEMO_LOG_WARN("message receiver %s: refused a sender of user %u", name_.c_str(), peer.uid);
        return;
    }
    Request request{};
    if (!waitFor(connection, POLLIN, Deadline(Milliseconds(kRequestWaitMs)))
        || ::recv(connection, &request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)
        || request.magic != kMagic) {
        return;
    }
    Reply reply{kMagic, 0, 0};
    try {
        reply.result = handler_(request.message, static_cast<WPARAM>(request.wParam),
            static_cast<LPARAM>(request.lParam));
    } catch (...) {
        reply.status = 1;
    }
    ::send(connection, &reply, sizeof reply, MSG_NOSIGNAL);
}

Result<LRESULT> sendRegisteredMessage(std::string_view name, UINT message, WPARAM wParam, LPARAM lParam,
    Milliseconds timeout)
{
    auto address = socketAddress(name);
    if (!address) {
        return address.error();
    }
    const Deadline deadline(timeout);
    const std::string who = "sending to " + std::string(name);
    const UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        return lastSystemError(who);
    }
    const int fd = socket.get();
    while (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return systemError(ENOENT, who + ": no such receiver");
        }
        if (errno == EINPROGRESS) {
            break; // completes when writable
        }
        if (errno != EAGAIN && errno != EINTR) {
            return lastSystemError(who);
        }
        // The receiver's backlog is full: it is busy with other senders.
        if (deadline.expired()) {
            return systemError(ETIMEDOUT, who + ": no answer");
        }
        ::poll(nullptr, 0, 1);
    }
    const Request request{kMagic, message, static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam)};
    if (!waitFor(fd, POLLOUT, deadline)) {
        return systemError(ETIMEDOUT, who + ": no answer");
    }
    if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        return lastSystemError(who);
    }
    if (!waitFor(fd, POLLIN, deadline)) {
        return systemError(ETIMEDOUT, who + ": no answer");
    }
    Reply reply{};
    const ssize_t received = ::recv(fd, &reply, sizeof reply, 0);
    if (received != static_cast<ssize_t>(sizeof reply) || reply.magic != kMagic) {
        return systemError(ECONNRESET, who + ": the receiver ended without answering");
    }
    if (reply.status != 0) {
        return systemError(EPROTO, who + ": the receiver's handler failed");
    }
    return static_cast<LRESULT>(reply.result);
}

} // namespace vemo::platform

UINT RegisterWindowMessage(const char* name)
{
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // Registration is rare (once at start-up); the table is read each time,
    // so a process always agrees with the session's table.
    auto number = vemo::platform::registerInTable(name);
    if (!number) {
        VEMO_LOG_ERROR("RegisterWindowMessage(%s): %s", name, number.error().message().c_str());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return *number;
}
