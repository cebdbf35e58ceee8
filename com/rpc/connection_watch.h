// Inside the runtime: which connection the call on this thread came in on,
// and who wants to hear that a connection has ended (see runtime.h for
// callingConnection and watchConnectionEnd). Thread-safe.
#pragma once

#include <cstdint>

#include "com/rpc/runtime.h"

namespace vemo::com::rpc {

// A new connection's number; it counts as live until connectionClosed.
std::uint64_t connectionOpened();
// Loop thread: the connection has ended; its watches are called on pool
// threads.
void connectionClosed(std::uint64_t connection);

// Marks the calling thread as serving a call of `connection`, made by
// `caller`, for a scope (scopes nest: a call served while this thread waits
// for its own).
class CallingConnectionScope {
public:
    CallingConnectionScope(std::uint64_t connection, const CallerIdentity& caller);
    ~CallingConnectionScope();
    CallingConnectionScope(const CallingConnectionScope&) = delete;
    CallingConnectionScope& operator=(const CallingConnectionScope&) = delete;

private:
    std::uint64_t savedConnection_;
    const CallerIdentity* savedCaller_;
};

// The identity of the peer at the other end of a connected socket; an
// unknown remote caller when the kernel cannot name it.
CallerIdentity peerIdentity(int socket);

} // namespace vemo::com::rpc
