// Stream sockets for calls between processes: Unix sockets in the runtime
// folder, TCP connections that must stay on this machine's loopback, and
// who is at the other end (the peer's user, group and process). The
// descriptors are close-on-exec and non-blocking once connected; their
// owner reads and writes them (the remote call layer hands them to its
// event loop). Thread-safe: every function works on its own descriptor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "platform/waitable.h"

namespace vemo::platform {

// Listens on a Unix stream socket at `path` with the given file mode. A
// socket file left by a process that died is replaced; one that a live
// listener owns is refused (EADDRINUSE): the claim is a flock on
// "<path>.lock", held by the returned claim descriptor for as long as the
// caller listens. `note`, a line that says what the listener serves, goes
// into the claim before anyone can connect, in place of what a listener
// before it wrote.
struct UnixListener {
    UniqueFd socket;
    UniqueFd claim;
};
Result<UnixListener> listenUnixSocket(const std::filesystem::path& path, mode_t mode, std::string_view note = {});
// The note of the listener at `path` (of its last listener, when none
// listens now): so a process that has reached the socket reads what the
// listener it reached serves. Empty when there is none or the claim cannot
// be read (another user's).
std::string readClaimNote(const std::filesystem::path& path);

// Accepts one waiting connection (non-blocking); EAGAIN when none waits.
Result<UniqueFd> acceptConnection(int listener);

// Connects to the Unix socket at `path`. ENOENT or ECONNREFUSED when
// nobody listens there.
Result<UniqueFd> connectUnixSocket(const std::filesystem::path& path);
// The same, waiting up to `timeout` for a listener that is starting: it
// wakes when the socket's folder changes and looks again at short
// intervals while the socket exists but is not yet listened on.
// ETIMEDOUT when nobody listens in time.
Result<UniqueFd> connectUnixSocketWithin(const std::filesystem::path& path, Milliseconds timeout);

// Connects to "host:port" (a name or a numeric address; "[::1]:port" for
// IPv6) only when every address it stands for is a loopback address:
// EACCES for any other. The listener must belong to this user (EACCES
// otherwise), so that another account cannot stand in for a forwarded
// server.
Result<UniqueFd> connectLoopbackTcp(const std::string& endpoint);

// Who is at the other end of a connected Unix socket, as the kernel saw it
// when the connection was made.
struct PeerCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    std::vector<gid_t> groups; // supplementary groups
};
Result<PeerCredentials> peerCredentials(int fd);
// This process in the same terms: its effective user and group and its id
// (no supplementary groups).
PeerCredentials ownCredentials();

// The group's id, or ENOENT when no group has that name.
Result<gid_t> groupIdByName(const std::string& name);

// This machine's host name.
std::string localHostName();

} // namespace vemo::platform
