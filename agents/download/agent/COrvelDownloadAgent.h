// The download agent (Lurrel's class): the server component that runs one
// long phone operation at a time for its client on a thread the server
// lends it, and reports through three event interfaces.
//
// A request method stores its parameters (under the parameter lock) and
// asks the server for a thread; ThreadProcedure aborts a running operation
// and waits for its end, takes a copy of the parameters under the lock,
// runs the operation, always unlocks the phone and always ends the
// operation, whatever the operation throws.
//
// Locks, never held together: the object lock (the connection points have
// their own), the operation lock (busy), the parameter lock (stored
// requests and the two request slots), the reply lock (active protocol,
// reply buffer, NV progress counter).
// Events are delivered on a snapshot of each point's sinks with a
// reference held to each, so a sink may unadvise itself while it is called.
//
// Files: COrvelDownloadAgent.cpp (contract, Start/Stop, ThreadProcedure,
// Abort, EndOperation, the private folder, the restore's ESN check, the DIP
// switches), download_agent_requests.cpp (the request members, the request
// slots and the stored values), download_agent_events.cpp (the Fire
// members), download_agent_routing.cpp (Event, the active protocol, the NV
// waits and progress), the operation_*.cpp files (one per operation).
// Beside the class: download_request.h (what a request stores) and
// agent_phone.h (the phone's modules, the restore's ESN rule).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/download/agent/CDebugLog.h"
#include "agents/download/agent/CDownloadProtocol.h"
#include "agents/download/agent/agent_phone.h"
#include "agents/download/agent/download_request.h"
#include "agents/download/efscfg/CEfsConfigFile.h"
#include "agents/download/agent/ImageDownloadSteps.h"
#include "agents/download/agent/multi_image_set.h"
#include "agents/download/image/CImageHeaderFormat.h"
#include "com/connection_point.h"
#include "com/registration.h"
#include "component/CComponentBase.h"
#include "component/direct_events.h"
#include "component/first_detection.h"
#include "interfaces/orvel_download.h"
#include "interfaces/orvel_efs.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_phone.h"
#include "platform/event.h"
#include "platform/folders.h"
#include "platform/thread_checker.h"
#include "protocol/nv.h"

class CEfsConfigFile;
class CZrnPhoneStorage;
class CImageHeaderFormat;
class CImageHeaderSelector;

namespace vemo::download {

inline constexpr CLSID CLSID_OrvelDownloadAgent = com::makeGuid("73E704FF-EED3-11D3-A096-00805F9B0C38");
// The phone component's EFS backup object, created by class id.
inline constexpr CLSID CLSID_OrvelEFSBackup = com::makeGuid("4FE79D2B-5EB7-4CB2-BC02-73A15ED9DE2C");

// Version text of the debug log's header.
inline constexpr const char* kAgentVersionText = "Vemo Software Download 2.7.0.231";
// Milliseconds an operation waits for an NV reply.
inline constexpr std::uint32_t kReplyWaitTimeout = 300000;
// The "unexpected" detail of a failure.
inline constexpr std::uint32_t kStatusFailed = 103;
inline constexpr std::uint32_t kDetailUnexpected = 178;
inline constexpr std::uint32_t kStatusRestoreFailed = 149;
inline constexpr std::uint32_t kStatusBackupFailed = 156;
inline constexpr std::uint32_t kDetailNvUnexpected = 168;

class COrvelDownloadAgent : public component::CComponentBase,
                            public com::ConnectionPointContainer,
                            public IOrvelAgent,
                            public IOrvelDownloadAgent3,
                            public IOrvelConnectionEvents,
                            public component::IOrvelDirectEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IOrvelAgent>,
        com::EntryVia<IOrvelDownloadAgent, IOrvelDownloadAgent3>,
        com::EntryVia<IOrvelDownloadAgent2, IOrvelDownloadAgent3>, com::Entry<IOrvelDownloadAgent3>,
        com::Entry<IConnectionPointContainer>, com::Entry<IOrvelConnectionEvents>,
        com::Entry<component::IOrvelDirectEvents>, com::Entry<IThreadDebug>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelDownloadAgent, "Tessovar.OrvelDownloadAgent.1",
        "Tessovar.OrvelDownloadAgent", "OrvelDownloadAgent Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    COrvelDownloadAgent();
    ~COrvelDownloadAgent();
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease();

    // IOrvelComponent
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT ThreadProcedure(SHORT ThreadIndex) override;

    // IOrvelAgent
    HRESULT ShowClientAsTopmostWindow(SHORT) override { return E_NOTIMPL; }
    HRESULT ShutdownClient(SHORT) override { return E_NOTIMPL; }

    // IOrvelDownloadAgent
    HRESULT StartLocalDownload(BSTR fileName, BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck,
        LONG skipReset, LONG useTunnelingDiag, LONG useCustomArmprg, LONG dloadArmprg) override;
    HRESULT StartRestoreToPhone(IUnknown* pStorage, BSTR spc, LONG autoRestore, LONG skipReset,
        LONG allowEsnMismatch) override;
    HRESULT StartBackupFromPhone(IUnknown* pStorage, BSTR spc) override;
    HRESULT Abort() override;

    // IOrvelDownloadAgent2
    HRESULT DownloadBootLoaderOnly(BSTR fileName, BSTR spc, LONG useCustomArmprg, LONG dloadArmprg) override;
    HRESULT DownloadBootLoaderBeforeImage(BSTR fileName) override;
    HRESULT SetOfflineReadESN() override;
    HRESULT MIStartDownload(BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName, BSTR zrsblHeaderName,
        BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName, BSTR appsFileName,
        BSTR appsHeaderName, LONG overridePrtnTable, LONG useTrustedMode, BSTR spc, LONG clearErrorLog,
        IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg, LONG dloadArmprg,
        LONG downloadBitmask) override;
    HRESULT OTPStartDownload(BSTR otpblFileName, BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName,
        BSTR zrsblHeaderName, BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName,
        BSTR appsFileName, BSTR appsHeaderName, LONG overridePrtnTable, LONG useTrustedMode, BSTR spc,
        LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset, LONG useCustomArmprg,
        LONG dloadArmprg, LONG downloadBitmask) override;
    HRESULT DownloadCEFS_Image(BSTR cefsFileName, BSTR cpartitionFileName) override;
    HRESULT EraseFlashBeforeDownload(LONG bErase) override;
    HRESULT MIStartDownload2(BSTR partitionFileName, BSTR pblFileName, BSTR zrsblFileName, BSTR zrsblHeaderName,
        BSTR oemsblFileName, BSTR oemsblHeaderName, BSTR modemFileName, BSTR modemHeaderName, BSTR appsFileName,
        BSTR appsHeaderName, BSTR appsBlFileName, BSTR appsBlHeaderFileName, LONG overridePrtnTable,
        LONG useTrustedMode, BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset,
        LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask) override;
    HRESULT put_ChangeBootModeType(ULONG newVal) override;

    // IOrvelDownloadAgent3
    HRESULT DownloadCEFS_Image2(BSTR cefsFileName, BSTR cpartitionFileName, LONG dloadArmprg) override;

    // IOrvelConnectionEvents: the phone's replies and port events.
    HRESULT Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    // IOrvelDirectEvents: the same on the phone's delivery thread, when the
    // event wakes an NV wait or is not ours (S_FALSE for what reaches a
    // protocol or fires a progress event: those stay on Event).
    HRESULT TryEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;

    // For the operations.
    bool IsAborted() const;
    // Set while the running operation is asked to stop (an abort, a new
    // operation, the agent's stop), so that a write engine's long waits end
    // at once; cleared when an operation starts.
    platform::Waitable& abortedEvent() { return aborted_; }
    // Clears busy, deletes the active protocol under the reply lock and
    // wakes Abort; returns `result`.
    HRESULT EndOperation(HRESULT result);

    // Makes `protocol` the one that receives the phone's replies until the
    // operation ends (or ClearActiveProtocol); the agent owns it.
    CDownloadProtocol* SetActiveProtocol(std::unique_ptr<CDownloadProtocol> protocol);
    void ClearActiveProtocol();
    // The port gave a request of the active protocol up (the phone went or
    // its port closed): the write engines stop as for an abort, and the
    // operation reports its failure. Cleared when a protocol becomes active.
    void NoteRequestGivenUp() { requestGivenUp_ = true; }
    bool RequestGivenUp() const { return requestGivenUp_.load(); }
    // The response and time-out events that the routing signals for
    // replies outside a protocol (auto-reset).
    platform::Event& responseEvent() { return response_; }
    platform::Event& timeoutEvent() { return timeout_; }

    // The NV waits. Clear both events before sending the request, then
    // wait: for at most kReplyWaitTimeout (scaled) for a reply or the
    // port's report that the request failed. `status` is the NV status, or
    // kWaitTimedOutByPort (the port gave up), kWaitOtherReply (a reply of
    // another command, or shorter than an NV reply), kWaitFailed (no reply
    // in time). A write succeeds with status 0, 6 or 7; a read with 0 (the
    // whole 133-byte reply then goes to `reply` when given), 5, 6 or 8.
    static constexpr WORD kWaitTimedOutByPort = 0xFFFE;
    static constexpr WORD kWaitOtherReply = 0xFFFD;
    static constexpr WORD kWaitFailed = 0xFFFC;
    static constexpr std::size_t kNvReplySize = protocol::nv::kPacketSize;
    void ClearReplyEvents();
    bool WaitNvWriteReply(WORD& status);
    bool WaitNvReadReply(BYTE* reply, WORD& status);
    // The NV transfer's progress: reset with the number of requests, one
    // piece per request added before it is sent; the routing reports the
    // percentage reached when the reply of a piece that changed it arrives
    // (NvBackupEvent 153 for writes, 167 for reads).
    void ResetNvProgress(std::uint32_t requests);
    void AddNvProgress(BYTE kind, WORD item);
    CDebugLog& debugLog() { return debugLog_; }
    // The operation's private temporary folder (0700 under the state
    // folder), made on first use and removed when the operation ends.
    std::filesystem::path OperationTempFolder();

    // Event raising: every sink advised when the firing starts is called,
    // with a reference held; a sink's failure does not stop the others.
    void FireDownloadEvent(ULONG status, USHORT error, USHORT percent = 0, USHORT block = 0, ULONG address = 0,
        const std::string& text = {});
    void FireNvBackupEvent(ULONG status, USHORT error, USHORT percent = 0, USHORT nvItem = 0,
        const std::string& text = {});
    void FireDoAutoRestore();
    void FireReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile);
    void FireBootDownloadStart(const std::string& flashName, ULONG loaderSize);
    void FireBootDownloadStatus(ULONG statusCode, ULONG detailCode);
    void FireBootReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile);
    void FireBootDownloadProgress(ULONG bytesWritten);
    void FireBootDownloadComplete();
    void FireMIReportLoaderStatus(const std::string& name, LONG customLoader, LONG localFile);
    void FireMIReportFlashStatus(const std::string& flashName);
    void FireMIStartDownload(ULONG imageSize, ULONG imageType);
    void FireMIDownloadProgress(ULONG bytesWritten);
    void FireMIDownloadComplete();
    void FireMIDownloadStatus(ULONG statusCode, ULONG detailCode);

    // The NV backup: the phone's NV items, roaming lists and EFS folders
    // "cert" and "pdp_profiles" into `storage` (a configuration storage of
    // a backup file). Raises its own NvBackupEvents (155 complete, 156 and
    // a detail failed; an abort ends it without an event) and says whether
    // it completed. The image downloads call it as their backup step.
    bool BackupOperation(IStorage* storage, const std::string& spc);
    bool BackupNvItems(IStorage* storage, const std::string& spc) { return BackupOperation(storage, spc); }
    // The restore of a configuration storage into the phone: roaming lists,
    // EFS files, dialing plan, NV records, EFS folders, then the reset
    // (unless skipped) and the wait for the phone. NvBackupEvent 148 (or
    // DownloadEvent 113 with autoRestore) when complete, 149 and a detail
    // when it failed.
    bool RestoreOperation(IStorage* storage, const std::string& spc, bool skipReset, LONG allowEsnMismatch,
        LONG autoRestore = 0);
    // The flash programmer: which file, read as Intel HEX, sent and started
    // through the Kelb protocol (programmer_start.cpp). Each routine
    // reports on the calling operation's status event: `ProgrammerEvents`.
    using ProgrammerEvents = download::ProgrammerEvents;
    // The phone's mode, and its model when it is in a diagnostic mode (else
    // 0), as the programmer choice takes them.
    void ProgrammerPhoneFacts(enPhoneMode& mode, DWORD& model);
    // The programmer file for a download; throws CDownloadException 110 (no
    // format object) or 712 (no programmer for this phone). `format` is the
    // image's header format or its selector.
    std::filesystem::path SelectProgrammerFile(LONG useCustomArmprg, DWORD model, enPhoneMode phoneMode,
        LONG dloadArmprg, ULONG bootModeType, const CImageHeaderFormat* format, const std::string& imageFile,
        bool& nand, bool& multiImage, bool& notCustom);
    std::filesystem::path SelectProgrammerFile(LONG useCustomArmprg, DWORD model, enPhoneMode phoneMode,
        LONG dloadArmprg, ULONG bootModeType, const CImageHeaderSelector* format, const std::string& imageFile,
        bool& nand, bool& multiImage, bool& notCustom);
    // The detail of a programmer file that cannot be opened (below).
    static DWORD ProgrammerOpenFailure(bool boot, int formatKind);
    // Reads the programmer as Intel HEX into a 64 KiB image. An unreadable
    // file is detail 110 for `formatKind` 1 (Intel) and 111 otherwise (the
    // boot-loader download always 111); a file that is not valid HEX 230.
    // Null after a reported failure.
    std::unique_ptr<CPhoneImage> LoadProgrammerImage(const std::filesystem::path& path, ProgrammerEvents events,
        int formatKind);
    // Sends the programmer into a phone in download mode and starts it at
    // the image's start address (nothing to do in any other mode, or when
    // the phone's parameters show a programmer running). True when done.
    bool StartProgrammerWithKelb(CPhoneImage& image, ProgrammerEvents events);

    // What the request methods stored last (tests and the operations).
    RequestParameters storedParameters() const;
    RequestSlot bootLoaderSlot() const;
    RequestSlot cefsSlot() const;
    // With `trusted`: whether the caller that named it was of the server's
    // own user (read together with the name).
    std::string bootLoaderBeforeImage(bool* trusted = nullptr) const;
    LONG eraseFlashBeforeDownload() const;
    ULONG bootModeType() const;
    void SetPhoneLocked(bool locked) { phoneLocked_ = locked; }
    // CheckBackupEsn with this agent's phone.
    int CheckBackupEsn(IStorage* storage, bool override);
    // Where programmer files and efs.cfg are read from: the setting
    // VEMO_DOWNLOAD_DATA_DIR, else the package's data folder.
    static std::filesystem::path DataFolder();
    // The file a client's name stands for, by the rule of client_files.h
    // with the data folder; nothing when the rule refuses it, with a
    // debug-log line naming `what` and the reason (client_files.cpp).
    std::optional<std::filesystem::path> ClientFile(const std::string& name, bool ownUser, const char* what);
    // The same as a name to open: empty for an empty or refused name, so
    // that the step opening it fails as for a file that is not there, with
    // that file's own status.
    std::string ClientFileName(const std::string& name, bool ownUser, const char* what);
    // A multi-image request's thirteen names, each resolved so.
    std::array<std::string, kMultiImageNames> ClientFileNames(const RequestParameters& request);

    // --- local download, the EFS data partition and the EFS operations
    // (operation_local_download.cpp, efs_data_partition.cpp,
    // efs_operations.cpp); all on the operation thread.
    bool LocalDownloadOperation(const RequestParameters& parameters);
    // The file base name + extension in `folder` (the name compared without
    // regard to case, as the bundle's makers expect), or empty.
    static std::string FindExtractedFile(const std::filesystem::path& folder, const std::string& baseName,
        const std::string& extension);
    bool WriteEfsConfiguration(const RequestParameters& parameters);
    // The EFS error number of a failed EFS call: the HRESULT's low word less
    // 0x2000 when above it, else 0xFFFF.
    static WORD EfsErrorNumber(HRESULT hr);
    bool PrepareEfsAccess();
    bool WriteEfsFile(const CEfsConfigEntry& entry);
    bool CleanDataPartition();
    bool KeepOnlyListed(const std::string& folder, int count);
    void DeleteByWildcard(const std::string& pattern);
    static bool MatchEfsWildcard(const std::string& name, const std::string& pattern);
    bool LoadEfsFilesToDataPartition();
    // The agent's efs.cfg parser: a parse adds to what earlier ones left.
    CEfsConfigFile& efsConfig()
    {
        VEMO_CHECK_THREAD(operation_);
        return efsConfig_;
    }
    // Where the EFS file writes read local names: relative names inside
    // `folder`; absolute names only when `absoluteNames`.
    void SetEfsLocalFolder(const std::filesystem::path& folder, bool absoluteNames);
    // The local file a configuration's local name stands for, or nothing
    // when it is refused or is no regular file.
    std::optional<std::filesystem::path> EfsLocalFile(const std::string& localName) const;
    // The WinCE image download (wince_image_download.cpp): a record image
    // over the streaming protocol to a phone in stream-download mode; true
    // after a completed download. WriteWinCeImage opens the downloader,
    // writes every region and closes it, reporting its own failures.
    bool WinCeImageDownload(const std::string& imagePath, bool bundle, const std::string& spc, bool clearErrorLog,
        IStorage* storage, bool overrideModelCheck, bool skipReset);
    bool WriteWinCeImage(CDownloadProtocol& protocol, CPhoneImage& image);

    // The image downloads that the local download hands over to
    // (hex_pbn_download.cpp). `efsConfig` is the bundle's parsed efs.cfg (null
    // without one): its remote files go into a hex image and the download
    // counter's entry is added to it. Both report on DownloadEvent (the boot
    // loader before the image on BootDownloadStatus) and return true after
    // a completed download, also when it ends by asking for an automatic
    // restore.
    bool HexImageDownload(const std::string& fileName, const std::string& hexImagePath,
        const std::string& bootLoaderPath, bool bundle, const std::string& spc, bool clearErrorLog, IStorage* storage,
        bool overrideModelCheck, bool skipReset, LONG useCustomArmprg, LONG dloadArmprg, CEfsConfigFile* efsConfig);
    bool PbnMbnImageDownload(const std::string& imagePath, bool bundle, const std::string& spc, bool clearErrorLog,
        IStorage* storage, bool overrideModelCheck, bool skipReset, LONG useCustomArmprg, LONG dloadArmprg,
        const std::string& bootLoaderPath, CEfsConfigFile* efsConfig);
    // The flash steps of all image downloads; the agent's own by default.
    void SetImageDownloadSteps(std::unique_ptr<ImageDownloadSteps> steps);
    ImageDownloadSteps& imageSteps();
    // The phone of the running operation (null when the agent has none).
    com::ComPtr<IOrvelPhone> operationPhone();
    // Waits until the phone's port has detected the phone once (at most
    // kFirstDetectionWait on the time scale; an operation's wait also ends
    // at its abort), so that a request that starts from the phone's mode
    // reads the phone's and not the modeNone of a port that has not yet
    // found it (a fresh server, a phone left in its programmer).
    void WaitForPhoneDetection(const com::ComPtr<IOrvelPhone>& phone, bool operation);
    static constexpr std::uint32_t kFirstDetectionWait = 20000;

    // For the operations: whether an operation holds the phone's lock, and
    // the request members that a download consumes (each read and cleared
    // in one step).
    bool PhoneLocked() const { return phoneLocked_; }
    ULONG TakeBootModeType();
    LONG TakeEraseFlashBeforeDownload();
    void ClearBootLoaderBeforeImage();

    // Which event a running operation reports its steps and failures on:
    // DownloadEvent (local download and its image roads), BootDownloadStatus
    // (boot loader) or MIDownloadStatus (multi-image, CEFS). ThreadProcedure
    // sets it by the operation's index; the shared steps below report
    // through it. An operation that has been aborted reports no failure
    // status (nor does a step run outside an operation).
    enum class StatusEvent { download, boot, multiImage };
    void SetStatusEvent(StatusEvent route) { statusEvent_ = route; }
    StatusEvent statusEvent() const { return statusEvent_; }
    // (code, 0) for a step, (103, detail) for a failure, on the operation's
    // event (DownloadEvent with percentCompleted 0xFFFF).
    void ReportStatus(DWORD status, DWORD detail = 0);
    // Bytes written so far, on the operation's progress event
    // (BootDownloadProgress, MIDownloadProgress; DownloadEvent has none).
    void ReportProgress(DWORD bytesWritten);

    // The steps of the image downloads (image_download_steps.cpp), shared
    // by the boot-loader, multi-image, CEFS and local downloads. Unless
    // said otherwise each reports its step codes through ReportStatus and
    // throws CDownloadException (103, detail) on failure; a failing COM
    // call that has no detail of its own throws ComFailure.
    //
    // The phone's mode; with `model`, its model number in a diagnostic
    // mode (else 0). A failing read throws ComFailure.
    enPhoneMode ReadPhoneMode(ULONG* model = nullptr);
    // Locks the phone unless this operation holds the lock (218).
    void LockPhoneOnce();
    // 142, one ping (143).
    void SendDiagPing();
    // With a storage the NV backup into it (a failed backup has reported
    // itself and ends the operation quietly); else 154 and the SPC (186).
    void SendSpcOrBackup(IStorage* storage, const std::string& spc);
    // 114, download mode (115); the boot loader's download logs its own
    // lines.
    void EnterDownloadMode(bool bootLoader = false);
    // Creates the streaming protocol object (multi-image writer or the
    // standard one), makes it the active protocol and attaches it (138);
    // 182 and Handshake (139). Returns the active protocol.
    CDownloadProtocol& OpenStreamingProtocol(StreamingWriter writer, const StreamingHandshake& handshake);
    // 182, the family model (241), the flash device (179) and
    // MIReportFlashStatus.
    void ReportFlashDevice(CDownloadProtocol& protocol);
    // 617 and the security mode (618, 619, 178).
    void SelectSecurityMode(CDownloadProtocol& protocol, bool trusted);
    // 620 and 622: the partition table (621, 623, 624, 625).
    void DownloadPartitionTable(CDownloadProtocol& protocol, const std::string& file, bool overrideTable);
    // 137, Reset, the active protocol deleted.
    void ResetPhone(CDownloadProtocol& protocol);
    // 142; once a (scaled) second until the phone is out of the download
    // modes; more than `limitSeconds` (scaled) throws 143; an abort ends
    // quietly.
    void WaitForPhoneAfterReset(unsigned limitSeconds = 240);
    // The error log cleared through the diag module (221).
    void ClearPhoneErrorLog();
    // The phone's NV version against the backup's: false when it asked the
    // client for an automatic restore (DoAutoRestore fired). Unreadable
    // backup properties throw 168.
    bool CheckNvVersionAfterDownload(IStorage* storage, bool overrideTable);

    // The boot loader's own steps (operation_boot_loader.cpp). These report
    // on BootDownloadStatus whatever the operation and return false after
    // reporting a failure.
    bool PreparePhoneForBoot(const std::string& spc);
    // Writes the boot loader (region 0 of `image`) through the streaming
    // protocol; with reset also resets the phone and waits for it (30 s
    // scaled). Fires BootDownloadComplete in every case once reached.
    bool WriteBootLoader(CPhoneImage& image, bool reset, bool erase);
    // The boot loader of a HEX file before an image, without reset.
    bool WriteBootLoaderFile(const std::string& fileName, bool erase);

    // A failing COM call of a step, with its HRESULT.
    struct ComFailure {
        HRESULT hr;
    };

    com::ConnectionPoint<IOrvelDownloadEvents> downloadEvents{*this};
    com::ConnectionPoint<IOrvelDownloadEvents2> downloadEvents2{*this};
    com::ConnectionPoint<IOrvelDownloadEvents3> downloadEvents3{*this};

protected:
    std::string componentName() override { return "Download Agent"; }
    // Runs one operation on the calling thread with its own copy of the
    // request.
    virtual void RunOperation(SHORT index, const RequestParameters& parameters, const RequestSlot& slot);

    // The operations, one source file each.
    void RunLocalDownload(const RequestParameters& parameters);
    void RunRestoreToPhone(const RequestParameters& parameters);
    void RunBackupFromPhone(const RequestParameters& parameters);
    void RunBootLoaderOnly(const RequestSlot& slot);
    void RunMultiImage(const RequestParameters& parameters);
    void RunCefsImage(const RequestSlot& slot);
    // Hands the local download's job to the image download that fits it
    // (hex, WinCE, PBN, MBN in this order); false when none fits.
    virtual bool RunLocalDownloadJob(const LocalDownloadJob& job, const RequestParameters& parameters);
    // The EFS module of the phone (null when there is none).
    com::ComPtr<IOrvelModEfs> efsModule();
    // Polls the phone's mode once a (scaled) second until `done` accepts
    // it, 30 s at most (143); an abort ends the operation quietly.
    void WaitForWinCePhone(bool (*done)(enPhoneMode));

    // The programmer choice of the image steps with the agent's boot mode
    // type, which serves this one download (the multi-image and CEFS
    // downloads). Throws CDownloadException (110, 712).
    ProgrammerChoice SelectProgrammerTakingBootMode(LONG useCustomArmprg, ULONG model, enPhoneMode mode,
        LONG dloadArmprg, const CImageHeaderFormat& format, const std::string& imageFile);
    // Loads the programmer file and, when the phone waits in download
    // mode, sends and starts it, through the image steps. With `boot` it
    // reports on BootDownloadStatus and returns false after a failure;
    // otherwise it throws CDownloadException.
    bool LoadAndStartProgrammer(const ProgrammerChoice& programmer, const CImageHeaderFormat& format, bool boot);

    // A file a run will open, checked before the phone is touched: the
    // step's own log line and its failure detail.
    struct PlannedFile {
        std::string path;
        DWORD failure;
        const char* line;
    };
    // The files a multi-image request with `bits` opens, in the order its
    // steps open them (the programmer not included).
    static std::vector<PlannedFile> MultiImageFiles(const std::array<std::string, kMultiImageNames>& names, LONG bits);
    // The partition table and image of a CEFS request.
    static std::vector<PlannedFile> CefsFiles(const std::string& cefs, const std::string& partition);
    // The programmer file of the choice, as LoadAndStartProgrammer opens it.
    static PlannedFile ProgrammerFile(const ProgrammerChoice& programmer, const CImageHeaderFormat& format, bool boot);
    // Opens each file as its step would; the first that cannot be opened
    // is logged with the step's line and its name and reason, and throws
    // its failure detail.
    void CheckPlannedFiles(const std::vector<PlannedFile>& files);

    // The images of a multi-image download (image_download_steps.cpp).
    bool DownloadOtpBootLoader(CDownloadProtocol& protocol, const std::string& file);
    void DownloadPbl(CDownloadProtocol& protocol, const std::string& file);
    void DownloadZrsbl(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
    void DownloadOemsbl(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
    void DownloadModem(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
    void DownloadAppsBootLoader(CDownloadProtocol& protocol, const std::string& image, const std::string& header,
        LONG bits);
    void DownloadApps(CDownloadProtocol& protocol, const std::string& image, const std::string& header, LONG bits);
    void DownloadCefs(CDownloadProtocol& protocol, const std::string& file);

private:
    // The steps of the backup and the restore.
    // Logs an NV item exchange that ended without a good reply ("Failed
    // <action> NVItem: ..."; `timeout` names a reply that never came) and
    // gives its failure detail: 143 no reply, 169 another reply or a refusal.
    USHORT NvExchangeFailure(const char* action, const char* timeout, unsigned item, unsigned index, WORD status);
    bool BackupRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, BYTE index);
    void BackupEfsPath(const char* name, IStorage* storage, IOrvelEFSBackup* efsBackup);
    bool SendRoamingList(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming, DWORD index);
    bool RestoreEfsFile(CZrnPhoneStorage& zrn, DWORD entry, std::string& path);
    bool RestoreDialingPlan(CZrnPhoneStorage& zrn, IOrvelModServiceProgramming* programming);
    bool AcceptRefusal(HRESULT result);
    void RestoreEfsPath(const char* name, IStorage* storage);
    // One run of BackupOperation, one of RestoreOperation
    // (operation_backup.cpp, operation_restore.cpp).
    class BackupRun;
    class RestoreRun;

    HRESULT startThread(SHORT index);
    HRESULT queryStorage(IUnknown* pStorage, com::ComPtr<IStorage>& storage);
    // Stores a multi-image request and asks for its thread.
    HRESULT startMultiImage(const std::array<BSTR, kMultiImageNames>& names, LONG overridePrtnTable,
        LONG useTrustedMode, BSTR spc, LONG clearErrorLog, IUnknown* pStorage, LONG overrideModelCheck, LONG skipReset,
        LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask);
    void storeMultiImage(const std::array<BSTR, kMultiImageNames>& names, LONG overridePrtnTable, LONG useTrustedMode,
        BSTR spc, LONG clearErrorLog, const com::ComPtr<IStorage>& storage, LONG overrideModelCheck, LONG skipReset,
        LONG useCustomArmprg, LONG dloadArmprg, LONG downloadBitmask);
    HRESULT offerSlot(RequestSlot& slot, SHORT index, BSTR first, BSTR second, LONG useCustomArmprg, LONG dloadArmprg);
    // The slot a request of this kind waits in (boot loader, CEFS image),
    // else null; the caller holds parameterLock_.
    RequestSlot* slotOf(SHORT index);
    void abortAndWait();
    void disconnectFromPhone();
    void removeTempFolder();
    void openDebugLog();
    bool waitNvReply(BYTE command, BYTE* reply, WORD& status);

    // busy (cleared to ask the operation to stop), running (from the start
    // of an operation to its end) and the end of each operation
    mutable std::mutex operationLock_;
    std::condition_variable ended_;
    bool busy_ = false;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::thread::id operationThread_;
    platform::Event aborted_{platform::Event::Reset::Manual};
    // The operation's own state (the efs.cfg parser, the local folder, the
    // image steps): bound by each operation's thread, free between them.
    VEMO_THREAD_CHECKER(operation_);
    platform::Event response_{platform::Event::Reset::Auto};
    platform::Event timeout_{platform::Event::Reset::Auto};

    // the phone and its pieces, obtained in Start
    std::mutex phoneLock_;
    com::ComPtr<IOrvelPhone> phone_;
    com::ComPtr<IOrvelModPhoneInfo> phoneInfo_;
    com::ComPtr<IOrvelModEfs> efs_;
    com::ComPtr<IOrvelPortConfig> portConfig_;
    LONG cookie_ = 0;
    bool connected_ = false;
    std::atomic<bool> phoneLocked_{false};
    std::atomic<bool> requestGivenUp_{false};

    // stored requests
    mutable std::mutex parameterLock_;
    RequestParameters parameters_;
    RequestSlot bootLoaderSlot_;
    RequestSlot cefsSlot_;
    std::string bootLoaderBeforeImage_;
    bool bootLoaderBeforeImageTrusted_ = false; // its caller's, as trustedCaller
    LONG eraseFlash_ = 0;
    ULONG bootModeType_ = 0;

    // Event's routing under the reply lock; false, with nothing done, for
    // an event that needs a call out (a protocol's handler, a progress
    // event) when `mayCallOut` is false.
    bool routeEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode, bool mayCallOut);

    // the active protocol, and the last reply routed to the agent itself
    std::mutex replyLock_;
    std::unique_ptr<CDownloadProtocol> activeProtocol_;
    std::array<BYTE, 512> reply_{};
    std::size_t replySize_ = 0; // bytes of reply_ the phone sent (at most its size)
    CProgressCounter nvProgress_;

    std::mutex tempLock_;
    platform::TemporaryFolder tempFolder_;

    CDebugLog debugLog_;

    // the local download's efs.cfg and where its local files are read
    CEfsConfigFile efsConfig_;
    std::filesystem::path efsLocalFolder_;
    bool efsAbsoluteNames_ = false;
    CProgressCounter efsProgress_;

    // The flash steps of the image downloads: the agent's own routines
    // unless a test set others.
    std::unique_ptr<ImageDownloadSteps> imageSteps_;
    std::atomic<StatusEvent> statusEvent_{StatusEvent::multiImage};
};

} // namespace vemo::download
