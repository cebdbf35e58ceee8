// The download agent (Lurrel's class): the server component that runs one
// long phone operation at a time for its client on a thread the server
// lends it, and reports through three event interfaces.
//
// A request method stores its parameters (under the parameter lock) and
// asks the server for a thread; ThreadProcedure aborts a running operation
// and waits for its end, takes a copy of the parameters under the lock,
// runs the operation, always unlocks the phone and always ends the
// operation, whatever the operation throws. An Abort that comes before the
// thread of a request has begun is remembered: that thread runs nothing
// (its client may have gone while the server held the thread back).
//
// Locks, never held together: the object lock (the connection points have
// their own), the operation lock (busy), the parameter lock (stored
// requests and the two request slots), the reply lock (active protocol,
// reply buffer, NV progress counter), the failure lock (the failure's
// reason).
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
// agent_phone.h (the phone's modules, the restore's ESN rule, the
// diagnostic modes, the phone component's error numbers).
//
// The declaration is spread over COrvelDownloadAgent_<family>.h, included
// in the class body: routing, events, requests, backup_restore,
// programmer, local_download and image_steps, each naming its sources.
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

class COrvelDownloadAgent : public component::CComponentBase,
                            public com::ConnectionPointContainer,
                            public IOrvelAgent,
                            public IOrvelDownloadAgent3,
                            public IOrvelDownloadFailure,
                            public IOrvelConnectionEvents,
                            public component::IOrvelDirectEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IOrvelAgent>,
        com::EntryVia<IOrvelDownloadAgent, IOrvelDownloadAgent3>,
        com::EntryVia<IOrvelDownloadAgent2, IOrvelDownloadAgent3>, com::Entry<IOrvelDownloadAgent3>,
        com::Entry<IOrvelDownloadFailure>, com::Entry<IConnectionPointContainer>, com::Entry<IOrvelConnectionEvents>,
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

    // IOrvelDownloadFailure: the reason the running or last operation
    // noted (NoteFailureReason) and the debug log's path. Any thread.
    HRESULT GetFailureReason(BSTR* reason, BSTR* debugLog) override;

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

    CDebugLog& debugLog() { return debugLog_; }
    // Why the operation fails, in words for the client, where the status
    // and detail it reports say less (a programmer file it could not open:
    // which, and where it looked). The first reason of an operation
    // stands; each operation starts without one. Any thread.
    void NoteFailureReason(std::string reason);
    // The operation's private temporary folder (0700 under the state
    // folder), made on first use and removed when the operation ends.
    std::filesystem::path OperationTempFolder();

    void SetPhoneLocked(bool locked) { phoneLocked_ = locked; }
    // CheckBackupEsn with this agent's phone.
    int CheckBackupEsn(IStorage* storage, bool override);
    // Where programmer files and efs.cfg are read from: the setting
    // VEMO_DOWNLOAD_DATA_DIR, else the package's data folder.
    static std::filesystem::path DataFolder();
    // VEMO_DOWNLOAD_DATA_DIR when the process has it (not empty), else null.
    static const char* DataFolderSetting();
    // Waits until the phone's port has detected the phone once (at most
    // kFirstDetectionWait on the time scale; an operation's wait also ends
    // at its abort), so that a request that starts from the phone's mode
    // reads the phone's and not the modeNone of a port that has not yet
    // found it (a fresh server, a phone left in its programmer).
    void WaitForPhoneDetection(const com::ComPtr<IOrvelPhone>& phone, bool operation);
    static constexpr std::uint32_t kFirstDetectionWait = 20000;

    // Whether an operation holds the phone's lock.
    bool PhoneLocked() const { return phoneLocked_; }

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

#include "agents/download/agent/COrvelDownloadAgent_routing.h"
#include "agents/download/agent/COrvelDownloadAgent_events.h"
#include "agents/download/agent/COrvelDownloadAgent_requests.h"
#include "agents/download/agent/COrvelDownloadAgent_backup_restore.h"
#include "agents/download/agent/COrvelDownloadAgent_programmer.h"
#include "agents/download/agent/COrvelDownloadAgent_local_download.h"
#include "agents/download/agent/COrvelDownloadAgent_image_steps.h"

private:
    void abortAndWait();
    // The thread of a request aborted before it began (`aborted`: the
    // count of requests that Abort saw) lets go of its slot and of the
    // stored request's storage unless a later request stored its own.
    void dropAbortedRequest(SHORT index, std::uint64_t aborted);
    // Waits out one period of a poll; the operation's end (an abort) cuts
    // it short, so the poll sees the abort at once.
    void waitOutPeriod(platform::Milliseconds period);
    void disconnectFromPhone();
    void removeTempFolder();
    void openDebugLog();

    // busy (cleared to ask the operation to stop), running (from the start
    // of an operation to its end) and the end of each operation
    mutable std::mutex operationLock_;
    std::condition_variable ended_;
    bool busy_ = false;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    // Requests that asked for a thread, and how many of them the last Abort
    // saw: a thread that begins with no request after that Abort has only
    // aborted ones to serve.
    std::uint64_t requestsMade_ = 0;
    std::uint64_t requestsAborted_ = 0;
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

    // the active protocol, and the last reply routed to the agent itself
    std::mutex replyLock_;
    std::unique_ptr<CDownloadProtocol> activeProtocol_;
    std::array<BYTE, 512> reply_{};
    std::size_t replySize_ = 0; // bytes of reply_ the phone sent (at most its size)
    CProgressCounter nvProgress_;

    std::mutex tempLock_;
    platform::TemporaryFolder tempFolder_;

    CDebugLog debugLog_;
    // From an operation's start to its end (the operation's thread, or a
    // test's between operations): the operation writes to the log, so
    // another agent's Start of the port does not start it afresh.
    std::optional<CDebugLog::Writing> operationWriting_;
    // the running or last operation's failure reason (NoteFailureReason)
    std::mutex failureLock_;
    std::string failureReason_;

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
