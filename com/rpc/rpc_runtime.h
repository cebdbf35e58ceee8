// The process's remote call runtime (see runtime.h for what it is to the
// rest of the system): the event loop, the call dispatcher, the
// connections and the server socket. Made on first use and never
// destroyed; at exit its loop stops, which ends every connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/rpc/call_dispatcher.h"
#include "com/rpc/connection.h"
#include "com/rpc/loop.h"
#include "com/rpc/runtime.h"

namespace vemo::com::rpc {

// How a server's refusal of a peer begins: the reason it sends (and logs),
// which the peer's connection tells from other ends.
inline constexpr const char* kAccessRefused = "access refused to ";

class Runtime {
public:
    static Runtime& instance();

    std::uint64_t token() const { return token_; }
    CallDispatcher& dispatcher() { return dispatcher_; }
    Loop& loop() { return *loop_; }
    // Loop holder only.
    kj::TaskSet& tasks() { return loop_->context().tasks; }
    Loop::Context& io() { return loop_->context(); }

    // Starts one request into `connection` on the loop (`send` builds
    // it and calls markSent) and waits for its reply, serving this thread's
    // nested calls meanwhile.
    using Sender = std::function<void(Connection&, const std::shared_ptr<PendingCall>&, const Causality&)>;
    void roundTrip(const std::shared_ptr<Connection>& connection, Sender send, Reply& reply);

    // A connection to the server at `address`, reused while it lives.
    // With `wait`, a Unix socket nobody listens on yet is given that long.
    // RPC_E_DISCONNECTED once this process's calls have ended.
    HRESULT connect(const ServerAddress& address, std::shared_ptr<Connection>& out,
        platform::Milliseconds wait = platform::Milliseconds(0));
    // The class object of `clsid` from the host at the other end.
    HRESULT getClassObject(const std::shared_ptr<Connection>& connection, REFCLSID clsid, REFIID iid, void** out);

    // Server side: listens for other processes once a class object is
    // registered for them, and wakes activations waiting for a class.
    void classRegistered();
    // The registered class object of `clsid`, waiting a bounded time for a
    // server that is still registering its classes.
    HRESULT registeredClassObject(REFCLSID clsid, REFIID iid, void** out);

    // Loop holder: a connection ended; it leaves the lists.
    void connectionEnded(Connection* connection);
    RuntimeCounts counts();

private:
    Runtime();
    void stopLoop();
    HRESULT listen();
    kj::Promise<void> acceptLoop();
    // Whether the peer on `fd` may call this process; when not, `refusal`
    // says why (empty when it cannot be told).
    bool admit(int fd, std::string& peer, std::string& refusal);
    // Loop holder: a connection that answers the refused peer's requests
    // with the refusal, ended after kRefusedBound ms (kRefusedPeers at a
    // time; more are closed at once).
    void refuse(platform::UniqueFd socket, const std::string& refusal, std::string peer);
    static constexpr int kRefusedPeers = 16;
    static constexpr int kRefusedBound = 5000;

    const std::uint64_t token_;
    CallDispatcher dispatcher_;
    std::unique_ptr<Loop> loop_;

    // Client connections by address (any thread, under the mutex).
    std::mutex connectMutex_; // one connection made at a time
    std::mutex connectionsMutex_;
    std::unordered_map<std::string, std::shared_ptr<Connection>> clients_;
    // Every live connection (loop holder).
    std::vector<std::shared_ptr<Connection>> connections_;

    // The server socket (loop holder once listening).
    std::mutex listenMutex_;
    bool listening_ = false;
    std::optional<platform::UnixListener> listener_;
    kj::Own<Reactor::Watch> acceptWatch_;
    int refusedPeers_ = 0; // loop holder

    // Activations that wait for a class to be registered.
    std::mutex classesMutex_;
    std::condition_variable classesChanged_;
    std::uint64_t classesGeneration_ = 0;
};

} // namespace vemo::com::rpc
