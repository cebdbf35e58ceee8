// The software-download client's requests: each public member makes one
// Request value, runRequest runs it on the worker (attach, the agent call,
// the wait, detach), and the implementation members carry out its kind.
// Also the files a request is checked for before it reaches the server,
// and the NV backup file of the requests that write one.
#include "client/viaserver/SoftwareDownload.h"

#include <filesystem>
#include <vector>

#include "client/core/DataLogFileHandler.h"
#include "client/viaserver/PhoneStorage.h"
#include "com/bstr.h"
#include "com/rpc/runtime.h"
#include "platform/file_mapping.h"
#include "platform/log.h"
#include "platform/thread_checker.h"

using vemo::com::Bstr;
using vemo::com::check;

namespace {

// The agent's flag parameters take a long: true becomes 1 and false becomes 0.
long flag(bool value)
{
    return value ? 1 : 0;
}

// The texts a request's implementation member reports.
struct RequestTexts {
    // The comError text is followed by the COM error dump; otherError is reported as it stands.
    const char* comError;
    const char* otherError;
};

// By request kind, in the order of Request::Kind.
constexpr RequestTexts kRequestTexts[] = {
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

// A file an agent operation will open, and what it is to the operation.
struct RequestFile {
    // Points into the Request, so it is valid only while that Request lives, which covers
    // checkRequestFiles.
    const std::string* name;
    const char* what;
};

// The files of a multi-image set the agent opens, in its order: the name's
// index as the C function takes the names (partition, OTP boot loader,
// PBL, ZRSBL, its header, OEMSBL, its header, modem, its header, apps, its
// header) and the bits that select it. A step with two files opens both
// with either of its bits. The call this client makes leaves out the apps
// boot loader's bits, and the set has no names for it.
struct MultiImageFile {
    // A file is checked when any of these bits is also set in the request's download bitmask.
    long bits;
    std::size_t index;
    const char* what;
};
// Table order decides the check order: the ZRSBL header (index 4) comes before the ZRSBL file
// (index 3). The modem and apps files take two bits each, so a bitmask of 0x041 checks the
// partition, modem and modem header files.
constexpr MultiImageFile kMultiImageFiles[] = {
    {0x001, 0, "partition file"},
    {0x400, 1, "OTP boot loader file"},
    {0x002, 2, "PBL file"},
    {0x008, 4, "ZRSBL header file"},
    {0x004, 3, "ZRSBL file"},
    {0x010, 5, "OEMSBL file"},
    {0x020, 6, "OEMSBL header file"},
    {0x0C0, 7, "modem file"},
    {0x0C0, 8, "modem header file"},
    {0x300, 9, "apps file"},
    {0x300, 10, "apps header file"},
};

// A bitmask of 0 gives an empty list, so nothing is checked. Only indexes 0 to 10 of the 13 names
// are ever used here.
std::vector<RequestFile> multiImageFiles(const std::array<std::string, 13>& names, long bits)
{
    std::vector<RequestFile> files;
    for (const MultiImageFile& file : kMultiImageFiles) {
        if ((bits & file.bits) != 0) {
            files.push_back({&names[file.index], file.what});
        }
    }
    return files;
}

} // namespace

// ---------------------------------------------------------------------------
// Running a request

void SoftwareDownload::runRequest(const char* entryLine, const Request& request, bool clearError)
{
    // A null entry line writes nothing: getPhoneMode logs its own line, and uploadHexFile writes
    // none.
    if (entryLine != nullptr) {
        log(LOG_FN, "%s", entryLine);
    }
    // downloadZrnFile passes false, so an error standing at this point is not cleared here.
    if (clearError) {
        ClearError();
    }
    {
        // A new request number: records, aborts and server ends of earlier
        // requests name theirs and end nothing of this one.
        std::lock_guard lock(m_requestLock);
        // Records, sinks and server-end watches carry this number; any carrying an older one are
        // ignored by recordOutcome, backupStepEnded and listenerFailed.
        ++m_request;
        m_running = true;
        m_end = End::None;
        // No record can complete the request until its Impl calls expect.
        m_expectedType = kNoExpectedEvent;
        checkForListenerErrors();
    }
    try {
        // The Request is passed as an integer address. It belongs to the caller of runRequest, so
        // it lives for as long as this call does.
        m_worker->executeFunction(this, &SoftwareDownload::requestImpl, reinterpret_cast<std::uintptr_t>(&request),
            ComThreadManager::kInfinite);
    } catch (const std::exception& error) {
        Error(std::string("SoftwareDownload - ") + error.what());
    }
    // The watch is set up by initialize on the worker and cancelled only after the worker's body
    // has returned.
    if (m_watchCookie != 0) {
        // Waits for a watch call that runs (it takes the request lock, not
        // held here).
        vemo::com::rpc::cancelConnectionWatch(std::exchange(m_watchCookie, 0));
    }
    {
        std::lock_guard lock(m_requestLock);
        // From here on, records for this request end nothing, and sinks still queued for it are
        // ignored.
        m_running = false;
        m_expectedType = kNoExpectedEvent;
    }
    checkForErrors();
}

// Turns the integer back into the Request that runRequest passed in.
void SoftwareDownload::requestImpl(std::uintptr_t request)
{
    runRequestBody(*reinterpret_cast<const Request*>(request));
}

void SoftwareDownload::runRequestBody(const Request& request)
{
    // Everything below uses COM pointers that belong to the worker thread.
    VEMO_CHECK_THREAD_RULE(m_worker->onWorker(), "the COM worker");
    using Kind = Request::Kind;
    static_assert(std::size(kRequestTexts) == Request::kKinds);
    // The kind is used as an index; the static_assert above keeps the table the same length as
    // Request::kKinds.
    const RequestTexts& texts = kRequestTexts[static_cast<std::size_t>(request.kind)];
    ClearError();
    // A missing local file stops the request before anything is attached to the server.
    if (!checkRequestFiles(request)) {
        return;
    }
    if (request.kind == Kind::BootLoaderBeforeImage) {
        // Only a file check: the name waits in the client for the next
        // image download, whose agent gets it (a request's agent is removed
        // with the request, so the name cannot wait there).
        if (!VerifyFileExists(request.fileName.c_str())) {
            Error("SoftwareDownload::UploadBootLoaderBeforeImageHexFileImpl - Unable to open hex file: "
                + request.fileName);
            return;
        }
        m_bootLoaderBeforeImage = request.fileName;
        return;
    }
    // Attaches the agent and advises its sinks; on failure it records the error and does not
    // throw.
    initialize();
    {
        std::unique_lock lock(m_errorLock);
        if (m_error) {
            // The attach's own error stands; a failing detach after it
            // must not replace it.
            const std::string text = m_errorText;
            const std::string reason = m_errorReason;
            lock.unlock();
            // The lock is released while uninitialize runs, since it can report errors of its own;
            // these are then overwritten by the attach's error.
            uninitialize();
            lock.lock();
            m_error = true;
            m_errorText = text;
            m_errorReason = reason;
            return;
        }
    }
    try {
        // Cefs and Cefs2 share one Impl, which picks the agent interface by kind.
        switch (request.kind) {
        case Kind::Restore: uploadZrnFileImpl(request); break;
        case Kind::Backup: downloadZrnFileImpl(request); break;
        case Kind::HexFile: uploadHexFileImpl(request); break;
        case Kind::BootLoaderOnly: uploadBootLoaderOnlyHexFileImpl(request); break;
        case Kind::BootFile: uploadBootfileImpl(request); break;
        case Kind::Cefs:
        case Kind::Cefs2: uploadCEFS_FileImpl(request); break;
        case Kind::MultiImage: uploadMultiImage_Impl(request); break;
        case Kind::PhoneMode: getPhoneMode_Impl(); break;
        case Kind::BootLoaderBeforeImage: break;
        }
    } catch (const _com_error& error) {
        Error(texts.comError + dumpComError(error));
    } catch (const std::exception&) {
        // A std::exception in a multi-image request gets its own short text; the other kinds use
        // the kind's text.
        Error(request.kind == Kind::MultiImage ? "Upload MI - std::exception" : texts.otherError);
    } catch (...) {
        Error(texts.otherError);
    }
    bool agentFailed = false;
    {
        std::lock_guard lock(m_requestLock);
        // Read under the request lock because the relays' calls to endLocked set m_end.
        agentFailed = m_end == End::AgentFailed;
    }
    if (agentFailed) {
        // This must come before uninitialize, which releases m_component, the interface the agent
        // is asked through.
        askAgentWhyItFailed();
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
    // Detaches the agent and closes any NV backup file; a rename failure here is reported only
    // when the request itself had no error.
    uninitialize();
    if (failed) {
        std::lock_guard lock(m_errorLock);
        m_error = true;
        m_errorText = text;
        m_errorReason = reason;
    }
}

// ---------------------------------------------------------------------------
// The files of a request

bool SoftwareDownload::checkRequestFiles(const Request& request)
{
    using Kind = Request::Kind;
    // The Restore, Backup, HexFile, BootLoaderOnly, PhoneMode and BootLoaderBeforeImage kinds
    // return true at once; some of them check their file in their Impl instead.
    std::vector<RequestFile> files;
    // The text the program would get had the agent found the file missing;
    // the boot file's agent only keeps the name, so it has the text of the
    // other boot-loader-file requests.
    std::string text = "Multiple Image Software Download Error.  Download Aborted.";
    // Multi-image and CEFS requests keep the multi-image abort text; only the boot file gets a
    // text naming its file.
    switch (request.kind) {
    case Kind::MultiImage: files = multiImageFiles(request.multiImageNames, request.downloadBitmask); break;
    case Kind::Cefs:
    case Kind::Cefs2:
        files = {{&request.partitionFileName, "partition file"}, {&request.fileName, "CEFS image"}};
        break;
    case Kind::BootFile:
        files = {{&request.fileName, "boot file"}};
        text = "SoftwareDownload::uploadBootfileImpl - Unable to open hex file: " + request.fileName;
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
            // Stops at the first file that will not open; the reason names what the file is to the
            // operation and the system's message.
            ErrorBecause(text, std::string(file.what) + ": " + opened.error().message());
            return false;
        }
    }
    return true;
}

// Call only after attachAgent has set m_phoneModel, which is written into the new file.
bool SoftwareDownload::prepareZrnForWriting(const std::string& fileName, const char* failureText)
{
    // The backup goes to a new file beside the target: an earlier backup
    // of that name stays until this one is complete.
    const std::string work = fileName + kIncompleteSuffix;
    {
        std::lock_guard lock(m_requestLock);
        // Cleared first, so only a backupStepEnded call for this request can mark the backup
        // complete.
        m_nvBackupComplete = false;
    }
    // The work file is created and closed before it is reopened for writing with the phone's model
    // and kZrnConfiguration.
    m_nvBackupFile->CreateFile(work.c_str());
    m_nvBackupFile->Close(true);
    if (!m_nvBackupFile->OpenForWrite(work.c_str(), m_phoneModel, kZrnConfiguration)) {
        ErrorBecause(failureText, work + " could not be written");
        return false;
    }
    // closeNvBackupFile reads both names to decide whether to rename.
    m_nvBackupWork = work;
    m_nvBackupTarget = fileName;
    // The agent writes the backup through this configuration storage.
    m_configuration = m_nvBackupFile->GetConfigurationStorage();
    return true;
}

// Runs from uninitialize twice and from uploadMultiImage_Impl; once the file has been reset, later
// calls return at once.
void SoftwareDownload::closeNvBackupFile()
{
    VEMO_CHECK_THREAD_RULE(m_worker->onWorker(), "the COM worker");
    if (!m_nvBackupFile) {
        return;
    }
    const bool committed = m_nvBackupFile->Close(true);
    // The file object is gone after this, and initialize makes a new one for the next request.
    m_nvBackupFile.reset();
    const std::string work = std::exchange(m_nvBackupWork, std::string());
    const std::string target = std::exchange(m_nvBackupTarget, std::string());
    // An empty work name means the file was only read, as for a restore, so it is just closed.
    if (work.empty()) {
        return;
    }
    bool complete = false;
    {
        std::lock_guard lock(m_requestLock);
        complete = std::exchange(m_nvBackupComplete, false);
    }
    // Both are needed: a backup the agent never marked complete, or a file whose close failed,
    // keeps its incomplete name.
    if (!complete || !committed) {
        VEMO_LOG_WARN("NV backup: %s is incomplete and keeps that name; %s is left as it was", work.c_str(),
            target.c_str());
        return;
    }
    std::error_code error;
    // std::filesystem::rename replaces an existing file at the target name, so the earlier backup
    // is overwritten only here.
    std::filesystem::rename(work, target, error);
    if (error) {
        Error(
            "SoftwareDownload - The NV backup " + work + " could not take the name " + target + ": " + error.message());
    }
}

// ---------------------------------------------------------------------------
// NV backup files

void SoftwareDownload::uploadZrnFile(const std::string& fileName, const std::string& spc, bool autoRestore,
    bool skipReset, bool allowEsnMismatch)
{
    // The shorter form always checks the file's model against the phone's.
    uploadZrnFile(fileName, spc, autoRestore, skipReset, allowEsnMismatch, false);
}

void SoftwareDownload::uploadZrnFile(const std::string& fileName, const std::string& spc, bool autoRestore,
    bool skipReset, bool allowEsnMismatch, bool skipModelCheck)
{
    runRequest("SARN_UploadZrnFile()",
        {.kind = Request::Kind::Restore,
            .fileName = fileName,
            .spc = spc,
            .skipReset = skipReset,
            .autoRestore = autoRestore,
            .allowEsnMismatch = allowEsnMismatch,
            .skipModelCheck = skipModelCheck});
}

void SoftwareDownload::uploadZrnFileImpl(const Request& request)
{
    constexpr const char* kStorageFailed = "SoftwareDownload::uploadZrnFileImpl - New Phone Storage Failed";
    const std::string& fileName = request.fileName;
    // Tried read-write first, then read-only, so a read-only backup can still be restored.
    if (!m_nvBackupFile->OpenFile(fileName.c_str()) && !m_nvBackupFile->OpenFileReadOnly(fileName.c_str())) {
        std::error_code error;
        // The error code is not checked: a failed check counts as missing and gives the "does not
        // exist" text.
        const bool exists = std::filesystem::exists(fileName, error);
        ErrorBecause(kStorageFailed, fileName + (exists ? " is not a ZRN file that can be opened" : " does not exist"));
        return;
    }
    WORD model = 0;
    std::string name;
    // Configuration 0 supplies the model that the file was written for.
    if (!m_nvBackupFile->GetConfiguration(0, &model, &name)) {
        m_nvBackupFile->Close(false);
        Error("SoftwareDownload::uploadZrnFileImpl - The file holds no configuration");
        return;
    }
    // m_phoneModel is the model that attachAgent read from the phone; skipModelCheck lets a file
    // for another model through.
    if (!request.skipModelCheck && model != m_phoneModel) {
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
    // An auto-restore ends on the download-done status; a plain restore ends on the NV
    // restore-done status.
    if (request.autoRestore) {
        expect(SWD_downloadEvent, kStatusDownloadDone);
    } else {
        expect(SWD_nvBackupEvent, kStatusRestoreDone);
    }
    if (!m_agent) {
        // A missing interface throws a _com_error, which runRequestBody reports with the Restore
        // kind's text.
        check(E_POINTER);
    }
    check(m_agent->StartRestoreToPhone(m_configuration.Get(), Bstr(request.spc).get(), flag(request.autoRestore),
        flag(request.skipReset), flag(request.allowEsnMismatch)));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::downloadZrnFile(const std::string& fileName, const std::string& spc)
{
    // Passes false, so runRequest does not clear an error standing from before.
    runRequest("SARN_DownloadZrnFile()", {.kind = Request::Kind::Backup, .fileName = fileName, .spc = spc}, false);
}

void SoftwareDownload::downloadZrnFileImpl(const Request& request)
{
    if (!prepareZrnForWriting(request.fileName, "SoftwareDownload::downloadZrnFileImpl - New Phone Storage Failed")) {
        return;
    }
    // Ends on the backup-done status; the file is renamed only if backupStepEnded also marked it
    // complete.
    expect(SWD_nvBackupEvent, kStatusBackupDone);
    if (!m_agent) {
        check(E_POINTER);
    }
    check(m_agent->StartBackupFromPhone(m_configuration.Get(), Bstr(request.spc).get()));
    WaitForActionCompletionEvents();
}

// ---------------------------------------------------------------------------
// Images

void SoftwareDownload::uploadHexFile(const std::string& fileName, const std::string& spc, bool clearErrorLog,
    bool overrideModelCheck, bool skipReset, bool useTunnelingDiag, bool useCustomArmprg, bool dloadArmprg,
    bool useNvBackupFile, const std::string& nvBackupFileName)
{
    // No entry line is written for this request.
    runRequest(nullptr,
        {.kind = Request::Kind::HexFile,
            .fileName = fileName,
            .spc = spc,
            .nvBackupFileName = nvBackupFileName,
            .clearErrorLog = clearErrorLog,
            .overrideModelCheck = overrideModelCheck,
            .skipReset = skipReset,
            .useTunnelingDiag = useTunnelingDiag,
            .useCustomArmprg = useCustomArmprg,
            .useNvBackupFile = useNvBackupFile,
            .dloadArmprg = flag(dloadArmprg)});
}

void SoftwareDownload::uploadHexFileImpl(const Request& request)
{
    if (!VerifyFileExists(request.fileName.c_str())) {
        Error("SoftwareDownload::uploadHexFileImpl - Unable to open hex file: " + request.fileName);
        return;
    }
    if (request.useNvBackupFile) {
        if (!prepareZrnForWriting(request.nvBackupFileName,
                "SoftwareDownload::uploadHexFileImpl - New Phone Storage Failed")) {
            return;
        }
    } else {
        // Without a backup file, a configuration left from earlier is dropped so the agent gets a
        // null one.
        m_configuration.Reset();
    }
    // Set before the agent is called, so a completion record that comes back quickly is already
    // matched.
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
    check(m_agent->StartLocalDownload(Bstr(request.fileName).get(), Bstr(request.spc).get(),
        flag(request.clearErrorLog), m_configuration.Get(), flag(request.overrideModelCheck), flag(request.skipReset),
        flag(request.useTunnelingDiag), flag(request.useCustomArmprg), request.dloadArmprg));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::uploadBHexFile(const std::string& fileName, const std::string& spc, bool useCustomArmprg,
    bool dloadArmprg)
{
    runRequest("SARN_UploadBootLoaderOnlyHexFile()",
        {.kind = Request::Kind::BootLoaderOnly,
            .fileName = fileName,
            .spc = spc,
            .useCustomArmprg = useCustomArmprg,
            .dloadArmprg = flag(dloadArmprg)});
}

void SoftwareDownload::uploadBootLoaderOnlyHexFileImpl(const Request& request)
{
    // The boot loader call takes no configuration; one left from earlier is dropped.
    m_configuration.Reset();
    if (!VerifyFileExists(request.fileName.c_str())) {
        Error("SoftwareDownload::UploadBootLoaderOnlyHexFileImpl - Unable to open hex file: " + request.fileName);
        return;
    }
    // The status is ignored for this kind: the first boot-download-complete record ends the
    // request.
    expect(SWD_bootDownloadComplete, 0);
    if (!m_agent2) {
        check(E_POINTER);
    }
    check(m_agent2->DownloadBootLoaderOnly(Bstr(request.fileName).get(), Bstr(request.spc).get(),
        flag(request.useCustomArmprg), request.dloadArmprg));
    WaitForActionCompletionEvents();
}

void SoftwareDownload::UploadBootLoaderBeforeImageHexFile(const std::string& fileName)
{
    // Handled entirely in runRequestBody: nothing is attached and no agent is called, the name is
    // only kept.
    runRequest("SARN_UploadBootFileBeforeHexFile()",
        {.kind = Request::Kind::BootLoaderBeforeImage, .fileName = fileName});
}

void SoftwareDownload::uploadBootfile(const std::string& fileName)
{
    // Its file was checked by checkRequestFiles before the attach.
    runRequest("SARN_UploadBootLoaderOnlyHexFile()", {.kind = Request::Kind::BootFile, .fileName = fileName});
}

void SoftwareDownload::uploadBootfileImpl(const Request& request)
{
    // The agent only stores the name: no operation starts and no event
    // follows, so there is nothing to wait for.
    expect(SWD_bootDownloadComplete, 0);
    if (!m_agent2) {
        check(E_POINTER);
    }
    check(m_agent2->DownloadBootLoaderBeforeImage(Bstr(request.fileName).get()));
}

void SoftwareDownload::uploadCEFS_File(const std::string& cefsFileName, const std::string& partitionFileName)
{
    runRequest("SARN_UploadCEFS_File()",
        {.kind = Request::Kind::Cefs, .fileName = cefsFileName, .partitionFileName = partitionFileName});
}

void SoftwareDownload::uploadCEFS_File2(const std::string& cefsFileName, const std::string& partitionFileName,
    long dloadArmprg)
{
    runRequest("SARN_UploadCEFS_File2()",
        {.kind = Request::Kind::Cefs2,
            .fileName = cefsFileName,
            .partitionFileName = partitionFileName,
            .dloadArmprg = dloadArmprg});
}

void SoftwareDownload::uploadCEFS_FileImpl(const Request& request)
{
    // Both CEFS kinds end on the multi-image completion record.
    expect(SWD_MIDownloadComplete, 0);
    if (request.kind == Request::Kind::Cefs2) {
        if (!m_agent3) {
            check(E_POINTER);
        }
        // Only the Cefs2 kind passes dloadArmprg, and it needs the third agent interface.
        check(m_agent3->DownloadCEFS_Image2(Bstr(request.fileName).get(), Bstr(request.partitionFileName).get(),
            request.dloadArmprg));
    } else {
        if (!m_agent2) {
            check(E_POINTER);
        }
        check(m_agent2->DownloadCEFS_Image(Bstr(request.fileName).get(), Bstr(request.partitionFileName).get()));
    }
    WaitForActionCompletionEvents();
}

void SoftwareDownload::uploadMultiImage(const std::array<std::string, 13>& names, bool overridePrtnTable,
    bool useTrustedMode, const std::string& spc, bool clearErrorLog, const std::string& nvBackupFileName,
    bool overrideModelCheck, bool skipReset, bool useCustomArmprg, long dloadArmprg, long downloadBitmask)
{
    // The multi-image request carries no single file name; its files are the names in the array.
    runRequest("SARN_UploadMultiImage()",
        {.kind = Request::Kind::MultiImage,
            .spc = spc,
            .nvBackupFileName = nvBackupFileName,
            .multiImageNames = names,
            .clearErrorLog = clearErrorLog,
            .overrideModelCheck = overrideModelCheck,
            .skipReset = skipReset,
            .useCustomArmprg = useCustomArmprg,
            .overridePrtnTable = overridePrtnTable,
            .useTrustedMode = useTrustedMode,
            .dloadArmprg = dloadArmprg,
            .downloadBitmask = downloadBitmask});
}

void SoftwareDownload::uploadMultiImage_Impl(const Request& request)
{
    // True only when a backup file is written, which decides both the configuration passed and the
    // close below.
    bool fileOpen = false;
    if (!request.nvBackupFileName.empty()) {
        if (!prepareZrnForWriting(request.nvBackupFileName,
                "SoftwareDownload::uploadMultiImage_Impl - New Phone Storage Failed")) {
            return;
        }
        fileOpen = true;
    }
    expect(SWD_MIDownloadComplete, 0);
    if (!m_agent2) {
        check(E_POINTER);
    }
    // Each Bstr is a temporary that lives until the end of the full call, so the pointers from
    // get() stay valid for it.
    const auto name = [&](int index) { return Bstr(request.multiImageNames[index]); };
    // The OTP boot loader's name (index 1) goes first and the partition's (index 0) second; the
    // rest follow in index order up to 10.
    check(m_agent2->OTPStartDownload(name(1).get(), name(0).get(), name(2).get(), name(3).get(), name(4).get(),
        name(5).get(), name(6).get(), name(7).get(), name(8).get(), name(9).get(), name(10).get(),
        flag(request.overridePrtnTable), flag(request.useTrustedMode), Bstr(request.spc).get(),
        flag(request.clearErrorLog), fileOpen ? m_configuration.Get() : nullptr, flag(request.overrideModelCheck),
        flag(request.skipReset), flag(request.useCustomArmprg), request.dloadArmprg, request.downloadBitmask));
    WaitForActionCompletionEvents();
    // Closed here, so a complete backup is renamed before the request ends; the close in
    // uninitialize then finds no file and returns.
    if (fileOpen) {
        m_configuration.Reset();
        closeNvBackupFile();
    }
}

// ---------------------------------------------------------------------------
// The phone's mode

SWD_enPhoneMode SoftwareDownload::getPhoneMode()
{
    log(LOG_FN, "SARN_GetVemoPhoneStatus()");
    // Reset before the request, so a request that fails returns 0.
    m_phoneMode = 0;
    // The entry line is already written above, so none is passed.
    runRequest(nullptr, {.kind = Request::Kind::PhoneMode});
    return m_phoneMode;
}

void SoftwareDownload::getPhoneMode_Impl()
{
    m_phoneMode = 0;
    // A missing phone throws a _com_error, which runRequestBody reports with the PhoneMode kind's
    // text; the mode stays 0.
    if (!m_phone) {
        check(E_POINTER);
    }
    enPhoneMode mode{};
    check(m_phone->get_PhoneMode(&mode));
    // The phone's mode enum is stored as an int and returned by getPhoneMode.
    m_phoneMode = static_cast<int>(mode);
}
