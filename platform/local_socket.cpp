/*
 * Wraps Unix stream sockets for connected channels and for a listener bound to a path. Every
 * socket is made non-blocking and paired with a WakeEvent. A read, write or accept first tries the
 * call itself, and only on EAGAIN waits in waitForDescriptor, which watches both the descriptor
 * and that event. cancel() from another thread can therefore end the wait. A listener owns its
 * socket file: close(), which the destructor and move assignment call, unlinks the file. Accepted
 * connections from a user other than this process's effective user are dropped.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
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

Result<sockaddr_un> socketAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must also hold the terminating zero, so a path whose length equals sizeof sun_path
    // is refused rather than cut short.
    if (text.size() >= sizeof address.sun_path) {
        return systemError(ENAMETOOLONG, "socket path " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

} // namespace

// --- LocalSocket ---------------------------------------------------------

void LocalSocket::close()
{
    fd_.reset();
    // An empty WakeEvent replaces the old one, so a closed socket keeps no cancel event either.
    cancel_ = WakeEvent();
}

// O_NONBLOCK makes recv, send and accept return EAGAIN instead of blocking, so every wait goes
// through waitForDescriptor, where cancel_ can end it.
Result<LocalSocket> LocalSocket::adopt(UniqueFd fd)
{
    auto cancel = WakeEvent::create();
    if (!cancel) {
        return cancel.error();
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return LocalSocket(std::move(fd), std::move(*cancel));
}

Result<std::pair<LocalSocket, LocalSocket>> LocalSocket::pair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return lastSystemError("creating a socket pair");
    }
    // Both ends are owned right away, so an early return after a failed adopt closes both
    // descriptors.
    UniqueFd one(fds[0]);
    UniqueFd other(fds[1]);
    auto first = adopt(std::move(one));
    if (!first) {
        return first.error();
    }
    auto second = adopt(std::move(other));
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
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return lastSystemError("creating a socket");
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return lastSystemError("connecting to " + path.string());
    }
    return adopt(std::move(fd));
}

// When the wait reports a hang-up, hungUp is set and recv runs once more, because bytes the peer
// sent before closing may still be queued. Only a further EAGAIN then reports DeviceLost. Each
// wait is given the whole timeout.
IoResult LocalSocket::read(std::span<std::uint8_t> buffer, Milliseconds timeout)
{
    if (!fd_) {
        return {IoStatus::Failed, 0, systemError(EBADF, "reading a closed socket")};
    }
    bool hungUp = false;
    for (;;) {
        const ssize_t count = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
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
        if (hungUp) {
            return {IoStatus::DeviceLost, 0, {}};
        }
        const IoStatus waited = waitForDescriptor(fd_.get(), POLLIN, timeout, &cancel_);
        if (waited == IoStatus::DeviceLost) {
            hungUp = true; // what the peer sent before it went is still read
            continue;
        }
        if (waited != IoStatus::Ok) {
            // Only Failed carries an error, read from errno as the wait left it. Timeout and
            // Cancelled carry none.
            return {waited, 0, waited == IoStatus::Failed ? lastSystemError("waiting on a socket") : SystemError{}};
        }
    }
}

// One Deadline spans all the waits, so the timeout bounds the whole call. For example, with 100 ms
// and two waits of 60 ms, the second wait gets only about 40 ms. The count of bytes already
// written is returned on every outcome.
IoResult LocalSocket::writeAll(std::span<const std::uint8_t> bytes, Milliseconds timeout)
{
    if (!fd_) {
        return {IoStatus::Failed, 0, systemError(EBADF, "writing a closed socket")};
    }
    Deadline deadline(timeout);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, reported as DeviceLost, instead
        // of a SIGPIPE signal.
        const ssize_t count = ::send(fd_.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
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
        // A send of 0 bytes also comes here, and waits for room like EAGAIN does.
        const IoStatus waited = waitForDescriptor(fd_.get(), POLLOUT, deadline.remaining(), &cancel_);
        if (waited != IoStatus::Ok) {
            return {waited, written, {}};
        }
    }
    return {IoStatus::Ok, written, {}};
}

void LocalSocket::cancel()
{
    // The event stays set, so every later wait also ends Cancelled until resetCancel().
    cancel_.set();
}

void LocalSocket::resetCancel()
{
    cancel_.reset();
}

void LocalSocket::shutdown()
{
    // SHUT_RDWR makes the peer's recv return 0, which its read() reports as DeviceLost.
    if (fd_) {
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
}

Result<std::uint32_t> LocalSocket::peerUser() const
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED gives the credentials of the process at the other end.
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return lastSystemError("asking for the peer's credentials");
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

// --- LocalListener ---------------------------------------------------------

LocalListener::~LocalListener()
{
    close();
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : fd_(std::move(other.fd_))
    , cancel_(std::move(other.cancel_))
    , path_(std::exchange(other.path_, {}))
{
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept
{
    if (this != &other) {
        // Closing first unlinks this listener's own socket file before it takes over the other's.
        close();
        fd_ = std::move(other.fd_);
        cancel_ = std::move(other.cancel_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void LocalListener::close()
{
    // A moved-from listener has an empty path, so it unlinks nothing. The file is removed only by
    // the object that still holds the socket.
    if (fd_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
    fd_.reset();
    cancel_ = WakeEvent();
}

Result<LocalListener> LocalListener::listen(const std::filesystem::path& path)
{
    auto address = socketAddress(path);
    if (!address) {
        return address.error();
    }
    struct stat info { };
    // lstat looks at the path itself, so a link at the path is refused as "not a socket" rather
    // than followed.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            return systemError(EEXIST, path.string() + " exists and is not a socket");
        }
        // A successful probe connection means a live listener answers there. The probe socket is a
        // temporary, closed at once.
        if (LocalSocket::connect(path)) {
            return systemError(EADDRINUSE, path.string() + " is in use");
        }
        ::unlink(path.c_str()); // left by a process that is gone
    }
    LocalListener listener;
    // SOCK_NONBLOCK lets accept4 return EAGAIN, so waits can be cancelled.
    listener.fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.fd_) {
        return lastSystemError("creating a listening socket");
    }
    auto cancel = WakeEvent::create();
    if (!cancel) {
        return cancel.error();
    }
    listener.cancel_ = std::move(*cancel);
    // Until listen() nobody can connect to the bound name, so it is made
    // the owner's only in between; the process umask, which other threads'
    // files use meanwhile, is never touched.
    if (::bind(listener.fd_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // path_ is still empty here, so the destructor leaves alone whatever holds the name.
        return lastSystemError("binding " + path.string());
    }
    // path_ is set as soon as the name is bound, so a failing chmod or listen has the destructor
    // unlink the new socket file.
    listener.path_ = path;
    // The backlog is 16 pending connections.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.fd_.get(), 16) != 0) {
        return lastSystemError("listening on " + path.string());
    }
    return listener;
}

Result<LocalSocket> LocalListener::accept(Milliseconds timeout)
{
    Deadline deadline(timeout);
    for (;;) {
        // SOCK_NONBLOCK is not requested here; adopt() sets O_NONBLOCK afterwards.
        UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd) {
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
                || credentials.uid != ::geteuid()) {
                // The rejected descriptor is closed when fd leaves scope, and the loop accepts
                // again.
                continue; // another user: the folder should not have let them in
            }
            return LocalSocket::adopt(std::move(fd));
        }
        // ECONNABORTED means a client gave up before it was accepted, so the next one is tried.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno != EAGAIN) {
            return lastSystemError("accepting on " + path_.string());
        }
        // The wait's status becomes an errno: Cancelled becomes ECANCELED, Timeout becomes
        // ETIMEDOUT, and anything else comes from errno.
        switch (waitForDescriptor(fd_.get(), POLLIN, deadline.remaining(), &cancel_)) {
        case IoStatus::Ok: break;
        case IoStatus::Cancelled: return systemError(ECANCELED, "accepting on " + path_.string());
        case IoStatus::Timeout: return systemError(ETIMEDOUT, "accepting on " + path_.string());
        default: return lastSystemError("waiting on " + path_.string());
        }
    }
}

void LocalListener::cancel()
{
    // The event stays set, so every later accept() also ends with ECANCELED.
    cancel_.set();
}

} // namespace vemo::platform
