// The engine module: the interpreter module under the name "PIMO_PYTHON",
// owner of the engine's phone connection, NV array (NV items; array
// elements and EFS files by name), status, progress and abort flag, and
// the nine script commands through which product scripts fill the NV array
// from the phone.
//
// Threads: the owner's thread and the interpreter thread (script commands),
// one operation at a time; SetProgress and SetProgressText also on the
// client library's notify threads (guarded); the abort flag on any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pimo/engine/script/ModulePython.h"
#include "nvfile/NvArrayItem.h"
#include "pimo/engine/PhoneAccess.h"
#include "pimo/engine/PimoEngineSink.h"
#include "pimo/engine/PimoErrorTable.h"
#include "platform/folders.h"

namespace vemo::pimo {

class CPimoPythonModule : public CModulePython, public IPimoEngineSink {
public:
    using ProgressCallback = void (*)(int range, int position);
    using MessageCallback = void (*)(const char* text);

    static constexpr char kEngineVersion[] = "ver.1.2.5.6";
    // The size of an NV item and of the fetch buffers.
    static constexpr int kItemBuffer = 128;
    // RestartPhone's waits (scaled) and its bound for the phone's return.
    static constexpr DWORD kRestartFirstWaitMs = 15000;
    static constexpr DWORD kRestartPollMs = 2000;
    static constexpr DWORD kRestartSettleMs = 500;
    static constexpr DWORD kRestartBoundMs = 120000;

    explicit CPimoPythonModule(const std::string& nameSuffix);
    ~CPimoPythonModule() override;

    bool OnInit() override;
    bool OnClose() override;
    bool OnStartupCompleted() override;
    bool InscribeOwnPythonIdentifiers() override;

    // The engine's module (the current interpreter module), or null.
    static CPimoPythonModule* Current();
    // The plain ini of the running conversion or upload (process-wide).
    static void SetPlainIniPath(const std::string& path);
    static std::string GetPlainIniPath();

    void SetCallbacks(ProgressCallback progress, MessageCallback message);
    void SetProgress(int range, int position) override;
    void SetProgressText(const std::string& text) override;
    void LogLine(const std::string& line) override;
    std::string CurrentKey() const override { return currentKey_; }
    int CurrentNvId() const override { return currentNvId_; }
    void SetConnectState(int state) override;

    // The flag the operations test between lines and items; a product
    // script's call running now is cancelled with it.
    void Abort(bool flag)
    {
        abort_.store(flag);
        CancelScriptCalls(flag);
    }
    bool IsAborted() const { return abort_.load(); }
    std::string GetVersion() const;

    // The end of an operation that reached the phone: `done`, unless the
    // phone server ended under it (or before it), which fails it with -500
    // and connection state -1 whatever it did, since requests may have been
    // lost in flight and the phone's state is not known.
    bool FinishPhoneStep(bool done);

    bool OnCmdConnect(const std::string& port, bool skipPhoneCheck);
    bool OnCmdConnect(SarnContextHandle handle, bool skipPhoneCheck);
    bool OnCmdDisconnect();
    bool RestartPhone(bool wait);
    int ReadPhoneSwVersion(std::string& version);
    bool _RestoreZRN(const std::string& zrnPath, bool flag, const char* spc);
    bool _RestoreBRT(const std::string& brtPath, const char* spc);
    void CmdMessage(const std::string& text);

    // NV conversion, content upload and NV array download (their own file).
    bool OnCmdConvertPlainIni(const std::string& plainIniPath, const std::string& scriptPath);
    bool OnCmdUploadContentIni(const std::string& plainIniPath, const std::string& scriptPath,
        const std::string& contentIniPath);
    bool OnCmdNV_Array2Mobile();
    // The pm file: the NV array written to and read from the PC.
    bool OnCmdNV_Array2PimoFile(const std::string& pmPath);
    bool OnCmdPimoFile2NV_Array(const std::string& pmPath);
    // The NV zip forms: the product script unpacked from a zip archive
    // named like it (with its modules), then the conversion or upload.
    bool OnCmdConvertNVZip(const std::string& plainIniPath, const std::string& zipPath,
        const std::string& unpackFolder);
    bool OnCmdUploadingNVZip(const std::string& plainIniPath, const std::string& zipPath,
        const std::string& unpackFolder, const std::string& contentIniPath);
    // The CEFS downloads (their own file); the SPC is never logged.
    bool OnCmdPimoCEFSDownload(const std::string& image, const std::string& partition, bool useNvList, const char* spc);
    bool OnCmdPimoCEFSEmerg(const std::string& image, const std::string& partition, bool ignored, const char* spc);
    // The EFS zip download (its own file).
    bool OnCmdEFSDownload2Mobile(const std::string& zipPath, const std::string& unpackFolder);
    // Free EFS space in KB, measured with a probe file; 0 on any failure.
    unsigned int GetFreeEfsSpace();

    CPimoStatus& Status() { return status_; }
    // What the phone server's download agent said of the failure of the
    // last CEFS download or ZRN restore (the file it lacked, where it looked,
    // its log), handed out once: the text is forgotten as it is taken, and
    // when the next such operation starts.
    std::string TakeFailureReport() { return std::exchange(failureReport_, std::string()); }
    CNvItemList& NvItems() { return nvItems_; }
    CNvItemList& NamedRecords() { return namedRecords_; }
    CPhoneAccess* PhoneAccess() { return phoneAccess_.get(); }
    std::string GetProgressText() const;
    std::pair<int, int> GetProgress() const;
    // The private folder (0700) the EFS-file commands use for local copies.
    const std::string& GetScratchFolder() const { return scratchFolder_; }
    const std::string& GetWorkingFolder() const { return workingFolder_; }

    int m_nConversionResult = 0;
    int m_nPmReadResult = 0;

    // The script commands' work (argument checks done by the commands).
    ScriptResult NvItemField(bool write, const ScriptArgs& args);
    ScriptResult NvArrayField(bool write, const ScriptArgs& args);
    ScriptResult NvFileField(bool write, const ScriptArgs& args);

private:
    enum class ScriptRun { Convert, Upload };
    // Imports the product script of the path; null with the status set.
    void* loadProductScript(const std::string& scriptPath, ScriptRun run);
    // HandleOnBegin or HandleOnFinish; false with the status set.
    bool callBoundary(void* script, const char* function, ScriptRun run);
    // Reports progress at the start, after every 10th item and at the end.
    void countDone(int& done, int total);
    bool writeEfsRecord(const CNvArrayItem& file, const CNvArrayItem* attributes);
    // A local file into the phone's EFS; an empty one becomes an empty file
    // there (the library's write refuses a file of no bytes).
    bool writeEfsFile(const std::string& local, const std::string& efsPath);
    // The steps of OnCmdEFSDownload2Mobile: the archive unpacked into
    // `folder` (its entries listed), the folders made on the phone, the
    // files written there. False after an abort or a reported failure.
    bool unpackEfsZip(const std::string& zipPath, const std::filesystem::path& folder,
        std::vector<std::string>& folders, std::vector<std::string>& files);
    bool makeEfsFolders(const std::vector<std::string>& folders);
    // `step` for each name while no abort comes, the progress moving from
    // `from` to `from + span` percent; false when an abort stopped it.
    bool eachWithProgress(const std::vector<std::string>& names, int from, int span,
        const std::function<void(const std::string& name)>& step);
    bool writeEfsFiles(const std::filesystem::path& folder, const std::vector<std::string>& files);
    // An input file that cannot be read, named with the reason in the run's
    // messages and the module's log; `reason` empty: asked of the system.
    void reportUnreadable(const char* what, const std::string& path, std::string reason = {});
    // True when `path` opens for reading as a regular file; else reported.
    bool checkInputFile(const char* what, const std::string& path);
    bool readImei(std::string& imei);
    bool writeKeptFileBack(const std::string& efsPath, const std::string& local);
    bool downloadImage(const std::string& image, const std::string& partition, bool checkPhone);
    // Keeps (and logs) what the download agent said of the request that
    // just failed.
    void noteDownloadFailure();
    // The NV items of the BRT file written back to the phone (-562, the
    // phone marked lost, when that fails); the progress then full.
    bool restoreNvItems(const std::string& brt, const char* spc);
    // The archive checked (-236, reported as `what`) and the folder to
    // unpack it into made (`unpackFolder`, or `fallback` when that is
    // empty; -237); none with the status set.
    std::optional<std::filesystem::path> makeUnpackFolder(const char* what, const std::string& zipPath,
        const std::string& unpackFolder, const std::filesystem::path& fallback);
    bool runFromNvZip(const char* name, const std::string& zipPath, const std::string& unpackFolder,
        const std::function<bool(const std::string& scriptPath)>& run);

    // What the three field commands share: the key, the value of a write,
    // the field and the record's size (grown for a text's terminator).
    struct FieldCall {
        int base = 1; // the index of the argument that names the record
        std::string value;
        int offset = 0;
        int fieldSize = 0;
        int type = 0;
        int recordSize = 0;
    };
    // The arguments checked against `readFormat` (a write's value added
    // after the key) and the sizes against `sizeLimit`; none with the
    // status set.
    std::optional<FieldCall> fieldCall(bool write, const ScriptArgs& args, std::string_view readFormat, int sizeLimit);
    // The field written or read; none for a record that could not be fetched.
    static ScriptResult accessField(bool write, const FieldCall& call, CNvArrayItem* record);

    // Fetches an NV item or array element into the NV array (a read of a
    // text field grows the sizes by its terminator); null with the status
    // set (or unset for a read of an inactive item).
    // A read of a text field: the sizes grown by the terminator of the
    // stored text; false (-240) when the item no longer fits the buffer.
    bool growForStoredText(const std::uint8_t* bytes, int fieldType, int& fieldSize, int& itemSize);
    CNvArrayItem* fetchItem(bool write, int id, int& itemSize, int& fieldSize, int fieldType);
    CNvArrayItem* fetchElement(bool write, int id, int index, int& itemSize, int& fieldSize, int fieldType);
    CNvArrayItem* fetchFile(bool write, const std::string& efsPath, int fileSize);

    mutable std::mutex progressMutex_;
    ProgressCallback progressCallback_ = nullptr;
    MessageCallback messageCallback_ = nullptr;
    std::string lastProgressText_ = "#";
    int progressRange_ = 0;
    int progressPosition_ = 0;

    std::string currentKey_;
    int currentNvId_ = 0;
    std::unique_ptr<CPhoneAccess> phoneAccess_;
    std::string workingFolder_;
    platform::TemporaryFolder scratch_; // removed with the module
    std::string scratchFolder_; // its path
    CPimoStatus status_;
    std::string failureReport_;
    CNvItemList nvItems_;
    CNvItemList namedRecords_;
    std::atomic<bool> abort_{false};
};

} // namespace vemo::pimo
