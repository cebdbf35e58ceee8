// The server-backed software-download functions of the flat C interface:
// each forwards to the context's SoftwareDownload and turns its error flag
// into the result.
#include <string>

#include "client/core/last_failure.h"
#include "client/core/text_copy.h"
#include "client/sarn/sarn_frame.h"
#include "client/viaserver/SoftwareDownload.h"

namespace {

using vemo::client::orEmpty;
using vemo::sarn::exactlyOne;

// Runs `body` with the handle's software-download object (kept alive for
// the call) and reports success when the object recorded no error.
template <typename Body> SarnBool withDownload(const char* function, SarnContextHandle handle, Body&& body) noexcept
{
    // guarded turns any exception from the lease or the body into 0; clearFailure runs first so
    // that a failure noted by an earlier call is not reported for this one.
    return vemo::sarn::guarded<SarnBool>(function, [&]() -> SarnBool {
        vemo::sarn::clearFailure();
        // The shared pointer keeps the object alive while the body runs, even if the context is
        // closed meanwhile.
        const std::shared_ptr<SoftwareDownload> download = Sarn_ResourceManager::LeaseSoftwareDownload(handle);
        if (!download) {
            vemo::sarn::noteFailure("the handle is unknown, its port was closed, or the library is not in server mode");
            return 0;
        }
        // The body's own result is ignored: success rests only on whether FailureText is empty
        // afterwards, so 1 means the object recorded no failure text.
        body(*download);
        // SARN_GetLastErrorText says why, in words.
        const std::string failure = download->FailureText();
        if (!failure.empty()) {
            vemo::sarn::noteFailure(failure);
            return 0;
        }
        return 1;
    });
}

} // namespace

extern "C" {

SARN_API SarnBool SARN_UploadHexFile(SarnContextHandle hResourceContext, const char* sFileName, const char* sSPC,
    SarnBool bClearErrorLog, SarnBool bOverrideModelCheck, SarnBool bSkipReset, SarnBool bUseCustomArmprg,
    SarnBool bDloadArmprg, SarnBool bUseNvBackupFile, const char* sNvBackupFile)
{
    // __func__ names the C function in the log line an exception produces.
    return withDownload(__func__, hResourceContext, [&](SoftwareDownload& download) {
        // exactlyOne passes true only for a value of exactly 1, so a bSkipReset of 2 reaches the
        // method as false; the sixth flag is always false from this interface.
        download.uploadHexFile(orEmpty(sFileName), orEmpty(sSPC), exactlyOne(bClearErrorLog),
            exactlyOne(bOverrideModelCheck), exactlyOne(bSkipReset), false, exactlyOne(bUseCustomArmprg),
            exactlyOne(bDloadArmprg), exactlyOne(bUseNvBackupFile), orEmpty(sNvBackupFile));
    });
}

SARN_API SarnBool SARN_UploadZrnFile(SarnContextHandle hResourceContext, const char* sZrnFile, const char* sSPC,
    SarnBool bAutoRestore, SarnBool bSkipReset, SarnBool bAllowEsnMismatch, SarnBool bSkipModelCheck)
{
    return withDownload(__func__, hResourceContext, [&](SoftwareDownload& download) {
        download.uploadZrnFile(orEmpty(sZrnFile), orEmpty(sSPC), exactlyOne(bAutoRestore), exactlyOne(bSkipReset),
            exactlyOne(bAllowEsnMismatch), exactlyOne(bSkipModelCheck));
    });
}

SARN_API SarnBool SARN_DownloadZrnFile(SarnContextHandle hResourceContext, const char* sZrnFile, const char* sSPC)
{
    return withDownload(__func__, hResourceContext,
        [&](SoftwareDownload& download) { download.downloadZrnFile(orEmpty(sZrnFile), orEmpty(sSPC)); });
}

SARN_API SarnBool SARN_UploadBootLoaderOnlyHexFile(SarnContextHandle hResourceContext, const char* sFileName,
    const char* sSPC, SarnBool bUseCustomArmprg, SarnBool bDloadArmprg)
{
    return withDownload(__func__, hResourceContext, [&](SoftwareDownload& download) {
        download.uploadBHexFile(orEmpty(sFileName), orEmpty(sSPC), exactlyOne(bUseCustomArmprg),
            exactlyOne(bDloadArmprg));
    });
}

SARN_API SarnBool SARN_UploadBootFileBeforeHexFile(SarnContextHandle hResourceContext, const char* sFileName)
{
    return withDownload(__func__, hResourceContext,
        [&](SoftwareDownload& download) { download.UploadBootLoaderBeforeImageHexFile(orEmpty(sFileName)); });
}

SARN_API SarnBool SARN_UploadCEFS_File(SarnContextHandle hResourceContext, const char* sCefsFile,
    const char* sPartitionFile)
{
    return withDownload(__func__, hResourceContext,
        [&](SoftwareDownload& download) { download.uploadCEFS_File(orEmpty(sCefsFile), orEmpty(sPartitionFile)); });
}

SARN_API SarnBool SARN_UploadCEFS_File2(SarnContextHandle hResourceContext, const char* sCefsFile,
    const char* sPartitionFile, int32_t iDloadArmprg)
{
    return withDownload(__func__, hResourceContext, [&](SoftwareDownload& download) {
        download.uploadCEFS_File2(orEmpty(sCefsFile), orEmpty(sPartitionFile), iDloadArmprg);
    });
}

SARN_API SarnBool SARN_UploadMultiImage(SarnContextHandle hResourceContext, const char* sPartitionFile,
    const char* sOtpBootLoader, const char* sPblFile, const char* sZrsblFile, const char* sZrsblHeader,
    const char* sOemsblFile, const char* sOemsblHeader, const char* sModemFile, const char* sModemHeader,
    const char* sAppsFile, const char* sAppsHeader, const char* sUnused1, const char* sUnused2,
    SarnBool bOverridePrtnTable, SarnBool bUseTrustedMode, const char* sSPC, SarnBool bClearErrorLog,
    const char* sNvBackupFile, SarnBool bOverrideModelCheck, SarnBool bSkipReset, SarnBool bUseCustomArmprg,
    int32_t iDloadArmprg, int32_t iDownloadBitmask)
{
    return withDownload(__func__, hResourceContext, [&](SoftwareDownload& download) {
        // The thirteen names keep the parameter order, the two unused ones included, so each file
        // sits at the position the method reads it from.
        const std::array<std::string, 13> names{orEmpty(sPartitionFile), orEmpty(sOtpBootLoader), orEmpty(sPblFile),
            orEmpty(sZrsblFile), orEmpty(sZrsblHeader), orEmpty(sOemsblFile), orEmpty(sOemsblHeader),
            orEmpty(sModemFile), orEmpty(sModemHeader), orEmpty(sAppsFile), orEmpty(sAppsHeader), orEmpty(sUnused1),
            orEmpty(sUnused2)};
        // The two integers pass through unchanged, unlike the SarnBool flags, which go through
        // exactlyOne.
        download.uploadMultiImage(names, exactlyOne(bOverridePrtnTable), exactlyOne(bUseTrustedMode), orEmpty(sSPC),
            exactlyOne(bClearErrorLog), orEmpty(sNvBackupFile), exactlyOne(bOverrideModelCheck), exactlyOne(bSkipReset),
            exactlyOne(bUseCustomArmprg), iDloadArmprg, iDownloadBitmask);
    });
}

SARN_API SarnBool SARN_AbortSW_DownloadOperation(SarnContextHandle hResourceContext)
{
    // Not through withDownload: the abort leaves the running request's
    // error state to that request.
    return vemo::sarn::guarded<SarnBool>(__func__, [&]() -> SarnBool {
        // No clearFailure and no FailureText here: the answer is 1 only when the handle has a
        // download object and its abort() returns true, 0 otherwise.
        const std::shared_ptr<SoftwareDownload> download = Sarn_ResourceManager::LeaseSoftwareDownload(
            hResourceContext);
        return download && download->abort() ? 1 : 0;
    });
}

SARN_API SarnBool SARN_GetVemoPhoneStatus(SarnContextHandle hResourceContext, int* piPhoneMode)
{
    return withDownload(__func__, hResourceContext, [&](SoftwareDownload& download) {
        // The mode is written as an int only when the caller gave a pointer; the result still
        // comes from FailureText, as for every withDownload function.
        const SWD_enPhoneMode mode = download.getPhoneMode();
        if (piPhoneMode != nullptr) {
            *piPhoneMode = mode;
        }
    });
}

// With no result, the outcome is read only through the output parameters, and guarded swallows any
// exception.
SARN_API void SARN_SoftwareDownload_GetErrorInfo(SarnContextHandle hResourceContext, SarnBool* pbError,
    char* sErrorText, uint32_t iSize)
{
    vemo::sarn::guarded<void>(__func__, [&] {
        // Outside server mode, or for an unknown handle, pbError and sErrorText are left as the
        // caller passed them.
        if (!Sarn_ResourceManager::GetIsUsingVemo()) {
            return;
        }
        const std::shared_ptr<SoftwareDownload> download = Sarn_ResourceManager::LeaseSoftwareDownload(
            hResourceContext);
        if (!download) {
            return;
        }
        // The flag is written only when pbError is given; the text is cut to iSize and terminated.
        vemo::sarn::copyErrorInfo(*download, pbError, sErrorText, iSize);
    });
}

SARN_API void SARN_SoftwareDownload_GetFailureReport(SarnContextHandle hResourceContext, char* sText, uint32_t iSize)
{
    // The buffer is emptied before anything can fail, so the caller reads an empty text when not
    // in server mode, for an unknown handle or after an exception.
    vemo::client::copyTerminated("", sText, iSize);
    vemo::sarn::guarded<void>(__func__, [&] {
        if (!Sarn_ResourceManager::GetIsUsingVemo()) {
            return;
        }
        const std::shared_ptr<SoftwareDownload> download = Sarn_ResourceManager::LeaseSoftwareDownload(
            hResourceContext);
        // AgentFailureReport replaces the emptied text only when the object exists.
        if (download) {
            vemo::client::copyTerminated(download->AgentFailureReport(), sText, iSize);
        }
    });
}

} // extern "C"
