// The software-download client's event side: the built-in listener (the
// program's callback, the log, the errors the records report), what the
// relays tell the running request, and the sinks advised on each request's
// agent.
#include "client/viaserver/SoftwareDownload.h"

#include <algorithm>

#include "client/core/DataLogFileHandler.h"
#include "platform/log.h"
#include "protocol/byte_io.h"

using vemo::com::check;
using vemo::com::ComPtr;
using namespace swd_record;

// ---------------------------------------------------------------------------
// The built-in listener

void SoftwareDownload::EventListener::Configure(SarnSwdEventCallback callback, void* userContext)
{
    std::lock_guard lock(m_lock);
    m_callback = callback;
    m_userContext = userContext;
}

void SoftwareDownload::EventListener::SetLog(DataLogFileHandler* log)
{
    m_log = log;
}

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
    const std::uint32_t type = vemo::protocol::loadU32(record + kType);
    std::uint32_t status = 0;
    std::string error;
    switch (type) {
    case SWD_downloadEvent:
        status = vemo::protocol::loadU32(record + kDlStatus);
        if (status == kStatusAborted) {
            error = vemo::protocol::loadU16(record + kDlError) != 0
                ? "Multiple Image Software Download Error.  Download Aborted."
                : "Download aborted";
        }
        break;
    case SWD_nvBackupEvent:
        status = vemo::protocol::loadU32(record + kNvStatus);
        if (vemo::protocol::loadU16(record + kNvError) != 0) {
            error = "Mulitiple Image Software Download Error";
        }
        break;
    case SWD_doAutoRestore: error = "Error during auto restore, usually because NV version numbers do not match"; break;
    case SWD_bootDownloadStatus:
        // A failed boot-loader download still ends with its completion
        // event: the failure is this status.
        if (vemo::protocol::loadU32(record + kStatusCode) == kStatusAborted) {
            error = "Boot Loader Software Download Error.  Download Aborted.";
        }
        break;
    case SWD_MIDownloadStatus:
        if (vemo::protocol::loadU32(record + kStatusCode) == kStatusAborted) {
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
    const auto u32 = [&](std::size_t offset) { return static_cast<int>(vemo::protocol::loadU32(record + offset)); };
    const auto u16 = [&](std::size_t offset) { return static_cast<int>(vemo::protocol::loadU16(record + offset)); };
    const auto text = [&](std::size_t offset) { return reinterpret_cast<const char*>(record + offset); };
    const auto loader = [&](const char* event, const char* localLine) {
        log->LogMessage(LOG_RET, " Event: %s", event);
        log->LogMessage(LOG_RET, "    Loader name: %s", text(kLoaderName));
        log->LogMessage(LOG_RET, "    Custom Loader: %d", u32(kLoaderCustom));
        log->LogMessage(LOG_RET, localLine, u32(kLoaderLocal));
    };
    log->LogMessage(LOG_RET, "-----------------");
    switch (vemo::protocol::loadU32(record + kType)) {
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
// What the relays tell the running request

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

// ---------------------------------------------------------------------------
// The sinks of a request's agent (worker)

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
