/*
 * Implements the configuration agent: Start subscribes it to the server's events and stores the
 * server's resources and port configuration, which are read under pointersLock_. Client calls are
 * answered by forwarding them to those objects. Record methods take the agent lock, find the
 * server object for an id and copy its properties into the caller's struct, stopping at the first
 * failed read. Id-list methods copy an enumerator into a task-memory block. Counts, port edits and
 * port options are one-line forwards that answer E_FAIL until Start has stored their target.
 * Events reaching the agent's own sink are relayed to the client sinks advised on its connection
 * point.
 */
#include "agents/config/COrvelConfigAgent.h"

#include <cstdio>
#include <cstring>

#include "com/bstr.h"
#include "com/task_memory.h"
#include "component/phone_module.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_server.h"

namespace vemo::agents::config {

namespace {

// Written into the ESN and banner of a phone that cannot be read yet; record_text's phoneKnown
// compares the ESN with this same text, so the two must stay equal.
constexpr const char* kUnknown = "Unknown";

// "%d.%d.%d.%d" of a component's version; zeros when it gives none.
BSTR versionText(IOrvelComponent* component)
{
    SHORT major = 0;
    SHORT minor = 0;
    SHORT revision = 0;
    SHORT build = 0;
    component->GetVersion(&major, &minor, &revision, &build);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", major, minor, revision, build);
    return com::allocBstr(text);
}

// Runs the property reads of a ready phone in their order; the first
// failure ends them.
HRESULT readPhoneProperties(IOrvelModPhoneInfo* info, IOrvelModDisplay* display, stPhone& record)
{
    HRESULT hr = S_OK;
    // Keeps the latest HRESULT and reports whether it succeeded, so each || chain stops at the
    // first failed read and hr still holds that read's code.
    auto step = [&hr](HRESULT result) {
        hr = result;
        return SUCCEEDED(result);
    };
    if (!step(info->get_EsnAsString(&record.Esn)) || !step(display->get_Banner(&record.PhoneBanner))
        || !step(info->get_DigitalRXProcessState(&record.CDMARxState))
        || !step(info->get_DigitalRXProcessStateAsString(&record.CDMARxStateStr))
        || !step(info->get_KELBState(&record.KelbState)) || !step(info->get_KELBStateAsString(&record.KelbStateStr))
        || !step(info->get_CompilationDateAsString(&record.SWCompileDate))
        || !step(info->get_CompilationTimeAsString(&record.SWCompileTime))
        || !step(info->get_ReleaseDateAsString(&record.SWReleasedDate))
        || !step(info->get_ReleaseTimeAsString(&record.SWReleasedTime))
        || !step(info->get_SlotCycleIndex(&record.SlotCycle)) || !step(info->get_StationClassMark(&record.SCM))
        || !step(info->get_VersionDirectory(&record.VerDir))
        || !step(info->get_MobileFirmwareRevision(&record.MobileFirmwareRev))
        || !step(info->get_VocoderMajorRevision(&record.VocoderVerMajor))
        || !step(info->get_VocoderMinorRevision(&record.VocoderVerMinor))) {
        // Fields filled before the failing read stay set in the record.
        return hr;
    }
    // The model number and text are best effort.
    info->get_MobileModel(&record.PhoneTypeIndex);
    info->get_MobileModelAsString(&record.PhoneTypeStr);
    if (!step(info->get_MinDigitalAsString(&record.MinDigital)) || !step(info->get_MinAnalogAsString(&record.MinAnalog))
        || !step(info->get_DemodulatorVersionID(&record.DemodulatorID))
        || !step(info->get_DecoderVersionID(&record.DecoderID))
        || !step(info->get_InterleaverVersionID(&record.InterleaverID))
        || !step(info->get_CurrentRFMode(&record.RFMode)) || !step(info->get_DigitalRXProcessState(&record.CDMARxState))
        || !step(info->get_DigitalGoodFrames(&record.DigitalGoodFrames))
        || !step(info->get_CountOfAnalogGoodFrames(&record.NumOfGoodAnalogFrames))
        || !step(info->get_CountOfAnalogBadFrames(&record.NumOfBadAnalogFrames))
        || !step(info->get_NumberOfAnalogWordSyncSequences(&record.NumOfWordSyncSequences))
        || !step(info->get_EntryReason(&record.EntryReason))
        || !step(info->get_CenterFrequencyChannel(&record.CenterFrequency))
        || !step(info->get_DigitalCodeChannel(&record.DigitalCodeChannel))
        || !step(info->get_PilotBase(&record.PilotBase)) || !step(info->get_SystemID(&record.SystemID))
        || !step(info->get_NetworkID(&record.NetworkID)) || !step(info->get_LocationAreaID(&record.LocationAreaID))
        || !step(info->get_AnalogRSSILevel(&record.AnalogRSSILevel))
        || !step(info->get_AnalogPowerLevelIndex(&record.AnalogPowerLevel))
        || !step(info->get_MobileCAIRevision(&record.MobileCAIRevision))
        || !step(info->get_YJMVersionAsString(&record.YJMVer))) {
        return hr;
    }
    // S_OK rather than hr, so a success code other than S_OK from the last read (for example
    // S_FALSE) is not passed on.
    return S_OK;
}

using component::phoneModule;

} // namespace

// Registering clientSinks_ with the container is what gives clients a connection point to advise
// on, and ServerEvent relays to those sinks.
COrvelConfigAgent::COrvelConfigAgent()
    : CComponentBase({&CLSID_OrvelConfigAgent, accAgent})
{
    addConnectionPoint(clientSinks_);
}

// ------------------------------------------------------------ lifecycle

HRESULT COrvelConfigAgent::Start()
{
    // Without a server there is nothing to subscribe to and no resources to take, so nothing is
    // stored.
    if (!server()) {
        return E_FAIL;
    }
    DWORD cookie = 0;
    {
        // A second Start keeps the one subscription: advising again would
        // relay every event twice and strand the first cookie.
        std::lock_guard guard(pointersLock_);
        // The cookie is read and written under the lock, but the advise call itself runs outside
        // it.
        cookie = serverEventCookie_;
    }
    // A server without events still lets the agent report its objects.
    if (cookie == 0 && FAILED(adviseServerEvents(static_cast<IOrvelServerEvents*>(this), cookie))) {
        cookie = 0;
    }
    com::ComPtr<IOrvelResources> theResources;
    HRESULT hr = serverResources(theResources);
    com::ComPtr<IOrvelPortConfig> thePortConfig;
    if (SUCCEEDED(hr)) {
        hr = theResources->GetIOrvelPortConfig(thePortConfig.GetAddressOf());
    }
    // resources_ is replaced even when the lookup failed and left it null, while portConfig_
    // changes only on success, so a failed GetIOrvelPortConfig keeps any earlier configuration.
    // The returned hr reports these lookups, not the event subscription.
    std::lock_guard guard(pointersLock_);
    serverEventCookie_ = cookie;
    resources_ = std::move(theResources);
    if (SUCCEEDED(hr)) {
        portConfig_ = std::move(thePortConfig);
    }
    return hr;
}

HRESULT COrvelConfigAgent::Stop()
{
    DWORD cookie = 0;
    {
        std::lock_guard guard(pointersLock_);
        // The cookie is zeroed before unadvising, so a second Stop does nothing and a later Start
        // advises again.
        cookie = std::exchange(serverEventCookie_, 0);
    }
    if (cookie != 0) {
        unadviseServerEvents(cookie);
    }
    return S_OK;
}

com::ComPtr<IOrvelResources> COrvelConfigAgent::resources()
{
    std::lock_guard guard(pointersLock_);
    return resources_;
}

com::ComPtr<IOrvelPortConfig> COrvelConfigAgent::portConfig()
{
    std::lock_guard guard(pointersLock_);
    return portConfig_;
}

com::ComPtr<IOrvelPortConfig2> COrvelConfigAgent::portOptions()
{
    com::ComPtr<IOrvelPortConfig2> options;
    if (const auto config = portConfig()) {
        // Stays null when the configuration does not offer IOrvelPortConfig2, so every port-option
        // method then answers E_FAIL through forward.
        config.As(&options);
    }
    return options;
}

// ------------------------------------------------------------ what is not
// offered

HRESULT COrvelConfigAgent::ShowClientAsTopmostWindow(SHORT)
{
    // Each of these methods answers E_NOTIMPL for any argument and never touches the record or the
    // server.
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::ShutdownClient(SHORT)
{
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::GetStPort(SHORT, stPort*)
{
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::GetStActiveLog(SHORT, stLog*)
{
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::GetStPortByPortID(SHORT, stPort*)
{
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::ShutdownClient(SHORT, SHORT)
{
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::BringClientToForground(SHORT, SHORT)
{
    return E_NOTIMPL;
}

HRESULT COrvelConfigAgent::EndLogging(SHORT, SHORT)
{
    return E_NOTIMPL;
}

// ------------------------------------------------------------ records

HRESULT COrvelConfigAgent::findComponent(SHORT ObjectId, const void* record, com::ComPtr<IOrvelComponent>& component)
{
    if (record == nullptr) {
        return E_POINTER;
    }
    // With no resources (before Start) forward answers E_FAIL. A success may still leave component
    // null, and each caller checks for that.
    return forward(resources(), &IOrvelResources::GetComponent, ObjectId, component.ReleaseAndGetAddressOf());
}

HRESULT COrvelConfigAgent::GetStActiveObject(SHORT ObjectId, stActiveObject* record)
{
    com::ComPtr<IOrvelComponent> component;
    HRESULT hr = findComponent(ObjectId, record, component);
    if (FAILED(hr)) {
        return hr;
    }
    if (!component) {
        // A lookup that succeeds but yields no component is reported as a failure here, while
        // GetStClient treats the same case as nothing to report.
        return E_FAIL;
    }
    hr = component->get_Name(&record->Name);
    if (FAILED(hr)) {
        return hr;
    }
    hr = component->get_ComponentCat(&record->Cat);
    if (FAILED(hr)) {
        return hr;
    }
    // ClassName is best effort: its failure neither stops the record nor changes the returned hr.
    component->get_ClassName(&record->ClassName);
    record->Version = versionText(component.Get());
    return hr;
}

HRESULT COrvelConfigAgent::GetStClient(SHORT ObjectId, stClient* record)
{
    com::ComPtr<IOrvelComponent> component;
    HRESULT hr = findComponent(ObjectId, record, component);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelClient> client;
    if (!component || FAILED(component.As(&client))) {
        return S_OK; // not a client: nothing to report
    }
    hr = client->get_ClientName(&record->Name);
    if (SUCCEEDED(hr)) {
        hr = client->get_MachineName(&record->MachineName);
    }
    if (SUCCEEDED(hr)) {
        hr = client->get_ProcessId(&record->ProcessId);
    }
    if (SUCCEEDED(hr)) {
        record->Version = versionText(component.Get());
    }
    // ListId is set even when a client read above failed.
    record->ListId = ObjectId;
    return hr;
}

HRESULT COrvelConfigAgent::GetStPhone(SHORT ObjectId, stPhone* record)
{
    if (record == nullptr) {
        return E_POINTER;
    }
    // The agent lock is held across every server call below, so record and id-list requests are
    // served one at a time.
    platform::CriticalSectionLock guard(agentLock_);
    const auto theResources = resources();
    if (!theResources) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPhone> phone;
    HRESULT hr = theResources->GetPhone(ObjectId, phone.GetAddressOf());
    // A success that yields no phone is treated as a failure.
    if (SUCCEEDED(hr) && !phone) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = theResources->GetPortId(ObjectId, &record->PortId);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelModPhoneInfo> info;
    com::ComPtr<IOrvelModDisplay> display;
    if (FAILED(hr = phoneModule(phone.Get(), pmPhoneInfo, info))
        || FAILED(hr = phoneModule(phone.Get(), pmDisplay, display))) {
        return hr;
    }
    enPhoneStatus mspStatus = phoneStatusNone;
    hr = phone->get_MspStatus(&mspStatus);
    if (FAILED(hr)) {
        return hr;
    }
    // 1 only for phoneStatusMspReady; any other MSP status gives 0.
    record->mspPresent = mspStatus == phoneStatusMspReady ? 1 : 0;
    enPhoneStatus status = phoneStatusNone;
    hr = phone->get_PhoneStatus(&status);
    if (FAILED(hr)) {
        return hr;
    }
    hr = phone->get_PhoneMode(&record->PhoneMode);
    if (FAILED(hr)) {
        return hr;
    }
    hr = phone->get_IsPhoneLocked(&record->PhoneLocked);
    if (FAILED(hr)) {
        return hr;
    }
    // Set before the branch, so both the short and the full record report the phone as supported.
    record->PhoneSupported = 1;
    // A phone that is not ready or is in download mode gets only "Unknown" ESN and banner and
    // succeeds with S_OK; the property reads below would fail on it.
    if (status != phoneStatusReady || record->PhoneMode == modeDownload) {
        record->Esn = com::allocBstr(kUnknown);
        record->PhoneBanner = com::allocBstr(kUnknown);
        return S_OK;
    }
    return readPhoneProperties(info.Get(), display.Get(), *record);
}

HRESULT COrvelConfigAgent::GetStPhoneByPortID(SHORT PortId, stPhone* record)
{
    // GetStPhone takes the same lock again; this works because the agent lock is recursive.
    platform::CriticalSectionLock guard(agentLock_);
    SHORT objectId = 0;
    // A failed lookup, or no resources before Start, returns before the record is touched.
    const HRESULT hr = forward(resources(), &IOrvelResources::GetPhoneHandleByPortId, PortId, &objectId);
    return FAILED(hr) ? hr : GetStPhone(objectId, record);
}

HRESULT COrvelConfigAgent::GetStPortConfig(SHORT ObjectId, stPortConfig* record)
{
    platform::CriticalSectionLock guard(agentLock_);
    SHORT thePortId = 0;
    const HRESULT hr = forward(resources(), &IOrvelResources::GetPortId, ObjectId, &thePortId);
    // GetStPortConfigByPortID takes the agent lock a second time, which the recursive lock allows.
    return FAILED(hr) ? hr : GetStPortConfigByPortID(thePortId, record);
}

HRESULT COrvelConfigAgent::GetStPortConfigByPortID(SHORT PortId, stPortConfig* record)
{
    if (record == nullptr) {
        return E_POINTER;
    }
    platform::CriticalSectionLock guard(agentLock_);
    const auto config = portConfig();
    if (!config) {
        return E_FAIL;
    }
    record->PortId = PortId;
    HRESULT hr = config->GetPortName(PortId, &record->PortName);
    if (FAILED(hr)) {
        return hr;
    }
    // The live port's rate and kind, else the configured rate.
    com::ComPtr<IOrvelPort> port;
    // The live port is looked up by handle. If GetPortHandleByPortId fails, port stays null; if
    // GetPort fails, it is reset, so the fallbacks below apply.
    if (const auto theResources = resources()) {
        SHORT handle = 0;
        if (SUCCEEDED(theResources->GetPortHandleByPortId(PortId, &handle))
            && FAILED(theResources->GetPort(handle, port.GetAddressOf()))) {
            port.Reset();
        }
    }
    if (!port || FAILED(port->get_PortRate(&record->PortRate))) {
        // A configured port that is not open, or whose rate read fails, reports the configured
        // rate instead; only a failure of this fallback ends the call.
        hr = config->GetPortRate(PortId, &record->PortRate);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!port || FAILED(port->get_IsUSBPort(&record->IsUSBPort))) {
        // Without a live port, USB is reported as 0.
        record->IsUSBPort = 0;
    }
    hr = config->GetPortLabel(PortId, &record->PortLabel);
    if (FAILED(hr)) {
        return hr;
    }
    record->PortErrors = 0;
    hr = config->get_status(PortId, &record->PortState);
    // Any success code from get_status becomes S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// ------------------------------------------------------------ id lists

HRESULT COrvelConfigAgent::collectIds(IEnumOrvelHandles* handles, SHORT count, SHORT* size, SHORT** ids)
{
    if (count < 0) {
        // A negative count cannot size a block.
        return E_FAIL;
    }
    // One entry more than counted, so an empty list is still a block.
    auto* block = static_cast<SHORT*>(CoTaskMemAlloc((static_cast<SIZE_T>(count) + 1) * sizeof(SHORT)));
    // On E_OUTOFMEMORY the outputs keep what the caller set (GetObjectIDs and GetPortIds set 0 and
    // null first).
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    SHORT fetched = 0;
    if (handles != nullptr) {
        for (;;) {
            SHORT id = 0;
            ULONG got = 0;
            // Enumeration ends on any result other than S_OK with one id, such as S_FALSE at the
            // end of the list.
            if (handles->Next(1, &id, &got) != S_OK || got != 1) {
                break;
            }
            // With count 3 the block holds 4 SHORTs; a fourth id finds fetched == 3 == count and
            // the call fails. With count 0, one unused SHORT is allocated and size is 0.
            if (fetched == count) {
                // More ids than counted: the block is not the caller's.
                CoTaskMemFree(block);
                return E_FAIL;
            }
            block[fetched++] = id;
        }
    }
    *size = fetched;
    *ids = block;
    return S_OK;
}

HRESULT COrvelConfigAgent::GetObjectIDs(enComponentCat typeOfObject, SHORT* pSize, SHORT** ppIDs)
{
    if (pSize == nullptr || ppIDs == nullptr) {
        return E_POINTER;
    }
    *pSize = 0;
    *ppIDs = nullptr;
    platform::CriticalSectionLock guard(agentLock_);
    const auto theResources = resources();
    // Both of Start's pointers must be set, even though only the resources are used here.
    if (!theResources || !portConfig()) {
        return E_FAIL;
    }
    com::ComPtr<IEnumOrvelHandles> handles;
    SHORT count = 0;
    if (FAILED(theResources->GetHandles(typeOfObject, handles.GetAddressOf(), &count))) {
        // A category the server cannot enumerate is reported as an empty list: size 0, null ids,
        // S_OK. recordIds in record_text accepts the null list.
        return S_OK; // nothing to list
    }
    return collectIds(handles.Get(), count, pSize, ppIDs);
}

HRESULT COrvelConfigAgent::GetPortIds(SHORT* pSize, SHORT** ppIDs)
{
    if (pSize == nullptr || ppIDs == nullptr) {
        return E_POINTER;
    }
    *pSize = 0;
    *ppIDs = nullptr;
    platform::CriticalSectionLock guard(agentLock_);
    const auto config = portConfig();
    if (!config) {
        return E_FAIL;
    }
    com::ComPtr<IEnumOrvelHandles> handles;
    SHORT count = 0;
    // As in GetObjectIDs, a failed enumeration is an empty list rather than an error.
    if (FAILED(config->GetPortIds(handles.GetAddressOf(), &count))) {
        return S_OK; // nothing to list
    }
    return collectIds(handles.Get(), count, pSize, ppIDs);
}

// ------------------------------------------------------------ counts

HRESULT COrvelConfigAgent::count(enComponentCat category, SHORT* value)
{
    // forwardRead answers E_POINTER for a null value before checking for resources, so a null
    // out-pointer gives E_POINTER even before Start.
    return forwardRead(resources(), &IOrvelResources::GetCategoryCount, category, value);
}

HRESULT COrvelConfigAgent::get_CountActiveObjects(SHORT* pVal)
{
    // accAll counts every category together.
    return count(accAll, pVal);
}

HRESULT COrvelConfigAgent::get_CountClients(SHORT* pVal)
{
    return count(accClient, pVal);
}

HRESULT COrvelConfigAgent::get_CountPhones(SHORT* pVal)
{
    return count(accPhone, pVal);
}

HRESULT COrvelConfigAgent::get_CountPorts(SHORT* pVal)
{
    return count(accPort, pVal);
}

HRESULT COrvelConfigAgent::get_CountActiveLogs(SHORT* pVal)
{
    // Active logs are counted under the accFilter category.
    return count(accFilter, pVal);
}

HRESULT COrvelConfigAgent::get_CountPortConfigs(SHORT* pVal)
{
    return forwardRead(portConfig(), &IOrvelPortConfig::get_Count, pVal);
}

HRESULT COrvelConfigAgent::get_CountActivePhones(SHORT* pVal)
{
    return forwardRead(resources(), &IOrvelResources::GetActivePhoneCount, pVal);
}

// ------------------------------------------------------------ port
// configuration

HRESULT COrvelConfigAgent::SetPortLabelByPortID(SHORT PortId, BSTR bsLabel)
{
    // Port edits go straight to the port configuration without the agent lock; before Start they
    // answer E_FAIL.
    return forward(portConfig(), &IOrvelPortConfig::SetPortLabel, PortId, bsLabel);
}

HRESULT COrvelConfigAgent::AddPort(BSTR PortName, BSTR PortLabel, LONG PortRate, SHORT* PortId)
{
    return forward(portConfig(), &IOrvelPortConfig::Add, PortName, PortLabel, PortRate, PortId);
}

HRESULT COrvelConfigAgent::RemovePort(SHORT PortId)
{
    return forward(portConfig(), &IOrvelPortConfig::Remove, PortId);
}

HRESULT COrvelConfigAgent::DisablePort(SHORT PortId)
{
    return forward(portConfig(), &IOrvelPortConfig::Disable, PortId);
}

HRESULT COrvelConfigAgent::EnablePort(SHORT PortId)
{
    return forward(portConfig(), &IOrvelPortConfig::Enable, PortId);
}

// ------------------------------------------------------------ port options

HRESULT COrvelConfigAgent::get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable)
{
    // Each option read or write answers E_FAIL when the configuration lacks IOrvelPortConfig2;
    // reads answer E_POINTER first on a null out-pointer.
    return forwardRead(portOptions(), &IOrvelPortConfig2::get_CTSRTSFlowControl, PortId, pEnable);
}

HRESULT COrvelConfigAgent::put_CTSRTSFlowControl(SHORT PortId, LONG newVal)
{
    return forward(portOptions(), &IOrvelPortConfig2::put_CTSRTSFlowControl, PortId, newVal);
}

HRESULT COrvelConfigAgent::get_MobileDetection(SHORT PortId, mobileDetect* pMode)
{
    return forwardRead(portOptions(), &IOrvelPortConfig2::get_MobileDetection, PortId, pMode);
}

HRESULT COrvelConfigAgent::put_MobileDetection(SHORT PortId, mobileDetect newVal)
{
    return forward(portOptions(), &IOrvelPortConfig2::put_MobileDetection, PortId, newVal);
}

HRESULT COrvelConfigAgent::get_TraceCategory(SHORT PortId, LONG* pTrace)
{
    return forwardRead(portOptions(), &IOrvelPortConfig2::get_TraceCategory, PortId, pTrace);
}

HRESULT COrvelConfigAgent::put_TraceCategory(SHORT PortId, LONG newVal)
{
    return forward(portOptions(), &IOrvelPortConfig2::put_TraceCategory, PortId, newVal);
}

HRESULT COrvelConfigAgent::get_PortShutdownOption(SHORT PortId, portShutdown* pOption)
{
    return forwardRead(portOptions(), &IOrvelPortConfig2::get_PortShutdownOption, PortId, pOption);
}

HRESULT COrvelConfigAgent::put_PortShutdownOption(SHORT PortId, portShutdown newVal)
{
    return forward(portOptions(), &IOrvelPortConfig2::put_PortShutdownOption, PortId, newVal);
}

HRESULT COrvelConfigAgent::SendStreamCloseLog(SHORT PortId)
{
    return forward(portOptions(), &IOrvelPortConfig2::SendStreamCloseLog, PortId);
}

// ------------------------------------------------------------ server events

HRESULT COrvelConfigAgent::ServerEvent(enServerEvent event, SHORT PortId, SHORT Data)
{
    // A slow, failing or vanished client holds up nobody else: the
    // connection point hands a snapshot and no lock is held during calls.
    clientSinks_.forEachSink([&](IOrvelServerEvents* sink) {
        if (sink != nullptr) {
            // A sink's own HRESULT is dropped, so the server always sees S_OK from the agent.
            sink->ServerEvent(event, PortId, Data);
        }
    });
    return S_OK;
}

HRESULT COrvelConfigAgent::TextMessage(BSTR)
{
    // Messages are accepted and discarded; nothing is relayed to the client sinks.
    return S_OK;
}

} // namespace vemo::agents::config
