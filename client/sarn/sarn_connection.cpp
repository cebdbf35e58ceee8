// The connection-level functions of the flat C interface: the hand-written
// ones here, the forwarded ones expanded from sarn_connection.def.
#include <algorithm>
#include <string>

#include "client/core/last_failure.h"
#include "client/core/text_copy.h"
#include "client/sarn/sarn_frame.h"
#include "client/server/EFS.h"
#include "client/viaserver/SoftwareDownload.h"
#include "platform/log.h"
#include "platform/tick.h"

namespace {

using vemo::sarn::guarded;
using vemo::sarn::withDiag;

// The pause between two tries of SARN_OpenPhonePortWithWait.
constexpr DWORD kOpenRetryIntervalMs = 100;

// Tries to open the port of the context while holding its diag lock. The handle is returned
// whether or not the open worked, and a null handle passes through untouched.
SarnContextHandle openContext(SarnContextHandle handle)
{
    if (handle != nullptr) {
        if (const vemo::sarn::LockedDiag diag(handle); diag) {
            // A failed open is not reported here: the first request retries it.
            diag->OpenPort();
        }
    }
    return handle;
}

} // namespace

extern "C" {

// The thread's last failure is cleared first, so SARN_GetLastErrorText afterwards tells only about
// this open.
SARN_API SarnContextHandle SARN_OpenPhonePort(uint16_t iComPort)
{
    vemo::sarn::clearFailure();
    return guarded<SarnContextHandle>(__func__,
        [&] { return openContext(Sarn_ResourceManager::CreateContext(iComPort)); });
}

SARN_API SarnContextHandle SARN_OpenPhonePort_LogicalPort(uint16_t iLogicalPort)
{
    return guarded<SarnContextHandle>(__func__,
        [&] { return openContext(Sarn_ResourceManager::CreateContext_LogicalPort(iLogicalPort)); });
}

// Tries OpenPort and IsPhoneConnected under the request lock until both succeed or the deadline
// passes. On failure it records a reason, closes the port only if this call made the context,
// drops its reference and returns null.
SARN_API SarnContextHandle SARN_OpenPhonePortWithWait(uint16_t iComPort, uint32_t iTimeOut_ms)
{
    vemo::sarn::clearFailure();
    return guarded<SarnContextHandle>(__func__, [&]() -> SarnContextHandle {
        // The deadline is kept on the monotonic clock; a tick count would
        // wrap and end the wait at once, or never.
        const vemo::platform::Deadline deadline{vemo::platform::Milliseconds(iTimeOut_ms)};
        bool created = false;
        // created tells whether CreateContext made a new context or handed back one that already
        // existed for the port; only a new one may be closed on the failure path.
        const SarnContextHandle handle = Sarn_ResourceManager::CreateContext(iComPort, &created);
        if (handle == nullptr) {
            // A failure text that CreateContext already noted is kept; the generic one is added
            // only when there is none.
            if (vemo::sarn::lastFailure().empty()) {
                vemo::sarn::noteFailure("COM" + std::to_string(iComPort) + ": no context could be made for the port");
            }
            return nullptr;
        }
        // The leased shared_ptr keeps the Diag_FTM alive across the sleeps. A null lease skips the
        // loop and goes straight to the failure path.
        std::shared_ptr<Diag_FTM> diag = Sarn_ResourceManager::LeaseDiag_FTM(handle);
        while (diag) {
            // The lock is held for one try only and released before the sleep, so other requests
            // on the handle can run between tries.
            if (const std::lock_guard requests(diag->RequestLock()); diag->OpenPort() && diag->IsPhoneConnected()) {
                return handle;
            }
            // The deadline is checked after a try, so even a time-out of 0 makes one attempt.
            if (deadline.expired()) {
                break;
            }
            // Sleeps 100 ms, or less when the deadline is nearer. For example, 30 ms remaining
            // gives a 30 ms sleep, so the wait does not overrun the time-out by a whole interval.
            Sleep(static_cast<DWORD>(std::min<std::int64_t>(kOpenRetryIntervalMs, deadline.remaining().count())));
        }
        // Why, in words, unless a failure on the way said it already.
        if (vemo::sarn::lastFailure().empty()) {
            // DescribeOpenFailure gives the reason for this port; if it is empty, the text "no
            // phone found within N ms" is used.
            std::string reason = diag ? diag->DescribeOpenFailure() : std::string();
            vemo::sarn::noteFailure(reason.empty() ? "COM" + std::to_string(iComPort) + ": no phone found within "
                        + std::to_string(iTimeOut_ms) + " ms"
                                                   : std::move(reason));
        }
        // Only a context this call made is closed: one that another holder
        // opened keeps its port, and loses only the reference added here.
        if (created && diag) {
            const std::lock_guard requests(diag->RequestLock());
            diag->ClosePort();
        }
        diag.reset();
        // diag is reset before DestroyContext, so this call's lease does not outlive its release
        // of the context.
        Sarn_ResourceManager::DestroyContext(handle, false);
        return nullptr;
    });
}

// Takes the request lock before closing the port, so a running request finishes first. An unknown
// handle skips the close and still reaches DestroyContext.
SARN_API void SARN_ClosePhonePort(SarnContextHandle hResourceContext)
{
    guarded<void>(__func__, [&] {
        // Waits for a request that runs on the handle; the context ends
        // under the lock, so no request waiting behind it reopens the port.
        const std::shared_ptr<Diag_FTM> diag = Sarn_ResourceManager::FindDiag_FTM(hResourceContext);
        // Default-constructed, this lock owns no mutex, so an unknown handle gets to
        // DestroyContext without locking anything.
        std::unique_lock<std::recursive_mutex> requests;
        if (diag) {
            requests = std::unique_lock(diag->RequestLock());
            diag->ClosePort();
        }
        // Runs while requests still holds the lock, which is released only when the lambda
        // returns.
        Sarn_ResourceManager::DestroyContext(hResourceContext, false);
    });
}

SARN_API void SARN_DestroyAll(void)
{
    guarded<void>(__func__, [] { Sarn_ResourceManager::DestroyAll(); });
}

SARN_API void SARN_SetServerMode(SarnBool bUseVemo)
{
    guarded<void>(__func__, [&] { Sarn_ResourceManager::SetIsUsingVemo(vemo::sarn::exactlyOne(bUseVemo)); });
}

SARN_API void SARN_GetServerModeFlags(SarnBool* pbDiagnostics, SarnBool* pbServerMode, SarnBool* pbServerOperations,
    SarnBool* pbUsingVemo)
{
    // The mode is read once and copied into each of the three mode flags the caller asked for;
    // null out-pointers are skipped.
    const SarnBool usingVemo = guarded<bool>(__func__, [] { return Sarn_ResourceManager::GetIsUsingVemo(); });
    if (pbUsingVemo != nullptr) {
        *pbUsingVemo = usingVemo;
    }
    // The server-backed EFS transfers and software download follow the
    // mode.
    if (pbServerMode != nullptr) {
        *pbServerMode = usingVemo;
    }
    if (pbServerOperations != nullptr) {
        *pbServerOperations = usingVemo;
    }
    // Diagnostics are reported as available in both modes.
    if (pbDiagnostics != nullptr) {
        *pbDiagnostics = 1;
    }
}

SARN_API SarnBool SARN_GetAllPortList(uint16_t* piNumPorts, uint16_t* piPortList)
{
    return guarded<SarnBool>(__func__, [&] { return Sarn_ResourceManager::GetAllPortList(piNumPorts, piPortList); });
}

SARN_API SarnBool SARN_GetAvailablePhonesPortList(uint16_t* piNumPorts, uint16_t* piPortList, uint16_t iNumIgnorePorts,
    uint16_t* piIgnorePortList)
{
    return guarded<SarnBool>(__func__, [&] {
        return Sarn_ResourceManager::GetAvailablePhonesPortList(piNumPorts, piPortList, iNumIgnorePorts,
            piIgnorePortList);
    });
}

SARN_API SarnBool SARN_GetComPortNumber(SarnContextHandle hResourceContext, uint16_t* piComPort)
{
    return guarded<SarnBool>(__func__,
        [&] { return Sarn_ResourceManager::GetComPortNumber(hResourceContext, piComPort); });
}

SARN_API SarnBool SARN_HasServerEnded(SarnContextHandle hResourceContext)
{
    // Asked after an operation: the thread's last failure stays for it.
    return guarded<SarnBool>(__func__, [&]() -> SarnBool {
        // LockedDiag tests false for an unknown or closed handle, which then reports 0 rather than
        // an ended server.
        const vemo::sarn::LockedDiag diag(hResourceContext);
        return diag && diag->ServerEnded() ? 1 : 0;
    });
}

SARN_API SarnBool SARN_ClearPortAliasList(void)
{
    return guarded<SarnBool>(__func__, [] { return Sarn_ResourceManager::ClearPortAliasList(); });
}

SARN_API SarnBool SARN_AddPortAliasEntry(uint16_t iLogicalPort, uint16_t iComPort)
{
    return guarded<SarnBool>(__func__, [&] { return Sarn_ResourceManager::AddPortAliasEntry(iLogicalPort, iComPort); });
}

SARN_API void SARN_ConfigureCallBacks(SarnContextHandle hResourceContext, SarnEfsProgressCallback pfnEfsProgress,
    SarnSwdEventCallback pfnSoftwareDownloadEvent, SarnAsyncMessageCallBack pfnAsyncMessage)
{
    // The EFS and software-download objects exist in server mode only; in
    // direct mode their callbacks are dropped.
    if (pfnEfsProgress != nullptr) {
        guarded<void>(__func__, [&] {
            if (EFS* efs = Sarn_ResourceManager::GetEFS(hResourceContext)) {
                efs->ConfigureCallBacks(pfnEfsProgress, hResourceContext);
            }
        });
    }
    if (pfnSoftwareDownloadEvent != nullptr && Sarn_ResourceManager::GetIsUsingVemo()) {
        guarded<void>(__func__, [&] {
            if (const auto download = Sarn_ResourceManager::LeaseSoftwareDownload(hResourceContext)) {
                download->ConfigureCallBacks(pfnSoftwareDownloadEvent, hResourceContext);
            }
        });
    }
    if (pfnAsyncMessage != nullptr) {
        // withDiag runs the lambda only with the handle's Diag_FTM, where the async-message
        // callback is kept.
        withDiag<void>(__func__, hResourceContext,
            [&](Diag_FTM& diag) { diag.ConfigureAsyncMessageCallBack(hResourceContext, pfnAsyncMessage); });
    }
}

SARN_API void SARN_ConfigureLibraryTextLogCallBack(SarnContextHandle hResourceContext, SarnTextLogCallBack pfnTextLog)
{
    if (pfnTextLog != nullptr) {
        withDiag<void>(__func__, hResourceContext,
            [&](Diag_FTM& diag) { diag.ConfigureLibraryTextLogCallBack(hResourceContext, pfnTextLog); });
    }
}

SARN_API SarnBool SARN_ConfigureTimeOut(SarnContextHandle hResourceContext, int eTimeOutId, uint32_t iNewValue_ms)
{
    const int id = eTimeOutId;
    // The download time-out id is tested first, so its value need not lie in the Diag_FTM range
    // checked below.
    if (id == SoftwareDownload::kDownloadTimeOutId) {
        // The software download's, which exists in server mode only.
        return guarded<SarnBool>(__func__, [&]() -> SarnBool {
            const auto download = Sarn_ResourceManager::LeaseSoftwareDownload(hResourceContext);
            return download && download->ConfigureTimeOut(id, iNewValue_ms) ? 1 : 0;
        });
    }
    // Ids outside the Diag_FTM table are refused before the handle is looked up.
    if (id < 0 || id >= Diag_FTM::kTimeOutCount) {
        return 0;
    }
    return withDiag<SarnBool>(__func__, hResourceContext,
        [&](Diag_FTM& diag) { return diag.ConfigureTimeOut(id, iNewValue_ms); });
}

SARN_API uint32_t SARN_GetTimeOut(SarnContextHandle hResourceContext, int eTimeOutId)
{
    const int id = eTimeOutId;
    if (id == SoftwareDownload::kDownloadTimeOutId) {
        return guarded<uint32_t>(__func__, [&]() -> uint32_t {
            const auto download = Sarn_ResourceManager::LeaseSoftwareDownload(hResourceContext);
            return download ? static_cast<uint32_t>(download->GetTimeOut(id)) : 0;
        });
    }
    if (id < 0 || id >= Diag_FTM::kTimeOutCount) {
        return 0;
    }
    return withDiag<uint32_t>(__func__, hResourceContext, [&](Diag_FTM& diag) { return diag.GetTimeOut(id); });
}

SARN_API void SARN_GetLastErrorText(char* sText, uint32_t iSize)
{
    // Runs outside guarded. copyTerminated cuts the text to iSize-1 bytes and does nothing for a
    // null buffer or a size of 0; for example, a 10-byte buffer gets at most 9 characters and the
    // terminator.
    vemo::client::copyTerminated(vemo::sarn::lastFailure(), sText, iSize);
}

SARN_API void SARN_GetLibraryVersion(char* sLibraryVersion)
{
    // The caller's buffer comes with no size; callers make it SARN_LIBRARY_VERSION_SIZE bytes, as
    // StartLogging below does.
    guarded<void>(__func__, [&] { Sarn_ResourceManager::GetLibraryVersion(sLibraryVersion); });
}

SARN_API SarnBool SARN_StartLogging(SarnContextHandle hResourceContext, const char* sLogFile)
{
    return withDiag<SarnBool>(__func__, hResourceContext, [&](Diag_FTM& diag) {
        if (!diag.StartLogging(sLogFile)) {
            return false;
        }
        char version[SARN_LIBRARY_VERSION_SIZE];
        Sarn_ResourceManager::GetLibraryVersion(version);
        // The version line goes into the new log only after StartLogging has succeeded.
        diag.TextLog().LogMessage(LOG_FN, "BREK DLL Version: %s", version);
        return true;
    });
}

SARN_API SarnBool SARN_AutoDetectCommandType(SarnContextHandle hResourceContext, int16_t* piCommandType)
{
    // A null out-pointer is refused before withDiag, so no handle lookup takes place.
    if (piCommandType == nullptr) {
        return 0;
    }
    return withDiag<SarnBool>(__func__, hResourceContext, [&](Diag_FTM& diag) {
        *piCommandType = static_cast<int16_t>(diag.AutoDetectCommandType());
        return true;
    });
}

SARN_API SarnBool SARN_SetCommandType(SarnContextHandle hResourceContext, uint16_t cCommandType)
{
    return withDiag<SarnBool>(__func__, hResourceContext, [&](Diag_FTM& diag) {
        // Only the characters ';' (59) and 'K' (75) are accepted, mapping to FTM_COMMAND_59 and
        // FTM_COMMAND_75. Any other value returns false and leaves the command type as it was.
        switch (cCommandType) {
        case ';': diag.SetCommandType(FTM_COMMAND_59); return true;
        case 'K': diag.SetCommandType(FTM_COMMAND_75); return true;
        default: return false;
        }
    });
}

} // extern "C"

using namespace vemo::sarn;
// SARN_FUNCTION rows expand to nothing here because their definitions are written by hand above;
// only the SARN_FORWARD rows of the table become definitions, through SARN_FORWARD_DEFINITION.
#define SARN_FUNCTION(result, name, parameters)
#define SARN_FORWARD SARN_FORWARD_DEFINITION
#include "client/sarn/sarn_connection.def"
#undef SARN_FORWARD
#undef SARN_FUNCTION
