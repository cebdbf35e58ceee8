// Calls between processes: the process's one remote call runtime.
//
// It is made on first need (a class object registered for other processes,
// a class created in another process or on another machine) and lives
// until the process ends. It owns the event loop, the call
// dispatcher, the connections to other processes and the server socket.
// Programs reach it through the object model's activation calls
// (CoRegisterClassObject, CoCreateInstance(Ex), CoGetClassObject); the
// functions here are for tests and for the few settings a program may
// change. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "com/activation.h"
#include "platform/waitable.h"

namespace vemo::com::rpc {

class Connection;

// Where a server is reached.
struct ServerAddress {
    enum class Kind { UnixSocket, LoopbackTcp };
    Kind kind = Kind::UnixSocket;
    std::filesystem::path socket; // UnixSocket
    std::string endpoint; // LoopbackTcp: "host:port"

    std::string describe() const;
};

// The settings of the remote call layer, read from the settings store
// (HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE, key
// "SOFTWARE\Tessovar\Vemo\Remote"):
//   PeerTimeout         DWORD ms: a peer that answers no ping for this long
//                       while calls into it are pending is cut off (default
//                       30000, on the time scale)
//   ServerStartTimeout  DWORD ms: how long activation waits for a local
//                       server it started (default 30000, on the time scale)
//   IdleThreadLifetime  DWORD ms: how long a thread of the call pool beyond
//                       the two it keeps waits idle before it goes (default
//                       30000, on the time scale)
//   AccessGroup         text: the group whose members may call this
//                       process's objects besides its own user (default none)
//   Hosts\<machine>     value Address: "host:port" of a loopback TCP
//                       endpoint that leads to that machine's server
struct Settings {
    platform::Milliseconds peerTimeout;
    platform::Milliseconds serverStartTimeout;
    platform::Milliseconds idleThreadLifetime;
    std::string accessGroup;
};
Settings readSettings();
inline constexpr const char* kSettingsKey = "SOFTWARE\\Tessovar\\Vemo\\Remote";

// The socket a local server program listens on: <runtime folder>/com/
// <program file name>.sock.
std::filesystem::path localServerSocket(const std::filesystem::path& program);
// The settings store this process uses, by the folder of its machine hive
// (where its classes are registered, so what a local server it starts
// serves); empty when the store cannot be found.
std::filesystem::path settingsStoreFolder();
// The settings store the local server `program` serves, as it wrote it
// into its socket's claim when it began to listen (the last one's when
// none listens now); empty when it named none.
std::filesystem::path localServerStore(const std::filesystem::path& program);
// Whether the local server `program` runs: its socket accepts a connection
// now. The one sign of a running server that its clients and the server
// program itself look at.
bool localServerAnswers(const std::filesystem::path& program);

// Where calls to `machine` go: the local server for this machine's own
// name; the SSH-forwarded socket <runtime folder>/hosts/<machine>.sock when
// it exists; else the loopback TCP endpoint configured for it. E_INVALIDARG
// for a name that is no plain host name; HRESULT_FROM_WIN32(
// RPC_S_SERVER_UNAVAILABLE) when nothing leads there.
bool isLocalMachine(const std::string& machine);
HRESULT remoteServerAddress(const std::string& machine, ServerAddress& address);

// The class object of `clsid` from the server at `address` (E_... or the
// RPC_E_... reason it could not be reached).
HRESULT getRemoteClassObject(const ServerAddress& address, REFCLSID clsid, REFIID iid, void** out);

// Limits how long calls made by this thread wait for their replies, for
// the scope's lifetime (calls into a slow peer end with RPC_E_TIMEOUT).
// Without one a call waits as long as the peer is alive.
class CallTimeout {
public:
    explicit CallTimeout(platform::Milliseconds limit);
    ~CallTimeout();
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;

    // The limit in force on this thread now.
    static platform::Milliseconds current();

private:
    platform::Milliseconds saved_;
};

// The connection that the incoming call now served on this thread came in
// on: a number that no other connection of this process's life shares, or
// 0 when the thread serves no call from another process. A server notes it
// to learn later, through watchConnectionEnd, that the caller has gone.
std::uint64_t callingConnection();

// Who made the call served on this thread: the user, group and process of
// the peer as the kernel recorded them when its connection was made
// (SO_PEERCRED on the Unix socket), or this process's own effective user,
// group and id when the thread serves no call from another process. A
// component that carries a request over to a thread of its own captures
// this while the request's call runs and keeps it with the request: on its
// own threads it would see itself.
struct CallerIdentity {
    uid_t user = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    pid_t process = 0;
    // The call came from another process.
    bool remote = false;
    // The kernel named the peer (false for a connection it cannot name,
    // such as a loopback TCP one: user and group are then -1).
    bool known = false;

    // The caller runs as this process's effective user (this process
    // itself, or a peer of that user); never for an unknown peer.
    bool ownUser() const;
};
CallerIdentity callingIdentity();

// The connection that calls on `object` travel over when it is a proxy of
// another process's object (the number callingConnection gives for it); 0
// for an object of this process or a null pointer. A client watches it
// (watchConnectionEnd) to hear that its server has gone.
std::uint64_t proxyConnection(IUnknown* object);

// Calls `ended` once, on a pool thread, when connection `connection` ends
// (the peer closed it, died, or stopped answering); at once, on a pool
// thread, when it has ended already or is 0. Returns a cookie for
// cancelConnectionWatch.
std::uint64_t watchConnectionEnd(std::uint64_t connection, std::function<void()> ended);
// Drops a watch; when its call is running on another thread, waits until
// it has returned, so that nothing it uses is destroyed under it. A watch
// may cancel itself from inside its call.
void cancelConnectionWatch(std::uint64_t cookie);

// The activator that the object model's activation loads (see
// activation.h); exported for it under this name.
extern "C" vemo::com::OutOfProcessActivator* vemoComRpcActivator();

// Counts for tests and diagnostics.
struct RuntimeCounts {
    std::size_t connections = 0; // live connections
    std::size_t exported = 0; // objects of this process held by others
};
RuntimeCounts runtimeCounts();

} // namespace vemo::com::rpc
