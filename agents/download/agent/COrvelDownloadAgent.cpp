#include "agents/download/agent/COrvelDownloadAgent.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "agents/download/agent/multi_image_set.h"
#include "agents/download/agent/nv_transfer.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/CNvBackupList.h"
#include "com/bstr.h"
#include "com/rpc/runtime.h"
#include "com/storage/structured_storage.h"
#include "platform/folders.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"

namespace vemo::download {

namespace {

const component::ComponentContract kContract{&CLSID_OrvelDownloadAgent, accAgent};

std::string text(BSTR value) { return std::string(com::bstrView(value)); }

// A request parameter read, replaced or taken (0 left behind) under the
// lock the request members write it under.
template <class T>
T copyLocked(std::mutex& lock, const T& field)
{
    std::lock_guard guard(lock);
    return field;
}
template <class T, class Value>
HRESULT storeLocked(std::mutex& lock, T& field, Value value)
{
    std::lock_guard guard(lock);
    field = std::move(value);
    return S_OK;
}
template <class T>
T takeLocked(std::mutex& lock, T& field)
{
    std::lock_guard guard(lock);
    return std::exchange(field, 0);
}

// Calls `call(sink)` on every sink of `point`, each with a reference held.
template <class Sink, class Call>
void fire(const com::ConnectionPoint<Sink>& point, Call&& call)
{
    point.forEachSink([&](Sink* sink) {
        if (sink != nullptr) {
            call(sink);
        }
    });
}

} // namespace

COrvelDownloadAgent::COrvelDownloadAgent()
    : CComponentBase(kContract)
{
    addConnectionPoint(downloadEvents);
    addConnectionPoint(downloadEvents2);
    addConnectionPoint(downloadEvents3);
}

COrvelDownloadAgent::~COrvelDownloadAgent() = default;

void COrvelDownloadAgent::FinalRelease()
{
    // The last reference may go while nobody called Stop: end what runs
    // first, then let go of the phone.
    Stop();
    downloadEvents.unadviseAll();
    downloadEvents2.unadviseAll();
    downloadEvents3.unadviseAll();
}

std::filesystem::path COrvelDownloadAgent::DataFolder()
{
    if (const char* setting = std::getenv("VEMO_DOWNLOAD_DATA_DIR"); setting != nullptr && *setting != '\0') {
        return setting;
    }
    return platform::programDirectory().parent_path() / "share" / "vemo" / "download";
}

HRESULT COrvelDownloadAgent::Start()
{
    auto server = this->server();
    if (!server) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelResources> resources;
    HRESULT hr = server->GetIOrvelResources(resources.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!resources) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelPhone> phone;
    hr = resources->GetPhoneByPortId(portId(), phone.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!phone) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelPortConfig> portConfig;
    hr = resources->GetIOrvelPortConfig(portConfig.ReleaseAndGetAddressOf());
    {
        std::lock_guard lock(phoneLock_);
        phone_ = phone;
        if (SUCCEEDED(hr)) {
            portConfig_ = portConfig;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelConnection> connection;
    hr = phone.As(&connection);
    if (FAILED(hr)) {
        return hr;
    }
    LONG cookie = 0;
    hr = connection->Connect(static_cast<IOrvelConnectionEvents*>(this), &cookie);
    if (FAILED(hr)) {
        return hr;
    }
    {
        std::lock_guard lock(phoneLock_);
        cookie_ = cookie;
        connected_ = true;
    }
    com::ComPtr<IOrvelPhoneModule> module;
    hr = phone->GetPhoneModule(pmEfs, 0, module.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelModEfs> efs;
    if (module) {
        module.As(&efs);
    }
    {
        std::lock_guard lock(phoneLock_);
        efs_ = efs;
    }
    openDebugLog();
    return S_OK;
}

void COrvelDownloadAgent::openDebugLog()
{
    com::ComPtr<IOrvelPhone> phone;
    com::ComPtr<IOrvelPortConfig> portConfig;
    {
        std::lock_guard lock(phoneLock_);
        phone = phone_;
        portConfig = portConfig_;
    }
    // The phone-information module is taken whether or not there is a log:
    // the restore's ESN check reads it.
    com::ComPtr<IOrvelPhoneModule> module;
    com::ComPtr<IOrvelModPhoneInfo> info;
    if (phone && SUCCEEDED(phone->GetPhoneModule(pmPhoneInfo, 0, module.ReleaseAndGetAddressOf())) && module) {
        module.As(&info);
    }
    {
        std::lock_guard lock(phoneLock_);
        phoneInfo_ = info;
    }
    auto folder = platform::logDirectory();
    if (!folder || !phone || !portConfig) {
        return; // the log is optional
    }
    BSTR rawName = nullptr;
    if (FAILED(portConfig->GetPortName(portId(), &rawName))) {
        return;
    }
    const auto name = com::Bstr::adopt(rawName);
    if (!debugLog_.Open(*folder / ("Dload_" + SanitisePortName(name.str()) + ".dbg"))) {
        return;
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone->get_PhoneMode(&mode)) || (mode != modeDiagnostic && mode != modeDiagnosticOffline) || !info) {
        return;
    }
    ULONG esn = 0;
    BSTR model = nullptr;
    BSTR version = nullptr;
    info->get_Esn(&esn);
    info->get_MobileModelAsString(&model);
    info->get_VersionDirectory(&version);
    const auto modelText = com::Bstr::adopt(model);
    const auto versionText = com::Bstr::adopt(version);
    debugLog_.Write("%s %lX %s %s\n", kAgentVersionText, static_cast<unsigned long>(esn), modelText.str().c_str(),
        versionText.str().c_str());
}

void COrvelDownloadAgent::disconnectFromPhone()
{
    com::ComPtr<IOrvelPhone> phone;
    LONG cookie = 0;
    bool connected = false;
    {
        std::lock_guard lock(phoneLock_);
        phone = std::move(phone_);
        cookie = cookie_;
        connected = std::exchange(connected_, false);
    }
    if (phone && connected) {
        com::ComPtr<IOrvelConnection> connection;
        if (SUCCEEDED(phone.As(&connection))) {
            connection->Disconnect(static_cast<IOrvelConnectionEvents*>(this), cookie);
        }
    }
}

HRESULT COrvelDownloadAgent::Stop()
{
    // An operation thread may still use the phone: end it first.
    abortAndWait();
    disconnectFromPhone();
    return S_OK;
}

bool COrvelDownloadAgent::IsAborted() const
{
    std::lock_guard lock(operationLock_);
    return !busy_;
}

void COrvelDownloadAgent::abortAndWait()
{
    std::unique_lock lock(operationLock_);
    if (!running_) {
        return;
    }
    busy_ = false;
    ended_.notify_all(); // wakes an operation that waits out a period
    if (operationThread_ == std::this_thread::get_id()) {
        return; // called from inside the operation (a sink of its events): it ends when it returns
    }
    const auto generation = generation_;
    ended_.wait(lock, [&] { return generation_ != generation; });
}

HRESULT COrvelDownloadAgent::Abort()
{
    abortAndWait();
    return S_OK;
}

HRESULT COrvelDownloadAgent::EndOperation(HRESULT result)
{
    ClearActiveProtocol();
    removeTempFolder();
    {
        std::lock_guard lock(operationLock_);
        busy_ = false;
        running_ = false;
        operationThread_ = {};
        ++generation_;
    }
    ended_.notify_all();
    return result;
}

std::filesystem::path COrvelDownloadAgent::OperationTempFolder()
{
    std::lock_guard lock(tempLock_);
    if (!tempFolder_.empty()) {
        return tempFolder_;
    }
    auto state = platform::stateDirectory();
    if (!state) {
        return {};
    }
    auto base = platform::ensurePrivateDirectory(*state / "download");
    if (!base) {
        return {};
    }
    std::string pattern = (*base / "op-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) { // made 0700
        return {};
    }
    tempFolder_ = pattern;
    return tempFolder_;
}

void COrvelDownloadAgent::removeTempFolder()
{
    std::filesystem::path folder;
    {
        std::lock_guard lock(tempLock_);
        folder = std::exchange(tempFolder_, {});
    }
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored); // unlinks links, never follows them
    }
}

HRESULT COrvelDownloadAgent::ThreadProcedure(SHORT index)
{
    {
        // A running operation is asked to stop and waited for; of several
        // new threads, one runs at a time.
        std::unique_lock lock(operationLock_);
        while (running_) {
            busy_ = false;
            const auto generation = generation_;
            ended_.wait(lock, [&] { return generation_ != generation; });
        }
        running_ = true;
        busy_ = true;
        operationThread_ = std::this_thread::get_id();
    }
    RequestParameters parameters;
    RequestSlot slot;
    {
        std::lock_guard lock(parameterLock_);
        parameters = parameters_;
        if (const RequestSlot* own = slotOf(index)) {
            slot = *own;
        }
    }
    // The shared steps report on the operation's own status event.
    StatusEvent route = StatusEvent::download;
    if (index == opBootLoaderOnly) {
        route = StatusEvent::boot;
    } else if (index == opMultiImage || index == opCefsImage) {
        route = StatusEvent::multiImage;
    }
    statusEvent_ = route;
    try {
        RunOperation(index, parameters, slot);
    } catch (const std::exception& error) {
        debugLog_.Write("Operation %d ended with an error: %s\n", index, error.what());
    } catch (...) {
        debugLog_.Write("Operation %d ended with an unknown error\n", index);
    }
    {
        std::lock_guard lock(parameterLock_);
        if (RequestSlot* own = slotOf(index)) {
            own->pending = false;
        }
        parameters_.allowEsnMismatch = 0;
        // The client's storage is not held past its operation: a backup
        // file stays open (and locked) while anyone holds it.
        if (parameters_.storage.Get() == parameters.storage.Get()) {
            parameters_.storage.Reset();
        }
    }
    parameters.storage.Reset();
    if (phoneLocked_.exchange(false)) {
        const com::ComPtr<IOrvelPhone> phone = operationPhone();
        if (phone) {
            phone->UnlockPhone();
        }
    }
    EndOperation(S_OK);
    return S_OK;
}

void COrvelDownloadAgent::RunOperation(SHORT index, const RequestParameters& parameters, const RequestSlot& slot)
{
    switch (index) {
    case opLocalDownload:
        RunLocalDownload(parameters);
        break;
    case opRestoreToPhone:
        RunRestoreToPhone(parameters);
        break;
    case opBackupFromPhone:
        RunBackupFromPhone(parameters);
        break;
    case opBootLoaderOnly:
        RunBootLoaderOnly(slot);
        break;
    case opMultiImage:
        RunMultiImage(parameters);
        break;
    case opCefsImage:
        RunCefsImage(slot);
        break;
    default:
        break; // no operation
    }
}

HRESULT COrvelDownloadAgent::startThread(SHORT index)
{
    auto internal = serverInternal();
    const HRESULT hr = internal ? internal->ThreadStart(instanceId(), index) : E_POINTER;
    if (FAILED(hr)) {
        // Nobody will run the request: free its slot so a retry is accepted.
        std::lock_guard lock(parameterLock_);
        if (RequestSlot* own = slotOf(index)) {
            own->pending = false;
        }
    }
    return hr;
}

RequestSlot* COrvelDownloadAgent::slotOf(SHORT index)
{
    if (index == opBootLoaderOnly) {
        return &bootLoaderSlot_;
    }
    return index == opCefsImage ? &cefsSlot_ : nullptr;
}

HRESULT COrvelDownloadAgent::queryStorage(IUnknown* pStorage, com::ComPtr<IStorage>& storage)
{
    storage.Reset();
    if (pStorage == nullptr) {
        return S_OK;
    }
    const HRESULT hr = pStorage->QueryInterface(IID_IStorage, storage.ReleaseAndGetVoidAddressOf());
    if (hr == E_NOINTERFACE) {
        storage.Reset();
        return S_OK;
    }
    return hr;
}

HRESULT COrvelDownloadAgent::StartLocalDownload(BSTR fileName, BSTR spc, LONG clearErrorLog, IUnknown* pStorage,
    LONG overrideModelCheck, LONG skipReset, LONG useTunnelingDiag, LONG useCustomArmprg, LONG dloadArmprg)
{
    com::ComPtr<IStorage> storage;
    if (const HRESULT hr = queryStorage(pStorage, storage); FAILED(hr)) {
        return hr;
    }
    {
        std::lock_guard lock(parameterLock_);
        parameters_.fileName = text(fileName);
        parameters_.spc = text(spc);
        parameters_.clearErrorLog = static_cast<BYTE>(clearErrorLog) != 0;
        parameters_.storage = storage;
        parameters_.overrideModelCheck = static_cast<BYTE>(overrideModelCheck) != 0;
        parameters_.skipReset = static_cast<BYTE>(skipReset) != 0;
        parameters_.useTunnelingDiag = useTunnelingDiag;
        parameters_.useCustomArmprg = useCustomArmprg;
        parameters_.dloadArmprg = dloadArmprg;
        parameters_.trustedCaller = com::rpc::callingIdentity().ownUser();
    }
    return startThread(opLocalDownload);
}

HRESULT COrvelDownloadAgent::StartRestoreToPhone(
    IUnknown* pStorage, BSTR spc, LONG autoRestore, LONG skipReset, LONG allowEsnMismatch)
{
    com::ComPtr<IStorage> storage;
    if (const HRESULT hr = queryStorage(pStorage, storage); FAILED(hr)) {
        return hr;
    }
    {
        std::lock_guard lock(parameterLock_);
        parameters_.storage = storage;
        parameters_.spc = text(spc);
        parameters_.autoRestore = autoRestore;
        parameters_.skipReset = static_cast<BYTE>(skipReset) != 0;
        parameters_.allowEsnMismatch = allowEsnMismatch;
    }
    return startThread(opRestoreToPhone);
}

HRESULT COrvelDownloadAgent::StartBackupFromPhone(IUnknown* pStorage, BSTR spc)
{
    com::ComPtr<IStorage> storage;
    if (const HRESULT hr = queryStorage(pStorage, storage); FAILED(hr)) {
        return hr;
    }
    {
        std::lock_guard lock(parameterLock_);
        parameters_.storage = storage;
        parameters_.spc = text(spc);
    }
    return startThread(opBackupFromPhone);
}

HRESULT COrvelDownloadAgent::offerSlot(
    RequestSlot& slot, SHORT index, BSTR first, BSTR second, LONG useCustomArmprg, LONG dloadArmprg)
{
    {
        std::lock_guard lock(parameterLock_);
        if (slot.pending) {
            return E_FAIL;
        }
        slot.pending = true;
        slot.first = text(first);
        slot.second = text(second);
        slot.useCustomArmprg = useCustomArmprg;
        slot.dloadArmprg = dloadArmprg;
        slot.trustedCaller = com::rpc::callingIdentity().ownUser();
    }
    return startThread(index);
}

HRESULT COrvelDownloadAgent::DownloadBootLoaderOnly(BSTR fileName, BSTR spc, LONG useCustomArmprg, LONG dloadArmprg)
{
    return offerSlot(bootLoaderSlot_, opBootLoaderOnly, fileName, spc, useCustomArmprg != 0 ? 1 : 0, dloadArmprg);
}

HRESULT COrvelDownloadAgent::DownloadBootLoaderBeforeImage(BSTR fileName)
{
    std::lock_guard lock(parameterLock_);
    bootLoaderBeforeImage_ = text(fileName);
    bootLoaderBeforeImageTrusted_ = com::rpc::callingIdentity().ownUser();
    return S_OK;
}

HRESULT COrvelDownloadAgent::SetOfflineReadESN()
{
    {
        // An operation's NV reply must not go to this read.
        std::lock_guard lock(operationLock_);
        if (running_) {
            return E_FAIL;
        }
    }
    const com::ComPtr<IOrvelPhone> phone = operationPhone();
    if (!phone) {
        return E_FAIL;
    }
    enPhoneMode mode = modeNone;
    if (FAILED(phone->get_PhoneMode(&mode)) || (mode != modeDiagnostic && mode != modeDiagnosticOffline)) {
        return E_FAIL;
    }
    if (FAILED(phone->SetPhoneMode(modeDiagnosticOffline, 6000, 0))) {
        return E_FAIL;
    }
    const auto programming = PhoneModule<IOrvelModServiceProgramming>(phone.Get(), pmServiceProgramming);
    if (!programming) {
        return E_FAIL;
    }
    // A read of NV item 0: its reply comes back tagged with this agent's
    // instance id, as an operation's NV replies do. Its data are not kept.
    ClearReplyEvents();
    if (FAILED(programming->RequestNVItem(nullptr, 0, 0, instanceId(), 0))) {
        return E_FAIL;
    }
    WORD status = 0;
    return WaitNvReadReply(nullptr, status) ? S_OK : E_FAIL;
}

CDownloadProtocol* COrvelDownloadAgent::SetActiveProtocol(std::unique_ptr<CDownloadProtocol> protocol)
{
    std::lock_guard lock(replyLock_);
    requestGivenUp_ = false;
    activeProtocol_ = std::move(protocol);
    return activeProtocol_.get();
}

void COrvelDownloadAgent::ClearActiveProtocol()
{
    std::unique_ptr<CDownloadProtocol> ended;
    {
        std::lock_guard lock(replyLock_);
        ended = std::move(activeProtocol_);
    }
    // Deleted outside the lock: it releases the phone, which may call back.
}

void COrvelDownloadAgent::ClearReplyEvents()
{
    response_.reset();
    timeout_.reset();
}

bool COrvelDownloadAgent::WaitNvWriteReply(WORD& status)
{
    constexpr BYTE kNvWrite = 0x27;
    if (!waitNvReply(kNvWrite, nullptr, status)) {
        return false;
    }
    return status == 0 || status == 6 || status == 7;
}

bool COrvelDownloadAgent::WaitNvReadReply(BYTE* reply, WORD& status)
{
    constexpr BYTE kNvRead = 0x26;
    if (!waitNvReply(kNvRead, reply, status)) {
        return false;
    }
    return status == 0 || status == 5 || status == 6 || status == 8;
}

bool COrvelDownloadAgent::waitNvReply(BYTE command, BYTE* reply, WORD& status)
{
    // An NV reply: the command, the item (16-bit), 128 data bytes and the
    // NV status (16-bit) at offset 131.
    platform::Waitable* const waits[] = {&response_, &timeout_};
    const platform::WaitResult waited =
        platform::waitForAny(waits, platform::scaled(platform::Milliseconds(kReplyWaitTimeout)));
    if (!waited.signaled()) {
        status = kWaitFailed;
        return false;
    }
    if (waited.index != 0) {
        status = kWaitTimedOutByPort;
        return false;
    }
    std::lock_guard lock(replyLock_);
    if (replySize_ < kNvReplySize || reply_[0] != command) {
        status = kWaitOtherReply;
        return false;
    }
    status = static_cast<WORD>(reply_[131] | (reply_[132] << 8));
    if (status == 0 && reply != nullptr) {
        std::memcpy(reply, reply_.data(), kNvReplySize);
    }
    return true;
}

void COrvelDownloadAgent::ResetNvProgress(std::uint32_t requests)
{
    std::lock_guard lock(replyLock_);
    nvProgress_.Reset(requests);
}

void COrvelDownloadAgent::AddNvProgress(BYTE kind, WORD item)
{
    std::lock_guard lock(replyLock_);
    nvProgress_.Add(kind, item, 1);
}

HRESULT COrvelDownloadAgent::startMultiImage(const std::array<BSTR, kMultiImageNames>& names,
    LONG overridePrtnTable, LONG useTrustedMode, BSTR spc, LONG clearErrorLog, IUnknown* pStorage,
    LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask)
{
    com::ComPtr<IStorage> storage;
    if (const HRESULT hr = queryStorage(pStorage, storage); FAILED(hr)) {
        return hr;
    }
    storeMultiImage(names, overridePrtnTable, useTrustedMode, spc, clearErrorLog, storage, overrideModelCheck,
        skipReset, useCustomArmprg, dloadArmprg, downloadBitmask);
    return startThread(opMultiImage);
}

void COrvelDownloadAgent::storeMultiImage(const std::array<BSTR, kMultiImageNames>& names, LONG overridePrtnTable,
    LONG useTrustedMode, BSTR spc, LONG clearErrorLog, const com::ComPtr<IStorage>& storage, LONG overrideModelCheck,
    LONG skipReset, LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask)
{
    std::lock_guard lock(parameterLock_);
    for (std::size_t i = 0; i < kMultiImageNames; ++i) {
        parameters_.multiImage[i] = text(names[i]);
    }
    parameters_.overridePrtnTable = overridePrtnTable;
    parameters_.useTrustedMode = useTrustedMode;
    parameters_.spc = text(spc);
    parameters_.clearErrorLog = static_cast<BYTE>(clearErrorLog) != 0;
    parameters_.storage = storage;
    parameters_.overrideModelCheck = static_cast<BYTE>(overrideModelCheck) != 0;
    parameters_.skipReset = static_cast<BYTE>(skipReset) != 0;
    parameters_.useCustomArmprg = useCustomArmprg;
    parameters_.dloadArmprg = dloadArmprg;
    parameters_.downloadBitmask = downloadBitmask;
    parameters_.trustedCaller = com::rpc::callingIdentity().ownUser();
}

HRESULT COrvelDownloadAgent::MIStartDownload(BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName,
    BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName,
    BSTR appsFileName, BSTR appsHeaderName, LONG overridePrtnTable, LONG useTrustedMode, BSTR spc,
    LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg,
    LONG dloadArmprg, LONG downloadBitmask)
{
    return startMultiImage({nullptr, partitionFileName, pblFileName, zrsblFileName, zrsblHeaderName, oemsblFileName,
        oemsblHeaderName, modemFileName, modemHeaderName, appsFileName, appsHeaderName, nullptr,
        nullptr},
        overridePrtnTable, useTrustedMode, spc, clearErrorLog, pStorage, overrideModelCheck, skipReset,
        useCustomArmprg, dloadArmprg, downloadBitmask & ~mibit::kClearedByMIStartDownload);
}

HRESULT COrvelDownloadAgent::OTPStartDownload(BSTR otpblFileName, BSTR partitionFileName, BSTR pblFileName,
    BSTR zrsblFileName, BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName,
    BSTR modemHeaderName, BSTR appsFileName, BSTR appsHeaderName, LONG overridePrtnTable, LONG useTrustedMode,
    BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg,
    LONG dloadArmprg, LONG downloadBitmask)
{
    return startMultiImage({otpblFileName, partitionFileName, pblFileName, zrsblFileName, zrsblHeaderName, oemsblFileName,
        oemsblHeaderName, modemFileName, modemHeaderName, appsFileName, appsHeaderName, nullptr,
        nullptr},
        overridePrtnTable, useTrustedMode, spc, clearErrorLog, pStorage, overrideModelCheck, skipReset,
        useCustomArmprg, dloadArmprg, downloadBitmask & ~mibit::kClearedByOTPStartDownload);
}

HRESULT COrvelDownloadAgent::MIStartDownload2(BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName,
    BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName,
    BSTR appsFileName, BSTR appsHeaderName, BSTR appsBlFileName, BSTR appsBlHeaderFileName, LONG overridePrtnTable,
    LONG useTrustedMode, BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset,
    LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask)
{
    return startMultiImage({nullptr, partitionFileName, pblFileName, zrsblFileName, zrsblHeaderName, oemsblFileName,
        oemsblHeaderName, modemFileName, modemHeaderName, appsFileName, appsHeaderName,
        appsBlFileName, appsBlHeaderFileName},
        overridePrtnTable, useTrustedMode, spc, clearErrorLog, pStorage, overrideModelCheck, skipReset,
        useCustomArmprg, dloadArmprg, downloadBitmask & ~mibit::kClearedByMIStartDownload2);
}

HRESULT COrvelDownloadAgent::DownloadCEFS_Image(BSTR cefsFileName, BSTR cpartitionFileName)
{
    return offerSlot(cefsSlot_, opCefsImage, cefsFileName, cpartitionFileName, 0, 0);
}

HRESULT COrvelDownloadAgent::DownloadCEFS_Image2(BSTR cefsFileName, BSTR cpartitionFileName, LONG dloadArmprg)
{
    return offerSlot(cefsSlot_, opCefsImage, cefsFileName, cpartitionFileName, 0, dloadArmprg);
}

HRESULT COrvelDownloadAgent::EraseFlashBeforeDownload(LONG bErase)
{
    return storeLocked(parameterLock_, eraseFlash_, bErase);
}

HRESULT COrvelDownloadAgent::put_ChangeBootModeType(ULONG newVal)
{
    return storeLocked(parameterLock_, bootModeType_, newVal);
}

HRESULT COrvelDownloadAgent::Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    // The phone hands every client every event: keep this agent's replies
    // and the port's streaming-download replies, whoever asked for them.
    // The lock is held for the whole routing, so a protocol is never
    // deleted while it handles a reply.
    std::lock_guard lock(replyLock_);
    if (RequesterInstanceId != instanceId() && Cat != eventStreamDownload) {
        return S_OK;
    }
    if (activeProtocol_) {
        activeProtocol_->PhoneResponse(PacketSize, Data, Cat, EventType, RequesterInstanceId, RequesterCallbackCode);
        return S_OK;
    }
    if (Cat == eventStreamDownload || Cat == eventDownload) {
        return S_OK;
    }
    const CProgressCounter counter = nvProgress_;
    if (EventType == 7) {
        // the port gave the request up: the waiting operation stops early
        timeout_.set();
        return S_OK;
    }
    reply_.fill(0);
    replySize_ = Data == nullptr || PacketSize <= 0
        ? 0
        : std::min<std::size_t>(static_cast<std::size_t>(PacketSize), reply_.size());
    if (replySize_ > 0) {
        std::memcpy(reply_.data(), Data, replySize_);
    }
    response_.set();
    if (Cat == eventPhoneRaw && counter.enabled && counter.changed) {
        if (counter.kind == CProgressCounter::kindNvWrite) {
            FireNvBackupEvent(nvevent::kNvWriteProgress, 0, counter.percent, static_cast<USHORT>(counter.address));
        } else if (counter.kind == CProgressCounter::kindNvRead) {
            FireNvBackupEvent(nvevent::kNvReadProgress, 0, counter.percent, static_cast<USHORT>(counter.address));
        }
    }
    return S_OK;
}

RequestParameters COrvelDownloadAgent::storedParameters() const
{
    return copyLocked(parameterLock_, parameters_);
}

RequestSlot COrvelDownloadAgent::bootLoaderSlot() const
{
    return copyLocked(parameterLock_, bootLoaderSlot_);
}

RequestSlot COrvelDownloadAgent::cefsSlot() const
{
    return copyLocked(parameterLock_, cefsSlot_);
}

std::string COrvelDownloadAgent::bootLoaderBeforeImage(bool* trusted) const
{
    std::lock_guard lock(parameterLock_);
    if (trusted != nullptr) {
        *trusted = bootLoaderBeforeImageTrusted_;
    }
    return bootLoaderBeforeImage_;
}

LONG COrvelDownloadAgent::eraseFlashBeforeDownload() const
{
    return copyLocked(parameterLock_, eraseFlash_);
}

ULONG COrvelDownloadAgent::bootModeType() const
{
    return copyLocked(parameterLock_, bootModeType_);
}

ULONG COrvelDownloadAgent::TakeBootModeType()
{
    return takeLocked(parameterLock_, bootModeType_);
}

LONG COrvelDownloadAgent::TakeEraseFlashBeforeDownload()
{
    return takeLocked(parameterLock_, eraseFlash_);
}

void COrvelDownloadAgent::ClearBootLoaderBeforeImage()
{
    std::lock_guard lock(parameterLock_);
    bootLoaderBeforeImage_.clear();
}

// --- events

void COrvelDownloadAgent::FireDownloadEvent(
    ULONG status, USHORT error, USHORT percent, USHORT block, ULONG address, const std::string& value)
{
    const com::Bstr data(value);
    fire(downloadEvents, [&](IOrvelDownloadEvents* sink) {
        sink->DownloadEvent(status, error, percent, block, address, data.get());
    });
}

void COrvelDownloadAgent::FireNvBackupEvent(
    ULONG status, USHORT error, USHORT percent, USHORT nvItem, const std::string& value)
{
    const com::Bstr data(value);
    fire(downloadEvents, [&](IOrvelDownloadEvents* sink) {
        sink->NvBackupEvent(status, error, percent, nvItem, data.get());
    });
}

void COrvelDownloadAgent::FireDoAutoRestore()
{
    fire(downloadEvents, [](IOrvelDownloadEvents* sink) { sink->DoAutoRestore(); });
}

void COrvelDownloadAgent::FireReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile)
{
    const com::Bstr value(name);
    fire(downloadEvents,
        [&](IOrvelDownloadEvents* sink) { sink->ReportLoaderStatus(value.get(), customLoader, localFile); });
}

void COrvelDownloadAgent::FireBootDownloadStart(const std::string& flashName, ULONG loaderSize)
{
    const com::Bstr value(flashName);
    fire(downloadEvents2, [&](IOrvelDownloadEvents2* sink) { sink->BootDownloadStart(value.get(), loaderSize); });
}

void COrvelDownloadAgent::FireBootDownloadStatus(ULONG statusCode, ULONG detailCode)
{
    fire(downloadEvents2, [&](IOrvelDownloadEvents2* sink) { sink->BootDownloadStatus(statusCode, detailCode); });
}

void COrvelDownloadAgent::FireBootReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile)
{
    const com::Bstr value(name);
    fire(downloadEvents2,
        [&](IOrvelDownloadEvents2* sink) { sink->BootReportLoaderStatus(value.get(), customLoader, localFile); });
}

void COrvelDownloadAgent::FireBootDownloadProgress(ULONG bytesWritten)
{
    fire(downloadEvents2, [&](IOrvelDownloadEvents2* sink) { sink->BootDownloadProgress(bytesWritten); });
}

void COrvelDownloadAgent::FireBootDownloadComplete()
{
    fire(downloadEvents2, [](IOrvelDownloadEvents2* sink) { sink->BootDownloadComplete(); });
}

void COrvelDownloadAgent::FireMIReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile)
{
    const com::Bstr value(name);
    fire(downloadEvents3,
        [&](IOrvelDownloadEvents3* sink) { sink->MIReportLoaderStatus(value.get(), customLoader, localFile); });
}

void COrvelDownloadAgent::FireMIReportFlashStatus(const std::string& flashName)
{
    const com::Bstr value(flashName);
    fire(downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIReportFlashStatus(value.get()); });
}

void COrvelDownloadAgent::FireMIStartDownload(ULONG imageSize, ULONG imageType)
{
    fire(downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIStartDownload(imageSize, imageType); });
}

void COrvelDownloadAgent::FireMIDownloadProgress(ULONG bytesWritten)
{
    fire(downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIDownloadProgress(bytesWritten); });
}

void COrvelDownloadAgent::FireMIDownloadComplete()
{
    fire(downloadEvents3, [](IOrvelDownloadEvents3* sink) { sink->MIDownloadComplete(); });
}

void COrvelDownloadAgent::FireMIDownloadStatus(ULONG statusCode, ULONG detailCode)
{
    fire(downloadEvents3, [&](IOrvelDownloadEvents3* sink) { sink->MIDownloadStatus(statusCode, detailCode); });
}

// --- restore checks

int COrvelDownloadAgent::CheckBackupEsn(IStorage* storage, bool override)
{
    com::ComPtr<IOrvelModPhoneInfo> info;
    {
        std::lock_guard lock(phoneLock_);
        info = phoneInfo_;
    }
    std::optional<ULONG> esn;
    ULONG value = 0;
    if (info && SUCCEEDED(info->get_Esn(&value))) {
        esn = value;
    }
    return download::CheckBackupEsn(esn, storage, override);
}

int CheckBackupEsn(std::optional<ULONG> phoneEsn, IStorage* storage, bool override)
{
    if (!phoneEsn) {
        return backupEsnUnknown;
    }
    if (*phoneEsn == 0) {
        return backupEsnMatches; // the storage is not read
    }
    CZrnPhoneStorage zrn;
    if (storage == nullptr || !zrn.Attach(storage, true)) {
        return backupEsnUnknown;
    }
    backup::ZrnMobileProperties properties;
    if (!zrn.ReadMobileProperties(properties)) {
        return backupEsnUnknown;
    }
    if (*phoneEsn == properties.esn || override) {
        return backupEsnMatches;
    }
    BYTE mask[CNvBackupList::kFeatureMaskSize] = {};
    if (!zrn.ReadFeatureMaskInto(mask, sizeof mask)) {
        return backupEsnUnknown;
    }
    // The calibration table is the first of every family's list.
    WORD item = 0;
    for (DWORD position = 0; zrn.GetItemNumber(position, &item); ++position) {
        if (CNvBackupList::IsCalibrationItem(item)) {
            return backupEsnOtherCalibrated;
        }
    }
    return backupEsnOtherPlain;
}

// --- DIP switches

DipSwitchGuard::DipSwitchGuard(IOrvelPhone* phone)
{
    if (phone == nullptr || FAILED(phone->QueryInterface(IID_IOrvelPhone2, phone_.ReleaseAndGetVoidAddressOf()))
        || !phone_) {
        return;
    }
    if (FAILED(phone_->GetDipSwitches(kept_))) {
        return;
    }
    active_ = true;
    CHAR changed[2] = {kept_[0], static_cast<CHAR>(kept_[1] | 1)};
    phone_->SetDipSwitches(changed);
}

DipSwitchGuard::~DipSwitchGuard()
{
    if (active_) {
        phone_->SetDipSwitches(kept_);
    }
}

} // namespace vemo::download
