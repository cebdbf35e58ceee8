#include "client/viaserver/SoftwareDownload.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/core/DataLogFileHandler.h"
#include "client/server/CVEMOServer.h"
#include "client/server/VemoServer.h"
#include "client/server/server_marshallers.h"
#include "client/viaserver/PhoneStorage.h"
#include "com/bstr.h"
#include "com/rpc/runtime.h"
#include "interfaces/orvel_modules.h"
#include "platform/file_mapping.h"
#include "platform/log.h"

using vemo::com::Bstr;
using vemo::com::check;
using vemo::com::ComPtr;
using namespace swd_record;

namespace {

constexpr const char* kAgentClass = "Tessovar.OrvelDownloadAgent.1";
constexpr std::uint32_t kNoExpectedEvent = 15;
constexpr std::uint32_t kStatusAborted = 103;
constexpr std::uint32_t kStatusDownloadDone = 113;
constexpr std::uint32_t kStatusRestoreDone = 148;
constexpr std::uint32_t kStatusBackupDone = 155;

long flag(bool value) { return value ? 1 : 0; }

// The texts a request's implementation member reports.
struct RequestTexts {
    const char* comError;
    const char* otherError;
};

// A file an agent operation will open, and what it is to the operation.
struct RequestFile {
    const std::string* name;
    const char* what;
};

// The files of a multi-image set the agent opens for `bits`, in its order
// (the names as the C function takes them: partition, OTP boot loader,
// PBL, ZRSBL, its header, OEMSBL, its header, modem, its header, apps, its
// header). A step with two files opens both with either of its bits. The
// call this client makes leaves out the apps boot loader's bits, and the
// set has no names for it.
std::vector<RequestFile> multiImageFiles(const std::array<std::string, 13>& names, long bits)
{
    std::vector<RequestFile> files;
    const auto add = [&](std::size_t index, const char* what) { files.push_back({&names[index], what}); };
    if (bits & 0x001) {
        add(0, "partition file");
    }
    if (bits & 0x400) {
        add(1, "OTP boot loader file");
    }
    if (bits & 0x002) {
        add(2, "PBL file");
    }
    if (bits & 0x008) {
        add(4, "ZRSBL header file");
    }
    if (bits & 0x004) {
        add(3, "ZRSBL file");
    }
    if (bits & 0x010) {
        add(5, "OEMSBL file");
    }
    if (bits & 0x020) {
        add(6, "OEMSBL header file");
    }
    if (bits & 0x0C0) {
        add(7, "modem file");
        add(8, "modem header file");
    }
    if (bits & 0x300) {
        add(9, "apps file");
        add(10, "apps header file");
    }
    return files;
}

} // namespace

// ---------------------------------------------------------------------------
// The built-in listener

void SoftwareDownload::EventListener::Configure(SarnSwdEventCallback callback, void* userContext)
{
    std::lock_guard lock(m_lock);
    m_callback = callback;
    m_userContext = userContext;
}

void SoftwareDownload::EventListener::SetLog(DataLogFileHandler* log) { m_log = log; }

void SoftwareDownload::EventListener::Error(const std::string& text)
{
    std::lock_guard lock(m_lock);
    m_error = true;
    m_errorText = text;
}

void SoftwareDownload::EventListener::TakeError(bool& flag, std::string& text)
{
    std::lock_guard lock(m_lock);
    flag = m_error;
    text = std::move(m_errorText);
    m_error = false;
    m_errorText.clear();
}

bool SoftwareDownload::EventListener::HasError() const
{
    std::lock_guard lock(m_lock);
    return m_error;
}

void SoftwareDownload::EventListener::OnEvent(unsigned char* record)
{
    OnRequestEvent(record, m_owner->runningRequest());
}

void SoftwareDownload::EventListener::OnRequestEvent(unsigned char* record, std::uint64_t request)
{
    SarnSwdEventCallback callback = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The record's context field is 32 bits wide; the handle is stamped
        // as its low half (the library's handles fit).
        const auto context = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_userContext));
        for (std::size_t i = 0; i < 4; ++i) {
            record[kUserContext + i] = static_cast<unsigned char>(context >> (8 * i));
        }
        callback = m_callback;
    }
    if (callback != nullptr) {
        callback(record);
    }
    const std::uint32_t type = swdReadU32(record, kType);
    std::uint32_t status = 0;
    std::string error;
    switch (type) {
    case SWD_downloadEvent:
        status = swdReadU32(record, kDlStatus);
        if (status == kStatusAborted) {
            error = swdReadU16(record, kDlError) != 0 ? "Multiple Image Software Download Error.  Download Aborted."
                                                       : "Download aborted";
        }
        break;
    case SWD_nvBackupEvent:
        status = swdReadU32(record, kNvStatus);
        if (swdReadU16(record, kNvError) != 0) {
            error = "Mulitiple Image Software Download Error";
        }
        break;
    case SWD_doAutoRestore: error = "Error during auto restore, usually because NV version numbers do not match"; break;
    case SWD_bootDownloadStatus:
        // A failed boot-loader download still ends with its completion
        // event: the failure is this status.
        if (swdReadU32(record, kStatusCode) == kStatusAborted) {
            error = "Boot Loader Software Download Error.  Download Aborted.";
        }
        break;
    case SWD_MIDownloadStatus:
        if (swdReadU32(record, kStatusCode) == kStatusAborted) {
            error = "Multiple Image Software Download Error.  Download Aborted.";
        }
        break;
    default: break;
    }
    if (m_log.load() != nullptr) {
        logRecord(record);
    }
    m_owner->recordOutcome(request, type, status, error);
}

void SoftwareDownload::EventListener::logRecord(const unsigned char* record)
{
    DataLogFileHandler* log = m_log.load();
    const auto u32 = [&](std::size_t offset) { return static_cast<int>(swdReadU32(record, offset)); };
    const auto u16 = [&](std::size_t offset) { return static_cast<int>(swdReadU16(record, offset)); };
    const auto text = [&](std::size_t offset) { return reinterpret_cast<const char*>(record + offset); };
    const auto loader = [&](const char* event, const char* localLine) {
        log->LogMessage(LOG_RET, " Event: %s", event);
        log->LogMessage(LOG_RET, "    Loader name: %s", text(kLoaderName));
        log->LogMessage(LOG_RET, "    Custom Loader: %d", u32(kLoaderCustom));
        log->LogMessage(LOG_RET, localLine, u32(kLoaderLocal));
    };
    log->LogMessage(LOG_RET, "-----------------");
    switch (swdReadU32(record, kType)) {
    case SWD_downloadEvent:
        log->LogMessage(LOG_RET, " Event: SWD_downloadEvent");
        log->LogMessage(LOG_RET, "    Status: %d", u32(kDlStatus));
        log->LogMessage(LOG_RET, "     Error: %d", u16(kDlError));
        log->LogMessage(LOG_RET, "%%Complete: %d", u16(kDlPercent));
        log->LogMessage(LOG_RET, "     Block: %d", u16(kDlBlock));
        log->LogMessage(LOG_RET, "   Address: %d", u32(kDlAddress));
        log->LogMessage(LOG_RET, "      Data: %s", text(kDlData));
        log->LogMessage(LOG_RET, "   Context: %d", u32(kUserContext));
        break;
    case SWD_nvBackupEvent:
        log->LogMessage(LOG_RET, " Event: SWD_nvBackupEvent");
        log->LogMessage(LOG_RET, "    Status: %d", u32(kNvStatus));
        log->LogMessage(LOG_RET, "     Error: %d", u16(kNvError));
        log->LogMessage(LOG_RET, "%%Complete: %d", u16(kNvPercent));
        log->LogMessage(LOG_RET, "   NV Item: %d", u16(kNvItem));
        if (*text(kNvData) != '\0') {
            log->LogMessage(LOG_RET, "      Data: %s", text(kNvData));
        }
        log->LogMessage(LOG_RET, "   Context: %d", u32(kUserContext));
        break;
    case SWD_doAutoRestore: log->LogMessage(LOG_RET, " Event: SWD_doAutoRestore"); break;
    case SWD_reportLoaderStatus: loader("SWD_reportLoaderStatus", "       Local File: %d"); break;
    case SWD_bootDownloadStart:
        log->LogMessage(LOG_RET, " Event: SWD_bootDownloadStart");
        log->LogMessage(LOG_RET, "    FLASH name: %s", text(kFlashName));
        log->LogMessage(LOG_RET, "    Loader Size: %d", u32(kLoaderSize));
        break;
    case SWD_bootReportLoaderStatus: loader("SWD_bootReportLoaderStatus", "  Local File name: %d"); break;
    case SWD_bootDownloadStatus:
        log->LogMessage(LOG_RET, " Event: SWD_bootDownloadStatus");
        log->LogMessage(LOG_RET, "    Status: %d", u32(kStatusCode));
        log->LogMessage(LOG_RET, "    Detail: %d", u32(kDetailCode));
        break;
    case SWD_bootDownloadProgress:
        log->LogMessage(LOG_RET, " Event: SWD_bootDownloadProgress");
        log->LogMessage(LOG_RET, "    Bytes written: %d", u32(kBytesWritten));
        break;
    case SWD_bootDownloadComplete: log->LogMessage(LOG_RET, " Event: SWD_bootDownloadComplete"); break;
    case SWD_MIReportLoaderStatus: loader("SWD_MIReportLoaderStatus", "   Local File name: %d"); break;
    case SWD_MIReportFlashStatus:
        log->LogMessage(LOG_RET, " Event: SWD_MIReportFlashStatus");
        log->LogMessage(LOG_RET, "    FLASH name: %s", text(kFlashName));
        break;
    case SWD_MIStartDownload:
        log->LogMessage(LOG_RET, " Event: SWD_MIStartDownload");
        log->LogMessage(LOG_RET, "    Image Size: %d", u32(kImageSize));
        log->LogMessage(LOG_RET, "    Image Type: %d", u32(kImageType));
        break;
    case SWD_MIDownloadProgress:
        log->LogMessage(LOG_RET, " Event: SWD_MIDownloadProgress");
        log->LogMessage(LOG_RET, "    Bytes Written: %d", u32(kBytesWritten));
        break;
    case SWD_MIDownloadComplete: log->LogMessage(LOG_RET, " Event: SWD_MIDownloadComplete"); break;
    case SWD_MIDownloadStatus:
        log->LogMessage(LOG_RET, " Event: SWD_MIDownloadStatus");
        log->LogMessage(LOG_RET, "    Detail Code: %d", u32(kDetailCode));
        log->LogMessage(LOG_RET, "    Status Code: %d", u32(kStatusCode));
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The object

SoftwareDownload::SoftwareDownload(std::string clientName, void*)
    : m_clientName(std::move(clientName))
    , m_worker(ComThreadManager::GetInstance())
{
    vemo::client::registerServerMarshallers();
    for (int n = 0; n < 3; ++n) {
        m_relays[n] = std::make_unique<VemoDownloadEvents>(this, n + 1);
    }
}

SoftwareDownload::~SoftwareDownload()
{
    waitForPendingCalls();
    if (m_listenerAdded) {
        removeListener(&m_listener);
    }
    // The relays first: once they are gone no sink reaches this object.
    for (auto& relay : m_relays) {
        relay.reset();
    }
    if (m_component || m_server) {
        try {
            m_worker->executeFunction(this, &SoftwareDownload::uninitialize, ComThreadManager::kInfinite);
        } catch (...) {
        }
    }
    ComThreadManager::ReleaseInstance();
}

void SoftwareDownload::log(unsigned category, const char* format, ...)
{
    DataLogFileHandler* log = m_log.load();
    if (log == nullptr) {
        return;
    }
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    log->LogMessage(category, "%s", line);
}

void SoftwareDownload::connect(int portNumber) { connect("COM" + std::to_string(portNumber)); }

void SoftwareDownload::connect(const std::string& portName)
{
    log(LOG_FN, "SoftwareDownload::connect( iComPort = %s", portName.c_str());
    m_portName = portName;
    if (!m_listenerAdded) {
        // The relays' notify threads start here. No agent exists yet, so
        // nothing is advised: the sinks are connected by each request.
        addListener(&m_listener, nullptr);
        m_listenerAdded = true;
    }
}

bool SoftwareDownload::ConfigureTimeOut(int id, unsigned long ms)
{
    log(LOG_FN, "SARN_ConfigureTimeOut( eTimeOutId = %d, iNewValue_ms = %lu)", id, ms);
    if (id != kDownloadTimeOutId) {
        log(LOG_RET, "SARN_ConfigureTimeOut() -- Error, invalid ID.");
        return false;
    }
    m_downloadTimeOutMs = ms;
    return true;
}

unsigned long SoftwareDownload::GetTimeOut(int id)
{
    if (id != kDownloadTimeOutId) {
        log(LOG_RET, "SARN_GetTimeOut() -- Error, invalid ID.");
        return id < kDownloadTimeOutId && id >= 0 ? static_cast<unsigned long>(id) : 0;
    }
    const unsigned long value = m_downloadTimeOutMs;
    log(LOG_RET, "SARN_GetTimeOut( eTimeOutId = %d, iNewValue_ms = %lu)", id, value);
    return value;
}

void SoftwareDownload::ConfigureCallBacks(SarnSwdEventCallback callback, void* userContext)
{
    m_listener.Configure(callback, userContext);
}

void SoftwareDownload::addListener(Listener* listener, Filter* filter)
{
    for (auto& relay : m_relays) {
        relay->addListener(listener, filter);
    }
}

void SoftwareDownload::removeListener(Listener* listener)
{
    for (auto& relay : m_relays) {
        relay->removeListener(listener);
    }
}

void SoftwareDownload::GetErrorInfo(bool& error, std::string& text)
{
    std::lock_guard lock(m_errorLock);
    error = m_error;
    text = m_errorText;
}

std::string SoftwareDownload::FailureText()
{
    std::lock_guard lock(m_errorLock);
    if (!m_error) {
        return std::string();
    }
    return m_errorReason.empty() ? m_errorText : m_errorText + " (" + m_errorReason + ")";
}

void SoftwareDownload::ClearError()
{
    std::lock_guard lock(m_errorLock);
    m_error = false;
    m_errorText.clear();
    m_errorReason.clear();
}

void SoftwareDownload::SetLogManager(DataLogFileHandler* log)
{
    m_log = log;
    m_listener.SetLog(log);
}

void SoftwareDownload::Error(const std::string& text)
{
    {
        std::lock_guard lock(m_errorLock);
        m_error = true;
        m_errorText = text;
        m_errorReason.clear();
    }
    if (!text.empty() && m_logErrors) {
        log(LOG_RET, "SoftwareDownload::Error( sErrorMessage = %s)", text.c_str());
    }
}

void SoftwareDownload::ErrorBecause(const std::string& text, const std::string& reason)
{
    Error(text);
    std::lock_guard lock(m_errorLock);
    m_errorReason = reason;
}

bool SoftwareDownload::VerifyFileExists(const char* name)
{
    std::ifstream file(name != nullptr ? name : "", std::ios::binary);
    if (!file.is_open()) {
        Error(std::string("SoftwareDownload::VerifyFileExists - Unable to open hex file: ") + (name ? name : ""));
        return false;
    }
    return true;
}

void SoftwareDownload::checkForErrors()
{
    bool flag = false;
    std::string text;
    m_listener.TakeError(flag, text);
    if (flag) {
        Error(text);
    }
}

bool SoftwareDownload::checkForListenerErrors()
{
    bool flag = false;
    std::string text;
    m_listener.TakeError(flag, text);
    return flag;
}

std::string SoftwareDownload::dumpComError(const _com_error& error) { return VemoServer::dumpComError(error); }

std::string SoftwareDownload::getHResultErrorDescription(unsigned long hr)
{
    const auto code = static_cast<std::uint32_t>(hr);
    // Facility 8: the low 16 bits are the system's error number.
    const std::uint32_t lookup = ((code >> 16) & 0x1FFFu) == 8 ? (code & 0xFFFFu) : code;
    const HRESULT asHresult = lookup <= 0xFFFFu ? HRESULT_FROM_WIN32(lookup) : static_cast<HRESULT>(lookup);
    const char* text = vemo::com::systemMessageText(asHresult);
    return text != nullptr ? text : "[Could not find an error description]";
}

std::uint64_t SoftwareDownload::runningRequest() const
{
    std::lock_guard lock(m_requestLock);
    return m_running ? m_request : 0;
}

void SoftwareDownload::endLocked(std::uint64_t request, End reason)
{
    if (!m_running || request != m_request || m_end != End::None) {
        return;
    }
    m_end = reason;
    m_requestEnded.notify_all();
}

void SoftwareDownload::recordOutcome(std::uint64_t request, std::uint32_t type, std::uint32_t status,
                                     const std::string& error)
{
    std::lock_guard lock(m_requestLock);
    if (!m_running || request != m_request) {
        // A record of an earlier request (or of none): it reached the
        // callback and the log, and ends nothing.
        return;
    }
    if (!error.empty()) {
        m_listener.Error(error);
        endLocked(request, End::ListenerError);
        return;
    }
    bool completes = false;
    if (type == m_expectedType) {
        completes = type == SWD_downloadEvent || type == SWD_nvBackupEvent ? status == m_expectedStatus : true;
    }
    if (completes) {
        endLocked(request, End::Completed);
    }
}

void SoftwareDownload::backupStepEnded(std::uint64_t request)
{
    std::lock_guard lock(m_requestLock);
    if (m_running && request == m_request) {
        m_nvBackupComplete = true;
    }
}

void SoftwareDownload::listenerFailed(std::uint64_t request, const std::string& text)
{
    std::lock_guard lock(m_requestLock);
    if (!m_running || request != m_request) {
        VEMO_LOG_ERROR("%s (an ended request's record)", text.c_str());
        return;
    }
    m_listener.Error(text);
    endLocked(request, End::ListenerError);
}

void SoftwareDownload::expect(std::uint32_t type, std::uint32_t status)
{
    m_expectedStatus = status;
    m_expectedType = type;
}

bool SoftwareDownload::abort()
{
    log(LOG_FN, "SARN_AbortSW_DownloadOperation()");
    return abortImpl();
}

bool SoftwareDownload::abortImpl()
{
    // Runs on the caller's thread, not the worker's (which is busy with the
    // request): it ends the running request's wait, and the request's
    // detach aborts the agent. No interface call is made here.
    std::lock_guard lock(m_requestLock);
    if (!m_running) {
        return false;
    }
    endLocked(m_request, End::Aborted);
    return true;
}

bool SoftwareDownload::WaitForActionCompletionEvents()
{
    const auto timeout = std::chrono::milliseconds(m_downloadTimeOutMs.load());
    End end = End::None;
    {
        std::unique_lock lock(m_requestLock);
        m_requestEnded.wait_for(lock, timeout, [this] { return m_end != End::None; });
        if (m_end == End::None) {
            // The time-out is this request's end: nothing later counts.
            m_end = End::TimedOut;
        }
        end = m_end;
    }
    checkForErrors();
    switch (end) {
    case End::Aborted: Error(kAbortedText); break;
    case End::ServerGone:
        Error("SoftwareDownload::WaitForActionCompletionEvents - The connection to the VEMO Server ended");
        break;
    case End::TimedOut: Error("SoftwareDownload::waitWithMessageLoop() -- Timeout exceeded"); break;
    default: break;
    }
    std::lock_guard lock(m_errorLock);
    return !m_error;
}

// ---------------------------------------------------------------------------
// Attaching and detaching (worker)

std::string SoftwareDownload::portDisplayName() const
{
    std::string name = m_portName;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name.find("COM") == std::string::npos) {
        name = "COM" + name;
    }
    return name;
}

bool SoftwareDownload::attachAgent()
{
    m_server = std::make_unique<CVEMOServer>();
    if (const HRESULT hr = m_server->Connect(m_clientName); FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
        ErrorBecause("SoftwareDownload::initialize - Failed to connect to the VEMO Server",
                     "the VEMO Server could not be reached: " + getHResultErrorDescription(static_cast<unsigned>(hr))
                         + ", code " + code);
        return false;
    }
    m_port = std::make_unique<CVEMOPort>();
    ComPtr<IOrvelServer> server;
    server.Attach(m_server->GetServer());
    m_serverConnection = vemo::com::rpc::proxyConnection(server.Get());
    ComPtr<IOrvelResources> resources;
    check(server->GetIOrvelResources(resources.GetAddressOf()));
    ComPtr<IOrvelPortConfig> portConfig;
    check(resources->GetIOrvelPortConfig(portConfig.GetAddressOf()));
    const std::string name = portDisplayName();
    SHORT portId = 0;
    if (const HRESULT hr = portConfig->GetPortIdByPortName(Bstr(name).get(), &portId); FAILED(hr)) {
        // The dump's description says which port the server does not know.
        vemo::com::reportError("SoftwareDownload", name + " is not a port of the VEMO Server (its port configuration has no such name)",
                               vemo::com::uuidOf<IOrvelPortConfig>(), hr);
        IErrorInfo* info = nullptr;
        ::GetErrorInfo(0, &info);
        throw _com_error(hr, info);
    }
    m_port->SetPort(portId, m_server->GetServer());
    m_phone.Attach(m_port->GetPhone());
    ComPtr<IOrvelPhoneModule> module;
    check(m_phone->GetPhoneModule(pmPhoneInfo, 0, module.GetAddressOf()));
    ComPtr<IOrvelModPhoneInfo> info;
    check(module->QueryInterface(vemo::com::uuidOf<IOrvelModPhoneInfo>(), info.ReleaseAndGetVoidAddressOf()));
    BYTE model = 0;
    check(info->get_MobileModel(&model));
    m_phoneModel = model;
    SHORT instance = 0;
    ComPtr<IOrvelComponent> component;
    check(server->ComponentCreate(Bstr(kAgentClass).get(), portId, &instance, component.GetAddressOf()));
    m_instanceId = instance;
    m_agentCreated = true;
    m_component = component.Get();
    return true;
}

void SoftwareDownload::detachAgent()
{
    if (m_server) {
        if (m_agentCreated) {
            // Only the agent this attach created: after a failed attach the
            // id is another request's, perhaps another client's component.
            ComPtr<IOrvelServer> server;
            server.Attach(m_server->GetServer());
            m_agentCreated = false;
            if (server) {
                check(server->ComponentRemove(m_instanceId));
            }
        }
        m_server->Disconnect();
    }
    m_port.reset();
    m_server.reset();
}

void SoftwareDownload::initialize()
{
    ClearError();
    try {
        m_nvBackupFile = std::make_unique<PhoneStorage>();
        m_serverConnection = 0;
        const bool attached = attachAgent();
        if (m_serverConnection != 0) {
            // The server's end ends this request's wait, whether or not one
            // of its agent's events has arrived.
            const std::uint64_t request = runningRequest();
            m_watchCookie = vemo::com::rpc::watchConnectionEnd(m_serverConnection, [this, request] {
                std::lock_guard lock(m_requestLock);
                endLocked(request, End::ServerGone);
            });
        }
        if (!attached) {
            return;
        }
        const auto query = [&](const IID& iid, void** out) {
            const HRESULT hr = m_component->QueryInterface(iid, out);
            if (hr != E_NOINTERFACE) {
                check(hr);
            }
        };
        query(vemo::com::uuidOf<IOrvelDownloadAgent>(), m_agent.ReleaseAndGetVoidAddressOf());
        query(vemo::com::uuidOf<IOrvelDownloadAgent2>(), m_agent2.ReleaseAndGetVoidAddressOf());
        query(vemo::com::uuidOf<IOrvelDownloadAgent3>(), m_agent3.ReleaseAndGetVoidAddressOf());
        connectToConnectionPointImpl();
        m_logErrors = true;
    } catch (const _com_error& error) {
        Error("SoftwareDownload::initialize - COM exception thrown. " + dumpComError(error));
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("SoftwareDownload::initialize: %s", error.what());
        ErrorBecause("SoftwareDownload::initialize - Unknown exception thrown.", portDisplayName() + ": " + error.what());
    } catch (...) {
        Error("SoftwareDownload::initialize - Unknown exception thrown.");
    }
}

void SoftwareDownload::uninitialize()
{
    try {
        if (m_agent) {
            check(m_agent->Abort());
        }
        disconnectFromConnectionPointImpl();
        m_configuration.Reset();
        for (auto& point : m_points) {
            point.Reset();
        }
        m_agent.Reset();
        m_agent2.Reset();
        m_agent3.Reset();
        m_component.Reset();
        m_phone.Reset();
        detachAgent();
        closeNvBackupFile();
        m_logErrors = false;
    } catch (const _com_error& error) {
        Error("SoftwareDownload::uninitialize - COM exception thrown. " + dumpComError(error));
    } catch (...) {
        Error("SoftwareDownload::uninitialize - Unknown exception thrown.");
    }
    // Whatever failed above, nothing of this request is used again: a new
    // attach makes new links and a new agent.
    m_agent.Reset();
    m_agent2.Reset();
    m_agent3.Reset();
    m_component.Reset();
    m_phone.Reset();
    m_configuration.Reset();
    m_agentCreated = false;
    m_port.reset();
    m_server.reset();
    closeNvBackupFile();
    m_logErrors = false;
}

void SoftwareDownload::connectToConnectionPointImpl()
{
    ClearError();
    if (m_sinksConnected) {
        return;
    }
    static constexpr const char* kNotFound[3] = {
        "SoftwareDownload::connectToConnectionPointImpl - Unable to find the Event connection point",
        "SoftwareDownload::connectToConnectionPointImpl - Unable to find the Event2 connection point",
        "SoftwareDownload::connectToConnectionPointImpl - Unable to find the Event3 connection point",
    };
    try {
        ComPtr<IConnectionPointContainer> container;
        if (m_agent) {
            const HRESULT hr = m_agent->QueryInterface(vemo::com::uuidOf<IConnectionPointContainer>(),
                                                       container.ReleaseAndGetVoidAddressOf());
            if (hr != E_NOINTERFACE) {
                check(hr);
            }
        }
        const std::uint64_t request = runningRequest();
        for (int n = 0; n < 3; ++n) {
            // Each request advises sinks of its own: what they queue is
            // stamped with this request.
            ComPtr<IUnknown> made;
            made.Attach(m_relays[n]->newSink(request));
            ComPtr<IUnknown> sink;
            if (FAILED(made->QueryInterface(IID_IUnknown, sink.ReleaseAndGetVoidAddressOf()))) {
                Error("SoftwareDownload::connectToConnectionPointImpl - QueryInterface for IUnknown failed");
                continue;
            }
            if (!container) {
                check(E_POINTER);
            }
            m_points[n].Reset();
            if (FAILED(container->FindConnectionPoint(m_relays[n]->sinkIid(), m_points[n].GetAddressOf()))) {
                Error(kNotFound[n]);
                continue;
            }
            if (FAILED(m_points[n]->Advise(sink.Get(), &m_cookies[n]))) {
                m_cookies[n] = 0;
                Error("SoftwareDownload::connectToConnectionPointImpl - ConnectionPoint->Advise failed");
            }
        }
        m_sinksConnected = true;
    } catch (const _com_error& error) {
        Error("SoftwareDownload::connectToConnectionPointImpl - COM exception thrown. " + dumpComError(error));
    } catch (...) {
        Error("SoftwareDownload::connectToConnectionPointImpl - Unknown exception thrown.");
    }
}

void SoftwareDownload::disconnectFromConnectionPointImpl()
{
    static constexpr const char* kFailed[3] = {
        "SoftwareDownload::disconnectFromConnectionPointImpl - Failed to Unadvise from connection point",
        "SoftwareDownload::disconnectFromConnectionPointImpl - Failed to Unadvise from Event2 connection point",
        "SoftwareDownload::disconnectFromConnectionPointImpl - Failed to Unadvise from Event 3connection point",
    };
    try {
        for (int n = 0; n < 3; ++n) {
            if (m_cookies[n] == 0) {
                continue;
            }
            const DWORD cookie = std::exchange(m_cookies[n], 0);
            if (!m_points[n]) {
                check(E_POINTER);
            }
            if (FAILED(m_points[n]->Unadvise(cookie))) {
                Error(kFailed[n]);
            }
        }
    } catch (const _com_error& error) {
        Error("SoftwareDownload::disconnectFromConnectionPointImpl - COM exception thrown. " + dumpComError(error));
    } catch (...) {
        Error("SoftwareDownload::disconnectFromConnectionPointImpl - Unknown exception thrown.");
    }
    // Whatever the agent still sends for this request is dropped.
    for (auto& relay : m_relays) {
        relay->dropSink();
    }
    std::fill(m_cookies.begin(), m_cookies.end(), 0);
    m_sinksConnected = false;
}

// ---------------------------------------------------------------------------
// Requests

void SoftwareDownload::runRequest(const char* entryLine, Request request, bool clearError)
{
    if (entryLine != nullptr) {
        log(LOG_FN, "%s", entryLine);
    }
    if (clearError) {
        ClearError();
    }
    {
        // A new request number: records, aborts and server ends of earlier
        // requests name theirs and end nothing of this one.
        std::lock_guard lock(m_requestLock);
        ++m_request;
        m_running = true;
        m_end = End::None;
        m_expectedType = kNoExpectedEvent;
        checkForListenerErrors();
    }
    try {
        m_worker->executeFunction(this, &SoftwareDownload::requestImpl, static_cast<std::uintptr_t>(request),
                                  ComThreadManager::kInfinite);
    } catch (const std::exception& error) {
        Error(std::string("SoftwareDownload - ") + error.what());
    }
    if (m_watchCookie != 0) {
        // Waits for a watch call that runs (it takes the request lock, not
        // held here).
        vemo::com::rpc::cancelConnectionWatch(std::exchange(m_watchCookie, 0));
    }
    {
        std::lock_guard lock(m_requestLock);
        m_running = false;
        m_expectedType = kNoExpectedEvent;
    }
    checkForErrors();
}

void SoftwareDownload::requestImpl(std::uintptr_t request) { runRequestBody(static_cast<Request>(request)); }

void SoftwareDownload::runRequestBody(Request request)
{
    static constexpr RequestTexts kTexts[] = {
        {"SoftwareDownload::uploadZrnFileImpl - COM exception thrown. ",
         "SoftwareDownload::uploadZrnFileImpl - Unknown exception thrown."},
        {"SoftwareDownload::downloadZrnFileImpl - COM exception thrown. ",
         "SoftwareDownload::downloadZrnFileImpl - Unknown exception thrown."},
        {"SoftwareDownload::uploadHexFileImpl - COM exception thrown. ",
         "SoftwareDownload::uploadHexFileImpl - Unknown exception thrown."},
        {"SoftwareDownload::uploadBootLoaderOnlyHexFileImpl - COM exception thrown. ",
         "SoftwareDownload::uploadBootLoaderOnlyHexFileImpl - Unknown exception thrown."},
        {"SoftwareDownload::UploadBootLoaderBeforeImageHexFileImpl - COM exception thrown. ",
         "SoftwareDownload::UploadBootLoaderBeforeImageHexFileImpl - Unknown exception thrown."},
        {"SoftwareDownload::uploaduploadBootfileImpl - COM exception thrown. ",
         "SoftwareDownload::uploaduploadBootfileImpl - Unknown exception thrown."},
        {"SoftwareDownload::uploadCEFS_FileImpl - COM exception thrown. ",
         "SoftwareDownload::uploadCEFS_FileImpl - Unknown exception thrown."},
        {"SoftwareDownload::uploadCEFS_FileImpl2 - COM exception thrown. ",
         "SoftwareDownload::uploadCEFS_FileImpl2 - Unknown exception thrown."},
        {"SoftwareDownload::uploadMultiImage_Impl - COM exception thrown. ",
         "SoftwareDownload::uploadMultiImage_Impl - Unknown exception thrown."},
        {"SoftwareDownload::getPhoneMode_Impl - COM exception thrown. ",
         "SoftwareDownload::getPhoneMode_Impl - Unknown exception thrown."},
    };
    const RequestTexts& texts = kTexts[static_cast<int>(request)];
    ClearError();
    if (!checkRequestFiles(request)) {
        return;
    }
    if (request == Request::BootLoaderBeforeImage) {
        // Only a file check: the name waits in the client for the next
        // image download, whose agent gets it (a request's agent is removed
        // with the request, so the name cannot wait there).
        if (!VerifyFileExists(m_fileName.c_str())) {
            Error("SoftwareDownload::UploadBootLoaderBeforeImageHexFileImpl - Unable to open hex file: " + m_fileName);
            return;
        }
        m_bootLoaderBeforeImage = m_fileName;
        return;
    }
    initialize();
    {
        std::unique_lock lock(m_errorLock);
        if (m_error) {
            // The attach's own error stands; a failing detach after it
            // must not replace it.
            const std::string text = m_errorText;
            const std::string reason = m_errorReason;
            lock.unlock();
            uninitialize();
            lock.lock();
            m_error = true;
            m_errorText = text;
            m_errorReason = reason;
            return;
        }
    }
    try {
        switch (request) {
        case Request::Restore: uploadZrnFileImpl(); break;
        case Request::Backup: downloadZrnFileImpl(); break;
        case Request::HexFile: uploadHexFileImpl(); break;
        case Request::BootLoaderOnly: uploadBootLoaderOnlyHexFileImpl(); break;
        case Request::BootFile: uploadBootfileImpl(); break;
        case Request::Cefs: uploadCEFS_FileImpl(false); break;
        case Request::Cefs2: uploadCEFS_FileImpl(true); break;
        case Request::MultiImage: uploadMultiImage_Impl(); break;
        case Request::PhoneMode: getPhoneMode_Impl(); break;
        case Request::BootLoaderBeforeImage: break;
        }
    } catch (const _com_error& error) {
        Error(texts.comError + dumpComError(error));
    } catch (const std::exception&) {
        Error(request == Request::MultiImage ? "Upload MI - std::exception" : texts.otherError);
    } catch (...) {
        Error(texts.otherError);
    }
    // The request's own error is the cause: a detach that fails after it
    // (the server gone, say) does not replace it.
    bool failed = false;
    std::string text;
    std::string reason;
    {
        std::lock_guard lock(m_errorLock);
        failed = m_error;
        text = m_errorText;
        reason = m_errorReason;
    }
    uninitialize();
    if (failed) {
        std::lock_guard lock(m_errorLock);
        m_error = true;
        m_errorText = text;
        m_errorReason = reason;
    }
}

bool SoftwareDownload::checkRequestFiles(Request request)
{
    std::vector<RequestFile> files;
    // The text the program would get had the agent found the file missing;
    // the boot file's agent only keeps the name, so it has the text of the
    // other boot-loader-file requests.
    std::string text = "Multiple Image Software Download Error.  Download Aborted.";
    switch (request) {
    case Request::MultiImage: files = multiImageFiles(m_miNames, m_miDownloadBitmask); break;
    case Request::Cefs:
    case Request::Cefs2: files = {{&m_partitionFileName, "partition file"}, {&m_fileName, "CEFS image"}}; break;
    case Request::BootFile:
        files = {{&m_fileName, "boot file"}};
        text = "SoftwareDownload::uploadBootfileImpl - Unable to open hex file: " + m_fileName;
        break;
    default: return true;
    }
    for (const RequestFile& file : files) {
        // A relative name is the server's data folder's, which this process
        // cannot resolve: the agent checks it before it touches the phone.
        if (!std::filesystem::path(*file.name).is_absolute()) {
            continue;
        }
        // Opened as the agent opens it.
        const auto opened = vemo::platform::FileMapping::open(*file.name, false);
        if (!opened) {
            ErrorBecause(text, std::string(file.what) + ": " + opened.error().message());
            return false;
        }
    }
    return true;
}

bool SoftwareDownload::prepareZrnForWriting(const std::string& fileName, const char* failureText)
{
    // The backup goes to a new file beside the target: an earlier backup
    // of that name stays until this one is complete.
    const std::string work = fileName + kIncompleteSuffix;
    {
        std::lock_guard lock(m_requestLock);
        m_nvBackupComplete = false;
    }
    m_nvBackupFile->CreateFile(work.c_str());
    m_nvBackupFile->Close(true);
    if (!m_nvBackupFile->OpenForWrite(work.c_str(), m_phoneModel, kZrnConfiguration)) {
        ErrorBecause(failureText, work + " could not be written");
        return false;
    }
    m_nvBackupWork = work;
    m_nvBackupTarget = fileName;
    m_configuration = m_nvBackupFile->GetConfigurationStorage();
    return true;
}

void SoftwareDownload::closeNvBackupFile()
{
    if (!m_nvBackupFile) {
        return;
    }
    const bool committed = m_nvBackupFile->Close(true);
    m_nvBackupFile.reset();
    const std::string work = std::exchange(m_nvBackupWork, std::string());
    const std::string target = std::exchange(m_nvBackupTarget, std::string());
    if (work.empty()) {
        return;
    }
    bool complete = false;
    {
        std::lock_guard lock(m_requestLock);
        complete = std::exchange(m_nvBackupComplete, false);
    }
    if (!complete || !committed) {
        VEMO_LOG_WARN("NV backup: %s is incomplete and keeps that name; %s is left as it was", work.c_str(),
                         target.c_str());
        return;
    }
    std::error_code error;
    std::filesystem::rename(work, target, error);
    if (error) {
        Error("SoftwareDownload - The NV backup " + work + " could not take the name " + target + ": "
              + error.message());
    }
}

void SoftwareDownload::uploadZrnFile(const std::string& fileName, const std::string& spc, bool autoRestore,
                                     bool skipReset, bool allowEsnMismatch)
{
    m_fileName = fileName;
    m_spc = spc;
    m_autoRestore = autoRestore;
    m_skipReset = skipReset;
    m_allowEsnMismatch = allowEsnMismatch;
    runRequest("SARN_UploadZrnFile()", Request::Restore);
}

void SoftwareDownload::uploadZrnFile(const std::string& fileName, const std::string& spc, bool autoRestore,
                                     bool skipReset, bool allowEsnMismatch, bool skipModelCheck)
{
    m_skipModelCheck = skipModelCheck;
    uploadZrnFile(fileName, spc, autoRestore, skipReset, allowEsnMismatch);
    m_skipModelCheck = false;
}

void SoftwareDownload::uploadZrnFileImpl()
{
    constexpr const char* kStorageFailed = "SoftwareDownload::uploadZrnFileImpl - New Phone Storage Failed";
    if (!m_nvBackupFile->OpenFile(m_fileName.c_str()) && !m_nvBackupFile->OpenFileReadOnly(m_fileName.c_str())) {
        std::error_code error;
        const bool exists = std::filesystem::exists(m_fileName, error);
        ErrorBecause(kStorageFailed,
                     m_fileName + (exists ? " is not a ZRN file that can be opened" : " does not exist"));
        return;
    }
    WORD model = 0;
    std::string name;
    if (!m_nvBackupFile->GetConfiguration(0, &model, &name)) {
        m_nvBackupFile->Close(false);
        Error("SoftwareDownload::uploadZrnFileImpl - The file holds no configuration");
        return;
    }
    if (!m_skipModelCheck && model != m_phoneModel) {
        m_nvBackupFile->Close(false);
        Error("SoftwareDownload::uploadZrnFileImpl - The file is for phone model " + std::to_string(model)
              + ", the phone is model " + std::to_string(m_phoneModel));
        return;
    }
    if (!m_nvBackupFile->SelectConfiguration(model, kZrnConfiguration)) {
        m_nvBackupFile->Close(false);
        Error("SoftwareDownload::uploadZrnFileImpl - The file has no \"default\" configuration for model "
              + std::to_string(model));
        return;
    }
    m_configuration = m_nvBackupFile->GetConfigurationStorage();
    if (m_autoRestore) {
        expect(SWD_downloadEvent, kStatusDownloadDone);
    } else {
        expect(SWD_nvBackupEvent, kStatusRestoreDone);
    }
    if (!m_agent) {
        check(E_POINTER);
    }
    check(m_agent->StartRestoreToPhone(m_configuration.Get(), Bstr(m_spc).get(), flag(m_autoRestore),
                                       flag(m_skipReset), flag(m_allowEsnMismatch)));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::downloadZrnFile(const std::string& fileName, const std::string& spc)
{
    m_fileName = fileName;
    m_spc = spc;
    runRequest("SARN_DownloadZrnFile()", Request::Backup, false);
}

void SoftwareDownload::downloadZrnFileImpl()
{
    if (!prepareZrnForWriting(m_fileName, "SoftwareDownload::downloadZrnFileImpl - New Phone Storage Failed")) {
        return;
    }
    expect(SWD_nvBackupEvent, kStatusBackupDone);
    if (!m_agent) {
        check(E_POINTER);
    }
    check(m_agent->StartBackupFromPhone(m_configuration.Get(), Bstr(m_spc).get()));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::uploadHexFile(const std::string& fileName, const std::string& spc, bool clearErrorLog,
                                     bool overrideModelCheck, bool skipReset, bool useTunnelingDiag,
                                     bool useCustomArmprg, bool dloadArmprg, bool useNvBackupFile,
                                     const std::string& nvBackupFileName)
{
    m_fileName = fileName;
    m_spc = spc;
    m_clearErrorLog = clearErrorLog;
    m_overrideModelCheck = overrideModelCheck;
    m_skipReset = skipReset;
    m_useTunnelingDiag = useTunnelingDiag;
    m_useCustomArmprg = useCustomArmprg;
    m_dloadArmprg = dloadArmprg;
    m_useNvBackupFile = useNvBackupFile;
    m_nvBackupFileName = nvBackupFileName;
    runRequest(nullptr, Request::HexFile);
}

void SoftwareDownload::uploadHexFileImpl()
{
    if (!VerifyFileExists(m_fileName.c_str())) {
        Error("SoftwareDownload::uploadHexFileImpl - Unable to open hex file: " + m_fileName);
        return;
    }
    if (m_useNvBackupFile) {
        if (!prepareZrnForWriting(m_nvBackupFileName, "SoftwareDownload::uploadHexFileImpl - New Phone Storage Failed")) {
            return;
        }
    } else {
        m_configuration.Reset();
    }
    expect(SWD_downloadEvent, kStatusDownloadDone);
    if (!m_agent) {
        check(E_POINTER);
    }
    if (!m_bootLoaderBeforeImage.empty()) {
        // The boot loader kept by UploadBootLoaderBeforeImageHexFile goes
        // to this agent, once.
        const std::string bootLoader = std::exchange(m_bootLoaderBeforeImage, std::string());
        if (!m_agent2) {
            check(E_POINTER);
        }
        check(m_agent2->DownloadBootLoaderBeforeImage(Bstr(bootLoader).get()));
    }
    check(m_agent->StartLocalDownload(Bstr(m_fileName).get(), Bstr(m_spc).get(), flag(m_clearErrorLog),
                                      m_configuration.Get(), flag(m_overrideModelCheck), flag(m_skipReset),
                                      flag(m_useTunnelingDiag), flag(m_useCustomArmprg), flag(m_dloadArmprg)));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::uploadBHexFile(const std::string& fileName, const std::string& spc, bool useCustomArmprg,
                                      bool dloadArmprg)
{
    m_fileName = fileName;
    m_spc = spc;
    m_useCustomArmprg = useCustomArmprg;
    m_dloadArmprg = dloadArmprg;
    runRequest("SARN_UploadBootLoaderOnlyHexFile()", Request::BootLoaderOnly);
}

void SoftwareDownload::uploadBootLoaderOnlyHexFileImpl()
{
    m_configuration.Reset();
    if (!VerifyFileExists(m_fileName.c_str())) {
        Error("SoftwareDownload::UploadBootLoaderOnlyHexFileImpl - Unable to open hex file: " + m_fileName);
        return;
    }
    expect(SWD_bootDownloadComplete, 0);
    if (!m_agent2) {
        check(E_POINTER);
    }
    check(m_agent2->DownloadBootLoaderOnly(Bstr(m_fileName).get(), Bstr(m_spc).get(), flag(m_useCustomArmprg),
                                           flag(m_dloadArmprg)));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::UploadBootLoaderBeforeImageHexFile(const std::string& fileName)
{
    m_fileName = fileName;
    m_useCustomArmprg = false;
    m_dloadArmprg = false;
    runRequest("SARN_UploadBootFileBeforeHexFile()", Request::BootLoaderBeforeImage);
}

void SoftwareDownload::uploadBootfile(const std::string& fileName)
{
    m_fileName = fileName;
    runRequest("SARN_UploadBootLoaderOnlyHexFile()", Request::BootFile);
}

void SoftwareDownload::uploadBootfileImpl()
{
    // The agent only stores the name: no operation starts and no event
    // follows, so there is nothing to wait for.
    expect(SWD_bootDownloadComplete, 0);
    if (!m_agent2) {
        check(E_POINTER);
    }
    check(m_agent2->DownloadBootLoaderBeforeImage(Bstr(m_fileName).get()));
}

void SoftwareDownload::uploadCEFS_File(const std::string& cefsFileName, const std::string& partitionFileName)
{
    m_fileName = cefsFileName;
    m_partitionFileName = partitionFileName;
    runRequest("SARN_UploadCEFS_File()", Request::Cefs);
}

void SoftwareDownload::uploadCEFS_File2(const std::string& cefsFileName, const std::string& partitionFileName,
                                        long dloadArmprg)
{
    m_fileName = cefsFileName;
    m_partitionFileName = partitionFileName;
    m_miDloadArmprg = dloadArmprg;
    runRequest("SARN_UploadCEFS_File2()", Request::Cefs2);
}

void SoftwareDownload::uploadCEFS_FileImpl(bool second)
{
    expect(SWD_MIDownloadComplete, 0);
    if (second) {
        if (!m_agent3) {
            check(E_POINTER);
        }
        check(m_agent3->DownloadCEFS_Image2(Bstr(m_fileName).get(), Bstr(m_partitionFileName).get(),
                                            m_miDloadArmprg));
    } else {
        if (!m_agent2) {
            check(E_POINTER);
        }
        check(m_agent2->DownloadCEFS_Image(Bstr(m_fileName).get(), Bstr(m_partitionFileName).get()));
    }
    WaitForActionCompletionEvents();
}

void SoftwareDownload::uploadMultiImage(const std::array<std::string, 13>& names, bool overridePrtnTable,
                                        bool useTrustedMode, const std::string& spc, bool clearErrorLog,
                                        const std::string& nvBackupFileName, bool overrideModelCheck,
                                        bool skipReset, bool useCustomArmprg, long dloadArmprg,
                                        long downloadBitmask)
{
    m_miNames = names;
    m_miOverridePrtnTable = overridePrtnTable;
    m_miUseTrustedMode = useTrustedMode;
    m_miSpc = spc;
    m_miClearErrorLog = clearErrorLog;
    m_miNvBackupFileName = nvBackupFileName;
    m_miOverrideModelCheck = overrideModelCheck;
    m_miSkipReset = skipReset;
    m_miUseCustomArmprg = useCustomArmprg;
    m_miDloadArmprg = dloadArmprg;
    m_miDownloadBitmask = downloadBitmask;
    runRequest("SARN_UploadMultiImage()", Request::MultiImage);
}

void SoftwareDownload::uploadMultiImage_Impl()
{
    bool fileOpen = false;
    if (!m_miNvBackupFileName.empty()) {
        if (!prepareZrnForWriting(m_miNvBackupFileName,
                                  "SoftwareDownload::uploadMultiImage_Impl - New Phone Storage Failed")) {
            return;
        }
        fileOpen = true;
    }
    expect(SWD_MIDownloadComplete, 0);
    if (!m_agent2) {
        check(E_POINTER);
    }
    const auto name = [&](int index) { return Bstr(m_miNames[index]); };
    check(m_agent2->OTPStartDownload(name(1).get(), name(0).get(), name(2).get(), name(3).get(), name(4).get(),
                                     name(5).get(), name(6).get(), name(7).get(), name(8).get(), name(9).get(),
                                     name(10).get(), flag(m_miOverridePrtnTable), flag(m_miUseTrustedMode),
                                     Bstr(m_miSpc).get(), flag(m_miClearErrorLog),
                                     fileOpen ? m_configuration.Get() : nullptr, flag(m_miOverrideModelCheck),
                                     flag(m_miSkipReset), flag(m_miUseCustomArmprg), m_miDloadArmprg,
                                     m_miDownloadBitmask));
    WaitForActionCompletionEvents();
    if (fileOpen) {
        m_configuration.Reset();
        closeNvBackupFile();
    }
}

SWD_enPhoneMode SoftwareDownload::getPhoneMode()
{
    log(LOG_FN, "SARN_GetVemoPhoneStatus()");
    m_phoneMode = 0;
    runRequest(nullptr, Request::PhoneMode);
    return m_phoneMode;
}

void SoftwareDownload::getPhoneMode_Impl()
{
    m_phoneMode = 0;
    if (!m_phone) {
        check(E_POINTER);
    }
    enPhoneMode mode{};
    check(m_phone->get_PhoneMode(&mode));
    m_phoneMode = static_cast<int>(mode);
}
