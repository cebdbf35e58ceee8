#include "com/rpc/connection_watch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "com/rpc/call_dispatcher.h"
#include "com/rpc/runtime.h"
#include "platform/socket.h"

namespace vemo::com::rpc {
namespace {

thread_local std::uint64_t callingOnThisThread = 0;
// The identity of the call now served, owned by its scope's caller; null
// when the thread serves no call from another process.
thread_local const CallerIdentity* callerOnThisThread = nullptr;

// One watch: its call runs at most once, and never after its cancel has
// returned.
struct Watch {
    std::recursive_mutex mutex;
    bool done = false;
    std::function<void()> ended;

    void fire()
    {
        std::lock_guard guard(mutex);
        if (done) {
            return;
        }
        done = true;
        auto call = std::move(ended);
        call();
    }
    void cancel()
    {
        std::lock_guard guard(mutex);
        done = true;
        ended = nullptr;
    }
};

struct Watches {
    std::mutex mutex;
    std::uint64_t lastConnection = 0;
    std::uint64_t lastCookie = 0;
    std::unordered_set<std::uint64_t> live;
    std::unordered_map<std::uint64_t, std::shared_ptr<Watch>> byCookie;
    std::unordered_multimap<std::uint64_t, std::uint64_t> cookiesOf; // connection -> cookies
};

Watches& watches()
{
    static auto* const instance = new Watches; // used by the loop thread until the process ends
    return *instance;
}

// A watch stays findable by its cookie until it has run, so that a cancel
// that comes meanwhile waits for it or stops it.
void fireOnPool(std::uint64_t cookie, std::shared_ptr<Watch> watch)
{
    callDispatcher().run([cookie, watch = std::move(watch)] {
        watch->fire();
        Watches& all = watches();
        std::lock_guard guard(all.mutex);
        all.byCookie.erase(cookie);
    });
}

} // namespace

std::uint64_t connectionOpened()
{
    Watches& all = watches();
    std::lock_guard guard(all.mutex);
    const std::uint64_t id = ++all.lastConnection;
    all.live.insert(id);
    return id;
}

void connectionClosed(std::uint64_t connection)
{
    Watches& all = watches();
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Watch>>> due;
    {
        std::lock_guard guard(all.mutex);
        all.live.erase(connection);
        auto [first, last] = all.cookiesOf.equal_range(connection);
        for (auto it = first; it != last; ++it) {
            if (auto found = all.byCookie.find(it->second); found != all.byCookie.end()) {
                due.emplace_back(found->first, found->second);
            }
        }
        all.cookiesOf.erase(connection);
    }
    for (auto& [cookie, watch] : due) {
        fireOnPool(cookie, std::move(watch));
    }
}

CallingConnectionScope::CallingConnectionScope(std::uint64_t connection, const CallerIdentity& caller)
    : savedConnection_(std::exchange(callingOnThisThread, connection))
    , savedCaller_(std::exchange(callerOnThisThread, &caller))
{
}

CallingConnectionScope::~CallingConnectionScope()
{
    callingOnThisThread = savedConnection_;
    callerOnThisThread = savedCaller_;
}

std::uint64_t callingConnection()
{
    return callingOnThisThread;
}

CallerIdentity callingIdentity()
{
    if (callerOnThisThread != nullptr) {
        return *callerOnThisThread;
    }
    const platform::PeerCredentials self = platform::ownCredentials();
    CallerIdentity own;
    own.user = self.uid;
    own.group = self.gid;
    own.process = self.pid;
    own.known = true;
    return own;
}

bool CallerIdentity::ownUser() const
{
    return known && user == platform::ownCredentials().uid;
}

CallerIdentity peerIdentity(int socket)
{
    CallerIdentity peer;
    peer.remote = true;
    // A TCP socket has no credentials (and its SO_PEERGROUPS fails): unknown.
    if (auto credentials = platform::peerCredentials(socket)) {
        peer.user = credentials->uid;
        peer.group = credentials->gid;
        peer.process = credentials->pid;
        peer.known = true;
    }
    return peer;
}

std::uint64_t watchConnectionEnd(std::uint64_t connection, std::function<void()> ended)
{
    auto watch = std::make_shared<Watch>();
    watch->ended = std::move(ended);
    Watches& all = watches();
    std::uint64_t cookie = 0;
    bool alive = false;
    {
        std::lock_guard guard(all.mutex);
        cookie = ++all.lastCookie;
        alive = connection != 0 && all.live.contains(connection);
        all.byCookie.emplace(cookie, watch);
        if (alive) {
            all.cookiesOf.emplace(connection, cookie);
        }
    }
    if (!alive) {
        fireOnPool(cookie, std::move(watch));
    }
    return cookie;
}

void cancelConnectionWatch(std::uint64_t cookie)
{
    Watches& all = watches();
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard guard(all.mutex);
        if (auto found = all.byCookie.find(cookie); found != all.byCookie.end()) {
            watch = std::move(found->second);
            all.byCookie.erase(found);
            // Its entry under the connection goes when the connection ends.
        }
    }
    if (watch) {
        watch->cancel();
    }
}

} // namespace vemo::com::rpc
