// The phone object: binding to the port, the port's events, the phone's
// own clients, the readiness and timer requests and the plain getters.
#include "phone/COrvelPhone.h"

#include <algorithm>
#include <cstring>

#include "com/activation.h"
#include "com/locked_read.h"
#include "com/out_value.h"
#include "component/CTraceLog.h"
#include "phone/COrvelModPhoneInfo.h"
#include "phone/SimpleModules.h"
#include "phone/efs/COrvelModEfs.h"
#include "platform/registry/registry_key.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::phone {
namespace {

// Key under which readPortValue looks up per-port values, in both the machine and the user hive.
constexpr const char* kPortServerKey = "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER";

std::optional<std::uint32_t> readDword(HKEY hive, const std::string& name)
{
    return platform::regGetDwordIn(hive, kPortServerKey, name.c_str(), platform::DwordType::Checked);
}

// The version reply's model rule: model 14 with an early version
// directory of these families is reported as model 18.
void applyModelRule(LONG size, BYTE* data)
{
    // Offsets into the version reply: the model byte sits at 49 and the directory text starts at
    // 39.
    constexpr std::size_t kModel = 49;
    constexpr std::size_t kDirectory = 39;
    // The reply must reach past the model byte, so shorter replies and models other than 14 are
    // left as they are.
    if (size <= static_cast<LONG>(kModel) || data[kModel] != 14) {
        return;
    }
    const char* directory = reinterpret_cast<const char*>(data + kDirectory);
    for (const char* limit : {"DB1107", "DA1107", "CZ1107"}) {
        // The first two characters must equal the family prefix, and the six-character directory
        // must sort no later than the limit. For example, "DB1050" matches "DB1107", so model 14
        // becomes 18, while "DB1200" stays 14.
        if (std::strncmp(directory, limit, 2) == 0 && std::strncmp(directory, limit, 6) <= 0) {
            data[kModel] = 18;
            return;
        }
    }
}

} // namespace

const CLSID& moduleClassId(ModuleSlot slot)
{
    // The table is indexed by ModuleSlot, so its order must follow the slot enumeration that
    // createModules and GetPhoneModule use to index modules_.
    static const CLSID* const kIds[kModuleCount] = {&CLSID_OrvelModDiag, &CLSID_OrvelModDisplay, &CLSID_OrvelModKeys,
        &efs::CLSID_OrvelModEfs, &CLSID_OrvelModPhoneInfo, &CLSID_OrvelModSoftwareDownload,
        &CLSID_OrvelModStreamingDownload, &CLSID_OrvelModStats, &CLSID_OrvelModServiceProgramming};
    return *kIds[slot];
}

COrvelPhone::COrvelPhone()
    : CComponentBase({&CLSID_OrvelPhone, accPhone})
{
    addConnectionPoint(connectionEvents_);
}

COrvelPhone::~COrvelPhone() = default;

HRESULT COrvelPhone::FinalConstruct()
{
    // A zeroed store holds a length of 0 at offset 1, so get_FeatureQueryMaskSize reports no mask
    // until a feature reply arrives.
    featureStore_.fill(0);
    return S_OK;
}

void COrvelPhone::FinalRelease()
{
    trace_.Close();
    // Forwarders are taken out of clients_ under clientsLock_ and stopped after the lock is
    // released, so BroadcastEvent and TryEvent see an empty map while the forwarders stop.
    std::map<LONG, std::shared_ptr<component::CEventForwarder>> clients;
    {
        std::lock_guard guard(clientsLock_);
        clients.swap(clients_);
    }
    for (auto& [cookie, forwarder] : clients) {
        forwarder->Stop();
    }
    {
        com::ObjectLock guard(*this);
        // Modules are released in reverse slot order, before the port pointers that were handed to
        // them.
        for (std::size_t i = kModuleCount; i-- > 0;) {
            modules_[i].Reset();
        }
        portConnection_.Reset();
        portComponent_.Reset();
        port_.Reset();
    }
    connectionEvents_.unadviseAll();
    put_Server(nullptr);
}

// ------------------------------------------------------------ binding

HRESULT COrvelPhone::ConnectToPort(IOrvelComponent* pPort)
{
    if (pPort == nullptr) {
        return E_POINTER;
    }
    com::ObjectLock guard(*this);
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<IOrvelConnection> connection;
    // Neither query is checked. Only the connection is required, and a component without
    // IOrvelPort leaves port_ null.
    pPort->QueryInterface(IID_IOrvelPort, port.ReleaseAndGetVoidAddressOf());
    pPort->QueryInterface(IID_IOrvelConnection, connection.ReleaseAndGetVoidAddressOf());
    LONG cookie = 0;
    if (!connection || FAILED(connection->Connect(static_cast<IOrvelConnectionEvents*>(this), &cookie))) {
        // A refused connection leaves the phone unbound, not half bound.
        return E_FAIL;
    }
    port_ = port;
    portConnection_ = connection;
    portComponent_ = pPort;
    cookie_ = cookie;
    // Modules are created only after port_ is set, because createModules hands each module port_.
    createModules();
    // The trace level comes from per-port registry values, so the port must be bound first for
    // portName to return its real name.
    traceLevel_ = static_cast<LONG>(readPortValue("trace_level", 0));
    openTraceFile();
    return S_OK;
}

HRESULT COrvelPhone::DisconnectFromPort()
{
    com::ComPtr<IOrvelConnection> connection;
    LONG cookie = 0;
    {
        com::ObjectLock guard(*this);
        connection = portConnection_;
        cookie = cookie_;
    }
    if (!connection) {
        return E_FAIL;
    }
    // Outside the main lock: the port stops our forwarder and waits for it,
    // and that thread may be waiting for the main lock inside Event.
    const HRESULT hr = connection->Disconnect(static_cast<IOrvelConnectionEvents*>(this), cookie);
    if (SUCCEEDED(hr)) {
        com::ObjectLock guard(*this);
        // The binding is cleared only if it is still the one that was disconnected, so a
        // ConnectToPort that ran meanwhile keeps its new port.
        if (portConnection_.Get() == connection.Get()) {
            port_.Reset();
            portComponent_.Reset();
            portConnection_.Reset();
            cookie_ = 0;
        }
        COMPONENT_TRACE("%s: Trace file closing...\n", component::timeStamp());
        trace_.Close();
    }
    return hr;
}

void COrvelPhone::createModules()
{
    // Any earlier modules are stopped and dropped first, so a reconnect does not overwrite slots
    // that still hold running modules.
    releaseModules();
    com::ObjectLock guard(*this);
    for (std::size_t i = 0; i < kModuleCount; ++i) {
        com::ComPtr<IOrvelPhoneModule> module;
        if (FAILED(CoCreateInstance(moduleClassId(static_cast<ModuleSlot>(i)), nullptr, CLSCTX_INPROC_SERVER,
                IID_IOrvelPhoneModule, module.ReleaseAndGetVoidAddressOf()))
            || !module) {
            // A module that cannot be created leaves its slot empty, and GetPhoneModule then
            // returns E_FAIL for it.
            continue;
        }
        module->put_Port(port_.Get());
        module->Start();
        modules_[i] = module;
    }
}

void COrvelPhone::releaseModules()
{
    com::ObjectLock guard(*this);
    for (auto& module : modules_) {
        if (module) {
            module->Stop();
            module.Reset();
        }
    }
}

HRESULT COrvelPhone::Stop()
{
    releaseModules();
    return S_OK;
}

std::string COrvelPhone::portName()
{
    com::Bstr name;
    if (auto port = boundPort(); port && SUCCEEDED(port->get_PortName(name.put())) && !name.empty()) {
        return name.str();
    }
    // This fallback is used when no port is bound or the port reports an empty name. It also
    // becomes the suffix of registry value names and of the trace file name.
    return "COMx";
}

std::uint32_t COrvelPhone::readPortValue(const std::string& name, std::uint32_t fallback)
{
    // For example, "trace_level" on port "COM3" is read from the value "trace_level_COM3".
    const std::string full = name + "_" + portName();
    // Names longer than 259 characters are never looked up, and the fallback is returned.
    if (full.size() > 259) {
        return fallback;
    }
    std::uint32_t value = fallback;
    if (const auto machine = readDword(HKEY_LOCAL_MACHINE, full)) {
        value = *machine;
    }
    // The current-user value is read last, so it overrides the machine-wide one.
    if (const auto user = readDword(HKEY_CURRENT_USER, full)) {
        value = *user;
    }
    return value;
}

void COrvelPhone::openTraceFile()
{
    if (traceLevel_.load() == 0) {
        return;
    }
    trace_.Open(component::CTraceLog::FileName("PhoneTrace_", portName()));
    COMPONENT_TRACE("%s: Trace file starting...\n", component::timeStamp());
}

HRESULT COrvelPhone::get_TraceCategory(LONG* pTrace)
{
    return com::copyOut(traceLevel_.load(), pTrace);
}

HRESULT COrvelPhone::put_TraceCategory(LONG newVal)
{
    com::ObjectLock guard(*this);
    const LONG current = traceLevel_.load();
    // Only a change from 0 to nonzero opens the file, and only a change to 0 closes it. Moving
    // between two nonzero levels keeps the open file.
    if (newVal == current) {
        return S_OK;
    }
    traceLevel_ = newVal;
    if (newVal == 0) {
        trace_.Close();
    } else if (current == 0) {
        openTraceFile();
    }
    return S_OK;
}

com::ComPtr<IOrvelConnection> COrvelPhone::link()
{
    com::ObjectLock guard(*this);
    return portConnection_;
}

com::ComPtr<IOrvelPort> COrvelPhone::boundPort()
{
    com::ObjectLock guard(*this);
    return port_;
}

com::ComPtr<IOrvelModPhoneInfo> COrvelPhone::phoneInfo()
{
    com::ObjectLock guard(*this);
    com::ComPtr<IOrvelModPhoneInfo> info;
    if (modules_[slotPhoneInfo]) {
        modules_[slotPhoneInfo].As(&info);
    }
    return info;
}

HRESULT COrvelPhone::sendSync(const Bytes& request, ULONG timeout, std::size_t room, Bytes& reply, enEventCat cat)
{
    reply.clear();
    auto connection = link();
    if (!connection) {
        return E_FAIL;
    }
    // The size travels as a SHORT, so room is capped at 0x7FFF. For example, a room of 40000
    // becomes 32767.
    room = std::min<std::size_t>(room, 0x7FFF);
    reply.assign(room, 0);
    SHORT size = static_cast<SHORT>(room);
    const HRESULT hr = connection->SendSync(static_cast<LONG>(request.size()), const_cast<BYTE*>(request.data()), cat,
        0, timeout, &size, reply.data());
    // The reply is trimmed to the size the port reported, clamped to 0..room, so a zero or
    // negative size gives an empty reply.
    reply.resize(size <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(size), room));
    return hr;
}

void COrvelPhone::raiseServerEvent(enServerEvent event, SHORT data)
{
    if (auto server = serverInternal()) {
        server->RequestEvent(event, portId(), data);
    }
}

// ------------------------------------------------------------ clients

HRESULT COrvelPhone::Connect(IUnknown* pClient, LONG* pCookie)
{
    if (pClient == nullptr || pCookie == nullptr) {
        return E_POINTER;
    }
    DWORD cookie = 0;
    // The forwarder is created only after Advise succeeds, and it is keyed by the Advise cookie so
    // that Disconnect can find it.
    if (FAILED(connectionEvents_.Advise(pClient, &cookie))) {
        return E_FAIL;
    }
    auto forwarder = std::make_shared<component::CEventForwarder>(pClient);
    COMPONENT_TRACE("%s: Connect thread %08X cookie %u\n", component::timeStamp(), forwarder->workerId(), cookie);
    {
        std::lock_guard guard(clientsLock_);
        clients_[static_cast<LONG>(cookie)] = std::move(forwarder);
    }
    *pCookie = static_cast<LONG>(cookie);
    return S_OK;
}

HRESULT COrvelPhone::Disconnect(IUnknown*, LONG Cookie)
{
    std::shared_ptr<component::CEventForwarder> forwarder;
    {
        std::lock_guard guard(clientsLock_);
        if (auto found = clients_.find(Cookie); found != clients_.end()) {
            forwarder = std::move(found->second);
            clients_.erase(found);
        }
    }
    if (forwarder) {
        forwarder->Stop();
    }
    // Unadvise runs even when no forwarder was found for the cookie, and its result is what
    // Disconnect returns.
    const HRESULT hr = connectionEvents_.Unadvise(static_cast<DWORD>(Cookie));
    COMPONENT_TRACE("%s: Disconnect cookie %u\n", component::timeStamp(), static_cast<unsigned>(Cookie));
    return hr;
}

HRESULT COrvelPhone::Send(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    auto connection = link();
    if (!connection) {
        return E_FAIL;
    }
    return connection->Send(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode);
}

HRESULT COrvelPhone::SendSync(LONG requestSize, BYTE* Request, enEventCat Cat, LONG EventType, ULONG Timeout,
    SHORT* responseSize, BYTE* Response)
{
    auto connection = link();
    if (!connection) {
        return E_FAIL;
    }
    return connection->SendSync(requestSize, Request, Cat, EventType, Timeout, responseSize, Response);
}

HRESULT COrvelPhone::TestConnection(LONG)
{
    return S_OK;
}

HRESULT COrvelPhone::BroadcastEvent(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    // The lock is held for the whole loop, so no client is added or removed while packets are
    // posted.
    std::lock_guard guard(clientsLock_);
    postToClients(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode);
    return S_OK;
}

void COrvelPhone::postToClients(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    for (auto& [cookie, forwarder] : clients_) {
        component::EventPacket packet;
        // Each client receives its own copy of the bytes. Null or empty data gives a packet with
        // no bytes.
        if (PacketSize > 0 && Data != nullptr) {
            packet.data.assign(Data, Data + PacketSize);
        }
        packet.cat = Cat;
        packet.eventType = EventType;
        packet.requesterInstanceId = RequesterInstanceId;
        packet.requesterCallbackCode = RequesterCallbackCode;
        forwarder->Post(std::move(packet));
    }
}

// ------------------------------------------------------------ events

HRESULT COrvelPhone::Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    // Negative sizes are treated as empty, so none of the handlers below ever sees one.
    if (PacketSize < 0) {
        PacketSize = 0;
    }
    switch (Cat) {
    // Phone-control events return here and are not broadcast to clients.
    case eventPhoneControl: onPhoneControl(PacketSize, Data, EventType, RequesterCallbackCode); return S_OK;
    case eventPhoneRaw:
        // A timeout report skips the raw handler but is still broadcast. An empty raw packet is
        // neither handled nor broadcast.
        if (EventType != eventPhoneTimedOut) {
            if (PacketSize == 0 || Data == nullptr) {
                return S_OK;
            }
            onPhoneRaw(PacketSize, Data);
        }
        break;
    case eventMspControl: onMspControl(PacketSize, Data, EventType, RequesterCallbackCode); break;
    default: break;
    }
    BroadcastEvent(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode);
    return S_OK;
}

HRESULT COrvelPhone::TryEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    // A plain reply only: the port's reports change the phone's state, and
    // the phone reads the status, feature and version replies itself.
    if (Cat != eventPhoneRaw || EventType != 0 || PacketSize <= 0 || Data == nullptr) {
        return S_FALSE;
    }
    switch (Data[0]) {
    case protocol::DIAG_STATUS_F:
    case protocol::DIAG_FEATURE_QUERY_F:
    case protocol::DIAG_VERNO_F: return S_FALSE;
    default: break;
    }
    // Nothing here waits: a lock someone holds, or a client whose backlog
    // is full, leaves the reply to Event on the forwarder's thread.
    std::unique_lock clients(clientsLock_, std::try_to_lock);
    if (!clients.owns_lock()) {
        return S_FALSE;
    }
    for (const auto& [cookie, forwarder] : clients_) {
        // A single full backlog sends the whole reply back to Event, so no client gets it while
        // another misses it.
        if (!forwarder->HasRoom()) {
            return S_FALSE;
        }
    }
    {
        // The object lock is only tried as well. showModules runs under it, as it does from
        // onPhoneRaw.
        std::unique_lock object(static_cast<com::ComObjectRoot&>(*this), std::try_to_lock);
        if (!object.owns_lock()) {
            return S_FALSE;
        }
        showModules(PacketSize, Data);
    }
    // Only this phone posts to its clients, under the lock held: the room
    // found above is still there.
    postToClients(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode);
    return S_OK;
}

void COrvelPhone::onPhoneControl(LONG size, BYTE* data, LONG status, ULONG mode)
{
    COMPONENT_TRACE("%s: EventPhoneControl: Status %d Mode %d\n", component::timeStamp(), static_cast<int>(status),
        static_cast<int>(mode));
    bool changed = false;
    {
        com::ObjectLock guard(*this);
        // The port reports every mode this phone sets on it, after the
        // phone has taken the mode itself. A report of a mode the phone
        // set before a later one it set is stale (a download switch goes
        // through offline): taking it would flip the phone back for a
        // moment and send the readiness requests into the boot loader.
        const auto told = std::find(toldPort_.begin(), toldPort_.end(), static_cast<enPhoneMode>(mode));
        // For example, if toldPort_ holds offline and then download and a ready report of offline
        // arrives, only offline is dropped and the report is ignored. The later report of download
        // matches the last entry, empties the list and is taken.
        if (status == phoneStatusReady && told != toldPort_.end()) {
            const bool stale = told + 1 != toldPort_.end();
            toldPort_.erase(toldPort_.begin(), told + 1);
            if (stale) {
                COMPONENT_TRACE("%s: EventPhoneControl: stale report of mode %d\n", component::timeStamp(),
                    static_cast<int>(mode));
                return;
            }
        } else {
            // Any report that is not a ready report of a mode the phone set clears the whole list.
            toldPort_.clear();
        }
        // An unchanged status and mode changes nothing and raises no server event.
        if (status == status_ && static_cast<LONG>(mode) == mode_) {
            return;
        }
        changed = true;
        status_ = static_cast<enPhoneStatus>(status);
        mode_ = static_cast<enPhoneMode>(mode);
        if (ready() && data != nullptr && size >= 8) {
            // The ESN is the 32-bit value at offset 4 of the control packet. The same packet also
            // goes to phone info.
            esn_ = protocol::loadU32(data + 4);
            if (modules_[slotPhoneInfo]) {
                modules_[slotPhoneInfo]->PhoneResponse(size, data);
            }
        }
        if (status_ != phoneStatusReady) {
            // On leaving ready, the ESN is reset to the all-ones value that onPhoneRaw tests for,
            // the feature store is emptied, and the phone-info and display modules are stopped.
            esn_ = 0xFFFFFFFFu;
            featureStore_.fill(0);
            for (ModuleSlot slot : {slotPhoneInfo, slotDisplay}) {
                if (modules_[slot]) {
                    modules_[slot]->Stop();
                }
            }
        }
    }
    if (changed) {
        // The server event is raised with the object lock released. Readiness is checked again
        // under a fresh lock, because another event may have changed the status in between.
        raiseServerEvent(serverEventUpdatePhoneStatus);
        com::ObjectLock guard(*this);
        if (ready()) {
            requestReadiness();
        }
    }
}

void COrvelPhone::onPhoneRaw(LONG size, BYTE* data)
{
    com::ComPtr<IOrvelPort> portToReset;
    {
        com::ObjectLock guard(*this);
        switch (data[0]) {
        case protocol::DIAG_STATUS_F:
            // A status reply carrying a different ESN from the one taken at readiness means a new
            // phone. The test needs a known ESN, so it is skipped until one has been taken.
            if (size >= 8 && esn_ != 0xFFFFFFFFu && ready() && protocol::loadU32(data + 4) != esn_) {
                // Another phone has been plugged in: the port detects anew.
                mode_ = modeNone;
                portToReset = port_;
            }
            break;
        case protocol::DIAG_FEATURE_QUERY_F: storeFeatureReply(data, static_cast<std::size_t>(size)); break;
        case protocol::DIAG_VERNO_F: applyModelRule(size, data); break;
        default: break;
        }
        if (portToReset) {
            portToReset->SetPortMode(modeNone);
        }
        // Every module sees every raw reply, including feature and version replies after they have
        // been stored or rewritten by the model rule.
        showModules(size, data);
    }
}

void COrvelPhone::showModules(LONG size, BYTE* data)
{
    for (auto& module : modules_) {
        if (module) {
            module->PhoneResponse(size, data);
        }
    }
}

void COrvelPhone::storeFeatureReply(const BYTE* data, std::size_t size)
{
    // The phone's length is bounded by the reply and the store, and the
    // stored length says how many mask bytes the store really holds.
    featureStore_.fill(0);
    if (size < 3) {
        return;
    }
    // The store holds a code byte, a 16-bit length, then the mask bytes. For example, a 10-byte
    // reply claiming length 20 copies min(20, 7, kFeatureMaskRoom) bytes, which is 7 when the room
    // allows, and stores 7 as the length.
    const std::size_t length = protocol::loadU16(data + 1);
    const std::size_t copied = std::min({length, size - 3, kFeatureMaskRoom});
    protocol::ByteWriter(featureStore_)
        .u8(protocol::DIAG_FEATURE_QUERY_F)
        .u16(static_cast<std::uint32_t>(copied))
        .bytes(data + 3, copied);
}

void COrvelPhone::onMspControl(LONG size, BYTE* data, LONG status, ULONG mode)
{
    com::ComPtr<IOrvelPhoneModule> info;
    {
        com::ObjectLock guard(*this);
        // A repeated status and mode is dropped entirely: phone info gets no packet and no server
        // event is raised.
        if (status != mspStatus_ || static_cast<LONG>(mode) != mspMode_) {
            mspStatus_ = static_cast<enPhoneStatus>(status);
            mspMode_ = static_cast<enPhoneMode>(mode);
        } else {
            return;
        }
        info = modules_[slotPhoneInfo];
    }
    // Phone info receives the packet only if it is longer than 4 bytes.
    if (size > 4 && data != nullptr && info) {
        info->PhoneResponse(size, data);
    }
    raiseServerEvent(serverEventUpdateMspStatus);
}

// ------------------------------------------------------------ requests

void COrvelPhone::sendAsync(const Bytes& request)
{
    // portConnection_ is read here without taking the object lock. The readiness and refresh paths
    // call this with that lock already held.
    if (portConnection_) {
        // The request is sent without waiting, as an eventPhoneRaw packet with requester id -1 and
        // callback code 0.
        portConnection_->Send(static_cast<LONG>(request.size()), const_cast<BYTE*>(request.data()), eventPhoneRaw, 0,
            -1, 0);
    }
}

void COrvelPhone::RequestVersion()
{
    sendAsync({protocol::DIAG_VERNO_F});
}

void COrvelPhone::RequestFeatureMask()
{
    sendAsync({protocol::DIAG_FEATURE_QUERY_F});
}

void COrvelPhone::RequestPhoneState()
{
    sendAsync({protocol::DIAG_STATE_F});
}

void COrvelPhone::RequestBanner()
{
    const auto request = protocol::nv::request(protocol::DIAG_NV_READ_F, protocol::nv::kBannerItem);
    sendAsync(Bytes(request.begin(), request.end()));
}

void COrvelPhone::RequestStatus()
{
    sendAsync({protocol::DIAG_STATUS_F});
}

void COrvelPhone::requestReadiness()
{
    RequestVersion();
    RequestFeatureMask();
    RequestPhoneState();
    RequestBanner();
}

HRESULT COrvelPhone::TimerProcedure(SHORT, LONG)
{
    return RefreshPhone();
}

HRESULT COrvelPhone::RefreshPhone()
{
    com::ObjectLock guard(*this);
    if (!ready() || !port_) {
        return S_OK;
    }
    SHORT queued = 0;
    // When the port has 20 or more writes queued, this refresh sends nothing.
    if (SUCCEEDED(port_->get_WriteQueueCount(&queued)) && queued >= 20) {
        return S_OK;
    }
    // Counting calls from zero, status and state go out on every third call and banner and version
    // on every sixth. For example, calls 3, 6 and 9 send status, and calls 6 and 12 send the
    // banner.
    if (++refreshStatusCounter_ > 2) {
        RequestStatus();
        RequestPhoneState();
        refreshStatusCounter_ = 0;
    }
    if (++refreshBannerCounter_ > 5) {
        RequestBanner();
        RequestVersion();
        refreshBannerCounter_ = 0;
    }
    return S_OK;
}

// ------------------------------------------------------------ getters

HRESULT COrvelPhone::GetPhoneModule(enPhoneModule Mod, LONG, IOrvelPhoneModule** pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = nullptr;
    com::ObjectLock guard(*this);
    std::optional<ModuleSlot> slot;
    switch (Mod) {
    case pmDiag: slot = slotDiag; break;
    case pmDisplay: slot = slotDisplay; break;
    case pmKeys: slot = slotKeys; break;
    case pmEfs: slot = slotEfs; break;
    case pmPhoneInfo: slot = slotPhoneInfo; break;
    case pmSoftwareDownload:
        // The software-download module is handed out only in download mode. The MSP variant
        // returns the same slot, but only in MSP download mode.
        if (mode_ == modeDownload) {
            slot = slotSoftwareDownload;
        }
        break;
    case pmMspSoftwareDownload:
        if (mspMode_ == modeMspDownload) {
            slot = slotSoftwareDownload;
        }
        break;
    case pmStreamingDownload: slot = slotStreamingDownload; break;
    case pmStats: slot = slotStats; break;
    case pmServiceProgramming: slot = slotServiceProgramming; break;
    default: break;
    }
    if (!slot || !modules_[*slot]) {
        return E_FAIL;
    }
    return modules_[*slot].CopyTo(pVal);
}

HRESULT COrvelPhone::GetPhoneModuleFromClassId(GUID, IOrvelPhoneModule**)
{
    return E_NOTIMPL;
}

HRESULT COrvelPhone::get_Esn(ULONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    auto info = phoneInfo();
    return info ? info->get_Esn(pVal) : E_FAIL;
}

HRESULT COrvelPhone::get_EsnAsString(BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    auto info = phoneInfo();
    return info ? info->get_EsnAsString(pVal) : E_FAIL;
}

HRESULT COrvelPhone::get_MobileModel(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    auto info = phoneInfo();
    if (!info) {
        return E_FAIL;
    }
    BYTE model = 0;
    const HRESULT hr = info->get_MobileModel(&model);
    *pVal = SUCCEEDED(hr) ? model : 0;
    return hr;
}

HRESULT COrvelPhone::get_PhoneStatus(enPhoneStatus* pVal)
{
    return com::readLocked(*this, pVal, [this] { return status_; });
}

HRESULT COrvelPhone::WaitForFirstDetection(ULONG milliseconds)
{
    com::ComPtr<component::IOrvelFirstDetection> detection;
    // A missing port, or a port without the first-detection interface, counts as already detected.
    if (auto port = boundPort(); !port || FAILED(port.As(&detection))) {
        return S_OK;
    }
    return detection->WaitForFirstDetection(milliseconds);
}

HRESULT COrvelPhone::get_PhoneMode(enPhoneMode* pVal)
{
    return com::readLocked(*this, pVal, [this] { return mode_; });
}

HRESULT COrvelPhone::put_PhoneMode(enPhoneMode newVal)
{
    return SetPhoneMode(newVal, 30000, 0);
}

HRESULT COrvelPhone::get_MspStatus(enPhoneStatus* pVal)
{
    return com::readLocked(*this, pVal, [this] { return mspStatus_; });
}

HRESULT COrvelPhone::get_MspMode(enPhoneMode* pVal)
{
    return com::readLocked(*this, pVal, [this] { return mspMode_; });
}

HRESULT COrvelPhone::get_Port(IOrvelPort** pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = nullptr;
    com::ObjectLock guard(*this);
    return port_ ? port_.CopyTo(pVal) : E_FAIL;
}

HRESULT COrvelPhone::get_FeatureQueryMask(BYTE** pVal)
{
    // This returns a pointer into featureStore_, past the code and length bytes. The bytes it
    // points to are rewritten by each feature reply and zeroed when the phone leaves ready.
    return com::readLocked(*this, pVal, [this] { return featureStore_.data() + 3; });
}

HRESULT COrvelPhone::get_FeatureQueryMaskSize(USHORT* pVal)
{
    // This is the length storeFeatureReply stored, which is the number of valid mask bytes.
    return com::readLocked(*this, pVal, [this] { return protocol::loadU16(featureStore_.data() + 1); });
}

} // namespace vemo::phone
