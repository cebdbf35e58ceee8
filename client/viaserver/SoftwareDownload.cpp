// The software-download client: construction, configuration, the error
// state and the running request's wait. The requests are in
// software_download_requests.cpp, the agent's attach and detach in
// software_download_agent.cpp, the built-in listener and the sinks in
// software_download_events.cpp.
#include "client/viaserver/SoftwareDownload.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "client/core/DataLogFileHandler.h"
#include "client/server/CVEMOServer.h"
#include "client/server/VemoServer.h"
#include "client/server/server_marshallers.h"
#include "client/viaserver/PhoneStorage.h"
#include "com/com_error.h"

// ---------------------------------------------------------------------------
// The object

SoftwareDownload::SoftwareDownload(std::string clientName, void*)
    : m_clientName(std::move(clientName))
    , m_worker(ComThreadManager::GetInstance())
{
    // Each of the three relays gets this object and its own number, 1 to 3.
    vemo::client::registerServerMarshallers();
    for (int n = 0; n < 3; ++n) {
        m_relays[n] = std::make_unique<VemoDownloadEvents>(this, n + 1);
    }
}

SoftwareDownload::~SoftwareDownload()
{
    // Pending worker calls finish before anything they use is torn down. The built-in listener
    // then leaves the relays while they still exist.
    waitForPendingCalls();
    if (m_listenerAdded) {
        removeListener(&m_listener);
    }
    // The relays first: once they are gone no sink reaches this object.
    for (auto& relay : m_relays) {
        relay.reset();
    }
    // Uninitialize runs on the worker with no time limit, and only while an agent component or
    // server object remains. Any exception is swallowed so that the destructor cannot throw.
    if (m_component || m_server) {
        try {
            m_worker->executeFunction(this, &SoftwareDownload::uninitialize, ComThreadManager::kInfinite);
        } catch (...) {
        }
    }
    // This balances the GetInstance in the constructor, and it comes last because the uninitialize
    // call above still needs the worker.
    ComThreadManager::ReleaseInstance();
}

void SoftwareDownload::log(unsigned category, const char* format, ...)
{
    // m_log is null until SetLogManager gives one; without a log the format is not even expanded.
    DataLogFileHandler* log = m_log.load();
    if (log == nullptr) {
        return;
    }
    // vsnprintf cuts longer lines to 1023 characters. The result is passed as a "%s" argument, so
    // a percent sign in the text is not read as a format again.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    log->LogMessage(category, "%s", line);
}

void SoftwareDownload::connect(int portNumber)
{
    // Port 7 becomes "COM7".
    connect("COM" + std::to_string(portNumber));
}

void SoftwareDownload::connect(const std::string& portName)
{
    log(LOG_FN, "SoftwareDownload::connect( iComPort = %s", portName.c_str());
    // Only the name is kept here; an agent for this port is made by each request.
    m_portName = portName;
    if (!m_listenerAdded) {
        // The relays' notify threads start here. No agent exists yet, so
        // nothing is advised: the sinks are connected by each request.
        addListener(&m_listener, nullptr);
        // The flag makes later connect calls skip adding the listener a second time.
        m_listenerAdded = true;
    }
}

bool SoftwareDownload::ConfigureTimeOut(int id, unsigned long ms)
{
    log(LOG_FN, "SARN_ConfigureTimeOut( eTimeOutId = %d, iNewValue_ms = %lu)", id, ms);
    // Only the download time-out id is accepted. The stored value is read at the start of each
    // later WaitForActionCompletionEvents.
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
    // Flag and text are read under one lock, so a worker's Error cannot be seen half-written.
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
    // A text "Failed to connect" with reason "COM7: No phone found on this port" gives "Failed to
    // connect (COM7: No phone found on this port)".
    return m_errorReason.empty() ? m_errorText : m_errorText + " (" + m_errorReason + ")";
}

std::string SoftwareDownload::AgentFailureReport()
{
    std::lock_guard lock(m_errorLock);
    return m_agentReport;
}

std::string SoftwareDownload::agentFailureReport(const std::string& reason, const std::string& log)
{
    if (log.empty()) {
        return reason;
    }
    // Reason "timeout" with log "a.log" gives "timeout; the download agent's log: a.log"; with an
    // empty reason it is just "the download agent's log: a.log".
    return (reason.empty() ? std::string() : reason + "; ") + "the download agent's log: " + log;
}

void SoftwareDownload::ClearError()
{
    std::lock_guard lock(m_errorLock);
    m_error = false;
    m_errorText.clear();
    m_errorReason.clear();
    m_agentReport.clear();
}

void SoftwareDownload::SetLogManager(DataLogFileHandler* log)
{
    m_log = log;
    // The listener's log is set as well.
    m_listener.SetLog(log);
}

void SoftwareDownload::Error(const std::string& text)
{
    {
        std::lock_guard lock(m_errorLock);
        m_error = true;
        m_errorText = text;
        // A new error drops any earlier reason; ErrorBecause sets its own reason after this.
        m_errorReason.clear();
    }
    // Errors are logged only when m_logErrors is set and the text is not empty.
    if (!text.empty() && m_logErrors) {
        log(LOG_RET, "SoftwareDownload::Error( sErrorMessage = %s)", text.c_str());
    }
}

void SoftwareDownload::ErrorBecause(const std::string& text, const std::string& reason)
{
    // Error takes the lock itself, so the reason is set under a second lock. Between the two, a
    // reader can see the new text without its reason.
    Error(text);
    std::lock_guard lock(m_errorLock);
    m_errorReason = reason;
}

bool SoftwareDownload::VerifyFileExists(const char* name)
{
    // A null name is tried as an empty name.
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
    // TakeError clears the listener's error, so each listener error moves into this object's state
    // once.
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
    // The listener's error is taken and dropped here; only whether there was one is returned.
    return flag;
}

std::string SoftwareDownload::dumpComError(const _com_error& error)
{
    return VemoServer::dumpComError(error);
}

std::string SoftwareDownload::getHResultErrorDescription(unsigned long hr)
{
    const auto code = static_cast<std::uint32_t>(hr);
    // Facility 8: the low 16 bits are the system's error number.
    const std::uint32_t lookup = ((code >> 16) & 0x1FFFu) == 8 ? (code & 0xFFFFu) : code;
    // Values up to 0xFFFF are wrapped as system error numbers; larger ones are used as they stand.
    const HRESULT asHresult = lookup <= 0xFFFFu ? HRESULT_FROM_WIN32(lookup) : static_cast<HRESULT>(lookup);
    const char* text = vemo::com::systemMessageText(asHresult);
    return text != nullptr ? text : "[Could not find an error description]";
}

std::uint64_t SoftwareDownload::runningRequest() const
{
    std::lock_guard lock(m_requestLock);
    // Request numbers start at 1, so 0 can mean that none runs.
    return m_running ? m_request : 0;
}

void SoftwareDownload::endLocked(std::uint64_t request, End reason)
{
    // The caller holds m_requestLock. A stale request number, or a second end of the same request,
    // changes nothing: only the first end counts.
    if (!m_running || request != m_request || m_end != End::None) {
        return;
    }
    m_end = reason;
    m_requestEnded.notify_all();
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
    // The time-out is read once, so a ConfigureTimeOut during the wait applies only to the next
    // wait.
    const auto timeout = std::chrono::milliseconds(m_downloadTimeOutMs.load());
    End end = End::None;
    {
        std::unique_lock lock(m_requestLock);
        // The predicate covers spurious wakeups and an end that arrived before the wait began.
        m_requestEnded.wait_for(lock, timeout, [this] { return m_end != End::None; });
        if (m_end == End::None) {
            // The time-out is this request's end: nothing later counts.
            m_end = End::TimedOut;
        }
        end = m_end;
    }
    // Listener errors are moved in first, so an abort, server-end or time-out text set below
    // replaces their text.
    checkForErrors();
    switch (end) {
    case End::Aborted: Error(kAbortedText); break;
    case End::ServerGone:
        Error("SoftwareDownload::WaitForActionCompletionEvents - The connection to the VEMO Server ended");
        break;
    case End::TimedOut: Error("SoftwareDownload::waitWithMessageLoop() -- Timeout exceeded"); break;
    default: break;
    }
    // Completed and AgentFailed add no text here; the result is whatever error state the request
    // and the listener left.
    std::lock_guard lock(m_errorLock);
    return !m_error;
}
