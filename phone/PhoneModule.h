// What every phone module shares: the IOrvelPhoneModule contract (the
// port it sends through, Start, Stop, the raw replies) and the two ways a
// module talks to the phone. For each request a module asks its port for
// IOrvelConnection and releases it afterwards. Every member may be called
// on any thread; PhoneResponse runs under the phone object's main lock on
// the port's forwarder thread, or for a plain reply on the port's receive
// thread: it never calls back into the phone and never waits on another
// thread (a lock of its own held only briefly).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/object.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_shared.h"

namespace vemo::phone {

// The tunnel prefix that addresses the phone's second processor.
inline constexpr std::uint8_t kTunnelPrefix[4] = {0x6F, 0x00, 0x00, 0x00};

using Bytes = std::vector<std::uint8_t>;

// Tunnelled form of a request when `tunnel` is set.
Bytes tunnelled(Bytes request, bool tunnel);

// A text field of a reply: up to its width or its first NUL, trailing
// blanks removed.
std::string fieldText(const std::uint8_t* field, std::size_t width);

class CPhoneModuleBase : public IOrvelPhoneModule {
public:
    // IOrvelPhoneModule
    HRESULT PhoneResponse(LONG PacketSize, BYTE* Data) override;
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT get_ModuleType(enPhoneModule* pVal) override;
    HRESULT put_Port(IOrvelPort* newVal) override;

protected:
    explicit CPhoneModuleBase(enPhoneModule type)
        : type_(type)
    {
    }
    ~CPhoneModuleBase() = default;

    // The port's connection for one request, or null (no port, or a port
    // without the interface).
    com::ComPtr<IOrvelConnection> connection();
    com::ComPtr<IOrvelPort> port();
    // An asynchronous request (Cat eventPhoneRaw, no requester): its HRESULT.
    HRESULT send(const Bytes& request);
    // A synchronous request; `reply` is sized to what came back. E_FAIL
    // without a connection.
    HRESULT sendSync(const Bytes& request, ULONG timeout, std::size_t room, Bytes& reply,
        enEventCat cat = eventPhoneRaw);

private:
    const enPhoneModule type_;
    std::mutex portLock_;
    com::ComPtr<IOrvelPort> port_;
};

// The head every module class shares: one object answering its own module
// interface and IOrvelPhoneModule, of the kind it names, that cannot be
// aggregated. The class adds its registration (`classInfo`).
template <class ModuleInterface, enPhoneModule Kind>
class CPhoneModule : public com::ComObjectRoot, public ModuleInterface, public CPhoneModuleBase {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<ModuleInterface>, com::Entry<IOrvelPhoneModule>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

protected:
    CPhoneModule()
        : CPhoneModuleBase(Kind)
    {
    }
};

} // namespace vemo::phone
