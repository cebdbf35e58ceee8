// The engine's C interface: one engine per process, built by
// PimoEngine_Open and torn down by PimoEngine_Close. A reader-writer lock
// guards the engine's existence only: opening and closing take it alone,
// every other function shares it, so a call racing a close finds either
// the whole engine or none. Operations themselves run one at a time on the
// caller's thread, as the interface requires.
#define PIMOENGINE_BUILDING_LIBRARY
#include "pimo/engine/interface/pimoengine.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>

#include "pimo/engine/ModuleBase.h"
#include "pimo/engine/script/PimoPythonModule.h"
#include "platform/folders.h"
#include "platform/time_scale.h"

namespace {

using vemo::pimo::CModuleCollection;
using vemo::pimo::CPimoPythonModule;

// Nominal pause after Startup, passed through scaledMs before sleeping.
constexpr DWORD kSettleAfterStartMs = 100;

// Members are destroyed in reverse order, so on a failed build the module is freed before the
// collection that was given its pointer.
struct Engine {
    std::unique_ptr<CModuleCollection> collection;
    std::unique_ptr<CPimoPythonModule> module;
};

std::shared_mutex engineMutex;
// Read and written only under engineMutex; open hands it over with release(), and teardown takes
// it back into a unique_ptr through exchange.
Engine* theEngine = nullptr;

// Each thread's copy of the progress text it last asked for.
thread_local std::string progressText;

// The port text as it may stand in a log file name: letters, digits, "_"
// and "-" kept, anything else "_".
std::string fileNameSuffix(const char* port)
{
    // A null port gives an empty suffix.
    std::string suffix = port ? port : "";
    for (char& c : suffix) {
        const auto u = static_cast<unsigned char>(c);
        // The cast keeps isalnum defined for negative chars, and the 0x80 test drops locale
        // letters outside ASCII, e.g. "/dev/ttyUSB0" becomes "_dev_ttyUSB0".
        if (!(std::isalnum(u) && u < 0x80) && c != '_' && c != '-') {
            c = '_';
        }
    }
    return suffix;
}

char* duplicate(const std::string& text)
{
    // The copy comes from malloc and the caller must free it; it is null if the allocation fails.
    return ::strdup(text.c_str());
}

// Builds the engine (collection, module, start-up); null on failure.
std::unique_ptr<Engine> build(const std::string& nameSuffix)
{
    // nothrow turns a failed allocation into a null result instead of an exception crossing the C
    // interface.
    auto engine = std::unique_ptr<Engine>(new (std::nothrow) Engine);
    if (!engine) {
        return nullptr;
    }
    // An exception from the folder lookup, Create or the module's constructor yields null, and the
    // partly built engine is freed by its unique_ptr.
    try {
        auto logFolder = vemo::platform::logDirectory();
        // Without a log folder, "./" is used; either way the path ends in "/".
        const std::string folder = logFolder.ok() ? logFolder->string() + "/" : "./";
        engine->collection = CModuleCollection::Create(folder, folder);
        engine->module = std::make_unique<CPimoPythonModule>(nameSuffix);
    } catch (const std::exception&) {
        return nullptr;
    }
    // On failure the engine is freed without tearDown and Startup never runs.
    if (!engine->collection || !engine->collection->AddModule(engine->module.get())) {
        return nullptr;
    }
    engine->collection->Startup();
    std::this_thread::sleep_for(std::chrono::milliseconds(vemo::platform::scaledMs(kSettleAfterStartMs)));
    return engine;
}

void tearDown(std::unique_ptr<Engine> engine)
{
    // The module's own close runs first, then every module is terminated, and only then are the
    // objects freed.
    engine->module->OnClose();
    engine->collection->TerminateAll();
    engine->module.reset();
    engine->collection.reset();
}

template <typename Open> int open(const std::string& nameSuffix, Open connect)
{
    // Held through connect as well, so no other call sees the new engine until the connection
    // attempt ends.
    std::unique_lock lock(engineMutex);
    // A second open tears the old engine down completely before building the new one.
    if (theEngine != nullptr) {
        tearDown(std::unique_ptr<Engine>(std::exchange(theEngine, nullptr)));
    }
    auto engine = build(nameSuffix);
    if (!engine) {
        // theEngine stays null, so later calls return their values for a missing engine.
        return 1;
    }
    // Installed before connecting, so a failed connect returns 1 but leaves the engine open for a
    // later PimoEngine_Connect.
    theEngine = engine.release();
    return connect(*theEngine->module) ? 0 : 1;
}

// Runs f on the engine's module under the shared lock; `absent` without one.
template <typename Result, typename F> Result withEngine(Result absent, F f)
{
    // Held for the whole of f, so a close waits until the running call returns.
    std::shared_lock lock(engineMutex);
    if (theEngine == nullptr) {
        return absent;
    }
    return f(*theEngine->module);
}

std::string text(const char* value)
{
    return value ? value : "";
}

int operation(bool done)
{
    // 0 for success, 1 for failure.
    return done ? 0 : 1;
}

// An operation that reaches the phone: a failure, whatever it did, when the
// phone server ended under it.
int phoneStep(CPimoPythonModule& module, bool done)
{
    return operation(module.FinishPhoneStep(done));
}

} // namespace

extern "C" {

int PimoEngine_Open(const char* port, int skipPhoneCheck)
{
    // A null port connects with an empty port text and an empty log name suffix.
    const std::string text = port ? port : "";
    return open(fileNameSuffix(port),
        [&](CPimoPythonModule& module) { return module.OnCmdConnect(text, skipPhoneCheck != 0); });
}

int PimoEngine_OpenWithHandle(SarnContextHandle handle, int skipPhoneCheck)
{
    // Engines opened by handle always use the suffix "0".
    return open("0", [&](CPimoPythonModule& module) { return module.OnCmdConnect(handle, skipPhoneCheck != 0); });
}

void PimoEngine_Close(void)
{
    std::unique_lock lock(engineMutex);
    if (theEngine != nullptr) {
        tearDown(std::unique_ptr<Engine>(std::exchange(theEngine, nullptr)));
    }
    // progressText is thread_local, so only the closing thread's copy is cleared.
    progressText.clear();
}

int PimoEngine_Connect(const char* port, int skipPhoneCheck)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        // Abort(false) clears the abort flag, as in PimoEngine_ClearAbort, so an earlier abort
        // does not stop this connect.
        module.Abort(false);
        return operation(module.OnCmdConnect(port ? port : "", skipPhoneCheck != 0));
    });
}

int PimoEngine_Disconnect(void)
{
    // Returns 0 whether or not an engine exists.
    return withEngine(0, [](CPimoPythonModule& module) {
        module.Abort(false);
        module.OnCmdDisconnect();
        return 0;
    });
}

int PimoEngine_GetConnectState(void)
{
    // 0 when there is no engine or no phone access.
    return withEngine(0,
        [](CPimoPythonModule& module) { return module.PhoneAccess() ? module.PhoneAccess()->GetConnectState() : 0; });
}

void PimoEngine_SetConnectState(void)
{
    withEngine(0, [](CPimoPythonModule& module) {
        module.SetConnectState(0);
        return 0;
    });
}

int PimoEngine_RestartPhone(int wait)
{
    return withEngine(1, [&](CPimoPythonModule& module) { return phoneStep(module, module.RestartPhone(wait != 0)); });
}

void PimoEngine_Abort(void)
{
    // Because the lock is shared, this can run while another thread's operation holds it.
    withEngine(0, [](CPimoPythonModule& module) {
        module.Abort(true);
        return 0;
    });
}

void PimoEngine_ClearAbort(void)
{
    withEngine(0, [](CPimoPythonModule& module) {
        module.Abort(false);
        return 0;
    });
}

void PimoEngine_SetCallbacks(PimoEngineProgressCallback progress, PimoEngineMessageCallback message)
{
    withEngine(0, [&](CPimoPythonModule& module) {
        // Set on the current module only; an engine built by a later open starts without these
        // callbacks.
        module.SetCallbacks(progress, message);
        return 0;
    });
}

int PimoEngine_GetStatus(char** text)
{
    // Cleared first, so without an engine the caller gets null text and status 0.
    if (text != nullptr) {
        *text = nullptr;
    }
    return withEngine(0, [&](CPimoPythonModule& module) {
        std::string statusText;
        const int code = module.Status().GetStatus(statusText);
        if (text != nullptr) {
            *text = duplicate(statusText);
        }
        return code;
    });
}

void PimoEngine_ResetStatus(void)
{
    withEngine(0, [](CPimoPythonModule& module) {
        module.Status().SetStatus(0);
        return 0;
    });
}

const char* PimoEngine_GetProgressText(void)
{
    // The pointer stays valid until this thread's next call here or its close; without an engine
    // it points to an empty string.
    progressText = withEngine(std::string(), [](CPimoPythonModule& module) { return module.GetProgressText(); });
    return progressText.c_str();
}

int PimoEngine_GetProgressRange(void)
{
    // The first of the pair is the range, the second the position.
    return withEngine(0, [](CPimoPythonModule& module) { return module.GetProgress().first; });
}

int PimoEngine_GetProgressPos(void)
{
    return withEngine(0, [](CPimoPythonModule& module) { return module.GetProgress().second; });
}

char* PimoEngine_GetFailureReport(void)
{
    return withEngine(static_cast<char*>(nullptr), [](CPimoPythonModule& module) {
        const std::string report = module.TakeFailureReport();
        // An empty report gives null rather than an empty string.
        return report.empty() ? nullptr : duplicate(report);
    });
}

char* PimoEngine_GetVersion(void)
{
    return withEngine(static_cast<char*>(nullptr),
        [](CPimoPythonModule& module) { return duplicate(module.GetVersion()); });
}

int PimoEngine_ReadPhoneSwVersion(char** version)
{
    return withEngine(0, [&](CPimoPythonModule& module) {
        std::string text;
        // Only a result of 1 counts; any other leaves *version untouched and returns 0. Here 1
        // means success, unlike the operations.
        if (module.ReadPhoneSwVersion(text) != 1) {
            return 0;
        }
        if (version != nullptr) {
            *version = duplicate(text);
        }
        return 1;
    });
}

int PimoEngine_ConvertPlainIni(const char* plainIniPath, const char* scriptPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        // Null paths become empty strings through text().
        return phoneStep(module, module.OnCmdConvertPlainIni(text(plainIniPath), text(scriptPath)));
    });
}

int PimoEngine_ConvertPlainIniAndDownload(const char* plainIniPath, const char* scriptPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        // && stops at the first failed step, e.g. a failed conversion sends nothing to the phone,
        // and phoneStep receives false.
        return phoneStep(module,
            module.OnCmdConvertPlainIni(text(plainIniPath), text(scriptPath)) && module.OnCmdNV_Array2Mobile());
    });
}

int PimoEngine_ConvertPlainIniAndSave(const char* plainIniPath, const char* scriptPath, const char* pmPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdConvertPlainIni(text(plainIniPath), text(scriptPath))
                && module.OnCmdNV_Array2PimoFile(text(pmPath)));
    });
}

int PimoEngine_ConvertPlainIniSaveAndDownload(const char* plainIniPath, const char* scriptPath, const char* pmPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdConvertPlainIni(text(plainIniPath), text(scriptPath))
                && module.OnCmdNV_Array2PimoFile(text(pmPath)) && module.OnCmdNV_Array2Mobile());
    });
}

int PimoEngine_DownloadPimoFile(const char* pmPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module, module.OnCmdPimoFile2NV_Array(text(pmPath)) && module.OnCmdNV_Array2Mobile());
    });
}

int PimoEngine_ArrayToPimoFile(const char* pmPath)
{
    // The result is not passed through FinishPhoneStep.
    return withEngine(1,
        [&](CPimoPythonModule& module) { return operation(module.OnCmdNV_Array2PimoFile(text(pmPath))); });
}

int PimoEngine_PimoFileToArray(const char* pmPath)
{
    return withEngine(1,
        [&](CPimoPythonModule& module) { return operation(module.OnCmdPimoFile2NV_Array(text(pmPath))); });
}

int PimoEngine_ConvertNvZip(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module, module.OnCmdConvertNVZip(text(plainIniPath), text(nvZipPath), text(unpackFolder)));
    });
}

int PimoEngine_ConvertNvZipAndSave(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder,
    const char* pmPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdConvertNVZip(text(plainIniPath), text(nvZipPath), text(unpackFolder))
                && module.OnCmdNV_Array2PimoFile(text(pmPath)));
    });
}

int PimoEngine_ConvertNvZipAndDownload(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdConvertNVZip(text(plainIniPath), text(nvZipPath), text(unpackFolder))
                && module.OnCmdNV_Array2Mobile());
    });
}

int PimoEngine_ConvertNvZipSaveAndDownload(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder,
    const char* pmPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdConvertNVZip(text(plainIniPath), text(nvZipPath), text(unpackFolder))
                && module.OnCmdNV_Array2PimoFile(text(pmPath)) && module.OnCmdNV_Array2Mobile());
    });
}

int PimoEngine_UploadNvZip(const char* plainIniPath, const char* nvZipPath, const char* unpackFolder,
    const char* contentIniPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        // Clears any earlier abort before starting.
        module.Abort(false);
        return phoneStep(module,
            module.OnCmdUploadingNVZip(text(plainIniPath), text(nvZipPath), text(unpackFolder), text(contentIniPath)));
    });
}

int PimoEngine_ArrayToMobile(void)
{
    return withEngine(1, [](CPimoPythonModule& module) { return phoneStep(module, module.OnCmdNV_Array2Mobile()); });
}

int PimoEngine_UploadContentIni(const char* plainIniPath, const char* scriptPath, const char* contentIniPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdUploadContentIni(text(plainIniPath), text(scriptPath), text(contentIniPath)));
    });
}

int PimoEngine_DownloadEfs(const char* efsZipPath, const char* unpackFolder)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module, module.OnCmdEFSDownload2Mobile(text(efsZipPath), text(unpackFolder)));
    });
}

int PimoEngine_CompleteDownload(const char* plainIniPath, const char* scriptPath, const char* efsZipPath,
    const char* unpackFolder)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdConvertPlainIni(text(plainIniPath), text(scriptPath)) && module.OnCmdNV_Array2Mobile()
                && module.OnCmdEFSDownload2Mobile(text(efsZipPath), text(unpackFolder)));
    });
}

int PimoEngine_CompletePimoFileDownload(const char* pmPath, const char* efsZipPath, const char* unpackFolder)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdPimoFile2NV_Array(text(pmPath)) && module.OnCmdNV_Array2Mobile()
                && module.OnCmdEFSDownload2Mobile(text(efsZipPath), text(unpackFolder)));
    });
}

int PimoEngine_DownloadCefs(const char* imagePath, const char* partitionPath, int useNvList, const char* spc)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module,
            module.OnCmdPimoCEFSDownload(text(imagePath), text(partitionPath), useNvList != 0, spc ? spc : ""));
    });
}

int PimoEngine_DownloadCefsEmergency(const char* imagePath, const char* partitionPath)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        // The emergency path always passes false and an empty spc.
        return phoneStep(module, module.OnCmdPimoCEFSEmerg(text(imagePath), text(partitionPath), false, ""));
    });
}

unsigned int PimoEngine_GetFreeEfsSpace(void)
{
    // 0u keeps the missing-engine value unsigned, matching the return type.
    return withEngine(0u, [](CPimoPythonModule& module) { return module.GetFreeEfsSpace(); });
}

int PimoEngine_RestoreZrn(const char* zrnPath, int restore, const char* spc)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module, module._RestoreZRN(zrnPath ? zrnPath : "", restore != 0, spc ? spc : ""));
    });
}

int PimoEngine_RestoreBrt(const char* brtPath, const char* spc)
{
    return withEngine(1, [&](CPimoPythonModule& module) {
        return phoneStep(module, module._RestoreBRT(brtPath ? brtPath : "", spc ? spc : ""));
    });
}

} // extern "C"
