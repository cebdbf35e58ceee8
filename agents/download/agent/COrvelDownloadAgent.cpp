#include "agents/download/agent/COrvelDownloadAgent.h"

#include <cstdlib>
#include <cstring>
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

const char* COrvelDownloadAgent::DataFolderSetting()
{
    const char* setting = std::getenv("VEMO_DOWNLOAD_DATA_DIR");
    return setting != nullptr && *setting != '\0' ? setting : nullptr;
}

std::filesystem::path COrvelDownloadAgent::DataFolder()
{
    if (const char* setting = DataFolderSetting()) {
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
    if (FAILED(phone->get_PhoneMode(&mode)) || !isDiagnosticMode(mode) || !info) {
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

void COrvelDownloadAgent::waitOutPeriod(platform::Milliseconds period)
{
    std::unique_lock lock(operationLock_);
    ended_.wait_for(lock, period, [&] { return !busy_; });
}

void COrvelDownloadAgent::abortAndWait()
{
    std::unique_lock lock(operationLock_);
    // Also for a request whose thread has not begun (the server may hold it
    // back while the port's last operation ends): it never starts.
    requestsAborted_ = requestsMade_;
    if (!running_) {
        return;
    }
    busy_ = false;
    aborted_.set(); // wakes a write engine's waits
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

void COrvelDownloadAgent::NoteFailureReason(std::string reason)
{
    std::lock_guard lock(failureLock_);
    if (failureReason_.empty()) {
        failureReason_ = std::move(reason);
    }
}

HRESULT COrvelDownloadAgent::GetFailureReason(BSTR* reason, BSTR* debugLog)
{
    if (reason == nullptr || debugLog == nullptr) {
        return E_POINTER;
    }
    std::string text;
    {
        std::lock_guard lock(failureLock_);
        text = failureReason_;
    }
    *reason = com::Bstr(text).detach();
    *debugLog = com::Bstr(debugLog_.Path().string()).detach();
    return S_OK;
}

HRESULT COrvelDownloadAgent::EndOperation(HRESULT result)
{
    ClearActiveProtocol();
    removeTempFolder();
    // Nothing of the operation writes to the log past here; let go before
    // the end is told, so that the Start of the next request's agent
    // starts the log afresh.
    operationWriting_.reset();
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
        return tempFolder_.path();
    }
    auto state = platform::stateDirectory();
    if (!state) {
        return {};
    }
    auto base = platform::ensurePrivateDirectory(*state / "download");
    if (!base) {
        return {};
    }
    auto made = platform::TemporaryFolder::create(*base, "op-");
    if (!made) {
        return {};
    }
    tempFolder_ = std::move(*made);
    return tempFolder_.path();
}

void COrvelDownloadAgent::removeTempFolder()
{
    platform::TemporaryFolder folder;
    {
        std::lock_guard lock(tempLock_);
        folder = std::move(tempFolder_);
    }
    // Removed here, outside the lock.
}

HRESULT COrvelDownloadAgent::ThreadProcedure(SHORT index)
{
    {
        // A running operation is asked to stop and waited for; of several
        // new threads, one runs at a time.
        std::unique_lock lock(operationLock_);
        while (running_) {
            busy_ = false;
            aborted_.set();
            const auto generation = generation_;
            ended_.wait(lock, [&] { return generation_ != generation; });
        }
        if (requestsMade_ != 0 && requestsAborted_ == requestsMade_) {
            const std::uint64_t aborted = requestsAborted_;
            lock.unlock();
            debugLog_.Write("Operation %d was aborted before it began\n", index);
            dropAbortedRequest(index, aborted);
            return S_OK;
        }
        running_ = true;
        busy_ = true;
        aborted_.reset();
        operationThread_ = std::this_thread::get_id();
    }
    operationWriting_.emplace(debugLog_);
    {
        std::lock_guard lock(failureLock_);
        failureReason_.clear();
    }
    VEMO_BIND_THREAD_CHECKER(operation_);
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
        WaitForPhoneDetection(operationPhone(), true);
        if (!IsAborted()) {
            RunOperation(index, parameters, slot);
        }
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
    VEMO_DETACH_THREAD_CHECKER(operation_);
    EndOperation(S_OK);
    return S_OK;
}

void COrvelDownloadAgent::dropAbortedRequest(SHORT index, std::uint64_t aborted)
{
    std::lock_guard lock(parameterLock_);
    if (RequestSlot* own = slotOf(index)) {
        own->pending = false; // a slot is refused to others while pending: it was this request's
    }
    // Unless a request made since stored its own, the stored values are the
    // aborted request's: its client's storage is not held on.
    if (parameters_.number <= aborted) {
        parameters_.allowEsnMismatch = 0;
        parameters_.storage.Reset();
    }
}

void COrvelDownloadAgent::WaitForPhoneDetection(const com::ComPtr<IOrvelPhone>& phone, bool operation)
{
    com::ComPtr<component::IOrvelFirstDetection> detection;
    if (!phone || FAILED(phone.As(&detection))) {
        return; // a phone of another process, or one without a port
    }
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kSlice{250};
    const auto deadline = Clock::now() + platform::scaled(std::chrono::milliseconds(kFirstDetectionWait));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || (operation && IsAborted())) {
            return;
        }
        // In slices, so that an abort is heard.
        const auto slice = operation ? std::min(left, kSlice) : left;
        if (detection->WaitForFirstDetection(static_cast<ULONG>(slice.count())) != S_FALSE) {
            return;
        }
    }
}

void COrvelDownloadAgent::RunOperation(SHORT index, const RequestParameters& parameters, const RequestSlot& slot)
{
    switch (index) {
    case opLocalDownload: RunLocalDownload(parameters); break;
    case opRestoreToPhone: RunRestoreToPhone(parameters); break;
    case opBackupFromPhone: RunBackupFromPhone(parameters); break;
    case opBootLoaderOnly: RunBootLoaderOnly(slot); break;
    case opMultiImage: RunMultiImage(parameters); break;
    case opCefsImage: RunCefsImage(slot); break;
    default: break; // no operation
    }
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

} // namespace vemo::download
