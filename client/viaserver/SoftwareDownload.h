// The client library's software-download client. A context owns at most
// one (server mode). Every request creates a new download agent in the
// phone server for the context's port, advises the three event sinks on it,
// starts one agent operation, waits until the event relay reports the
// completing event, an error, an abort or the download time-out, then
// aborts the agent, unadvises and has the server remove it: no agent
// outlives a request. Results are the object's error flag and text, read
// with GetErrorInfo; no exception leaves a public member.
//
// Threads: the public members from the caller's thread; the implementation
// members (names ending in Impl) on the library's COM worker thread;
// abort() from any thread, also while a request runs (it does not queue on
// the worker). The three relays' notify threads run the built-in listener,
// which calls the program's callback. A callback must not call a member
// that uses the worker (a request, getPhoneMode, connect); abort() is safe.
//
// Files: SoftwareDownload.cpp (construction, configuration, the error state,
// the wait and abort), software_download_requests.cpp (the requests and
// their files), software_download_agent.cpp (attaching and detaching the
// agent), software_download_events.cpp (the built-in listener, what the
// relays report, the sinks).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "client/core/sarn_types.h"
#include "client/server/ComThreadManager.h"
#include "client/viaserver/VemoDownloadEvents.h"
#include "com/com_error.h"
#include "com/com_ptr.h"
#include "interfaces/orvel_download.h"
#include "interfaces/orvel_server.h"
#include "platform/event.h"

class CVEMOPort;
class CVEMOServer;
class DataLogFileHandler;
class PhoneStorage;

class SoftwareDownload : public FunctionDispatcherHelper<SoftwareDownload> {
public:
    using Listener = SwdListener;
    using Filter = SwdFilter;

    class Exception : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The built-in first listener of every relay: stamps the user context,
    // calls the program's callback, records the errors the events report
    // and wakes the request's wait when its completing event arrives.
    class EventListener : public Listener {
    public:
        explicit EventListener(SoftwareDownload* owner)
            : m_owner(owner)
        {
        }
        // A record of the running request's agent, or of no request.
        void OnEvent(unsigned char* record) override;
        void OnRequestEvent(unsigned char* record, std::uint64_t request) override;
        void Configure(SarnSwdEventCallback callback, void* userContext);
        void SetLog(DataLogFileHandler* log);
        void Error(const std::string& text);
        // Hands out the flag and text and clears both.
        void TakeError(bool& flag, std::string& text);
        bool HasError() const;

    private:
        void logRecord(const unsigned char* record);

        SoftwareDownload* m_owner;
        mutable std::mutex m_lock;
        SarnSwdEventCallback m_callback = nullptr;
        void* m_userContext = nullptr;
        std::string m_errorText;
        bool m_error = false;
        std::atomic<DataLogFileHandler*> m_log{nullptr};
    };

    // The time-out id of this object and its default.
    static constexpr int kDownloadTimeOutId = BREK_TIMEOUT_SOFTWARE_DOWNLOAD;
    static constexpr unsigned long kDefaultDownloadTimeOutMs = 600000;
    // The text of a request ended by abort().
    static constexpr const char* kAbortedText = "SoftwareDownload - Download aborted by the caller";
    // A backup is written under its name followed by this, and takes its
    // own name only once complete; a failed one stays under this name.
    static constexpr const char* kIncompleteSuffix = ".incomplete";
    // The configuration a ZRN file is read from and written into.
    static constexpr const char* kZrnConfiguration = "default";

    explicit SoftwareDownload(std::string clientName, void* unused = nullptr);
    virtual ~SoftwareDownload();
    SoftwareDownload(const SoftwareDownload&) = delete;
    SoftwareDownload& operator=(const SoftwareDownload&) = delete;

    void connect(int portNumber);
    void connect(const std::string& portName);

    bool ConfigureTimeOut(int id, unsigned long ms);
    unsigned long GetTimeOut(int id);
    void ConfigureCallBacks(SarnSwdEventCallback callback, void* userContext);
    void addListener(Listener* listener, Filter* filter);
    void removeListener(Listener* listener);
    void GetErrorInfo(bool& error, std::string& text);
    // The error text, followed by the reason in words when the text (the
    // system's own) does not give it: "(COM7: No phone found on this
    // port)". Empty without an error.
    std::string FailureText();
    // What the agent of the last request said of its failure, where one of
    // its events reported it: its reason in words and its debug log
    // (agentFailureReport). Empty otherwise, and for an agent that says
    // nothing.
    std::string AgentFailureReport();
    // The agent's `reason` and the path of its debug `log` as one text:
    // "<reason>; the download agent's log: <log>", either part alone when
    // the other is empty.
    static std::string agentFailureReport(const std::string& reason, const std::string& log);
    void ClearError();
    void SetLogManager(DataLogFileHandler* log);

    // Ends the running request: its wait ends at once, its detach aborts
    // the agent, and it reports kAbortedText. Any thread; true when a
    // request was running.
    bool abort();
    SWD_enPhoneMode getPhoneMode();

    // NV backup files: restore (upload) and backup (download).
    void uploadZrnFile(const std::string& fileName, const std::string& spc, bool autoRestore, bool skipReset,
        bool allowEsnMismatch);
    void uploadZrnFile(const std::string& fileName, const std::string& spc, bool autoRestore, bool skipReset,
        bool allowEsnMismatch, bool skipModelCheck);
    void downloadZrnFile(const std::string& fileName, const std::string& spc);

    // Image requests.
    void uploadHexFile(const std::string& fileName, const std::string& spc, bool clearErrorLog, bool overrideModelCheck,
        bool skipReset, bool useTunnelingDiag, bool useCustomArmprg, bool dloadArmprg, bool useNvBackupFile,
        const std::string& nvBackupFileName);
    void uploadBHexFile(const std::string& fileName, const std::string& spc, bool useCustomArmprg, bool dloadArmprg);
    // Keeps the boot loader's name for the next uploadHexFile, whose agent
    // gets it before its download starts.
    void UploadBootLoaderBeforeImageHexFile(const std::string& fileName);
    void uploadBootfile(const std::string& fileName);
    void uploadCEFS_File(const std::string& cefsFileName, const std::string& partitionFileName);
    void uploadCEFS_File2(const std::string& cefsFileName, const std::string& partitionFileName, long dloadArmprg);
    // names: the thirteen file names (partition, OTP boot loader, PBL,
    // ZRSBL, its header, OEMSBL, its header, modem, its header, apps, its
    // header, and two that go nowhere).
    void uploadMultiImage(const std::array<std::string, 13>& names, bool overridePrtnTable, bool useTrustedMode,
        const std::string& spc, bool clearErrorLog, const std::string& nvBackupFileName, bool overrideModelCheck,
        bool skipReset, bool useCustomArmprg, long dloadArmprg, long downloadBitmask);

    // Used by the relays and the requests.
    void Error(const std::string& text);
    // Error with the system's `text` and the reason in words beside it
    // (FailureText).
    void ErrorBecause(const std::string& text, const std::string& reason);
    bool VerifyFileExists(const char* name);
    void checkForErrors();
    bool checkForListenerErrors();
    bool WaitForActionCompletionEvents();
    static std::string dumpComError(const _com_error& error);

    // The system's message text for `hr` ("[Could not find an error
    // description]" when there is none); a code of facility 8 is looked up
    // by its low 16 bits.
    static std::string getHResultErrorDescription(unsigned long hr);

    // Called by the built-in listener for a record of request `request`:
    // `error` (empty for none) becomes the listener's error and ends the
    // wait, as does the completing event the request waits for. Nothing
    // happens unless `request` is the one running.
    void recordOutcome(std::uint64_t request, std::uint32_t type, std::uint32_t status, const std::string& error);
    // Called by a relay when the agent of `request` reports its NV backup
    // complete: the backup file may take its name.
    void backupStepEnded(std::uint64_t request);
    // Called by a relay when a listener threw on a record of `request`.
    void listenerFailed(std::uint64_t request, const std::string& text);
    // The running request's number; 0 when none runs.
    std::uint64_t runningRequest() const;

    ComThreadManager* worker() const { return m_worker; }

protected:
    // Attaches a new agent: sets m_component, the agent interfaces,
    // m_phoneModel, m_phone and m_serverConnection. Raises _com_error or
    // another exception; records "Failed to connect" and a port whose
    // device is gone itself and returns false. The default goes through the
    // phone server; tests put fakes in its place.
    virtual bool attachAgent();
    // Removes the agent this attach created and lets the server go.
    virtual void detachAgent();

    // The agent as the server created it (its IOrvelComponent's unknown).
    vemo::com::ComPtr<IUnknown> m_component;
    vemo::com::ComPtr<IOrvelDownloadAgent> m_agent;
    vemo::com::ComPtr<IOrvelDownloadAgent2> m_agent2;
    vemo::com::ComPtr<IOrvelDownloadAgent3> m_agent3;
    vemo::com::ComPtr<IOrvelPhone> m_phone;
    unsigned short m_phoneModel = 0;
    // The remote call connection to the server (0: none, or in-process):
    // its end ends the request.
    std::uint64_t m_serverConnection = 0;
    std::string m_clientName;
    std::string m_portName;

private:
    // One request as the public member took it: its kind and its
    // arguments. The worker runs it from the caller's value.
    struct Request {
        enum class Kind {
            Restore,
            Backup,
            HexFile,
            BootLoaderOnly,
            BootLoaderBeforeImage,
            BootFile,
            Cefs,
            Cefs2,
            MultiImage,
            PhoneMode,
        };
        static constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::PhoneMode) + 1;

        Kind kind;
        // The image, the ZRN file, the boot loader or the CEFS image.
        std::string fileName;
        std::string spc;
        // The CEFS image's partition table.
        std::string partitionFileName;
        // The automatic NV backup: the local download's when
        // useNvBackupFile is set, the multi-image set's when not empty.
        std::string nvBackupFileName;
        // The multi-image set's thirteen names (uploadMultiImage).
        std::array<std::string, 13> multiImageNames;
        bool clearErrorLog = false;
        bool overrideModelCheck = false;
        bool skipReset = false;
        bool useTunnelingDiag = false;
        bool useCustomArmprg = false;
        bool autoRestore = false;
        bool allowEsnMismatch = false;
        bool skipModelCheck = false;
        bool useNvBackupFile = false;
        bool overridePrtnTable = false;
        bool useTrustedMode = false;
        // A flag for the local and boot loader downloads, the programmer
        // choice for the multi-image set and the second CEFS function.
        long dloadArmprg = 0;
        long downloadBitmask = 0;
    };

    // The expected event type of no request (past the event types), and
    // the agent's status numbers the requests end on.
    static constexpr std::uint32_t kNoExpectedEvent = 15;
    static constexpr std::uint32_t kStatusAborted = 103;
    static constexpr std::uint32_t kStatusDownloadDone = 113;
    static constexpr std::uint32_t kStatusRestoreDone = 148;
    static constexpr std::uint32_t kStatusBackupDone = 155;

    // Runs `request` on the worker with the public member's frame.
    void runRequest(const char* entryLine, const Request& request, bool clearError = true);
    // The worker's entry: `request` is the address of the caller's Request,
    // which outlives the call (runRequest waits for it without a limit).
    void requestImpl(std::uintptr_t request);
    void runRequestBody(const Request& request);
    void initialize();
    void uninitialize();
    // Lets go of the request's agent links (the agent's three interfaces,
    // the component and the phone).
    void releaseAgent();
    // After an agent's event reported the request's failure, and before
    // the detach removes the agent: asks it why (IOrvelDownloadFailure)
    // and keeps its words as the AgentFailureReport and, where the error
    // has no reason yet, as that reason. An agent without the interface,
    // or one that cannot be reached any more, adds nothing.
    void askAgentWhyItFailed();
    void connectToConnectionPointImpl();
    void disconnectFromConnectionPointImpl();
    void expect(std::uint32_t type, std::uint32_t status);
    // How a request's wait ended; the first end counts.
    // AgentFailed: one of the agent's events reported the failure.
    enum class End { None, Completed, AgentFailed, ListenerError, Aborted, ServerGone, TimedOut };
    // Ends request `request` with `reason` when it is the running one and
    // has not ended yet; under m_requestLock.
    void endLocked(std::uint64_t request, End reason);
    bool abortImpl();
    // Before anything reaches the server: the files the request's agent
    // will open that this process can resolve (absolute names) must open.
    // When one does not, records the request's failure text with the file
    // and the cause as the reason, and returns false.
    bool checkRequestFiles(const Request& request);
    // The port's name as the server knows it: upper case, "COM" in front.
    std::string portDisplayName() const;
    bool prepareZrnForWriting(const std::string& fileName, const char* failureText);
    // Closes the NV backup file with commit; a backup written by this
    // request takes its target's name when its agent reported it complete,
    // and stays under its incomplete name otherwise.
    void closeNvBackupFile();

    void uploadZrnFileImpl(const Request& request);
    void downloadZrnFileImpl(const Request& request);
    void uploadHexFileImpl(const Request& request);
    void uploadBootLoaderOnlyHexFileImpl(const Request& request);
    void uploadBootfileImpl(const Request& request);
    void uploadCEFS_FileImpl(const Request& request);
    void uploadMultiImage_Impl(const Request& request);
    void getPhoneMode_Impl();

    void log(unsigned category, const char* format, ...) __attribute__((format(printf, 3, 4)));

    ComThreadManager* m_worker;
    std::unique_ptr<CVEMOServer> m_server;
    std::unique_ptr<CVEMOPort> m_port;
    std::unique_ptr<PhoneStorage> m_nvBackupFile;
    // A backup being written: the file it goes to, the name it takes once
    // complete, and whether its agent has reported it complete.
    std::string m_nvBackupWork;
    std::string m_nvBackupTarget;
    bool m_nvBackupComplete = false; // under m_requestLock
    vemo::com::ComPtr<IStorage> m_configuration;
    short m_instanceId = 0;
    bool m_agentCreated = false;

    std::array<std::unique_ptr<VemoDownloadEvents>, 3> m_relays;
    std::array<vemo::com::ComPtr<IConnectionPoint>, 3> m_points;
    std::array<DWORD, 3> m_cookies{};
    bool m_sinksConnected = false;
    EventListener m_listener{this};
    bool m_listenerAdded = false;

    // The boot loader UploadBootLoaderBeforeImageHexFile keeps for the
    // next uploadHexFile.
    std::string m_bootLoaderBeforeImage;

    // Error state (the request's; the worker writes it, the caller reads it
    // after the request).
    std::mutex m_errorLock;
    std::string m_errorText;
    std::string m_errorReason;
    std::string m_agentReport;
    bool m_error = false;
    bool m_logErrors = false;

    // The running request: its number (counted from 1, never reused), and
    // how its wait ended. Events, aborts and the server's end name the
    // request they belong to and change nothing of another.
    mutable std::mutex m_requestLock;
    std::condition_variable m_requestEnded;
    std::uint64_t m_request = 0;
    bool m_running = false;
    End m_end = End::None;
    std::atomic<std::uint32_t> m_expectedType{kNoExpectedEvent};
    std::atomic<std::uint32_t> m_expectedStatus{0};
    std::uint64_t m_watchCookie = 0; // the running request's server watch

    int m_phoneMode = 0;
    std::atomic<unsigned long> m_downloadTimeOutMs{kDefaultDownloadTimeOutMs};
    std::atomic<DataLogFileHandler*> m_log{nullptr};
};
