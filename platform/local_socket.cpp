#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/tick.h"

namespace vemo::platform {

namespace {

int pollTimeout(Milliseconds timeout)
{
    if (timeout == kInfinite) {
        return -1;
    }
    constexpr long long kLongest = 24LL * 3600 * 1000;
    return static_cast<int>(std::min<long long>(timeout.count(), kLongest));
}

Result<sockaddr_un> socketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        return systemError(ENAMETOOLONG, "socket path " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Polls `fd` for `events` and the cancel descriptor; -1 timeout waits for ever.
int pollWithCancel(int fd, short events, int cancelFd, Milliseconds timeout, short& revents)
{
    pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    Deadline deadline(timeout);
    for (;;) {
        const int ready = ::poll(fds, 2, pollTimeout(deadline.remaining()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return -1;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            return 2;
        }
        revents = fds[0].revents;
        if (ready == 0 && !deadline.expired()) {
            continue; // poll's own rounding woke us early
        }
        return ready;
    }
}

} // namespace

// --- LocalSocket ---------------------------------------------------------

LocalSocket::~LocalSocket() { close(); }

LocalSocket::LocalSocket(LocalSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , cancelFd_(std::exchange(other.cancelFd_, -1))
{
}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        cancelFd_ = std::exchange(other.cancelFd_, -1);
    }
    return *this;
}

void LocalSocket::close()
{
    closeDescriptor(fd_);
    closeDescriptor(cancelFd_);
}

Result<LocalSocket> LocalSocket::adopt(int fd)
{
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0) {
        const auto error = lastSystemError("creating a wake-up descriptor");
        ::close(fd);
        return error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return LocalSocket(fd, cancelFd);
}

Result<std::pair<LocalSocket, LocalSocket>> LocalSocket::pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return lastSystemError("creating a socket pair");
    }
    auto first = adopt(fds[0]);
    if (!first) {
        ::close(fds[1]);
        return first.error();
    }
    auto second = adopt(fds[1]);
    if (!second) {
        return second.error();
    }
    return std::make_pair(std::move(*first), std::move(*second));
}

Result<LocalSocket> LocalSocket::connect(const std::filesystem::path& path)
{
    auto address = socketAddress(path);
    if (!address) {
        return address.error();
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return lastSystemError("creating a socket");
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        const auto error = lastSystemError("connecting to " + path.string());
        ::close(fd);
        return error;
    }
    return adopt(fd);
}

IoStatus LocalSocket::waitFor(short events, Milliseconds timeout)
{
    short revents = 0;
    const int ready = pollWithCancel(fd_, events, cancelFd_, timeout, revents);
    if (ready < 0) {
        return IoStatus::Failed;
    }
    if (ready == 2) {
        return IoStatus::Cancelled;
    }
    return ready == 0 ? IoStatus::Timeout : IoStatus::Ok;
}

IoResult LocalSocket::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    if (fd_ < 0) {
        return {IoStatus::Failed, 0, systemError(EBADF, "reading a closed socket")};
    }
    for (;;) {
        const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (count > 0) {
            return {IoStatus::Ok, static_cast<std::size_t>(count), {}};
        }
        if (count == 0) {
            return {IoStatus::DeviceLost, 0, {}};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ECONNRESET) {
            return {IoStatus::DeviceLost, 0, {}};
        }
        if (errno != EAGAIN) {
            return {IoStatus::Failed, 0, lastSystemError("reading a socket")};
        }
        const IoStatus waited = waitFor(POLLIN, timeout);
        if (waited != IoStatus::Ok) {
            return {waited, 0, waited == IoStatus::Failed ? lastSystemError("waiting on a socket") : SystemError{}};
        }
    }
}

IoResult LocalSocket::writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout)
{
    if (fd_ < 0) {
        return {IoStatus::Failed, 0, systemError(EBADF, "writing a closed socket")};
    }
    Deadline deadline(timeout);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            return {IoStatus::DeviceLost, written, {}};
        }
        if (count < 0 && errno != EAGAIN) {
            return {IoStatus::Failed, written, lastSystemError("writing a socket")};
        }
        const IoStatus waited = waitFor(POLLOUT, deadline.remaining());
        if (waited != IoStatus::Ok) {
            return {waited, written, {}};
        }
    }
    return {IoStatus::Ok, written, {}};
}

void LocalSocket::cancel()
{
    if (cancelFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(cancelFd_, &one, sizeof one);
    }
}

void LocalSocket::resetCancel()
{
    std::uint64_t value = 0;
    if (cancelFd_ >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::read(cancelFd_, &value, sizeof value);
    }
}

void LocalSocket::shutdown()
{
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

Result<std::uint32_t> LocalSocket::peerUser() const
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return lastSystemError("asking for the peer's credentials");
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

// --- LocalListener ---------------------------------------------------------

LocalListener::~LocalListener() { close(); }

LocalListener::LocalListener(LocalListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , cancelFd_(std::exchange(other.cancelFd_, -1))
    , path_(std::move(other.path_))
{
    other.path_.clear();
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        cancelFd_ = std::exchange(other.cancelFd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void LocalListener::close()
{
    if (fd_ >= 0 && !path_.empty()) {
        ::unlink(path_.c_str());
    }
    closeDescriptor(fd_);
    closeDescriptor(cancelFd_);
}

Result<LocalListener> LocalListener::listen(const std::filesystem::path& path)
{
    auto address = socketAddress(path);
    if (!address) {
        return address.error();
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            return systemError(EEXIST, path.string() + " exists and is not a socket");
        }
        if (LocalSocket::connect(path)) {
            return systemError(EADDRINUSE, path.string() + " is in use");
        }
        ::unlink(path.c_str()); // left by a process that is gone
    }
    LocalListener listener;
    listener.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    listener.cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listener.fd_ < 0 || listener.cancelFd_ < 0) {
        return lastSystemError("creating a listening socket");
    }
    // Until listen() nobody can connect to the bound name, so it is made
    // the owner's only in between; the process umask, which other threads'
    // files use meanwhile, is never touched.
    if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return lastSystemError("binding " + path.string());
    }
    listener.path_ = path;
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.fd_, 16) != 0) {
        return lastSystemError("listening on " + path.string());
    }
    return listener;
}

Result<LocalSocket> LocalListener::accept(Milliseconds timeout)
{
    Deadline deadline(timeout);
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
                credentials.uid != ::geteuid()) {
                ::close(fd); // another user: the folder should not have let them in
                continue;
            }
            return LocalSocket::adopt(fd);
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno != EAGAIN) {
            return lastSystemError("accepting on " + path_.string());
        }
        short revents = 0;
        const int ready = pollWithCancel(fd_, POLLIN, cancelFd_, deadline.remaining(), revents);
        if (ready < 0) {
            return lastSystemError("waiting on " + path_.string());
        }
        if (ready == 2) {
            return systemError(ECANCELED, "accepting on " + path_.string());
        }
        if (ready == 0) {
            return systemError(ETIMEDOUT, "accepting on " + path_.string());
        }
    }
}

void LocalListener::cancel()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(cancelFd_, &one, sizeof one);
}

} // namespace vemo::platform
