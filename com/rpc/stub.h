// This process's object as the peer of one connection sees it: calls and
// interface questions go to the call dispatcher; the object is released
// (on a pool thread) when the peer lets go of it. A Connection makes one
// per object it exports and finds it again by the object's identity;
// Cap'n Proto owns it as the capability's server and calls it on the loop.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "com/com_ptr.h"
#include "com/guid.h"
#include "com/rpc/wire.capnp.h"

namespace vemo::com::rpc {

class Connection;

class Stub final : public wire::Object::Server {
public:
    struct Target {
        ComPtr<IUnknown> identity;
        std::mutex mutex;
        std::unordered_map<IID, ComPtr<IUnknown>> interfaces;

        HRESULT find(const IID& iid, ComPtr<IUnknown>& out);
    };

    Stub(std::weak_ptr<Connection> connection, ComPtr<IUnknown> identity, std::uint64_t id, IUnknown* pointer,
        const IID& iid);
    ~Stub();

    std::uint64_t id() const { return id_; }
    // The object, or null once the peer has released it.
    ComPtr<IUnknown> identity() const { return target_ ? target_->identity : ComPtr<IUnknown>(); }
    // Loop holder: the stub goes into a message once more.
    void exported() { ++exported_; }
    wire::Object::Client self() { return thisCap(); }
    // Loop holder: an interface the object is known to have.
    void remember(const IID& iid, IUnknown* pointer)
    {
        if (!target_) {
            return;
        }
        std::lock_guard guard(target_->mutex);
        target_->interfaces.try_emplace(iid, ComPtr<IUnknown>(pointer));
    }

protected:
    kj::Promise<void> release(ReleaseContext context) override;

    // What a call answers when it cannot reach the object; null when it can.
    template <typename Context>
    kj::Maybe<kj::Promise<void>> unreachable(const std::shared_ptr<Connection>& connection, Context& context);

    kj::Promise<void> call(CallContext context) override;
    kj::Promise<void> queryInterface(QueryInterfaceContext context) override;

private:
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<Target> target_;
    IUnknown* identity_; // the key of this stub in its connection's exports
    std::uint64_t id_;
    std::uint64_t exported_ = 0;
    std::uint64_t released_ = 0;
};

} // namespace vemo::com::rpc
