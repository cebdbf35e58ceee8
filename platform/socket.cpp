/*
 * Opens and connects stream sockets over Unix paths and loopback TCP, and reports who holds the
 * other end. listenUnixSocket takes an exclusive flock on a sibling ".lock" file before it
 * replaces the socket file, so only one live process serves a path; readClaimNote reads the note
 * that listener wrote there. Every outgoing connection goes through connectTo, which connects
 * blocking and then sets O_NONBLOCK. connectUnixSocketWithin retries on an inotify watch of the
 * socket's folder, and connectLoopbackTcp checks each resolved address with isLoopback and the
 * listener's uid from /proc/net before it returns a socket.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/descriptor_wait.h"
#include "platform/tick.h"

namespace vemo::platform {

namespace {

Result<sockaddr_un> unixAddress(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size check leaves room for the terminating NUL, which the memcpy below copies along with
    // the path, so the longest accepted path is one byte shorter than sun_path.
    if (path.native().size() >= sizeof address.sun_path) {
        return systemError(ENAMETOOLONG, "socket path " + path.string());
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

Status makeNonBlocking(int fd)
{
    // The current status flags are read first, so O_NONBLOCK is added without clearing any other
    // flag.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return lastSystemError("making a socket non-blocking");
    }
    return {};
}

// Connects with a blocking connect (local connections answer at once),
// then makes the socket non-blocking for its event loop.
Result<UniqueFd> connectTo(int family, const sockaddr* address, socklen_t length, const std::string& what)
{
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return lastSystemError("making a socket for " + what);
    }
    // A connect interrupted by a signal is started again; any other failure returns, and UniqueFd
    // closes the socket on the way out.
    while (::connect(fd.get(), address, length) != 0) {
        if (errno != EINTR) {
            return lastSystemError("connecting to " + what);
        }
    }
    if (auto status = makeNonBlocking(fd.get()); !status) {
        return status.error();
    }
    return fd;
}

bool isLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
            return true;
        }
        // An IPv4-mapped address (::ffff:a.b.c.d) carries the IPv4 address in its last four bytes;
        // byte 12 is its first octet.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            return v6->sin6_addr.s6_addr[12] == 127;
        }
    }
    return false;
}

// The owner of the listening TCP socket at the local `port`, from the
// kernel's socket tables (the column "uid" of /proc/net/tcp and tcp6).
Result<uid_t> listenerOwner(unsigned port)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line); // header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0;
            // The uid is the eighth whitespace-separated column; a line that does not parse that
            // far is skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
                continue;
            }
            // The local column is hex "address:port"; for "0100007F:1F90" the part after the colon
            // is 0x1F90, which is port 8080.
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") { // 0A: LISTEN
                continue;
            }
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
                return static_cast<uid_t>(uid);
            }
        }
    }
    // Reached when no LISTEN row in either table has this port.
    return systemError(ENOENT, "no listener on loopback port " + std::to_string(port));
}

std::string claimPathOf(const std::filesystem::path& path)
{
    return path.string() + ".lock";
}

} // namespace

Result<UnixListener> listenUnixSocket(const std::filesystem::path& path, mode_t mode, std::string_view note)
{
    auto address = unixAddress(path);
    if (!address) {
        return address.error();
    }
    UnixListener listener;
    const std::string claimPath = claimPathOf(path);
    // O_NOFOLLOW refuses a symbolic link placed at the claim path; a claim file made here gets
    // mode 0600.
    listener.claim = UniqueFd(::open(claimPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!listener.claim) {
        return lastSystemError("opening " + claimPath);
    }
    // LOCK_NB makes a held lock fail at once; EWOULDBLOCK becomes EADDRINUSE. The kernel drops the
    // lock when the descriptor closes, even when its process dies, which lets a later listener
    // replace a socket file left behind.
    if (::flock(listener.claim.get(), LOCK_EX | LOCK_NB) != 0) {
        return systemError(errno == EWOULDBLOCK ? EADDRINUSE : errno, "another process listens on " + path.string());
    }
    // The note is ended with "\n" because readClaimNote treats a line without its end as still
    // being written; an empty note leaves the claim empty.
    const std::string line = note.empty() ? std::string() : std::string(note) + "\n";
    // Truncating first keeps no tail of a longer note written by an earlier listener.
    if (::ftruncate(listener.claim.get(), 0) != 0
        || ::pwrite(listener.claim.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
        return lastSystemError("writing " + claimPath);
    }
    ::unlink(path.c_str());
    listener.socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.socket) {
        return lastSystemError("making a socket for " + path.string());
    }
    // Until listen() nobody can connect to the bound name, so its mode is
    // set in between; the process umask, which other threads' files use
    // meanwhile, is never touched.
    if (::bind(listener.socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return lastSystemError("binding " + path.string());
    }
    // The mode is set after bind has made the file and before listen lets anyone connect.
    if (::chmod(path.c_str(), mode) != 0 || ::listen(listener.socket.get(), 64) != 0) {
        return lastSystemError("listening on " + path.string());
    }
    return listener;
}

std::string readClaimNote(const std::filesystem::path& path)
{
    const UniqueFd claim(::open(claimPathOf(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!claim) {
        return {};
    }
    char text[4096];
    // Only the first 4096 bytes are read; a note whose line end lies beyond them reads as empty.
    const ssize_t got = ::pread(claim.get(), text, sizeof text, 0);
    if (got <= 0) {
        return {};
    }
    const std::string_view read(text, static_cast<std::size_t>(got));
    const auto end = read.find('\n');
    // A line without its end is one being written: nothing yet.
    return end == std::string_view::npos ? std::string() : std::string(read.substr(0, end));
}

Result<UniqueFd> acceptConnection(int listener)
{
    for (;;) {
        // EINTR retries; EAGAIN, meaning no connection waits, comes back as an error to the
        // caller.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            return UniqueFd(fd);
        }
        if (errno != EINTR) {
            return lastSystemError("accepting a connection");
        }
    }
}

Result<UniqueFd> connectUnixSocket(const std::filesystem::path& path)
{
    auto address = unixAddress(path);
    if (!address) {
        return address.error();
    }
    return connectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&*address), sizeof *address, path.string());
}

Result<UniqueFd> connectUnixSocketWithin(const std::filesystem::path& path, Milliseconds timeout)
{
    // One deadline covers every attempt. If inotify_init1 fails, the loop below falls back to
    // plain sleeps.
    const Deadline deadline(timeout);
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch) {
        ::inotify_add_watch(watch.get(), path.parent_path().c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO);
    }
    for (;;) {
        auto connected = connectUnixSocket(path);
        // Success, or any error other than the two that mean "nobody listens yet", ends the wait
        // at once.
        if (connected || (connected.error().code != ENOENT && connected.error().code != ECONNREFUSED)) {
            return connected;
        }
        if (deadline.expired()) {
            return systemError(ETIMEDOUT, "nobody listens on " + path.string());
        }
        // A socket that exists but refuses is a listener between bind and
        // listen: look again soon. A missing one is announced by the folder.
        const std::int64_t cap = connected.error().code == ECONNREFUSED ? 5 : 200;
        const auto left = deadline.remaining();
        // With 1000 ms left, a refused socket waits 5 ms and a missing one up to 200 ms; with 50
        // ms left, the missing case waits 50 ms; an endless timeout uses the cap.
        const int wait = static_cast<int>(left == kInfinite ? cap : std::min<std::int64_t>(left.count(), cap));
        if (watch && waitForDescriptor(watch.get(), POLLIN, Milliseconds(wait)) == IoStatus::Ok) {
            char events[4096];
            // The queued events are drained so the next poll does not wake at once for changes
            // already seen.
            while (::read(watch.get(), events, sizeof events) > 0) { }
        } else if (!watch) {
            ::poll(nullptr, 0, wait);
        }
    }
}

Result<UniqueFd> connectLoopbackTcp(const std::string& endpoint)
{
    std::string host;
    std::string port;
    // In the bracketed form, "[::1]:8080" gives host "::1" and port "8080"; "[::1]" with no port,
    // or anything but ':' after ']', is malformed.
    if (!endpoint.empty() && endpoint.front() == '[') {
        const auto close = endpoint.find(']');
        if (close == std::string::npos || close + 1 >= endpoint.size() || endpoint[close + 1] != ':') {
            return systemError(EINVAL, "malformed address " + endpoint);
        }
        host = endpoint.substr(1, close - 1);
        port = endpoint.substr(close + 2);
    } else {
        // The last colon splits host from port, so "localhost:8080" gives host "localhost".
        const auto colon = endpoint.rfind(':');
        if (colon == std::string::npos) {
            return systemError(EINVAL, "address " + endpoint + " has no port");
        }
        host = endpoint.substr(0, colon);
        port = endpoint.substr(colon + 1);
    }
    // The port must be decimal digits only, and an empty host or port is refused before anything
    // is resolved.
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        return systemError(EINVAL, "malformed address " + endpoint);
    }
    addrinfo hints{};
    // Only stream addresses are asked for; the family is left open, so both IPv4 and IPv6 entries
    // can come back.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        return systemError(ENOENT, "resolving " + endpoint + ": " + ::gai_strerror(error));
    }
    // The guard frees the resolved list on every return path below.
    struct Free {
        addrinfo* list;
        ~Free() { ::freeaddrinfo(list); }
    } free{found};
    // Every address must be local: a name that also stands for another
    // machine is refused as a whole.
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (!isLoopback(entry->ai_addr)) {
            return systemError(EACCES, endpoint + " is not on this machine's loopback");
        }
    }
    // Returned when every address fails to connect; it holds the error of the last one tried.
    SystemError last = systemError(ECONNREFUSED, "connecting to " + endpoint);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        auto fd = connectTo(entry->ai_family, entry->ai_addr, entry->ai_addrlen, endpoint);
        if (!fd) {
            last = fd.error();
            continue;
        }
        // The owner is checked only after a connect succeeds, by the decimal port number, against
        // the kernel's LISTEN rows.
        auto owner = listenerOwner(static_cast<unsigned>(std::stoul(port)));
        if (!owner) {
            return owner.error();
        }
        if (*owner != ::geteuid()) {
            return systemError(EACCES, "the listener on " + endpoint + " belongs to another user");
        }
        const int on = 1;
        ::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    return last;
}

Result<PeerCredentials> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return lastSystemError("asking who the peer is");
    }
    PeerCredentials peer;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
    // Room for 64 groups first. On ERANGE the kernel reports the size it needs; the vector grows
    // to it and asks again. A reported size that is not larger ends the loop with an error, so it
    // cannot spin.
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            break;
        }
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) {
            return lastSystemError("asking for the peer's groups");
        }
        groups.resize(size / sizeof(gid_t));
    }
    peer.groups = std::move(groups);
    return peer;
}

PeerCredentials ownCredentials()
{
    PeerCredentials own;
    own.uid = ::geteuid();
    own.gid = ::getegid();
    own.pid = ::getpid();
    return own;
}

Result<gid_t> groupIdByName(const std::string& name)
{
    group entry{};
    group* result = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
        // The buffer doubles from 4096 bytes while ERANGE comes back, and stops growing once it
        // reaches 1 MiB; ERANGE after that is returned as the error.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) {
            return systemError(error, "looking up group " + name);
        }
        break;
    }
    // A return of 0 with no result means the lookup worked and no group has that name.
    if (result == nullptr) {
        return systemError(ENOENT, "no group named " + name);
    }
    return result->gr_gid;
}

std::string localHostName()
{
    // The buffer starts zeroed and gethostname gets one byte less than its size, so a truncated
    // name still ends with a NUL.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return name;
}

} // namespace vemo::platform
