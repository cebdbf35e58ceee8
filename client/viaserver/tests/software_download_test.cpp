// The software-download client against fake agents: which events end which
// request and with what text, the record layout (decoded by Python's
// struct), abort from another thread, the time-out, the boot loader kept
// for the next image, the ZRN file checks, the agent's arguments and the
// log lines of each record kind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/core/DataLogFileHandler.h"
#include "client/viaserver/PhoneStorage.h"
#include "client/viaserver/SoftwareDownload.h"
#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/rpc/connection_watch.h"
#include "com/tests/temporary_folder.h"

namespace {

// The Python of the build (with python3-olefile), as CTest names it.
std::string python()
{
    // An unset or empty variable falls back to the default interpreter path, so the record-layout
    // test can run without any CTest setting.
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
}

using vemo::com::Bstr;
using vemo::com::ConnectionPoint;

// Declared ahead so that Script below can name FakeAgent& before the class body appears.
class FakeAgent;

// Answers IOrvelDownloadAgent3 only when the agent offers it.
struct ThirdInterfaceEntry {
    // FakeAgent inherits several interfaces that all derive from IUnknown, so the cast picks one
    // base and the conversion to IUnknown is unambiguous.
    template <class T> static IUnknown* unknown(T* self) { return static_cast<IOrvelDownloadAgent3*>(self); }
    // Returns false for any other IID. Returns true once it has answered this one, with hr holding
    // S_OK or E_NOINTERFACE.
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        if (!IsEqualGUID(iid, vemo::com::uuidOf<IOrvelDownloadAgent3>())) {
            return false;
        }
        // When the agent should not offer the interface, the IID is still claimed here but
        // refused. The request that needs the third interface then fails before it calls the
        // agent.
        if (!self->offersThird) {
            *out = nullptr;
            hr = E_NOINTERFACE;
            return true;
        }
        // The caller gets a counted reference, as COM's QueryInterface rule requires for every
        // pointer it hands out.
        static_cast<IOrvelDownloadAgent3*>(self)->AddRef();
        *out = static_cast<IOrvelDownloadAgent3*>(self);
        hr = S_OK;
        return true;
    }
};

// Answers IConnectionPointContainer only when the agent offers it.
struct ContainerEntry {
    template <class T> static IUnknown* unknown(T* self) { return static_cast<IConnectionPointContainer*>(self); }
    // Works like ThirdInterfaceEntry::find, but for IConnectionPointContainer and the
    // offersContainer flag.
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        if (!IsEqualGUID(iid, vemo::com::uuidOf<IConnectionPointContainer>())) {
            return false;
        }
        // Refusing the container leaves the client unable to advise its sinks; the
        // connection-point test relies on this.
        if (!self->offersContainer) {
            *out = nullptr;
            hr = E_NOINTERFACE;
            return true;
        }
        static_cast<IConnectionPointContainer*>(self)->AddRef();
        *out = static_cast<IConnectionPointContainer*>(self);
        hr = S_OK;
        return true;
    }
};

// The events an agent operation raises, run on a thread of its own after
// the request method returned (as the server's operation thread does).
using Script = std::function<void(FakeAgent&)>;

class FakeAgent : public vemo::com::ComObjectRoot,
                  public IOrvelDownloadAgent3,
                  public IOrvelDownloadFailure,
                  public vemo::com::ConnectionPointContainer {
public:
    using InterfaceMap =
        vemo::com::InterfaceMap<ThirdInterfaceEntry, vemo::com::EntryVia<IOrvelDownloadAgent, IOrvelDownloadAgent3>,
            vemo::com::EntryVia<IOrvelDownloadAgent2, IOrvelDownloadAgent3>, vemo::com::Entry<IOrvelDownloadFailure>,
            ContainerEntry>;

    // The connection points are members, so they are already built when the body registers them
    // with the container.
    FakeAgent()
    {
        addConnectionPoint(events1);
        addConnectionPoint(events2);
        addConnectionPoint(events3);
    }
    // Joining here keeps the script thread, which holds *this, from outliving the agent.
    ~FakeAgent() { join(); }

    // Calling std::thread::join on a thread that is not joinable throws, and join can run twice:
    // from Abort and again from the destructor.
    void join()
    {
        if (operation.joinable()) {
            operation.join();
        }
    }

    // Records the call, then returns S_OK at once while the script raises the events on another
    // thread. The request method therefore returns before any of its events, as it does with the
    // server.
    HRESULT start(const std::string& call)
    {
        calls.push_back(call);
        if (script) {
            // The lambda captures this, so the thread must be joined before the agent goes. Abort
            // and the destructor both do that.
            operation = std::thread([this] { script(*this); });
        }
        return S_OK;
    }
    // Turns a BSTR argument into the std::string used in the recorded call lines.
    static std::string text(BSTR value) { return std::string(vemo::com::bstrView(value)); }

    HRESULT StartLocalDownload(BSTR fileName, BSTR, LONG, IUnknown* storage, LONG, LONG, LONG useTunnelingDiag, LONG,
        LONG) override
    {
        // Only the file name, whether storage was passed, and the tunnelling flag are recorded.
        // The boot-loader test compares this line, for example "StartLocalDownload <image> null
        // tunnel=1".
        return start("StartLocalDownload " + text(fileName) + (storage ? " storage" : " null")
            + " tunnel=" + std::to_string(useTunnelingDiag));
    }
    HRESULT StartRestoreToPhone(IUnknown* storage, BSTR, LONG autoRestore, LONG, LONG allowEsnMismatch) override
    {
        // The auto and esn flags appear as 0/1 so the restore test can tell which of
        // uploadZrnFile's flags reached the agent.
        return start(std::string("StartRestoreToPhone") + (storage ? " storage" : " null")
            + " auto=" + std::to_string(autoRestore) + " esn=" + std::to_string(allowEsnMismatch));
    }
    HRESULT StartBackupFromPhone(IUnknown* storage, BSTR) override
    {
        return start(std::string("StartBackupFromPhone") + (storage ? " storage" : " null"));
    }
    // Joining before "Abort" is recorded means the script has raised all its own events by then,
    // and "Abort" ends up as the last entry. Several tests check that with calls.back().
    HRESULT Abort() override
    {
        aborted = true;
        join();
        calls.push_back("Abort");
        return S_OK;
    }
    HRESULT DownloadBootLoaderOnly(BSTR fileName, BSTR, LONG, LONG) override
    {
        return start("DownloadBootLoaderOnly " + text(fileName));
    }
    // Starts no thread and raises nothing: it only records the loader name, which the boot-loader
    // test expects to see just before the next start call.
    HRESULT DownloadBootLoaderBeforeImage(BSTR fileName) override
    {
        calls.push_back("DownloadBootLoaderBeforeImage " + text(fileName));
        return S_OK;
    }
    // The methods that return E_NOTIMPL are never reached by these tests.
    HRESULT SetOfflineReadESN() override { return E_NOTIMPL; }
    HRESULT MIStartDownload(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, LONG, LONG, BSTR, LONG,
        IUnknown*, LONG, LONG, LONG, LONG, LONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT OTPStartDownload(BSTR otpbl, BSTR partition, BSTR pbl, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR,
        BSTR appsHeader, LONG, LONG, BSTR, LONG, IUnknown* storage, LONG, LONG, LONG, LONG, LONG bitmask) override
    {
        // The recorded order (otp, partition, pbl, appsHeader) lets the multi-image test check
        // which of its 13 names land in which argument; it expects n1, n0, n2 and n10.
        return start("OTPStartDownload otp=" + text(otpbl) + " partition=" + text(partition) + " pbl=" + text(pbl)
            + " appsHeader=" + text(appsHeader) + (storage ? " storage" : " null")
            + " mask=" + std::to_string(bitmask));
    }
    HRESULT DownloadCEFS_Image(BSTR cefs, BSTR partition) override
    {
        // Records both names so a CEFS request is visible in calls, and starts the script as the
        // other start methods do.
        return start("DownloadCEFS_Image " + text(cefs) + " " + text(partition));
    }
    HRESULT EraseFlashBeforeDownload(LONG) override { return E_NOTIMPL; }
    HRESULT MIStartDownload2(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, LONG, LONG, BSTR,
        LONG, IUnknown*, LONG, LONG, LONG, LONG, LONG) override
    {
        return E_NOTIMPL;
    }
    HRESULT put_ChangeBootModeType(ULONG) override { return E_NOTIMPL; }
    HRESULT DownloadCEFS_Image2(BSTR cefs, BSTR partition, LONG armprg) override
    {
        return start("DownloadCEFS_Image2 " + text(cefs) + " " + text(partition) + " " + std::to_string(armprg));
    }
    // Recorded so a test can check that the client asks exactly once, and before Abort.
    HRESULT GetFailureReason(BSTR* reason, BSTR* debugLog) override
    {
        // detach hands ownership of both strings to the caller, as COM out-parameters require.
        calls.push_back("GetFailureReason");
        *reason = Bstr(failureReason).detach();
        *debugLog = Bstr(failureLog).detach();
        return S_OK;
    }

    // Raising events.
    void download(ULONG status, USHORT error = 0, const char* data = "")
    {
        // Calls every sink advised on events1 with fixed percent 50, block 7 and address 0x1000.
        // The record-layout test reads these values back at their offsets. The temporary Bstr
        // lives until the call returns.
        events1.forEachSink(
            [&](IOrvelDownloadEvents* sink) { sink->DownloadEvent(status, error, 50, 7, 0x1000, Bstr(data).get()); });
    }
    void nv(ULONG status, USHORT error = 0)
    {
        // Fixed percent 10, item 4 and no data, so the record-layout test expects an empty text
        // and zeros after the fields.
        events1.forEachSink([&](IOrvelDownloadEvents* sink) { sink->NvBackupEvent(status, error, 10, 4, nullptr); });
    }
    void autoRestore()
    {
        events1.forEachSink([&](IOrvelDownloadEvents* sink) { sink->DoAutoRestore(); });
    }
    void loaderStatus(const char* name)
    {
        // Reports custom 1 and local 0, which the record-layout test finds as the pair (1, 0) at
        // offset 108.
        events1.forEachSink([&](IOrvelDownloadEvents* sink) { sink->ReportLoaderStatus(Bstr(name).get(), 1, 0); });
    }
    void bootStatus(ULONG status, ULONG detail)
    {
        events2.forEachSink([&](IOrvelDownloadEvents2* sink) { sink->BootDownloadStatus(status, detail); });
    }
    void bootComplete()
    {
        events2.forEachSink([&](IOrvelDownloadEvents2* sink) { sink->BootDownloadComplete(); });
    }
    void miStatus(ULONG status, ULONG detail)
    {
        events3.forEachSink([&](IOrvelDownloadEvents3* sink) { sink->MIDownloadStatus(status, detail); });
    }
    void miComplete()
    {
        events3.forEachSink([&](IOrvelDownloadEvents3* sink) { sink->MIDownloadComplete(); });
    }

    // Each point is built with *this as its container. This is the one the events above it raise
    // on.
    ConnectionPoint<IOrvelDownloadEvents> events1{*this};
    ConnectionPoint<IOrvelDownloadEvents2> events2{*this};
    ConnectionPoint<IOrvelDownloadEvents3> events3{*this};
    // These two flags and the failure texts below are copied in from TestDownload by attachAgent
    // before any request is made.
    bool offersThird = true;
    bool offersContainer = true;
    std::string failureReason; // what GetFailureReason says
    std::string failureLog;
    // Copied from TestDownload on attach and run by start on the operation thread.
    Script script;
    std::atomic<bool> aborted{false};
    // Every recorded call in order, as text. The tests compare these lines after the request
    // returns.
    std::vector<std::string> calls;
    std::thread operation;
};

// The client with a fake in place of the server: each attach makes a new
// fake agent that runs the next script.
class TestDownload : public SoftwareDownload {
public:
    TestDownload()
        : SoftwareDownload("SARN-SW Download")
    {
        connect(5);
    }
    // Runs before the base destructor, while script and last still exist, so any pending calls
    // finish against live members.
    ~TestDownload() override { waitForPendingCalls(); }

    bool attachAgent() override
    {
        // Counted before the failure check, so a failed attach still counts as one attempt.
        ++attaches;
        if (failAttach) {
            // Reports the same text the client gives when it cannot reach the server; the
            // missing-interface test compares it verbatim.
            Error("SoftwareDownload::initialize - Failed to connect to the VEMO Server");
            return false;
        }
        vemo::com::ComPtr<vemo::com::ComObject<FakeAgent>> agent;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(vemo::com::makeObject(&agent), S_OK);
        agent->offersThird = offersThird;
        agent->offersContainer = offersContainer;
        agent->failureReason = failureReason;
        agent->failureLog = failureLog;
        agent->script = script;
        // Holding the agent here keeps it alive after the detach, so a test can still read its
        // calls.
        last = agent;
        // The client takes its interfaces from this IUnknown. The phone model and server
        // connection are set alongside it for the request that follows.
        m_component = agent->unknown();
        m_phoneModel = phoneModel;
        m_serverConnection = serverConnection;
        return true;
    }
    // Counts a removal only once some agent has been made. It leaves last in place so the calls
    // stay readable.
    void detachAgent() override
    {
        if (last) {
            ++removed;
        }
    }

    bool failAttach = false;
    bool offersThird = true;
    bool offersContainer = true;
    std::string failureReason; // the agent's answers to GetFailureReason
    std::string failureLog;
    // Left at 0 unless a test opens a connection with connectionOpened and wants its end to stop a
    // request.
    std::uint64_t serverConnection = 0; // the connection the "server" is reached over
    unsigned short phoneModel = 10;
    Script script;
    int attaches = 0;
    int removed = 0;
    vemo::com::ComPtr<vemo::com::ComObject<FakeAgent>> last;
};

// Puts GetErrorInfo's flag and text in a pair, so a whole outcome can be compared with one
// std::make_pair.
std::pair<bool, std::string> outcome(SoftwareDownload& download)
{
    bool error = false;
    std::string text;
    download.GetErrorInfo(error, text);
    return {error, text};
}

class SoftwareDownloadTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (folder_.path() / name).string(); }
    std::string makeFile(const char* name)
    {
        // A one-line file that exists and opens, enough for the client's file checks.
        std::ofstream(path(name)) << ":00000001FF\n";
        return path(name);
    }
    // Each test gets its own folder, so file names such as image.hex do not clash between tests.
    vemo::com::test::TemporaryFolder folder_{"vemo-swd"};
};

TEST_F(SoftwareDownloadTest, EachRequestEndsOnItsOwnCompletionOrOnTheErrorItsEventsReport)
{
    // Each case is a request, the events its agent raises, and the error text expected, or null
    // for success.
    struct Case {
        const char* name;
        std::function<void(TestDownload&, const std::string&)> request;
        Script script;
        const char* error; // null: success
    };
    const std::vector<Case> cases{
        {"backup done", [](TestDownload& d, const std::string& f) { d.downloadZrnFile(f + ".zrn", "000000"); },
            [](FakeAgent& a) {
                // Status 3 alone would leave the backup running. Only after 155 does the case
                // expect success.
                a.nv(3);
                a.nv(155);
            },
            nullptr},
        {"backup failed", [](TestDownload& d, const std::string& f) { d.downloadZrnFile(f + ".zrn", "000000"); },
            [](FakeAgent& a) { a.nv(156, 168); }, "Mulitiple Image Software Download Error"},
        {"hex done", [](TestDownload& d, const std::string& f) { d.uploadHexFile(f, "", 0, 0, 0, 0, 0, 0, 0, ""); },
            [](FakeAgent& a) {
                // 112 and the loader status come first. The case expects success once 113 has
                // followed.
                a.download(112);
                a.loaderStatus("g");
                a.download(113);
            },
            nullptr},
        {"hex aborted with error",
            [](TestDownload& d, const std::string& f) { d.uploadHexFile(f, "", 0, 0, 0, 0, 0, 0, 0, ""); },
            [](FakeAgent& a) { a.download(103, 5); }, "Multiple Image Software Download Error.  Download Aborted."},
        {"hex aborted", [](TestDownload& d, const std::string& f) { d.uploadHexFile(f, "", 0, 0, 0, 0, 0, 0, 0, ""); },
            [](FakeAgent& a) { a.download(103, 0); }, "Download aborted"},
        {"auto restore refused",
            [](TestDownload& d, const std::string& f) { d.uploadHexFile(f, "", 0, 0, 0, 0, 0, 0, 0, ""); },
            [](FakeAgent& a) { a.autoRestore(); },
            "Error during auto restore, usually because NV version numbers do not match"},
        {"multi-image done",
            [](TestDownload& d, const std::string& f) {
                // Only the first of the 13 names is set; the others stay empty.
                std::array<std::string, 13> names{};
                names[0] = f;
                d.uploadMultiImage(names, 0, 0, "", 0, "", 0, 0, 0, 0, 0);
            },
            [](FakeAgent& a) {
                // Status 5 then the completion: the case expects success.
                a.miStatus(5, 0);
                a.miComplete();
            },
            nullptr},
        {"multi-image quiet failure",
            [](TestDownload& d, const std::string& f) {
                // Same request, but no completion ever arrives. The failure status alone has to
                // end the wait with the aborted text.
                std::array<std::string, 13> names{};
                names[0] = f;
                d.uploadMultiImage(names, 0, 0, "", 0, "", 0, 0, 0, 0, 0);
            },
            [](FakeAgent& a) { a.miStatus(103, 178); }, "Multiple Image Software Download Error.  Download Aborted."},
        {"cefs done", [](TestDownload& d, const std::string& f) { d.uploadCEFS_File(f, f); },
            [](FakeAgent& a) { a.miComplete(); }, nullptr},
        {"boot loader done", [](TestDownload& d, const std::string& f) { d.uploadBHexFile(f, "", 0, 0); },
            [](FakeAgent& a) {
                // Status 5 then the completion: success, as for the multi-image case.
                a.bootStatus(5, 0);
                a.bootComplete();
            },
            nullptr},
        {"boot loader failed, then complete",
            [](TestDownload& d, const std::string& f) { d.uploadBHexFile(f, "", 0, 0); },
            [](FakeAgent& a) {
                // A failure status followed by a completion: the error text is expected, so the
                // later completion does not turn it into success.
                a.bootStatus(103, 7);
                a.bootComplete();
            },
            "Boot Loader Software Download Error.  Download Aborted."},
    };
    // One real file serves every case, so no file check gets in the way.
    const std::string file = makeFile("image.hex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case keeps attaches and removed at zero before its request.
        TestDownload download;
        download.script = c.script;
        const auto started = std::chrono::steady_clock::now();
        c.request(download, file);
        // Finishing well within 30 seconds shows the request ended on its events and not on a
        // time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        const auto [error, text] = outcome(download);
        EXPECT_EQ(error, c.error != nullptr);
        EXPECT_EQ(text, c.error != nullptr ? c.error : "");
        // Attached once and detached: the agent was aborted and removed.
        EXPECT_EQ(download.attaches, 1);
        EXPECT_EQ(download.removed, 1);
        ASSERT_TRUE(download.last);
        // Abort joins the script thread, so "Abort" being last also shows every event was raised
        // before the removal.
        EXPECT_EQ(download.last->calls.back(), "Abort");
    }
}

// A failure that one of the agent's events reports: before the detach
// removes the agent, the client asks it why (the events carry codes only)
// and keeps its words and its debug log as the failure report and as the
// reason after the system's text; a success, or an agent with nothing to
// say, adds nothing.
TEST_F(SoftwareDownloadTest, AFailureTheAgentReportsCarriesTheAgentsWordsAndItsLog)
{
    // The text a status-103 multi-image failure gives; the expected report and failure text below
    // are built from it.
    constexpr const char* kText = "Multiple Image Software Download Error.  Download Aborted.";
    struct Case {
        const char* name;
        Script script;
        const char* reason; // the agent's answer
        const char* log;
        std::string report; // AgentFailureReport
        std::string failure; // FailureText
    };
    // The log alone is put in the report without words; with neither the failure text stays bare;
    // a success calls no GetFailureReason at all.
    const Case cases[] = {
        {"words and log", [](FakeAgent& a) { a.miStatus(103, 111); }, "the flash programmer /d/p.hex was not found",
            "/l/Dload_COM5.dbg",
            "the flash programmer /d/p.hex was not found; the download agent's log: /l/Dload_COM5.dbg",
            std::string(kText)
                + " (the flash programmer /d/p.hex was not found; the download agent's log: /l/Dload_COM5.dbg)"},
        {"the log alone", [](FakeAgent& a) { a.miStatus(103, 695); }, "", "/l/Dload_COM5.dbg",
            "the download agent's log: /l/Dload_COM5.dbg",
            std::string(kText) + " (the download agent's log: /l/Dload_COM5.dbg)"},
        {"an agent that says nothing", [](FakeAgent& a) { a.miStatus(103, 111); }, "", "", "", kText},
        {"a success", [](FakeAgent& a) { a.miComplete(); }, "the flash programmer /d/p.hex was not found",
            "/l/Dload_COM5.dbg", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDownload download;
        download.script = c.script;
        download.failureReason = c.reason;
        download.failureLog = c.log;
        // Relative names skip the file checks, so the request reaches the agent.
        download.uploadCEFS_File("a", "b");
        EXPECT_EQ(download.AgentFailureReport(), c.report);
        EXPECT_EQ(download.FailureText(), c.failure);
        ASSERT_TRUE(download.last);
        const auto& calls = download.last->calls;
        // A non-empty expected failure text marks the cases where the agent must be asked exactly
        // once.
        const bool failed = !c.failure.empty();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetFailureReason"), failed ? 1 : 0);
        if (failed) {
            // The second-to-last entry, so the question came just before the detach's Abort.
            EXPECT_EQ(*std::prev(calls.end(), 2), "GetFailureReason"); // before the detach's abort
        }
    }
}

TEST_F(SoftwareDownloadTest, RestoreWaitsForItsOwnStatusAndRefusesAFileOfAnotherModel)
{
    // A backup written for phone model 20 with one configuration named "default".
    const std::string zrn = path("backup.zrn");
    {
        PhoneStorage storage;
        ASSERT_TRUE(storage.OpenForWrite(zrn.c_str(), 20, "default"));
        ASSERT_TRUE(storage.Close(true));
    }
    {
        // Without automatic restore the NV status 148 ends it; a download
        // status 113 would not.
        TestDownload download;
        // Matches the file's model, so the model check passes.
        download.phoneModel = 20;
        download.script = [](FakeAgent& a) {
            a.download(113);
            a.nv(148);
        };
        // The flag in the last position shows up as esn=1 in the agent's call, as the check below
        // expects.
        download.uploadZrnFile(zrn, "000000", false, false, true);
        EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
        EXPECT_EQ(download.last->calls.front(), "StartRestoreToPhone storage auto=0 esn=1");
    }
    {
        // With it, 113 ends it and an NV status of 148 before does not.
        TestDownload download;
        download.phoneModel = 20;
        // With 5000 ms, a wait that ignored 113 would fail quickly with the time-out text instead
        // of succeeding.
        download.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 5000);
        download.script = [](FakeAgent& a) {
            a.nv(148);
            a.download(113);
        };
        download.uploadZrnFile(zrn, "000000", true, false, false);
        EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    }
    {
        // Another model: an error, and the agent is never started.
        TestDownload download;
        // Differs from the file's 20, so the restore is refused.
        download.phoneModel = 10;
        download.uploadZrnFile(zrn, "000000", false, false, false);
        const auto [error, text] = outcome(download);
        EXPECT_TRUE(error);
        EXPECT_EQ(text.rfind("SoftwareDownload::uploadZrnFileImpl - The file is for phone model 20", 0), 0u) << text;
        // The agent was attached and then aborted, but no start method was called on it.
        EXPECT_EQ(download.last->calls, std::vector<std::string>{"Abort"});
        // With the model check skipped the file's own model is restored.
        download.script = [](FakeAgent& a) { a.nv(148); };
        // The extra true skips the model check; the call shows esn=0 because that flag was false
        // here.
        download.uploadZrnFile(zrn, "000000", false, false, false, true);
        EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
        EXPECT_EQ(download.last->calls.front(), "StartRestoreToPhone storage auto=0 esn=0");
    }
    {
        TestDownload download;
        // A file that does not exist fails before PhoneStorage can open it.
        download.uploadZrnFile(path("missing.zrn"), "000000", false, false, false);
        EXPECT_EQ(outcome(download),
            std::make_pair(true, std::string("SoftwareDownload::uploadZrnFileImpl - New Phone Storage Failed")));
        // The reason, in words, beside the system's text.
        EXPECT_EQ(download.FailureText(),
            "SoftwareDownload::uploadZrnFileImpl - New Phone Storage Failed (" + path("missing.zrn")
                + " does not exist)");
    }
}

TEST_F(SoftwareDownloadTest, BackupWritesTheDefaultConfigurationOfThePhonesModel)
{
    const std::string zrn = path("new.zrn");
    // An existing file of the same name with other content. The backup must replace it, as the
    // reads below show.
    std::ofstream(zrn) << "an older file of that name";
    TestDownload download;
    download.phoneModel = 33;
    // 155 alone ends the backup, as in the first test.
    download.script = [](FakeAgent& a) { a.nv(155); };
    download.downloadZrnFile(zrn, "000000");
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    EXPECT_EQ(download.last->calls.front(), "StartBackupFromPhone storage");
    // Reads the backup back to check it has the phone's model and one default configuration.
    PhoneStorageBase file;
    ASSERT_TRUE(file.OpenFileReadOnly(zrn.c_str()));
    WORD model = 0;
    std::string name;
    ASSERT_TRUE(file.GetConfiguration(0, &model, &name));
    EXPECT_EQ(model, 33);
    EXPECT_EQ(name, "default");
    // A second configuration index fails, so exactly one was written.
    EXPECT_FALSE(file.GetConfiguration(1, &model, &name));
}

TEST_F(SoftwareDownloadTest, AbortFromAnotherThreadEndsARunningRequestAtOnce)
{
    TestDownload download;
    // A status that ends nothing, so only the abort can end this request.
    download.script = [](FakeAgent& a) { a.miStatus(1, 0); };
    std::atomic<bool> started{false};
    // The first record that reaches a listener proves the request is running. Only then does the
    // other thread abort.
    struct Watch : SoftwareDownload::Listener {
        std::atomic<bool>* started;
        void OnEvent(unsigned char*) override { *started = true; }
    } watch;
    watch.started = &started;
    download.addListener(&watch, nullptr);
    // With no request running, abort reports that it ended nothing.
    EXPECT_FALSE(download.abort()); // nothing runs yet
    std::thread aborter([&] {
        while (!started) {
            std::this_thread::yield();
        }
        // True means it did end the running request.
        EXPECT_TRUE(download.abort());
    });
    std::array<std::string, 13> names{};
    const auto begun = std::chrono::steady_clock::now();
    // Blocks here until the abort from the other thread ends the wait.
    download.uploadMultiImage(names, 0, 0, "", 0, "", 0, 0, 0, 0, 0);
    aborter.join();
    // Ten seconds is far below the time-out, so the abort itself ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_EQ(outcome(download), std::make_pair(true, std::string(SoftwareDownload::kAbortedText)));
    EXPECT_EQ(download.last->calls.back(), "Abort");
    download.removeListener(&watch);
}

TEST_F(SoftwareDownloadTest, TheWaitIsBoundedAndAStaleSignalDoesNotEndTheNextRequest)
{
    TestDownload download;
    // The download time-out id accepts a new value in milliseconds.
    EXPECT_TRUE(download.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 1000));
    EXPECT_EQ(download.GetTimeOut(SoftwareDownload::kDownloadTimeOutId), 1000u);
    // An unknown id is refused, and the value of the download id stays 1000.
    EXPECT_FALSE(download.ConfigureTimeOut(3, 5));
    EXPECT_EQ(download.GetTimeOut(2), 2u);
    EXPECT_EQ(download.GetTimeOut(SoftwareDownload::kDownloadTimeOutId), 1000u);
    // Two completions: the second arrives after the request ended.
    download.script = [](FakeAgent& a) {
        a.miComplete();
        a.miComplete();
    };
    download.uploadCEFS_File("a", "b");
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    // A silent agent: only the time-out ends the wait, and the agent is
    // aborted.
    download.script = nullptr;
    const auto begun = std::chrono::steady_clock::now();
    download.uploadCEFS_File("a", "b");
    // Slightly under the 1000 ms time-out, to allow for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(900));
    EXPECT_EQ(outcome(download),
        std::make_pair(true, std::string("SoftwareDownload::waitWithMessageLoop() -- Timeout exceeded")));
    EXPECT_EQ(download.last->calls.back(), "Abort");
}

TEST_F(SoftwareDownloadTest, RequestsThatNeedAMissingInterfaceOrFileFailWithoutCallingTheAgent)
{
    TestDownload download;
    download.offersThird = false;
    // uploadCEFS_File2 needs the third interface, which this agent refuses.
    download.uploadCEFS_File2("a", "b", 1);
    auto [error, text] = outcome(download);
    EXPECT_TRUE(error);
    EXPECT_EQ(text.rfind("SoftwareDownload::uploadCEFS_FileImpl2 - COM exception thrown. Error\n\a\tCode = 80004003",
                  0),
        0u)
        << text;

    // An absolute name that does not exist fails with the hex file text.
    download.uploadHexFile(path("absent.hex"), "", 0, 0, 0, 0, 0, 0, 0, "");
    EXPECT_EQ(outcome(download),
        std::make_pair(true, "SoftwareDownload::uploadHexFileImpl - Unable to open hex file: " + path("absent.hex")));
    // last is the agent of the latest attach. Its only call is Abort, so no request method ran on
    // it.
    EXPECT_EQ(download.last->calls, std::vector<std::string>{"Abort"});

    // The next attach fails, and the request reports that it could not reach the server.
    download.failAttach = true;
    download.uploadCEFS_File("a", "b");
    EXPECT_EQ(outcome(download),
        std::make_pair(true, std::string("SoftwareDownload::initialize - Failed to connect to the VEMO Server")));
    // A fresh object reports no error before its first request.
    TestDownload fresh;
    EXPECT_EQ(outcome(fresh), std::make_pair(false, std::string()));
}

// The files a request's agent will open are checked here first where this
// process can see them (absolute names): one that does not open fails the
// call with the request's text, the file and the cause, and no agent is
// made. Relative names, and files the request does not select, go on.
TEST_F(SoftwareDownloadTest, AFileTheAgentWouldOpenThatDoesNotOpenFailsTheRequestBeforeAnyAgent)
{
    // Thirteen real files, so only the one name a case replaces can fail a check.
    std::array<std::string, 13> set;
    for (std::size_t i = 0; i < set.size(); ++i) {
        set[i] = makeFile(("image" + std::to_string(i)).c_str());
    }
    const std::string absent = path("absent.mbn");
    const std::string folder = folder_.path().string();
    const std::string multiText = "Multiple Image Software Download Error.  Download Aborted.";
    // Builds a multi-image request that replaces one name of the good set and passes the given
    // mask.
    const auto multi = [&](std::size_t index, const std::string& name, long bits) {
        return [=](TestDownload& d) {
            std::array<std::string, 13> names = set;
            names[index] = name;
            d.uploadMultiImage(names, 0, 0, "", 0, "", 0, 0, 0, 0, bits);
        };
    };
    // Each case has a request, the expected error (empty means the agent is reached) and the cause
    // FailureText adds.
    const struct Case {
        const char* what;
        std::function<void(TestDownload&)> request;
        // Empty means the request must succeed and attach once.
        std::string text; // empty: the request reaches its agent
        // Put by FailureText in parentheses after the request's text.
        std::string reason; // what SARN_GetLastErrorText adds
    } cases[] = {
        {"partition table", multi(0, absent, 0x001), multiText,
            "partition file: opening " + absent + ": No such file or directory"},
        {"the modem's header with the modem's image bit", multi(8, absent, 0x040), multiText,
            "modem header file: opening " + absent + ": No such file or directory"},
        {"the apps image with the apps header's bit", multi(9, absent, 0x200), multiText,
            "apps file: opening " + absent + ": No such file or directory"},
        {"a folder as the OTP boot loader", multi(1, folder, 0x400), multiText,
            "OTP boot loader file: " + folder + " is not a regular file: Invalid argument"},
        {"an image the mask leaves out", multi(5, absent, 0x3CF), "", ""},
        {"a name of the server's data folder", multi(7, "absent.mbn", 0x3FF), "", ""},
        {"the names that go nowhere", multi(11, absent, 0x3FF), "", ""},
        {"CEFS partition table", [&](TestDownload& d) { d.uploadCEFS_File(set[3], absent); }, multiText,
            "partition file: opening " + absent + ": No such file or directory"},
        {"CEFS image, second function", [&](TestDownload& d) { d.uploadCEFS_File2(absent, set[0], 0); }, multiText,
            "CEFS image: opening " + absent + ": No such file or directory"},
        {"boot file", [&](TestDownload& d) { d.uploadBootfile(absent); },
            "SoftwareDownload::uploadBootfileImpl - Unable to open hex file: " + absent,
            "boot file: opening " + absent + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDownload download;
        // Any request that gets through completes at once.
        download.script = [](FakeAgent& a) { a.miComplete(); };
        c.request(download);
        if (c.text.empty()) {
            EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
            // A request that got past the checks attached its agent exactly once.
            EXPECT_EQ(download.attaches, 1);
            continue;
        }
        EXPECT_EQ(outcome(download), std::make_pair(true, c.text));
        EXPECT_EQ(download.FailureText(), c.text + " (" + c.reason + ")");
        // A failed check happens before attach, so the count stays at zero.
        EXPECT_EQ(download.attaches, 0); // no server, no agent, no phone
    }
}

TEST_F(SoftwareDownloadTest, TheBootLoaderBeforeAnImageGoesToTheNextImagesAgentOnce)
{
    // Both files exist, so neither the boot-loader check nor the image check fails.
    const std::string boot = makeFile("boot.hex");
    const std::string image = makeFile("image.hex");
    TestDownload download;
    download.script = [](FakeAgent& a) { a.download(113); };
    // Only stores the name; no agent is made for it, as the zero attaches show.
    download.UploadBootLoaderBeforeImageHexFile(boot);
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    EXPECT_EQ(download.attaches, 0); // no agent for the name alone
    // The 1 in sixth position reaches the agent as tunnel=1.
    download.uploadHexFile(image, "", 0, 0, 0, 1, 0, 0, 0, "");
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    // The stored loader name goes to this agent just before the image's start call.
    EXPECT_EQ(download.last->calls,
        (std::vector<std::string>{"DownloadBootLoaderBeforeImage " + boot,
            "StartLocalDownload " + image + " null tunnel=1", "Abort"}));
    // The next image's agent gets no loader call, so the name was used up by one image.
    download.uploadHexFile(image, "", 0, 0, 0, 0, 0, 0, 0, "");
    EXPECT_EQ(download.last->calls.front(), "StartLocalDownload " + image + " null tunnel=0");

    // The name is checked when it is given, so an absent file fails at once.
    download.UploadBootLoaderBeforeImageHexFile(path("absent.hex"));
    EXPECT_EQ(outcome(download).second,
        "SoftwareDownload::UploadBootLoaderBeforeImageHexFileImpl - Unable to open hex file: " + path("absent.hex"));
    // The boot file request does not wait for an event nothing sends.
    download.uploadBootfile(boot);
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
}

TEST_F(SoftwareDownloadTest, MultiImagePassesTheSecondNameAsTheBootLoaderAndBacksUpFirstWhenAsked)
{
    TestDownload download;
    // The backup's end comes before the completion, matching a multi-image request that backs up
    // first.
    download.script = [](FakeAgent& a) {
        a.nv(155);
        a.miComplete();
    };
    std::array<std::string, 13> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = "n" + std::to_string(i);
    }
    // No backup name, so no storage reaches the agent; the mask 5 appears as mask=5.
    download.uploadMultiImage(names, 0, 0, "", 0, "", 0, 0, 0, 0, 0x5);
    EXPECT_EQ(download.last->calls.front(), "OTPStartDownload otp=n1 partition=n0 pbl=n2 appsHeader=n10 null mask=5");
    // With a backup name the agent gets storage, and the file exists afterwards.
    download.uploadMultiImage(names, 0, 0, "", 0, path("mi.zrn"), 0, 0, 0, 0, 0);
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    EXPECT_EQ(download.last->calls.front(),
        "OTPStartDownload otp=n1 partition=n0 pbl=n2 appsHeader=n10 storage mask=0");
    PhoneStorageBase file;
    EXPECT_TRUE(file.OpenFileReadOnly(path("mi.zrn").c_str()));
}

// Many requests back to back, each agent's events late at random: its own
// completion after a random pause, and stale events (a second completion
// and errors) that reach its sinks at any moment of the next requests, as
// events the server still had on their way do. Every request ends on its
// own agent's completion, without error.
TEST_F(SoftwareDownloadTest, BackToBackRequestsEndOnlyOnTheEventsOfTheirOwnAgent)
{
    // Long enough that only a request ended by the wrong events could finish early, never one that
    // merely runs slowly.
    TestDownload download;
    download.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 20000);
    std::mt19937 random(std::random_device{}());
    // pause runs on script threads and stray threads at once, and std::mt19937 must not be used
    // from two threads without a lock.
    std::mutex randomLock;
    const auto pause = [&](int maxMicroseconds) {
        int value = 0;
        {
            std::lock_guard lock(randomLock);
            value = std::uniform_int_distribution<int>(0, maxMicroseconds)(random);
        }
        // A busy pause: sleeping would be far coarser than these gaps.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(value);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    };
    // One per request, each behind its own pointer so its address stays fixed for threads that
    // still read it later.
    struct Fired {
        std::atomic<bool> completion{false};
        std::atomic<bool> returned{false};
    };
    constexpr int kRequests = 300;
    std::vector<std::unique_ptr<Fired>> fired;
    for (int i = 0; i < kRequests; ++i) {
        fired.push_back(std::make_unique<Fired>());
    }
    // Last, so that it joins the late senders before what they use goes.
    struct Strays {
        std::mutex lock;
        std::vector<std::thread> threads;
        // Joins every late sender, under the lock so no script thread can add one while the list
        // is walked.
        ~Strays()
        {
            std::lock_guard guard(lock);
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    } strays;
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        Fired* own = fired[i].get();
        // own is copied into the lambda; everything else, including strays and pause, is taken by
        // reference.
        download.script = [&, own](FakeAgent& agent) {
            // The sinks as the server holds them: reachable after the
            // request has unadvised them.
            std::vector<vemo::com::ComPtr<IOrvelDownloadEvents>> sinks1;
            std::vector<vemo::com::ComPtr<IOrvelDownloadEvents3>> sinks3;
            // The ComPtr copies keep the sinks alive after the client unadvises them, so later
            // calls reach a live object.
            agent.events1.forEachSink([&](IOrvelDownloadEvents* sink) { sinks1.emplace_back(sink); });
            agent.events3.forEachSink([&](IOrvelDownloadEvents3* sink) { sinks3.emplace_back(sink); });
            // A progress event before the completion, as a real operation sends one.
            agent.events3.forEachSink([](IOrvelDownloadEvents3* sink) { sink->MIDownloadProgress(1); });
            pause(300);
            // Set before the completion goes out, so the check after the request shows it did not
            // end sooner.
            own->completion = true;
            agent.miComplete();
            // Held while the stray thread is added, because Strays' destructor walks the same
            // list.
            std::lock_guard lock(strays.lock);
            // Gets its own copies of the sink lists, since the script's locals are gone by the
            // time it runs.
            strays.threads.emplace_back([&, own, sinks1, sinks3] {
                // Once its request has returned: these can only be late.
                while (!own->returned) {
                    std::this_thread::yield();
                }
                pause(1500);
                for (const auto& sink : sinks3) {
                    // A second completion and a failure status, both late, on the multi-image
                    // sinks.
                    sink->MIDownloadComplete();
                    sink->MIDownloadStatus(103, 178);
                }
                pause(500);
                for (const auto& sink : sinks1) {
                    // An auto-restore refusal and an aborted download, both late, on the first
                    // event interface.
                    sink->DoAutoRestore();
                    sink->DownloadEvent(103, 5, 0, 0, 0, nullptr);
                }
            });
        };
        download.uploadCEFS_File("a", "b");
        // Set only after the request returned; this releases that request's late sender.
        own->returned = true;
        const auto [error, text] = outcome(download);
        ASSERT_FALSE(error) << text;
        // completion is true only if the request waited for its own agent's completion.
        ASSERT_TRUE(own->completion) << "ended before its own agent completed";
    }
}

// The server's end ends the wait of the request that runs, also before
// any event of its agent has arrived; it ends no later request.
TEST_F(SoftwareDownloadTest, TheServersEndEndsTheRunningRequestBeforeAnyEvent)
{
    TestDownload download;
    // With a 60-second time-out, only the connection's end can finish within the 20 seconds
    // checked below.
    download.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 60000);
    // A fresh connection id; the client is told it reaches the server over it.
    const std::uint64_t connection = vemo::com::rpc::connectionOpened();
    download.serverConnection = connection;
    // Ends the connection from the operation thread, with no event from the agent at all.
    download.script = [connection](FakeAgent&) { vemo::com::rpc::connectionClosed(connection); };
    const auto begun = std::chrono::steady_clock::now();
    download.uploadCEFS_File("a", "b");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    EXPECT_EQ(outcome(download),
        std::make_pair(true,
            std::string("SoftwareDownload::WaitForActionCompletionEvents - The connection "
                        "to the VEMO Server ended")));
    // A new server: the old one's end is no concern of this request.
    const std::uint64_t next = vemo::com::rpc::connectionOpened();
    download.serverConnection = next;
    download.script = [](FakeAgent& a) { a.miComplete(); };
    download.uploadCEFS_File("a", "b");
    EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
    // Ends the second connection once the test is done with it.
    vemo::com::rpc::connectionClosed(next);
}

// A listener that throws fails the request whose record it got, at once and
// with the relay's text; the relay goes on, so the next request succeeds.
TEST_F(SoftwareDownloadTest, AListenerThatThrowsFailsItsRequestAndTheRelayGoesOn)
{
    struct Throwing : SoftwareDownload::Listener {
        std::function<void()> raise;
        // Atomic because the relay thread reads it in OnEvent while the test thread clears it.
        std::atomic<bool> armed{true};
        void OnEvent(unsigned char*) override
        {
            if (armed) {
                raise();
            }
        }
    };
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* text;
    };
    // Each kind of exception gives its own fixed relay text, whatever the exception carried.
    const std::vector<Case> cases{
        {"std exception", [] { throw std::runtime_error("listener broke"); },
            "VemoDownloadEvents::notifyListeners - Unknown exception thrown."},
        {"COM error", [] { throw _com_error(E_ACCESSDENIED); },
            "VemoDownloadEvents::notifyListeners - COM exception thrown. Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDownload download;
        // The long time-out means only the thrown exception can end the request within 20 seconds.
        download.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 60000);
        Throwing listener;
        listener.raise = c.raise;
        download.addListener(&listener, nullptr);
        // The first record throws; the completion never comes.
        download.script = [](FakeAgent& a) { a.miStatus(5, 0); };
        const auto begun = std::chrono::steady_clock::now();
        download.uploadCEFS_File("a", "b");
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
        EXPECT_EQ(outcome(download), std::make_pair(true, std::string(c.text)));
        // Disarmed, so the next request's records pass and it can complete.
        listener.armed = false;
        download.script = [](FakeAgent& a) {
            a.miStatus(5, 0);
            a.miComplete();
        };
        download.uploadCEFS_File("a", "b");
        EXPECT_EQ(outcome(download), std::make_pair(false, std::string()));
        download.removeListener(&listener);
    }
}

TEST_F(SoftwareDownloadTest, AnAgentWithoutConnectionPointsFailsWithTheConnectStepsText)
{
    TestDownload download;
    // The agent refuses IConnectionPointContainer, so the client cannot advise its sinks.
    download.offersContainer = false;
    download.uploadCEFS_File("a", "b");
    const auto [error, text] = outcome(download);
    EXPECT_TRUE(error);
    EXPECT_EQ(text.rfind("SoftwareDownload::connectToConnectionPointImpl - COM exception thrown. Error\n\a\tCode = "
                         "80004003",
                  0),
        0u)
        << text;
    // The request failed while connecting, before any start method ran.
    EXPECT_EQ(download.last->calls, std::vector<std::string>{"Abort"}); // no request reached it
}

TEST(SoftwareDownloadTexts, HResultDescriptionsComeFromTheSystemsMessageTable)
{
    // Known codes map to the system's message text.
    EXPECT_EQ(SoftwareDownload::getHResultErrorDescription(0x80004005), "Unspecified error");
    EXPECT_EQ(SoftwareDownload::getHResultErrorDescription(0x80070002), "The system cannot find the file specified.");
    // Facility 8: the low 16 bits are looked up.
    EXPECT_EQ(SoftwareDownload::getHResultErrorDescription(0x80080005), "Access is denied.");
    // A code with no message gives the fixed fallback text.
    EXPECT_EQ(SoftwareDownload::getHResultErrorDescription(0x8123ABCD), "[Could not find an error description]");
}

// A backup is written beside its target and takes the target's name only
// once its agent reported it complete: a failed backup leaves the earlier
// one as it was, under its incomplete name; the automatic backup of a flash
// takes its name when its step has ended, even when the flash then fails.
TEST_F(SoftwareDownloadTest, ABackupReplacesItsTargetOnlyOnceComplete)
{
    // The backup target. Its incomplete name is the target plus the client's suffix.
    const std::string zrn = path("phone.zrn");
    const std::string incomplete = zrn + SoftwareDownload::kIncompleteSuffix;
    const auto read = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Gives -1 when the file does not open or has no first configuration, so a missing file never
    // matches a model.
    const auto modelOf = [](const std::string& name) {
        PhoneStorageBase file;
        WORD model = 0;
        std::string configuration;
        return file.OpenFileReadOnly(name.c_str()) && file.GetConfiguration(0, &model, &configuration) ? int(model)
                                                                                                       : -1;
    };
    // A complete first backup with model 33, the good copy the failing cases must leave alone.
    TestDownload download;
    download.phoneModel = 33;
    download.script = [](FakeAgent& a) {
        a.nv(3);
        a.nv(155);
    };
    download.downloadZrnFile(zrn, "000000");
    ASSERT_EQ(outcome(download), std::make_pair(false, std::string()));
    EXPECT_EQ(modelOf(zrn), 33);
    EXPECT_FALSE(std::filesystem::exists(incomplete));
    // The good backup's bytes, compared byte for byte after each failing case.
    const std::string good = read(zrn);

    struct Case {
        const char* name;
        std::function<void(TestDownload&)> request;
        Script script;
        bool replaced;
    };
    const std::string image = makeFile("image.hex");
    const std::vector<Case> cases{
        {"backup failed", [&](TestDownload& d) { d.downloadZrnFile(zrn, "000000"); },
            [](FakeAgent& a) {
                a.nv(3);
                a.nv(156, 168);
            },
            false},
        {"backup timed out",
            [&](TestDownload& d) {
                // A short time-out for this case alone. The long value is restored so later cases
                // do not time out.
                d.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 300);
                d.downloadZrnFile(zrn, "000000");
                d.ConfigureTimeOut(SoftwareDownload::kDownloadTimeOutId, 600000);
            },
            [](FakeAgent& a) { a.nv(3); }, false},
        {"flash failed before its backup ended",
            [&](TestDownload& d) { d.uploadHexFile(image, "", 0, 0, 0, 0, 0, 0, 1, zrn); },
            [](FakeAgent& a) {
                a.nv(3);
                a.download(103, 5);
            },
            false},
        {"flash failed after its backup ended",
            [&](TestDownload& d) { d.uploadHexFile(image, "", 0, 0, 0, 0, 0, 0, 1, zrn); },
            [](FakeAgent& a) {
                a.nv(155);
                a.download(103, 5);
            },
            true},
        {"multi-image failed after its backup ended",
            [&](TestDownload& d) {
                std::array<std::string, 13> names{};
                d.uploadMultiImage(names, 0, 0, "", 0, zrn, 0, 0, 0, 0, 0);
            },
            [](FakeAgent& a) {
                a.nv(155);
                a.miStatus(103, 178);
            },
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's leftover, so each case's incomplete file is its own.
        std::filesystem::remove(incomplete);
        // Model 44 tells a new backup apart from the good one's 33.
        download.phoneModel = 44;
        download.script = c.script;
        c.request(download);
        // Every case here fails, whether or not its backup was kept.
        EXPECT_TRUE(outcome(download).first);
        if (c.replaced) {
            EXPECT_EQ(modelOf(zrn), 44);
            EXPECT_FALSE(std::filesystem::exists(incomplete));
            // Back to the good one for the next case.
            std::ofstream(zrn, std::ios::binary | std::ios::trunc) << good;
        } else {
            EXPECT_EQ(read(zrn), good) << "the earlier backup was replaced";
            // The failed backup stays under the incomplete name, with the new model.
            EXPECT_EQ(modelOf(incomplete), 44) << "the incomplete backup is kept under its own name";
        }
    }
}

// Records reach the callback with the user context stamped in and every
// unused byte zero; Python's struct reads the fields back by offset.
std::mutex g_recordsLock;
// Global, because the callback is a plain function pointer with no state argument.
std::condition_variable g_recordsChanged;
std::vector<SwdRecord> g_records;
// Copies the record at once: only the bytes are kept, not the caller's pointer.
unsigned char collect(unsigned char* record)
{
    std::lock_guard lock(g_recordsLock);
    SwdRecord copy;
    std::copy(record, record + SWD_EVENT_RECORD_SIZE, copy.begin());
    g_records.push_back(copy);
    g_recordsChanged.notify_all();
    return 0xFF; // not used
}

TEST_F(SoftwareDownloadTest, RecordsHaveTheirFieldsAtTheirOffsets)
{
    // Records from an earlier test would skew the count.
    g_records.clear();
    TestDownload download;
    // The context comes back stamped into every record, and the script checks it.
    download.ConfigureCallBacks(collect, reinterpret_cast<void*>(std::uintptr_t{0x5A7010}));
    // Longer than the 100-byte text field. The script expects the text cut to 99 characters and a
    // terminator.
    const std::string longText(150, 'x');
    download.script = [&](FakeAgent& a) {
        a.download(112, 3, longText.c_str());
        a.nv(7, 0);
        a.loaderStatus("loader.hex");
        // These events have no helper on FakeAgent, so they are raised on the connection points
        // directly.
        a.events2.forEachSink([](IOrvelDownloadEvents2* s) { s->BootDownloadStart(Bstr("NAND").get(), 4096); });
        a.bootStatus(4, 9);
        a.events3.forEachSink([](IOrvelDownloadEvents3* s) { s->MIStartDownload(1048576, 3); });
        a.events3.forEachSink([](IOrvelDownloadEvents3* s) { s->MIDownloadProgress(65536); });
        a.events3.forEachSink([](IOrvelDownloadEvents3* s) { s->MIReportFlashStatus(nullptr); });
        a.download(113);
    };
    // The record sequence ends with 113, which ends this hex request.
    download.uploadHexFile(makeFile("image.hex"), "", 0, 0, 0, 0, 0, 0, 0, "");
    ASSERT_EQ(outcome(download), std::make_pair(false, std::string()));
    // Records of the other relays may still be on their way.
    {
        std::unique_lock lock(g_recordsLock);
        // Waits up to 30 seconds for all nine records, since some may arrive after the request has
        // returned.
        g_recordsChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_records.size() >= 9; });
    }
    const std::string file = path("records.bin");
    {
        std::lock_guard lock(g_recordsLock);
        // Exactly nine: one for each event raised by the script.
        ASSERT_EQ(g_records.size(), 9u);
        std::ofstream out(file, std::ios::binary);
        for (const SwdRecord& record : g_records) {
            out.write(reinterpret_cast<const char*>(record.data()), record.size());
        }
    }
    // The script groups records by their first 32-bit field, checks the context in every one, then
    // reads fields by offset. Its text helper reads up to the first zero within 100 bytes, and
    // zero checks that unused bytes are zero.
    const std::string script = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert len(data) % 124 == 0, len(data)
records = {}
for i in range(0, len(data), 124):
    r = data[i:i + 124]
    kind, context = struct.unpack_from('<II', r, 0)
    assert context == 0x5A7010, hex(context)
    records.setdefault(kind, []).append(r)
def text(r, offset):
    raw = r[offset:offset + 100]
    return raw[:raw.index(b'\0')].decode()
def zero(r, start, end):
    assert r[start:end] == bytes(end - start), (start, end, r[start:end])
first = records[0][0]
assert struct.unpack_from('<IHHH', first, 8) == (112, 3, 50, 7), struct.unpack_from('<IHHH', first, 8)
assert struct.unpack_from('<I', first, 20)[0] == 0x1000
assert text(first, 24) == 'x' * 99
zero(first, 18, 20)
assert struct.unpack_from('<I', records[0][1], 8)[0] == 113
nv = records[1][0]
assert struct.unpack_from('<IHHH', nv, 8) == (7, 0, 10, 4)
assert text(nv, 18) == ''
zero(nv, 18, 124)
loader = records[3][0]
assert text(loader, 8) == 'loader.hex'
assert struct.unpack_from('<ii', loader, 108) == (1, 0)
start = records[4][0]
assert text(start, 8) == 'NAND' and struct.unpack_from('<I', start, 108)[0] == 4096
zero(start, 112, 124)
assert struct.unpack_from('<II', records[6][0], 8) == (4, 9)
zero(records[6][0], 16, 124)
assert struct.unpack_from('<II', records[11][0], 8) == (1048576, 3)
assert struct.unpack_from('<I', records[12][0], 8)[0] == 65536
assert text(records[10][0], 8) == ''
print('records ok')
)PY";
    const std::string scriptFile = path("check.py");
    std::ofstream(scriptFile) << script;
    // Merging stderr into the pipe puts a failing assertion's message in the output shown on
    // failure.
    const std::string command = python() + " " + scriptFile + " " + file + " 2>&1";
    // Runs the interpreter through the POSIX shell and reads everything it prints.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    std::string output;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    // A failed assertion makes the script exit non-zero, and pclose reports that status.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "records ok\n");
}

// The log lines of each record kind, read back through the log's line
// callback. The relays' notify threads call the listener in the program;
// here the test's thread hands it each record in turn.
void collectLine(unsigned short, void* record, void* lines)
{
    // The third argument is the vector given to SetCallback; each log record's text is appended to
    // it.
    static_cast<std::vector<std::string>*>(lines)->push_back(static_cast<DataLogRecord*>(record)->text);
}

TEST(SoftwareDownloadLog, EachRecordKindLogsItsNameAndFields)
{
    using namespace swd_record;
    // A plain client with no agent. Only its listener's logging is used.
    SoftwareDownload download("SARN-SW Download");
    SoftwareDownload::EventListener listener(&download);
    // The context 0x5A7010 appears in the log as its decimal value, 5926928.
    listener.Configure(nullptr, reinterpret_cast<void*>(std::uintptr_t{0x5A7010}));
    DataLogFileHandler log;
    std::vector<std::string> lines;
    log.SetCallback(collectLine, &lines);
    listener.SetLog(&log);

    // Builds a zeroed record of the given kind, whose fields are then set by offset.
    const auto kind = [](int type) { return SwdRecordWriter(static_cast<SWD_enEventType>(type)); };
    const std::string separator = "-----------------";
    struct Case {
        SwdRecord record;
        std::vector<std::string> lines;
    };
    // Each case is a record and the lines it logs. An address of 0xFFFFFFFF logs as -1, and an NV
    // record without data leaves out its data line. Only the download and NV kinds log the
    // context, and the MI status kind logs its detail before its status.
    const Case cases[] = {
        {kind(SWD_downloadEvent)
                .u32(kDlStatus, 112)
                .u16(kDlError, 3)
                .u16(kDlPercent, 50)
                .u16(kDlBlock, 7)
                .u32(kDlAddress, 0xFFFFFFFF)
                .text(kDlData, Bstr("image data").get())
                .record(),
            {separator, " Event: SWD_downloadEvent", "    Status: 112", "     Error: 3", "%Complete: 50",
                "     Block: 7", "   Address: -1", "      Data: image data", "   Context: 5926928"}},
        {kind(SWD_nvBackupEvent)
                .u32(kNvStatus, 9)
                .u16(kNvError, 1)
                .u16(kNvPercent, 10)
                .u16(kNvItem, 4)
                .text(kNvData, Bstr("item text").get())
                .record(),
            {separator, " Event: SWD_nvBackupEvent", "    Status: 9", "     Error: 1", "%Complete: 10", "   NV Item: 4",
                "      Data: item text", "   Context: 5926928"}},
        // Without data the data line is left out.
        {kind(SWD_nvBackupEvent).u32(kNvStatus, 2).u16(kNvPercent, 60).u16(kNvItem, 550).record(),
            {separator, " Event: SWD_nvBackupEvent", "    Status: 2", "     Error: 0", "%Complete: 60",
                "   NV Item: 550", "   Context: 5926928"}},
        {kind(SWD_doAutoRestore).record(), {separator, " Event: SWD_doAutoRestore"}},
        {kind(SWD_reportLoaderStatus)
                .text(kLoaderName, Bstr("armprg.hex").get())
                .u32(kLoaderCustom, 1)
                .u32(kLoaderLocal, 2)
                .record(),
            {separator, " Event: SWD_reportLoaderStatus", "    Loader name: armprg.hex", "    Custom Loader: 1",
                "       Local File: 2"}},
        {kind(SWD_bootDownloadStart).text(kFlashName, Bstr("NAND").get()).u32(kLoaderSize, 4096).record(),
            {separator, " Event: SWD_bootDownloadStart", "    FLASH name: NAND", "    Loader Size: 4096"}},
        {kind(SWD_bootReportLoaderStatus)
                .text(kLoaderName, Bstr("boot.hex").get())
                .u32(kLoaderCustom, 0)
                .u32(kLoaderLocal, 1)
                .record(),
            {separator, " Event: SWD_bootReportLoaderStatus", "    Loader name: boot.hex", "    Custom Loader: 0",
                "  Local File name: 1"}},
        {kind(SWD_bootDownloadStatus).u32(kStatusCode, 4).u32(kDetailCode, 9).record(),
            {separator, " Event: SWD_bootDownloadStatus", "    Status: 4", "    Detail: 9"}},
        {kind(SWD_bootDownloadProgress).u32(kBytesWritten, 65536).record(),
            {separator, " Event: SWD_bootDownloadProgress", "    Bytes written: 65536"}},
        {kind(SWD_bootDownloadComplete).record(), {separator, " Event: SWD_bootDownloadComplete"}},
        {kind(SWD_MIReportLoaderStatus)
                .text(kLoaderName, Bstr("mi.hex").get())
                .u32(kLoaderCustom, 1)
                .u32(kLoaderLocal, 1)
                .record(),
            {separator, " Event: SWD_MIReportLoaderStatus", "    Loader name: mi.hex", "    Custom Loader: 1",
                "   Local File name: 1"}},
        {kind(SWD_MIReportFlashStatus).text(kFlashName, Bstr("NOR").get()).record(),
            {separator, " Event: SWD_MIReportFlashStatus", "    FLASH name: NOR"}},
        {kind(SWD_MIStartDownload).u32(kImageSize, 1048576).u32(kImageType, 3).record(),
            {separator, " Event: SWD_MIStartDownload", "    Image Size: 1048576", "    Image Type: 3"}},
        {kind(SWD_MIDownloadProgress).u32(kBytesWritten, 8192).record(),
            {separator, " Event: SWD_MIDownloadProgress", "    Bytes Written: 8192"}},
        {kind(SWD_MIDownloadComplete).record(), {separator, " Event: SWD_MIDownloadComplete"}},
        {kind(SWD_MIDownloadStatus).u32(kStatusCode, 5).u32(kDetailCode, 11).record(),
            {separator, " Event: SWD_MIDownloadStatus", "    Detail Code: 11", "    Status Code: 5"}},
        // A kind the client does not know: the separator alone.
        {kind(15).u32(8, 1).record(), {separator}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.size() > 1 ? c.lines[1] : "unknown kind");
        // Cleared before each case, so each case sees only its own lines.
        lines.clear();
        SwdRecord record = c.record;
        // The test's thread hands the listener each record directly, in place of a relay thread.
        listener.OnRequestEvent(record.data(), 0);
        EXPECT_EQ(lines, c.lines);
    }
}

} // namespace
