// The phone object (Ketran's main class): the phone behind one port. It
// binds to the port object, keeps the phone's status, mode, ESN and
// feature mask from the port's events, owns the nine phone modules and
// hands them every raw reply, passes the port's other events on to its own
// clients (one forwarder thread each), tells the server of every change,
// switches the phone's modes and offers an advisory lock.
//
// Locks: the main lock (the object lock, re-entrant) guards status, mode,
// ESN, feature-query store, port fields, module pointers and the refresh
// counters; it is held while the modules see a raw reply and while the
// readiness requests are queued, never across a synchronous request. The
// phone lock's fields have their own mutex, and the client table its own;
// neither is held while the other locks are taken, nor while the server is
// told anything.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/registration.h"
#include "component/CComponentBase.h"
#include "component/CEventForwarder.h"
#include "component/direct_events.h"
#include "component/first_detection.h"
#include "component/CTraceLog.h"
#include "interfaces/orvel_phone.h"
#include "phone/PhoneModule.h"

namespace vemo::phone {

inline constexpr CLSID CLSID_OrvelPhone = com::makeGuid("73E704A5-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelModSoftwareDownload = com::makeGuid("73E704A6-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelModStreamingDownload = com::makeGuid("73E704A7-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelModServiceProgramming = com::makeGuid("73E704AE-EED3-11D3-A096-00805F9B0C38");

inline constexpr HRESULT ORVEL_E_PHONE_LOCKED = static_cast<HRESULT>(0x80042014);
inline constexpr HRESULT ORVEL_E_NOT_LOCK_OWNER = static_cast<HRESULT>(0x80042015);

// The feature-query store: command byte, 16-bit mask length, the mask.
inline constexpr std::size_t kFeatureStoreSize = 941;
inline constexpr std::size_t kFeatureMaskRoom = 938;

// The default key of LockPhone.
inline constexpr const char* kDefaultLockKey = "KMWD";

// The nine modules in the order they are created, fed and stopped.
enum ModuleSlot : std::size_t {
    slotDiag,
    slotDisplay,
    slotKeys,
    slotEfs,
    slotPhoneInfo,
    slotSoftwareDownload,
    slotStreamingDownload,
    slotStats,
    slotServiceProgramming,
    kModuleCount
};

// The class id of each slot.
const CLSID& moduleClassId(ModuleSlot slot);

class COrvelPhone : public component::CComponentBase,
                    public com::ConnectionPointContainer,
                    public IOrvelConnection,
                    public IOrvelConnectionEvents,
                    public component::IOrvelDirectEvents,
                    public component::IOrvelFirstDetection,
                    public IOrvelPhone3 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IConnectionPointContainer>,
        com::Entry<IOrvelConnection>, com::Entry<IOrvelConnectionEvents>, com::Entry<component::IOrvelDirectEvents>,
        com::Entry<component::IOrvelFirstDetection>, com::EntryVia<IOrvelPhone, IOrvelPhone3>,
        com::EntryVia<IOrvelPhone2, IOrvelPhone3>, com::Entry<IOrvelPhone3>, com::Entry<IThreadDebug>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPhone, "Tessovar.OrvelPhone.1", "Tessovar.OrvelPhone",
        "OrvelPhone Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    COrvelPhone();
    ~COrvelPhone();
    HRESULT FinalConstruct();
    void FinalRelease();

    // IOrvelComponent (the rest as the contract's base answers)
    HRESULT Stop() override;
    HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) override;

    // IOrvelConnection, for the phone's own clients
    HRESULT Connect(IUnknown* pClient, LONG* pCookie) override;
    HRESULT Disconnect(IUnknown* pClient, LONG Cookie) override;
    // Returns the port's own result (E_FAIL when unbound).
    HRESULT Send(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    HRESULT SendSync(LONG requestSize, BYTE* Request, enEventCat Cat, LONG EventType, ULONG Timeout,
        SHORT* responseSize, BYTE* Response) override;
    HRESULT TestConnection(LONG TestNumber) override;

    // IOrvelConnectionEvents, the sink on the port
    HRESULT Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    // The same for a plain reply on the port's receive thread, when the
    // phone's locks are free and every client has room: S_FALSE leaves
    // anything else to Event.
    HRESULT TryEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;

    // IOrvelFirstDetection: the bound port's wait, passed on (S_OK at once
    // when unbound or when the port offers none). Called with none of the
    // phone's locks held: the port hands the phone its report meanwhile.
    HRESULT WaitForFirstDetection(ULONG milliseconds) override;

    // IOrvelPhone
    HRESULT ConnectToPort(IOrvelComponent* pPort) override;
    HRESULT DisconnectFromPort() override;
    HRESULT GetPhoneModule(enPhoneModule Mod, LONG Mod2, IOrvelPhoneModule** pVal) override;
    HRESULT GetPhoneModuleFromClassId(GUID clsid, IOrvelPhoneModule** pVal) override;
    HRESULT get_Esn(ULONG* pVal) override;
    HRESULT get_EsnAsString(BSTR* pVal) override;
    HRESULT get_PhoneStatus(enPhoneStatus* pVal) override;
    HRESULT get_Port(IOrvelPort** pVal) override;
    HRESULT LockPhone(enLockMode mode) override;
    HRESULT UnlockPhone() override;
    HRESULT get_IsPhoneLocked(LONG* pVal) override;
    HRESULT PingPhone(LONG useTunnelingDiag) override;
    HRESULT SetPhoneMode(enPhoneMode newMode, LONG lTimeout, LONG useTunnelingDiag) override;
    HRESULT get_PhoneMode(enPhoneMode* pVal) override;
    HRESULT put_PhoneMode(enPhoneMode newVal) override;
    HRESULT get_FeatureQueryMask(BYTE** pVal) override;
    HRESULT get_FeatureQueryMaskSize(USHORT* pVal) override;
    HRESULT get_FeatureMask(SHORT size, BYTE* Response, SHORT* status) override;
    HRESULT get_MobileModel(LONG* pVal) override;
    HRESULT get_MspStatus(enPhoneStatus* pVal) override;
    HRESULT get_MspMode(enPhoneMode* pVal) override;

    // IOrvelPhone2
    HRESULT PutDynFeature(ULONG* pResult, INT plSize, CHAR* pPayload) override;
    HRESULT GetDynFeature(ULONG* pResult, INT plSize, CHAR* pPayload) override;
    HRESULT SetDipSwitches(CHAR* pSwitchBits) override;
    HRESULT GetDipSwitches(CHAR* pSwitchBits) override;
    HRESULT DFItemQuery(SHORT* pQueryListSize, CHAR* pQueryList, BYTE* pStatus) override;
    HRESULT DFItemVerify(BYTE item, BYTE value, BYTE esnHash, SHORT* pDepListSize, CHAR* pDepList,
        BYTE* pStatus) override;
    HRESULT DFItemWrite(SHORT wrSize, CHAR* pWrData, BYTE* pWrStatus) override;

    // IOrvelPhone3
    HRESULT LockPhoneWithKey(BSTR pKeyString) override;
    HRESULT UnlockPhoneWithKey(BSTR pKeyString) override;
    HRESULT get_PhoneLockKey(BSTR* pKeyString) override;
    HRESULT get_TraceCategory(LONG* pTrace) override;
    HRESULT put_TraceCategory(LONG newVal) override;

    // Hands one copy of an event to every connected client.
    virtual HRESULT BroadcastEvent(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType,
        SHORT RequesterInstanceId, ULONG RequesterCallbackCode);

    // The trace file's path while it is open (tests).
    std::string tracePath() const { return trace_.IsOpen() ? trace_.path().string() : std::string(); }

protected:
    std::string componentName() override { return "Phone"; }

private:
    // Hands a raw reply to every module; the main lock is held.
    void showModules(LONG size, BYTE* data);
    // BroadcastEvent's work; the clients' lock is held.
    void postToClients(LONG PacketSize, const BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode);
    struct LockState {
        bool locked = false;
        enLockMode mode = lockModeBlock;
        std::optional<std::string> key; // none before the first lock
        LONG keyCount = 0;
    };

    // --- binding, events, clients (COrvelPhone.cpp)
    void createModules();
    void releaseModules();
    std::string portName();
    std::uint32_t readPortValue(const std::string& name, std::uint32_t fallback);
    void openTraceFile();
    void raiseServerEvent(enServerEvent event, SHORT data = 0);
    void onPhoneControl(LONG size, BYTE* data, LONG status, ULONG mode);
    void onPhoneRaw(LONG size, BYTE* data);
    void storeFeatureReply(const BYTE* data, std::size_t size); // under the main lock
    void onMspControl(LONG size, BYTE* data, LONG status, ULONG mode);
    void sendAsync(const Bytes& request); // under the main lock
    // The readiness and refresh requests, each sent asynchronously under
    // the main lock; their replies come back as eventPhoneRaw events.
    void RequestVersion();
    void RequestFeatureMask();
    void RequestPhoneState();
    void RequestBanner();
    void RequestStatus();
    void requestReadiness();
    HRESULT RefreshPhone(); // the timer's refresh
    bool ready() const
    {
        return status_ == phoneStatusReady && (mode_ == modeDiagnostic || mode_ == modeDiagnosticOffline);
    }
    com::ComPtr<IOrvelConnection> link();
    com::ComPtr<IOrvelPort> boundPort();
    com::ComPtr<IOrvelModPhoneInfo> phoneInfo();
    HRESULT sendSync(const Bytes& request, ULONG timeout, std::size_t room, Bytes& reply,
        enEventCat cat = eventPhoneRaw);

    // --- modes (phone_modes.cpp)
    HRESULT switchToDownload(bool tunnel);
    HRESULT switchOnlineOffline(bool online, bool tunnel);
    HRESULT waitForMode(enPhoneMode target, std::uint32_t timeoutMs);
    HRESULT resetPhone(bool tunnel);
    void enterMode(enPhoneMode mode, bool msp, bool tellPort, enPhoneMode portMode);

    // --- lock (phone_lock.cpp)
    HRESULT lockLocked(enLockMode mode, bool& changed);
    HRESULT unlockLocked(bool& changed);
    // Runs `change(changed)` on the lock's fields under their lock; when
    // it changed the lock, tells the server (`lockedAfter`) afterwards.
    template <class Change> HRESULT changeLock(SHORT lockedAfter, Change change);
    // The same for a caller's key (callerKey): `change(key, changed)` once
    // the key is one a caller may name.
    template <class Change> HRESULT changeKeyedLock(BSTR keyString, SHORT lockedAfter, Change change);

    // Main-lock fields.
    enPhoneStatus status_ = phoneStatusNone;
    enPhoneMode mode_ = modeNone;
    enPhoneStatus mspStatus_ = phoneStatusNone;
    enPhoneMode mspMode_ = modeNone;
    std::uint32_t esn_ = 0xFFFFFFFFu;
    std::array<std::uint8_t, kFeatureStoreSize> featureStore_{};
    com::ComPtr<IOrvelPort> port_;
    com::ComPtr<IOrvelComponent> portComponent_;
    com::ComPtr<IOrvelConnection> portConnection_;
    LONG cookie_ = 0;
    std::array<com::ComPtr<IOrvelPhoneModule>, kModuleCount> modules_;
    std::uint16_t refreshStatusCounter_ = 0;
    std::uint16_t refreshBannerCounter_ = 0;
    // Modes this phone set on the port, oldest first, whose reports the
    // port may still be delivering (see onPhoneControl).
    std::vector<enPhoneMode> toldPort_;
    std::atomic<LONG> traceLevel_{0};

    // The phone lock.
    std::mutex lockFieldsLock_;
    LockState lock_;

    // Clients of the phone.
    std::mutex clientsLock_;
    std::map<LONG, std::shared_ptr<component::CEventForwarder>> clients_;

    component::CTraceLog trace_;
    com::ConnectionPoint<IOrvelConnectionEvents> connectionEvents_{*this};
};

} // namespace vemo::phone
