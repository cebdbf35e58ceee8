/*
 * Runs the process's single remote call runtime, which is never destroyed. It owns the call
 * dispatcher and the event loop. It keeps client connections by address, a list of every live
 * connection, and a Unix socket it serves once a class is registered. Work on the connection list,
 * the listener and the refusal count is posted to the loop and runs there, while callers on other
 * threads block on a promise or a PendingCall. A client goes through connect, then getClassObject,
 * which sends its request through roundTrip. The server path runs classRegistered, listen,
 * acceptLoop and admit, then makes a serving or a refusing Connection.
 */
#include "com/rpc/rpc_runtime.h"

#include <cstdlib>
#include <future>
#include <random>

#include "com/activation.h"
#include "com/error_info.h"
#include "com/rpc/connection_watch.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/tick.h"

namespace vemo::com::rpc {
namespace {

// Builds 64 bits from two draws, the first shifted into the high half and the second XORed in, and
// draws again while the result is 0, so the token is never 0.
std::uint64_t randomToken()
{
    std::random_device device;
    std::uint64_t token = 0;
    while (token == 0) {
        token = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return token;
}

// Set and restored by CallTimeout scopes. It stays kInfinite on a thread with no scope open, so
// its calls wait as long as the peer lives.
thread_local platform::Milliseconds callTimeout = platform::kInfinite;

HRESULT connectFailure(const platform::SystemError& error)
{
    // Permission errors become E_ACCESSDENIED; any other failure, such as ECONNREFUSED when nobody
    // listens, becomes server unavailable.
    return error.code == EACCES || error.code == EPERM ? E_ACCESSDENIED : HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

} // namespace

// ------------------------------------------------------------------ Runtime

Runtime& Runtime::instance()
{
    // Never destroyed: proxies and stubs may be released during exit.
    static Runtime* const runtime = new Runtime;
    return *runtime;
}

// Members are initialised in declaration order, and token_ is declared before dispatcher_, so the
// dispatcher is built with the random token already set.
Runtime::Runtime()
    : token_(randomToken())
    , dispatcher_(token_)
{
    dispatcher_.setIdleLifetime(readSettings().idleThreadLifetime);
    loop_ = std::make_unique<Loop>(dispatcher_, [this] { stopLoop(); });
    // The loop must exist before the dispatcher is told to read replies through it.
    dispatcher_.setReplyReader(loop_.get());
    // The loop ends before the libraries it uses are torn down at exit.
    std::atexit([] {
        Runtime& runtime = Runtime::instance();
        // The loop is stopped before the dispatcher, so its stopLoop callback aborts connections
        // while the dispatcher still runs.
        runtime.loop_->stop();
        runtime.dispatcher_.stop();
    });
}

void Runtime::stopLoop()
{
    // The watch goes before the listener because it observes the listener's socket descriptor.
    acceptWatch_ = nullptr;
    if (listener_) {
        listener_.reset();
    }
    // Walks a copy, because connectionEnded erases entries from connections_ and an abort may lead
    // there while the walk is running.
    auto connections = connections_;
    for (auto& connection : connections) {
        connection->abort(RPC_E_DISCONNECTED, "this process is ending");
    }
}

// Posts a job that builds and sends the request on the loop. This thread waits in context->wait
// until the PendingCall is completed, its deadline passes or the wait reports a disconnect. The
// causality chain taken here travels with the request.
void Runtime::roundTrip(const std::shared_ptr<Connection>& connection, Sender send, Reply& reply)
{
    auto context = ThreadContext::current();
    auto pending = std::make_shared<PendingCall>(context);
    const Causality chain = context->causality();
    // Fails the call if the loop drops the job unrun (the process is ending).
    struct Guard {
        explicit Guard(std::shared_ptr<PendingCall> call)
            : pending(std::move(call))
        {
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        std::shared_ptr<PendingCall> pending;
        // Cleared as the job's first step, so a job that runs completes the call itself and the
        // destructor does nothing.
        bool armed = true;
        ~Guard()
        {
            if (armed) {
                Reply failed;
                failed.transport = RPC_E_DISCONNECTED;
                pending->complete(std::move(failed));
            }
        }
    };
    // Shared by every copy of the job, so the destructor fires only when the last copy is gone.
    auto guard = std::make_shared<Guard>(pending);
    // Given to wait, which decides when to post. It moves `send` into the job, so it can post only
    // once.
    const auto start = [&] {
        return loop_->post([connection, send = std::move(send), guard, chain] {
            guard->armed = false;
            auto& call = guard->pending;
            // A connection that died between posting and running is failed without touching the
            // wire.
            if (!connection->alive()) {
                Reply failed;
                failed.transport = RPC_E_DISCONNECTED;
                call->complete(std::move(failed));
                return;
            }
            // A kj exception while building or sending fails this call alone with
            // RPC_E_SERVERFAULT; the loop keeps running.
            try {
                send(*connection, call, chain);
            } catch (const kj::Exception& exception) {
                VEMO_LOG_WARN("remote calls: a call to %s could not be sent: %s", connection->peer().c_str(),
                    exception.getDescription().cStr());
                Reply failed;
                failed.transport = RPC_E_SERVERFAULT;
                call->complete(std::move(failed));
            }
        });
    };
    const platform::Deadline deadline(CallTimeout::current());
    const HRESULT waited = context->wait(*pending, deadline, start);
    // The reply was never taken here, so only transport is set. For example, inside a 100 ms
    // CallTimeout a silent peer gives RPC_E_TIMEOUT.
    if (waited == RPC_E_TIMEOUT || waited == RPC_E_DISCONNECTED) {
        reply.transport = waited;
        return;
    }
    reply = std::move(pending->reply());
}

// A double-checked lookup. The first probe runs without connectMutex_; the second runs under it,
// so two threads reaching the same address make one connection. A cached entry counts only while
// it is alive.
HRESULT Runtime::connect(const ServerAddress& address, std::shared_ptr<Connection>& out, platform::Milliseconds wait)
{
    const std::string key = address.describe();
    const auto cached = [&] {
        std::lock_guard guard(connectionsMutex_);
        const auto found = clients_.find(key);
        return found != clients_.end() && found->second->alive() ? found->second : nullptr;
    };
    if ((out = cached())) {
        return S_OK;
    }
    std::lock_guard connecting(connectMutex_);
    if ((out = cached())) {
        return S_OK;
    }
    // A process whose calls have ended (it is exiting) makes no connection,
    // so an activation then starts no server that would wait for ever for a
    // client that never comes.
    if (loop_->stopped()) {
        return RPC_E_DISCONNECTED;
    }
    // A positive `wait` lets a Unix socket whose server is still starting be retried for that
    // long; zero tries once.
    auto socket = address.kind == ServerAddress::Kind::LoopbackTcp ? platform::connectLoopbackTcp(address.endpoint)
        : wait.count() > 0 ? platform::connectUnixSocketWithin(address.socket, wait)
                           : platform::connectUnixSocket(address.socket);
    // EACCES points at permissions and is logged as a warning; a missing server is an ordinary
    // outcome and is logged for debugging only.
    if (!socket) {
        if (socket.error().code == EACCES) {
            VEMO_LOG_WARN("remote calls: %s", socket.error().message().c_str());
        } else {
            VEMO_LOG_DEBUG("remote calls: %s", socket.error().message().c_str());
        }
        return connectFailure(socket.error());
    }
    auto connection = std::make_shared<Connection>(*this, std::move(*socket), Connection::Side::CLIENT, key,
        readSettings().peerTimeout);
    // The job captures `started` by reference, so this frame blocks at get() until the connection
    // is listed and started on the loop.
    std::promise<void> started;
    if (!loop_->post([this, connection, &started] {
            connections_.push_back(connection);
            connection->start();
            started.set_value();
        })) {
        return RPC_E_DISCONNECTED;
    }
    started.get_future().get();
    // Listed in clients_ only after start, while connectMutex_ is still held, so no other connect
    // races for this key.
    std::lock_guard guard(connectionsMutex_);
    clients_[key] = connection;
    out = std::move(connection);
    return S_OK;
}

// The reply is checked in this order: a refusal, then a transport failure, then the server's
// result, then a missing object. Only after all pass is QueryInterface asked for `iid`.
HRESULT Runtime::getClassObject(const std::shared_ptr<Connection>& connection, REFCLSID clsid, REFIID iid, void** out)
{
    *out = nullptr;
    Reply reply;
    roundTrip(
        connection,
        [&clsid, &iid](Connection& connection, const std::shared_ptr<PendingCall>& pending, const Causality& chain) {
            auto request = connection.peerHost().getClassObjectRequest();
            putGuid(request.initClsid(), clsid);
            putGuid(request.initIid(), iid);
            putCausality(request.initCausality(), chain);
            auto sent = request.send();
            // Every sender must call markSent; roundTrip relies on it.
            pending->markSent();
            connection.track(pending, chain, kj::mv(sent),
                [](Connection& connection,
                    capnp::Response<wire::Host::GetClassObjectResults>& response) -> kj::Promise<Reply> {
                    Reply reply;
                    reply.result = response.getResult();
                    // The server can answer with a result and no object, such as a failure code;
                    // the reply then carries the result alone.
                    if (!response.hasObject()) {
                        return kj::mv(reply);
                    }
                    // Importing is asynchronous: the reply is moved into the continuation and
                    // completes only once the proxy exists, so interfaces.front() is the class
                    // object.
                    return connection.importObject(response.getObject())
                        .then([reply = std::move(reply)](ComPtr<IUnknown>&& object) mutable {
                            reply.interfaces.push_back(std::move(object));
                            return std::move(reply);
                        });
                });
        },
        reply);
    if (reply.transport == E_ACCESSDENIED) {
        // The server refused this process and said why: the user sees its
        // words at once, and so does the caller (the error object).
        const std::string refusal = connection->refusal();
        VEMO_LOG_ERROR("remote calls: %s", refusal.c_str());
        return reportError("remote calls", refusal, IID_NULL, E_ACCESSDENIED);
    }
    if (FAILED(reply.transport)) {
        return reply.transport;
    }
    if (FAILED(reply.result)) {
        return reply.result;
    }
    // A success with no object becomes RPC_X_BAD_STUB_DATA instead of S_OK with a null pointer.
    if (reply.interfaces.empty() || !reply.interfaces.front()) {
        return RPC_X_BAD_STUB_DATA;
    }
    return reply.interfaces.front()->QueryInterface(iid, out);
}

// Runs on the loop. A refusing connection gives back its slot in refusedPeers_. connections_ is
// touched without a lock because only the loop uses it, while clients_ is read by connect on any
// thread and so is guarded.
void Runtime::connectionEnded(Connection* connection)
{
    if (!connection->refusing().empty()) {
        --refusedPeers_;
    }
    connectionClosed(connection->id());
    std::erase_if(connections_, [connection](const auto& item) { return item.get() == connection; });
    std::lock_guard guard(connectionsMutex_);
    std::erase_if(clients_, [connection](const auto& item) { return item.second.get() == connection; });
}

// Counted on the loop, which owns connections_. Exports are summed over dead connections too: one
// live connection exporting 2 and one dead exporting 0 give {1, 2}. A stopped loop gives zeros.
RuntimeCounts Runtime::counts()
{
    std::promise<RuntimeCounts> counted;
    if (!loop_->post([this, &counted] {
            RuntimeCounts counts;
            for (const auto& connection : connections_) {
                counts.connections += connection->alive() ? 1 : 0;
                counts.exported += connection->exportCount();
            }
            counted.set_value(counts);
        })) {
        return {};
    }
    return counted.get_future().get();
}

// ------------------------------------------------------------ server side

void Runtime::classRegistered()
{
    // The socket is set up before any waiter wakes, and listen's result is not checked here.
    listen();
    std::lock_guard guard(classesMutex_);
    // Bumping the generation under the mutex and waking all waiters makes each waiting
    // registeredClassObject repeat its lookup.
    ++classesGeneration_;
    classesChanged_.notify_all();
}

// The generation is read before the lookup, so a registration landing between the lookup and the
// wait has already changed it and the predicate holds at once. The deadline spans every retry, and
// a registration of another class just leads to another wait on the time left.
HRESULT Runtime::registeredClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    const platform::Deadline deadline(readSettings().serverStartTimeout);
    for (;;) {
        std::uint64_t generation;
        {
            std::lock_guard guard(classesMutex_);
            generation = classesGeneration_;
        }
        const HRESULT hr = getRegisteredClassObject(clsid, CLSCTX_LOCAL_SERVER, iid, out);
        if (hr != REGDB_E_CLASSNOTREG) {
            return hr;
        }
        // A server that is still starting registers its classes one by one.
        std::unique_lock lock(classesMutex_);
        const auto left = deadline.remaining();
        const auto changed = [&] { return classesGeneration_ != generation; };
        // kInfinite is a sentinel and gets a wait with no limit.
        if (left == platform::kInfinite) {
            classesChanged_.wait(lock, changed);
        } else if (!classesChanged_.wait_for(lock, left, changed)) {
            return CO_E_SERVER_EXEC_FAILURE;
        }
    }
}

// Runs once per process under listenMutex_. It makes the private folder, then binds with the claim
// note, then hands the listener to the loop.
HRESULT Runtime::listen()
{
    std::lock_guard guard(listenMutex_);
    if (listening_) {
        return S_OK;
    }
    const auto path = localServerSocket(platform::programPath());
    if (auto folder = platform::ensurePrivateDirectory(path.parent_path()); !folder) {
        VEMO_LOG_ERROR("remote calls: %s", folder.error().message().c_str());
        return E_ACCESSDENIED;
    }
    // A client of another settings store that reaches this socket (the
    // runtime folder is the user's, the store may be any) learns from the
    // claim which store this process serves.
    std::string store = settingsStoreFolder().string();
    // A path with a newline is not written, so the claim names no store.
    if (store.find('\n') != std::string::npos) {
        store.clear();
    }
    // Mode 0660 lets the socket's group connect; admit still decides who is served.
    auto listener = platform::listenUnixSocket(path, 0660, store);
    if (!listener) {
        VEMO_LOG_ERROR("remote calls: cannot serve other processes: %s", listener.error().message().c_str());
        // EADDRINUSE means another server holds the path.
        return listener.error().code == EADDRINUSE ? CO_E_SERVER_EXEC_FAILURE : E_ACCESSDENIED;
    }
    // Held through a shared_ptr so the job captures it by copy; the listener itself is moved into
    // listener_ on the loop.
    auto owned = std::make_shared<platform::UnixListener>(std::move(*listener));
    const bool posted = loop_->post([this, owned] {
        listener_.emplace(std::move(*owned));
        acceptWatch_ = kj::heap<Reactor::Watch>(io().reactor, listener_->socket.get());
        tasks().add(acceptLoop());
    });
    if (!posted) {
        return RPC_E_DISCONNECTED;
    }
    VEMO_LOG_DEBUG("remote calls: serving other processes on %s", path.c_str());
    // Set only after a successful post, so a failed attempt lets a later registration try again.
    listening_ = true;
    return S_OK;
}

// Waits for the socket to be readable, accepts until EAGAIN, then re-arms by chaining a fresh
// acceptLoop. The chain ends once stopLoop has reset listener_.
kj::Promise<void> Runtime::acceptLoop()
{
    return acceptWatch_->readable().then([this]() -> kj::Promise<void> {
        if (!listener_) {
            return kj::READY_NOW;
        }
        // The observer reports edges: take every waiting connection.
        for (;;) {
            auto socket = platform::acceptConnection(listener_->socket.get());
            if (!socket) {
                if (socket.error().code != EAGAIN && socket.error().code != EWOULDBLOCK) {
                    VEMO_LOG_WARN("remote calls: %s", socket.error().message().c_str());
                }
                break;
            }
            std::string peer;
            std::string refusal;
            // A peer whose credentials could not be read has no refusal text; its socket closes
            // when `socket` goes at continue.
            if (!admit(socket->get(), peer, refusal)) {
                if (!refusal.empty()) {
                    refuse(std::move(*socket), refusal, std::move(peer));
                }
                continue;
            }
            auto connection = std::make_shared<Connection>(*this, std::move(*socket), Connection::Side::SERVER, peer,
                readSettings().peerTimeout);
            connections_.push_back(connection);
            connection->start();
        }
        return acceptLoop();
    });
}

bool Runtime::admit(int fd, std::string& peer, std::string& refusal)
{
    auto credentials = platform::peerCredentials(fd);
    if (!credentials) {
        VEMO_LOG_WARN("remote calls: refused a connection: %s", credentials.error().message().c_str());
        return false;
    }
    // For example, peer 4242 of user 1001 refused by process 77 of user 1000 with group devs reads
    // "access refused to process 4242 of user 1001 by process 77 of user 1000: not its user and
    // not a member of devs".
    peer = "process " + std::to_string(credentials->pid) + " of user " + std::to_string(credentials->uid);
    if (credentials->uid == platform::currentUserId()) {
        return true;
    }
    const std::string group = readSettings().accessGroup;
    if (!group.empty()) {
        // The peer's primary group and its supplementary groups both count. A configured group
        // that does not exist is logged, and the peer is refused.
        if (auto gid = platform::groupIdByName(group)) {
            const auto& groups = credentials->groups;
            if (credentials->gid == *gid || std::find(groups.begin(), groups.end(), *gid) != groups.end()) {
                return true;
            }
        } else {
            VEMO_LOG_WARN("remote calls: the access group %s does not exist", group.c_str());
        }
    }
    // The same words reach the refused client (refuse), which shows them.
    refusal = std::string(kAccessRefused) + peer + " by process " + std::to_string(platform::currentProcessId())
        + " of user " + std::to_string(platform::currentUserId()) + ": not its user"
        + (group.empty() ? "" : " and not a member of " + group);
    VEMO_LOG_WARN("remote calls: %s", refusal.c_str());
    return false;
}

void Runtime::refuse(platform::UniqueFd socket, const std::string& refusal, std::string peer)
{
    // The peer is told why by the failure of its first call, an answer in
    // the protocol's order: closing at once would reach it as a server
    // that went away, which a client asks again for a while. The
    // connection serves nothing else and is ended after kRefusedBound, or
    // when the peer goes; beyond kRefusedPeers at a time they are closed
    // at once.
    if (refusedPeers_ >= kRefusedPeers) {
        // The socket is closed when `socket` goes out of scope here.
        return;
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket), Connection::Side::SERVER, std::move(peer),
        readSettings().peerTimeout);
    connection->refuse(refusal);
    ++refusedPeers_;
    connections_.push_back(connection);
    connection->start();
    // The timer holds a weak pointer, so it keeps no connection alive and does nothing once the
    // peer is gone; connectionEnded gives the slot back.
    std::weak_ptr<Connection> weak = connection;
    tasks().add(io().timer.afterDelay(kRefusedBound * kj::MILLISECONDS).then([weak] {
        if (auto refused = weak.lock()) {
            refused->abort(RPC_E_DISCONNECTED, "refused");
        }
    }));
}

// ---------------------------------------------------------- public helpers

CallTimeout::CallTimeout(platform::Milliseconds limit)
    : saved_(callTimeout)
{
    // Scopes nest: a 100 ms scope inside a 5 s one restores 5 s when it ends.
    callTimeout = limit;
}

CallTimeout::~CallTimeout()
{
    callTimeout = saved_;
}

platform::Milliseconds CallTimeout::current()
{
    return callTimeout;
}

// Creates the runtime on first use.
CallDispatcher& callDispatcher()
{
    return Runtime::instance().dispatcher();
}

// Uses connect's default wait of zero, so a Unix socket is tried once.
HRESULT getRemoteClassObject(const ServerAddress& address, REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    Runtime& runtime = Runtime::instance();
    std::shared_ptr<Connection> connection;
    if (const HRESULT hr = runtime.connect(address, connection); FAILED(hr)) {
        return hr;
    }
    return runtime.getClassObject(connection, clsid, iid, out);
}

// Blocks until the loop has counted.
RuntimeCounts runtimeCounts()
{
    return Runtime::instance().counts();
}

} // namespace vemo::com::rpc
