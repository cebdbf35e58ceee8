// The software-download client's event side: the built-in listener (the
// program's callback, the log, the errors the records report), what the
// relays tell the running request, and the sinks advised on each request's
// agent.
#include "client/viaserver/SoftwareDownload.h"

#include <algorithm>
#include <iterator>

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
    // The callback and its context are set together under the lock, so OnRequestEvent never sees a
    // new callback with an old context or the other way round.
    std::lock_guard lock(m_lock);
    m_callback = callback;
    m_userContext = userContext;
}

// Stored without the lock; OnRequestEvent and logRecord read it with load(), and a null log turns
// record logging off.
void SoftwareDownload::EventListener::SetLog(DataLogFileHandler* log)
{
    m_log = log;
}

// A later error before the next TakeError replaces the earlier text; only the last one is kept.
void SoftwareDownload::EventListener::Error(const std::string& text)
{
    std::lock_guard lock(m_lock);
    m_error = true;
    m_errorText = text;
}

// Hands out the error once and resets it, so the next TakeError reports nothing until Error is
// called again. The text is cleared after the move because a moved-from string's contents are not
// specified.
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

// Records that arrive here are credited to whatever request is running at the moment of the call,
// not to the one that caused them.
void SoftwareDownload::EventListener::OnEvent(unsigned char* record)
{
    OnRequestEvent(record, m_owner->runningRequest());
}

// The order is: stamp the context, call the program's callback, classify the record, log it, then
// let recordOutcome decide whether it ends the request. The callback runs after the lock is
// released, so it is not holding m_lock while it runs.
void SoftwareDownload::EventListener::OnRequestEvent(unsigned char* record, std::uint64_t request)
{
    SarnSwdEventCallback callback = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The record's context field is 32 bits wide; the handle is stamped
        // as its low half (the library's handles fit).
        const auto context = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(m_userContext));
        // Stored little-endian, byte i taking bits 8i to 8i+7: a context of 0x00012345 becomes
        // bytes 45 23 01 00.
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
    // A non-empty error ends the request as failed. The status is read only for download and NV
    // backup records; it stays 0 for the other kinds.
    switch (type) {
    case SWD_downloadEvent:
        status = vemo::protocol::loadU32(record + kDlStatus);
        if (status == kStatusAborted) {
            // An aborted download gets the multi-image text when the record's error code is
            // non-zero, and the plain text when it is zero.
            error = vemo::protocol::loadU16(record + kDlError) != 0
                ? "Multiple Image Software Download Error.  Download Aborted."
                : "Download aborted";
        }
        break;
    case SWD_nvBackupEvent:
        status = vemo::protocol::loadU32(record + kNvStatus);
        // Any non-zero error code is a failure, whatever the status says.
        if (vemo::protocol::loadU16(record + kNvError) != 0) {
            error = "Mulitiple Image Software Download Error";
        }
        break;
    // Every auto-restore record counts as a failure; it carries no status or error field that is
    // read here.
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
    // Logging comes after classification and before the outcome, so a record that ends the request
    // is already in the log.
    if (m_log.load() != nullptr) {
        logRecord(record);
    }
    // Called with request 0 or a stale number, this still only reaches recordOutcome, which drops
    // records that are not the running request's.
    m_owner->recordOutcome(request, type, status, error);
}

namespace {

// One field line of a logged record: a u32 or u16 as a signed number, or a
// text (an optional one is left out when empty).
enum class LoggedAs { U32, U16, Text, OptionalText };
// Offset is the field's byte position from the start of the record; the format is passed to
// LogMessage with the single loaded value.
struct LoggedField {
    const char* format; // with one %d (numbers) or %s (texts)
    std::size_t offset;
    LoggedAs as;
};

// What the log shows of a record kind after the separator: " Event: <name>",
// then its fields in order (up to seven; unused ones have no format). A kind
// not listed shows the separator alone.
struct LoggedKind {
    // Kinds with fewer than seven fields leave the rest zero-initialized, so a null format marks
    // the end of the list.
    std::uint32_t type;
    const char* name;
    LoggedField fields[7];
};

// The lines the loader-status kinds share, and the user context line that
// ends the download and NV backup kinds.
constexpr LoggedField kLoaderNameLine{"    Loader name: %s", kLoaderName, LoggedAs::Text};
// Shared by three loader-status kinds, which differ only in the spacing of their local-file line.
constexpr LoggedField kCustomLoaderLine{"    Custom Loader: %d", kLoaderCustom, LoggedAs::U32};
// Printed as a signed number, so a context stamped with its top bit set shows as negative.
constexpr LoggedField kContextLine{"   Context: %d", kUserContext, LoggedAs::U32};

// Searched from the top and the first match wins. "%%" prints a single percent sign in
// printf-style formatting, so those lines read "%Complete".
constexpr LoggedKind kLoggedKinds[] = {
    {SWD_downloadEvent, "SWD_downloadEvent",
        {{"    Status: %d", kDlStatus, LoggedAs::U32}, {"     Error: %d", kDlError, LoggedAs::U16},
            {"%%Complete: %d", kDlPercent, LoggedAs::U16}, {"     Block: %d", kDlBlock, LoggedAs::U16},
            {"   Address: %d", kDlAddress, LoggedAs::U32}, {"      Data: %s", kDlData, LoggedAs::Text}, kContextLine}},
    {SWD_nvBackupEvent, "SWD_nvBackupEvent",
        {{"    Status: %d", kNvStatus, LoggedAs::U32}, {"     Error: %d", kNvError, LoggedAs::U16},
            {"%%Complete: %d", kNvPercent, LoggedAs::U16}, {"   NV Item: %d", kNvItem, LoggedAs::U16},
            {"      Data: %s", kNvData, LoggedAs::OptionalText}, kContextLine}},
    {SWD_doAutoRestore, "SWD_doAutoRestore", {}},
    {SWD_reportLoaderStatus, "SWD_reportLoaderStatus",
        {kLoaderNameLine, kCustomLoaderLine, {"       Local File: %d", kLoaderLocal, LoggedAs::U32}}},
    {SWD_bootDownloadStart, "SWD_bootDownloadStart",
        {{"    FLASH name: %s", kFlashName, LoggedAs::Text}, {"    Loader Size: %d", kLoaderSize, LoggedAs::U32}}},
    {SWD_bootReportLoaderStatus, "SWD_bootReportLoaderStatus",
        {kLoaderNameLine, kCustomLoaderLine, {"  Local File name: %d", kLoaderLocal, LoggedAs::U32}}},
    {SWD_bootDownloadStatus, "SWD_bootDownloadStatus",
        {{"    Status: %d", kStatusCode, LoggedAs::U32}, {"    Detail: %d", kDetailCode, LoggedAs::U32}}},
    {SWD_bootDownloadProgress, "SWD_bootDownloadProgress", {{"    Bytes written: %d", kBytesWritten, LoggedAs::U32}}},
    {SWD_bootDownloadComplete, "SWD_bootDownloadComplete", {}},
    {SWD_MIReportLoaderStatus, "SWD_MIReportLoaderStatus",
        {kLoaderNameLine, kCustomLoaderLine, {"   Local File name: %d", kLoaderLocal, LoggedAs::U32}}},
    {SWD_MIReportFlashStatus, "SWD_MIReportFlashStatus", {{"    FLASH name: %s", kFlashName, LoggedAs::Text}}},
    {SWD_MIStartDownload, "SWD_MIStartDownload",
        {{"    Image Size: %d", kImageSize, LoggedAs::U32}, {"    Image Type: %d", kImageType, LoggedAs::U32}}},
    {SWD_MIDownloadProgress, "SWD_MIDownloadProgress", {{"    Bytes Written: %d", kBytesWritten, LoggedAs::U32}}},
    {SWD_MIDownloadComplete, "SWD_MIDownloadComplete", {}},
    {SWD_MIDownloadStatus, "SWD_MIDownloadStatus",
        {{"    Detail Code: %d", kDetailCode, LoggedAs::U32}, {"    Status Code: %d", kStatusCode, LoggedAs::U32}}},
};

} // namespace

// Requires a non-null log; OnRequestEvent calls this only after checking that one is set. The
// separator line is written for every record, even kinds the table does not list.
void SoftwareDownload::EventListener::logRecord(const unsigned char* record)
{
    DataLogFileHandler* log = m_log.load();
    log->LogMessage(LOG_RET, "-----------------");
    const std::uint32_t type = vemo::protocol::loadU32(record + kType);
    const auto kind = std::find_if(std::begin(kLoggedKinds), std::end(kLoggedKinds),
        [type](const LoggedKind& candidate) { return candidate.type == type; });
    if (kind == std::end(kLoggedKinds)) {
        return;
    }
    log->LogMessage(LOG_RET, " Event: %s", kind->name);
    // Stops at the first unused slot, so the fields after an empty one are never reached.
    for (const LoggedField& field : kind->fields) {
        if (field.format == nullptr) {
            break;
        }
        const unsigned char* at = record + field.offset;
        // Text fields are read as NUL-terminated strings starting at the field's offset.
        const auto text = reinterpret_cast<const char*>(at);
        switch (field.as) {
        case LoggedAs::U32:
            // The cast shows values of 0x80000000 and above as negative: 0xFFFFFFFF logs as -1.
            log->LogMessage(LOG_RET, field.format, static_cast<int>(vemo::protocol::loadU32(at)));
            break;
        case LoggedAs::U16:
            log->LogMessage(LOG_RET, field.format, static_cast<int>(vemo::protocol::loadU16(at)));
            break;
        // An empty optional text writes no line; a non-empty one is logged just like a plain text.
        case LoggedAs::OptionalText:
            if (*text == '\0') {
                break;
            }
            [[fallthrough]];
        case LoggedAs::Text: log->LogMessage(LOG_RET, field.format, text); break;
        }
    }
}

// ---------------------------------------------------------------------------
// What the relays tell the running request

void SoftwareDownload::recordOutcome(std::uint64_t request, std::uint32_t type, std::uint32_t status,
    const std::string& error)
{
    // Taken before m_running and m_request are read, so runRequest cannot start or end a request
    // in the middle of this decision.
    std::lock_guard lock(m_requestLock);
    if (!m_running || request != m_request) {
        // A record of an earlier request (or of none): it reached the
        // callback and the log, and ends nothing.
        return;
    }
    // The listener keeps the text so it can be reported, and the request ends as AgentFailed.
    // runRequestBody later asks the agent for its own reason.
    if (!error.empty()) {
        m_listener.Error(error);
        endLocked(request, End::AgentFailed);
        return;
    }
    // The type must match the one the Impl declared with expect. Download and NV backup records
    // also need the declared status: with expect(SWD_nvBackupEvent, kStatusBackupDone), a progress
    // record leaves the wait running and the backup-done record ends it. The other kinds complete
    // on their type alone. Before any expect, the type is kNoExpectedEvent and nothing completes.
    bool completes = false;
    if (type == m_expectedType) {
        completes = type == SWD_downloadEvent || type == SWD_nvBackupEvent ? status == m_expectedStatus : true;
    }
    if (completes) {
        endLocked(request, End::Completed);
    }
}

// The flag is read and cleared by closeNvBackupFile, which renames the work file only when it is
// set.
void SoftwareDownload::backupStepEnded(std::uint64_t request)
{
    std::lock_guard lock(m_requestLock);
    if (m_running && request == m_request) {
        m_nvBackupComplete = true;
    }
}

// A stale failure is only logged; a current one is stored and ends the request as ListenerError.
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
    // Calling this again while sinks are connected does nothing, so initialize cannot advise the
    // same request twice.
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
        // An agent without a container leaves container null. The first pass of the loop then
        // throws through check(E_POINTER), the catch reports it, and m_sinksConnected stays false.
        if (m_agent) {
            const HRESULT hr = m_agent->QueryInterface(vemo::com::uuidOf<IConnectionPointContainer>(),
                container.ReleaseAndGetVoidAddressOf());
            if (hr != E_NOINTERFACE) {
                check(hr);
            }
        }
        // Read after runRequest has increased the request number, so the sinks carry the number of
        // the request now starting.
        const std::uint64_t request = runningRequest();
        for (int n = 0; n < 3; ++n) {
            // Each request advises sinks of its own: what they queue is
            // stamped with this request.
            ComPtr<IUnknown> made;
            // Attach adopts the returned pointer without adding a reference of its own.
            made.Attach(m_relays[n]->newSink(request));
            ComPtr<IUnknown> sink;
            // A sink that fails here is skipped and the other relays are still advised; the
            // failure is kept by Error.
            if (FAILED(made->QueryInterface(IID_IUnknown, sink.ReleaseAndGetVoidAddressOf()))) {
                Error("SoftwareDownload::connectToConnectionPointImpl - QueryInterface for IUnknown failed");
                continue;
            }
            if (!container) {
                check(E_POINTER);
            }
            // Reset before reuse so a point left from an earlier request is released before
            // FindConnectionPoint fills the slot.
            m_points[n].Reset();
            if (FAILED(container->FindConnectionPoint(m_relays[n]->sinkIid(), m_points[n].GetAddressOf()))) {
                Error(kNotFound[n]);
                continue;
            }
            // A failed Advise leaves cookie 0, which disconnectFromConnectionPointImpl treats as
            // nothing to unadvise.
            if (FAILED(m_points[n]->Advise(sink.Get(), &m_cookies[n]))) {
                m_cookies[n] = 0;
                Error("SoftwareDownload::connectToConnectionPointImpl - ConnectionPoint->Advise failed");
            }
        }
        // Set even when some points failed, because those failures only call Error; only a thrown
        // exception leaves it false.
        m_sinksConnected = true;
    } catch (const _com_error& error) {
        Error("SoftwareDownload::connectToConnectionPointImpl - COM exception thrown. " + dumpComError(error));
    } catch (...) {
        Error("SoftwareDownload::connectToConnectionPointImpl - Unknown exception thrown.");
    }
}

// Only slots with a non-zero cookie are unadvised.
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
            // The cookie is zeroed before Unadvise, so a failing or throwing slot is not tried a
            // second time.
            const DWORD cookie = std::exchange(m_cookies[n], 0);
            if (!m_points[n]) {
                // A thrown error here skips the remaining slots; their cookies are still zeroed
                // below.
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
        // Done whether or not the unadvising worked, so the relays let go of this request's sinks
        // either way.
        relay->dropSink();
    }
    std::fill(m_cookies.begin(), m_cookies.end(), 0);
    m_sinksConnected = false;
}
