// Construction, configuration and the command response queue of the command
// object.
#include "client/core/Diag_FTM.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "client/core/CSarnEventDispatcher.h"
#include "client/core/VemoServerLink.h"
#include "platform/folders.h"
#include "platform/log.h"

Diag_FTM::Diag_FTM(int iComPort, SarnBuild build)
    : m_build(build)
    , m_log(build)
    , m_iComPort(iComPort)
    , m_listener(&m_asyncQueue, &m_syncQueue)
    , m_pDispatcher(std::make_unique<CSarnEventDispatcher>())
{
    // initialise runs before the dispatcher gets its first listener, so the automatic text log and
    // the time-out table are in place before the dispatcher thread can hand on any message.
    initialise();
    // Registering the own listener starts the dispatcher thread; the
    // receive thread posts to it once the port is open.
    m_pDispatcher->AddListener(&m_listener, nullptr);
    // The manager gets a plain pointer to the dispatcher; ownership stays with m_pDispatcher.
    m_commManager.SetDispatcher(m_pDispatcher.get());
    m_commManager.SetListener(&m_listener);
}

// This road never creates a dispatcher, so m_pDispatcher stays null. AddEventListener then returns
// false, and RemoveEventListener does nothing.
Diag_FTM::Diag_FTM(VemoServerLink* pServer, int iComPort, SarnBuild build)
    : m_build(build)
    , m_log(build)
    , m_pVemoServer(pServer)
    , m_iComPort(iComPort)
    , m_listener(&m_asyncQueue, &m_syncQueue)
    , m_bServerMode(true)
{
    initialise();
}

Diag_FTM::~Diag_FTM()
{
    // The port is closed first, before the dispatcher is stopped and freed.
    ClosePort();
    if (m_pDispatcher) {
        // Stop comes before reset, so the dispatcher's thread is ended before its object is
        // destroyed.
        m_pDispatcher->Stop();
        m_pDispatcher.reset();
    }
    // The server connection outlives this object and would go on calling
    // the own listener: take it off first.
    if (m_bServerMode && m_pVemoServer != nullptr) {
        // Any exception is caught and logged here. A destructor is noexcept by default, so an
        // exception escaping it would call std::terminate.
        try {
            m_pVemoServer->removeEventListener(&m_listener);
        } catch (const std::exception& error) {
            VEMO_LOG_WARN("command object: the server connection kept its listener: %s", error.what());
        }
    }
}

void Diag_FTM::initialise()
{
    m_listener.SetBuild(m_build);
    m_timers.SetLogHandler(&m_log);
    // When the marker is found, the log is already running for the lines that follow. For example,
    // each of the seven ConfigureTimeOut calls writes a LOG_FN line, and kDefaultLogMask (0x421F)
    // lets that category through.
    checkAutoTextLog();
    DIAG_KeyPress_SetDefaultKeyConfig();
    // Ids 0 to 6 take their defaults in order; for example, id 4 gets 6000 ms.
    for (int id = 0; id < kTimeOutCount; ++id) {
        ConfigureTimeOut(id, kDefaultTimeOuts[id]);
    }
}

void Diag_FTM::checkAutoTextLog()
{
    // The error_code form of current_path does not throw. When the working folder cannot be read,
    // no log is started.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) {
        return;
    }
    // The marker is looked for where the program runs; the log goes to
    // VEMO_LOG_DIR when that is set, else beside the marker.
    std::filesystem::path logFolder;
    // An empty VEMO_LOG_DIR counts as unset. When logDirectory fails, logFolder stays empty, and
    // StartIfMarked then writes beside the marker.
    if (const char* named = std::getenv("VEMO_LOG_DIR"); named != nullptr && *named != '\0') {
        auto made = vemo::platform::logDirectory();
        if (!made) {
            VEMO_LOG_ERROR("text log: %s; logging beside the marker", made.error().message().c_str());
        } else {
            logFolder = *made;
        }
    }
    m_log.StartIfMarked(folder, logFolder);
}

bool Diag_FTM::ConfigureTimeOut(int eTimeOutId, std::uint32_t iNewValue_ms)
{
    m_log.LogMessage(LOG_FN, "SARN_ConfigureTimeOut( eTimeOutId = %d, iNewValue_ms = %d)", eTimeOutId,
        static_cast<int>(iNewValue_ms));
    // An id outside 0 to 6, such as 7 or -1, leaves the table unchanged and returns false.
    if (eTimeOutId < 0 || eTimeOutId >= kTimeOutCount) {
        m_log.LogMessage(LOG_RET, "SARN_ConfigureTimeOut() -- Error, invalid ID.");
        return false;
    }
    m_aTimeOuts[eTimeOutId] = iNewValue_ms;
    return true;
}

std::uint32_t Diag_FTM::GetTimeOut(int eTimeOutId)
{
    m_log.LogMessage(LOG_FN, "SARN_GetTimeOut( eTimeOutId = %d )", eTimeOutId);
    if (eTimeOutId < 0 || eTimeOutId >= kTimeOutCount) {
        m_log.LogMessage(LOG_RET, "SARN_GetTimeOut() -- Error, invalid ID.");
        return static_cast<std::uint32_t>(eTimeOutId);
    }
    const std::uint32_t value = m_aTimeOuts[eTimeOutId];
    m_log.LogMessage(LOG_RET, "SARN_GetTimeOut( eTimeOutId = %d, iNewValue_ms = %d)", eTimeOutId,
        static_cast<int>(value));
    return value;
}

void Diag_FTM::SetSystemMode(FTM_Mode_Id_Enum eMode)
{
    m_eModeId = eMode;
    m_log.LogMessage(LOG_FN, "SARN_SetSystemMode(iSystem_Mode = %d)()", static_cast<int>(eMode));
}

void Diag_FTM::ConfigureAsyncMessageCallBack(void* pUserContext, SarnAsyncMessageCallBack pfnCallBack)
{
    m_listener.ConfigureAsyncMessageCallBack(pUserContext, pfnCallBack);
}

void Diag_FTM::ConfigureEfsCallbacks(void* pUserContext, SarnEfsTransferCallback pfnTransferProgress,
    SarnEfsProgressCallback pfnDirectoryEntry)
{
    m_pEfsCallbackUser = pUserContext;
    m_pfnEfsTransferProgress = pfnTransferProgress;
    m_pfnEfsDirectoryEntry = pfnDirectoryEntry;
    m_pfnFrontendsTransferProgress = nullptr;
    m_pfnFrontendsDirectoryEntry = nullptr;
}

void Diag_FTM::ConfigureEfsCallbacks(SarnFrontendsEfsTransferCallback pfnTransferProgress,
    SarnFrontendsEfsProgressCallback pfnDirectoryEntry)
{
    // This call must come before the two assignments below. It clears the front ends' pointers, so
    // if it ran after them it would wipe what this call sets.
    ConfigureEfsCallbacks(nullptr, nullptr, nullptr);
    m_pfnFrontendsTransferProgress = pfnTransferProgress;
    m_pfnFrontendsDirectoryEntry = pfnDirectoryEntry;
}

bool Diag_FTM::AddEventListener(CSarnEvents_Listener* pListener, CSarnEvents_Filter* pFilter)
{
    // Short-circuit order matters here. A null dispatcher (the server road) or a null listener
    // returns false without AddListener being called.
    return m_pDispatcher != nullptr && pListener != nullptr && m_pDispatcher->AddListener(pListener, pFilter);
}

void Diag_FTM::RemoveEventListener(CSarnEvents_Listener* pListener)
{
    if (m_pDispatcher != nullptr) {
        m_pDispatcher->RemoveListener(pListener);
    }
}

bool Diag_FTM::DIAG_ClearCommandResponseQueue()
{
    // Returns true even when the queue was already empty.
    m_syncQueue.clear();
    return true;
}

bool Diag_FTM::DIAG_GetCommandResponseQueueSize(std::uint32_t* piCount)
{
    return queueSize(m_syncQueue, piCount);
}

bool Diag_FTM::queueSize(const CSarnMessageQueue& queue, std::uint32_t* piSize)
{
    if (piSize == nullptr) {
        return false;
    }
    *piSize = queue.count();
    // An empty queue still writes 0 into *piSize, but the call reports false.
    return *piSize != 0;
}

bool Diag_FTM::DIAG_GetNextCommandResponse(unsigned short* piResponseLength, unsigned char* piResponseBytes,
    std::uint32_t iTimeout)
{
    if (piResponseLength == nullptr || piResponseBytes == nullptr) {
        return false;
    }
    // The queue refuses messages longer than the caller's 4096 bytes, so
    // whatever it hands out fits.
    if (!m_syncQueue.pop(piResponseLength, piResponseBytes)) {
        return false;
    }
    m_log.LogMessage(LOG_FN, "SARN_DIAG_GetNextCommandResponse(iTimeout=%d)", static_cast<int>(iTimeout));
    writeHex(LOG_RET, "SYNC_RESPONSE DATA: %s", piResponseBytes, *piResponseLength);
    return true;
}

void Diag_FTM::writeHex(unsigned categoryMask, const char* format, const unsigned char* bytes, int count)
{
    // The check skips building the 11902-byte dump (3967 × 3 + 1) when no file or callback would
    // take the line. Only the first 3967 bytes of a 4096-byte reply appear in the dump.
    if (m_log.WantsLine(categoryMask)) {
        char dump[DataLogFileHandler::kHexDumpBufferSize];
        DataLogFileHandler::FormatHexDump(dump, bytes, count);
        m_log.LogMessage(categoryMask, format, dump);
    }
}
