// The service-programming agent (Fendra's class): a server component that
// binds to one phone of the server, creates the phone-model object for the
// phone's model id and, through it, loads and saves the phone's service
// programming data and RF calibration on server threads, reporting the
// failed NV items and each run's result through IOrvelServiceProgEvents.
// Clients create it with IOrvelServer::ComponentCreate(
// "Tessovar.OrvelServiceProgAgent.1", portId), so it lives in the server's
// process.
//
// Threads: client calls on the server's remote-call threads; runs on the
// server's component threads (ThreadProcedure); replies on the phone's
// delivery thread for this client (IOrvelConnectionEvents::Event); server
// events on the server's dispatch thread. The bound phone, the model and
// the cookies are kept under `stateLock_`, which no call out holds; a run
// takes its own references to the model and the phone, so an unbinding
// that gives up waiting cannot free them under it. The NV results are
// guarded by `resultsLock_` between the delivery thread and the run.
// Events are fired from a snapshot of the sinks, outside every lock.
//
// Files: COrvelServiceProgAgent.cpp (contract, binding, firing),
// serviceprog_reply_sink.cpp (the reply sink and the NV results),
// serviceprog_model.cpp (the model-class table and CreatePhoneModel),
// serviceprog_runs.cpp (the requests and the threaded runs),
// serviceprog_direct.cpp (the requests answered in the caller's call and
// the properties).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/connection_point.h"
#include "com/registration.h"
#include "component/CComponentBase.h"
#include "component/phone_module.h"
#include "interfaces/orvel_fendra.h"
#include "interfaces/orvel_tarrow.h"
#include "platform/event.h"

struct IOrvelPhone2;

namespace vemo::agents::serviceprog {

// One failed NV reply, as NVStatus reports it.
struct NvResult {
    std::uint8_t command; // 38 NV read, 39 NV write
    std::uint16_t item;
    std::uint16_t status;
    std::uint32_t firstData; // reply bytes 3-6, little-endian
};

// The run a thread index names; also ThreadHResult's threadType.
enum RunIndex : SHORT { kRunNvTest = 1, kRunLoad = 2, kRunSave = 3, kRunLoadRfCal = 4, kRunSaveRfCal = 5 };

inline constexpr std::size_t kFeatureBufferSize = 938;
inline constexpr SHORT kFeatureMaskSize = 54;
inline constexpr std::uint16_t kMeidItem = 1943;

using component::phoneModule;

class COrvelServiceProgAgent : public component::CComponentBase,
                               public com::ConnectionPointContainer,
                               public IOrvelAgent,
                               public IOrvelServiceProgAgent,
                               public IOrvelConnectionEvents,
                               public IOrvelServerEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IOrvelAgent>,
        com::Entry<IOrvelServiceProgAgent>, com::Entry<IConnectionPointContainer>, com::Entry<IOrvelConnectionEvents>,
        com::Entry<IOrvelServerEvents>, com::Entry<IThreadDebug>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelServiceProgAgent, "Tessovar.OrvelServiceProgAgent.1",
        "Tessovar.OrvelServiceProgAgent", "OrvelServiceProgAgent Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    COrvelServiceProgAgent();
    ~COrvelServiceProgAgent();

    // IOrvelComponent
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT ThreadProcedure(SHORT ThreadIndex) override;

    // IOrvelAgent
    HRESULT ShowClientAsTopmostWindow(SHORT ClientListId) override;
    HRESULT ShutdownClient(SHORT ClientListId) override;

    // IOrvelServiceProgAgent
    HRESULT Test1() override;
    HRESULT Test2() override;
    HRESULT ConnectAgentToPhone(SHORT lPortID, ULONG dwESN, CHAR modelId, LONG bNeedRfIntf) override;
    HRESULT DisconnectAgentFromPhone(LONG bDistroySPModel) override;
    HRESULT LoadFromPhone(BSTR spCode) override;
    HRESULT SaveToPhone(BSTR spCode) override;
    HRESULT CreatePhoneModel(CHAR modelId, SHORT swVersion, SAFEARRAY* pfQuery, LONG bNeedRfIntf) override;
    HRESULT get_modelId(CHAR* pVal) override;
    HRESULT get_swVersion(SHORT* pVal) override;
    HRESULT get_Feature(LONG featId, CHAR* pVal) override;
    HRESULT LoadFromStream(BSTR spCode, IUnknown* pUnkStream, LONG streamType) override;
    HRESULT SaveToStream(BSTR spCode, IUnknown* pUnkStream, LONG streamType) override;
    HRESULT get_PhoneModel(IUnknown** pVal) override;
    HRESULT get_BuildVersion(BSTR* pVal) override;
    HRESULT get_PhoneStatus(LONG* pVal) override;
    HRESULT get_PhoneESN(LONG* pVal) override;
    HRESULT get_PhoneModelId(BYTE* pVal) override;
    HRESULT get_PhoneBuildVersion(BSTR* pVal) override;
    HRESULT get_PhonePortName(BSTR* pVal) override;
    HRESULT get_LoadInterfaceCount(SHORT* pVal) override;
    HRESULT get_SaveInterfaceCount(SHORT* pVal) override;
    HRESULT put_ExclusivePhoneAccess(SHORT newVal) override;
    HRESULT GetFeatureMask(SAFEARRAY** fmask) override;
    HRESULT LoadPRL(SHORT nam, IUnknown* rlStream) override;
    HRESULT get_PhoneNvMajorVer(SHORT* pVal) override;
    HRESULT get_PhoneNvMinorVer(SHORT* pVal) override;
    HRESULT get_PhoneHasFeatureQuery(SHORT* pVal) override;
    HRESULT LoadDialingPlan(IUnknown* dpStream) override;
    HRESULT LoadCarrierInfo(IUnknown* ciStream) override;
    HRESULT LoadRfCalFromPhone(BSTR spc) override;
    HRESULT SaveRfCalToPhone(BSTR spc) override;
    HRESULT get_PortStatus(LONG* pVal) override;
    HRESULT get_LoadRfInterfaceCount(SHORT* pVal) override;
    HRESULT get_SaveRfInterfaceCount(SHORT* pVal) override;
    HRESULT SetFeature(LONG featureId, LONG featureVal, SHORT* setOK) override;
    HRESULT get_PhoneHasEFS(SHORT* pVal) override;
    HRESULT PutDynFeature(ULONG* pResult, SAFEARRAY* pSafe, BSTR spCode) override;
    HRESULT GetDynFeature(ULONG* pResult, SAFEARRAY* pSafe) override;
    HRESULT GetMEID(LONG* m0, LONG* m1, LONG* pValid) override;
    HRESULT DFItemQuery(SAFEARRAY** pQueryList, BYTE* pStatus) override;
    HRESULT DFItemVerify(BYTE item, BYTE value, BYTE esnHash, SAFEARRAY** pDepList, BYTE* pStatus) override;
    HRESULT DFItemWrite(SAFEARRAY* pWrData, BYTE* pWrStatus) override;

    // IOrvelConnectionEvents: the phone's replies.
    HRESULT Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;

    // IOrvelServerEvents: the agent's subscription on the server.
    HRESULT ServerEvent(enServerEvent event, SHORT PortId, SHORT Data) override;
    HRESULT TextMessage(BSTR Message) override;

    // For tests: the NV test's window, count and wait (ms, before scaling).
    void setNvTest(LONG window, LONG count, DWORD waitMs);
    // For tests: the NV results of the last run, the feature buffer.
    std::vector<NvResult> nvResults();
    std::array<std::uint8_t, kFeatureBufferSize> featureBuffer();

protected:
    std::string componentName() override { return "ServiceProg Agent"; }

private:
    // What a run or a forward works with, taken under the state lock.
    struct Bound {
        com::ComPtr<IOrvelPhone> phone;
        com::ComPtr<IOrvelModel> model;
    };
    Bound bound();
    com::ComPtr<IOrvelResources> resources();
    // A value of the agent's own state, made by `read` under the state
    // lock; E_POINTER without somewhere to put it.
    template <class Out, class Read> HRESULT stateValue(Out* pVal, Read read)
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        std::lock_guard guard(stateLock_);
        *pVal = read();
        return S_OK;
    }
    IUnknown* identity() { return static_cast<IOrvelComponent*>(this); }

    // ConnectAgentToPhone's first block; on failure the phone is unbound.
    HRESULT bindPhone(SHORT portId, ULONG esn, CHAR modelId, LONG needRf);
    void readMeid();
    HRESULT subscribeServerEvents();
    HRESULT unsubscribeServerEvents();

    // Model selection (serviceprog_model.cpp).
    HRESULT createModelObject(const CLSID& clsid, com::ComPtr<IOrvelModel>& model);

    // The reply sink's pieces (serviceprog_reply_sink.cpp).
    HRESULT forward(const BYTE* data, LONG size, ULONG callbackCode);
    void record(const BYTE* reply, std::size_t size);

    // The direct requests (serviceprog_direct.cpp).
    HRESULT portConfig(com::ComPtr<IOrvelPortConfig>& config, SHORT& portId);
    // A property of the phone's port read by `read` (config, port id);
    // E_POINTER without somewhere to put it.
    template <class Out, class Read> HRESULT portConfigValue(Out* pVal, Read read);
    template <class Module> HRESULT boundModule(enPhoneModule kind, com::ComPtr<Module>& out);
    // A property of the bound phone's information module, read as `Value`
    // and handed out as the caller's type; E_POINTER without a module.
    template <class Value, class Out, class Getter> HRESULT phoneInfoValue(Out* pVal, Getter getter);
    // The bound phone and its IOrvelPhone2; E_POINTER when either is missing.
    HRESULT boundPhone2(com::ComPtr<IOrvelPhone>& phone, com::ComPtr<IOrvelPhone2>& phone2);
    // What both dynamic-feature requests check first: somewhere for the
    // result, an 18-byte block, then the phone that takes the request.
    HRESULT dynFeatureRequest(ULONG* pResult, SAFEARRAY* pSafe, com::ComPtr<IOrvelPhone>& phone,
        com::ComPtr<IOrvelPhone2>& phone2);
    HRESULT writeDynFeatureItem(IOrvelPhone* phone, const std::array<std::uint8_t, 18>& block, BSTR spCode,
        ULONG* pResult);

    // The runs (serviceprog_runs.cpp).
    HRESULT startRun(BSTR spc, RunIndex index, bool setOperationType);
    HRESULT runTransfer(RunIndex index);
    HRESULT runNvTest();
    void fireNvStatusList();
    void keepSpc(BSTR spc);
    std::string spc();

    void fireThreadHResult(LONG threadType, LONG result);
    void fireNvStatus(CHAR state, CHAR command, SHORT item, SHORT status, LONG firstData);

    com::ConnectionPoint<IOrvelServiceProgEvents> clientSinks_{*this};

    std::mutex stateLock_;
    com::ComPtr<IOrvelPhone> phone_; // guarded by stateLock_
    LONG connectionCookie_ = 0; // guarded by stateLock_
    SHORT phonePortId_ = 0; // guarded by stateLock_
    ULONG phoneEsn_ = 0; // guarded by stateLock_
    DWORD serverEventsCookie_ = 0; // guarded by stateLock_
    com::ComPtr<IOrvelModel> model_; // guarded by stateLock_
    BYTE modelId_ = 0; // guarded by stateLock_
    SHORT swVersion_ = 0; // guarded by stateLock_
    std::array<std::uint8_t, kFeatureBufferSize> featureBuffer_{}; // guarded by stateLock_
    std::string buildVersion_; // guarded by stateLock_
    std::string spc_; // guarded by stateLock_; wiped when replaced and at the end
    LONG meidValid_ = 0; // guarded by stateLock_
    std::array<std::uint32_t, 2> meid_{}; // guarded by stateLock_
    com::ComPtr<IOrvelResources> resources_; // guarded by stateLock_

    platform::Event responseEvent_{platform::Event::Reset::Auto};
    std::atomic<LONG> responses_{0}; // answers the NV test has not counted yet
    platform::Event completionEvent_{platform::Event::Reset::Manual, true};
    platform::Event replySeen_{platform::Event::Reset::Auto};
    std::mutex runLock_; // a request's check and start of a run, one at a time

    std::atomic<LONG> nvTestWindow_{7};
    std::atomic<LONG> nvTestCount_{10};
    std::atomic<DWORD> nvTestWaitMs_{15000};
    std::atomic<bool> exclusive_{false};
    std::atomic<bool> threadRunning_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> disconnected_{false};
    std::atomic<LONG> operationType_{0};

    std::mutex resultsLock_;
    std::vector<NvResult> nvResults_; // guarded by resultsLock_
};

} // namespace vemo::agents::serviceprog
