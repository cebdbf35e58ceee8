// The download agent over a fake server and phone whose EFS module is the
// phone component's real one, talking to the simulated phone's engine in
// process. A thin wrapper in front of the module counts the EFS calls and
// answers chosen ones with a chosen failure, for the error numbers a
// simulated phone does not give. Events of the agent are recorded whole.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/tests/orvel_stubs.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/tests/sim_port.h"
#include "platform/time_scale.h"

namespace vemo::download::test {

// Builds one download agent wired to a simulated phone for tests, plus a set of bundle files made
// once per process by a Python script. AgentOnSimPhone chains the objects as follows: SimPort,
// then the real COrvelModEfs, then the FaultyEfs wrapper, then FakePhone, then FakeResources, then
// FakeServer, then LocalAgent, with EventRecorder advised on the agent's event connection point.
// When the agent asks the server's resources for the phone, and the phone for its EFS module, it
// gets FaultyEfs. FaultyEfs logs each counted call and either returns a preset failure or forwards
// the call to the real module. FakeServer runs every requested operation on a new thread, so tests
// call join before they inspect calls, events or the simulated file system. bundles_ holds the
// bundle folder only so the exit handler can delete it.
inline com::test::TemporaryFolder* bundles_ = nullptr;

// The bundles that make_bundles.py writes (Python's zipfile), made once per
// process into a private folder that goes at the process's end.
struct MadeBundles {
    std::filesystem::path folder;
    std::string absoluteTarget; // the absolute name a hostile bundle carries
};

inline const MadeBundles& madeBundles()
{
    // The lambda runs once, on the first call, under C++ static initialization. The MadeBundles
    // object lives for the whole process; only the folder is deleted at exit, through bundles_,
    // because a captureless lambda passed to atexit can reach it only through a global.
    static const MadeBundles* const made = [] {
        auto* bundles = new com::test::TemporaryFolder("bundles");
        std::atexit([] { delete bundles_; });
        bundles_ = bundles;
        auto* result = new MadeBundles{bundles->path(), bundles->path().string() + "-absolute-target"};
        // The interpreter is VEMO_TEST_PYTHON when it is set and not empty, otherwise
        // /usr/bin/python3; an empty variable falls back the same way as an unset one.
        const char* configured = std::getenv("VEMO_TEST_PYTHON");
        const std::string python = configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
        // The script gets two arguments: the folder to write into, and the absolute target name
        // for the hostile bundle.
        const std::string command = python + " " + BUNDLE_SCRIPT + " " + result->folder.string() + " "
            + result->absoluteTarget;
        // EXPECT rather than ASSERT, so a failing script marks the test failed but the result is
        // still returned and cached; the message shows the exact command.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return result;
    }();
    return *made;
}

// One event of IOrvelDownloadEvents: kind 'D' DownloadEvent, 'N' NvBackupEvent.
struct Event {
    char kind = 'D';
    ULONG status = 0;
    USHORT error = 0;
    USHORT percent = 0;
    USHORT item = 0; // block, or NV item
    std::string text;
    // The defaulted comparison covers all six fields, including text, so tests can compare whole
    // recorded sequences with ==.
    bool operator==(const Event&) const = default;
};

// gtest uses this to print mismatches; for example Event{'D',1,0,50,3,"x"} prints as
// D(1,0,50,3,"x").
inline std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << e.kind << "(" << e.status << "," << e.error << "," << e.percent << "," << e.item << ",\"" << e.text
               << "\")";
}

class EventRecorder : public com::ComObjectRoot, public IOrvelDownloadEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>>;
    // Callbacks can arrive on the server's operation threads while the test thread calls take, so
    // both sides lock this mutex.
    std::mutex mutex;
    std::vector<Event> events;

    // Returns the events recorded so far and leaves the list empty, so each call sees only what
    // happened since the previous one.
    std::vector<Event> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // The unnamed ULONG argument is dropped; the BSTR is copied into a std::string so the event
    // outlives the callback's string.
    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT percent, USHORT block, ULONG, BSTR text) override
    {
        std::lock_guard lock(mutex);
        events.push_back({'D', status, error, percent, block, std::string(com::bstrView(text))});
        return S_OK;
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT percent, USHORT item, BSTR text) override
    {
        std::lock_guard lock(mutex);
        events.push_back({'N', status, error, percent, item, std::string(com::bstrView(text))});
        return S_OK;
    }
    // These two callbacks are accepted without being recorded.
    HRESULT DoAutoRestore() override { return S_OK; }
    HRESULT ReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
};

// The EFS module with counted calls and chosen failures ("RemoveFile:/a").
class FaultyEfs : public com::ComObjectRoot, public stubs::StubOrvelPhoneModule, public IOrvelModEfs {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModEfs>>;
    com::ComPtr<IOrvelModEfs> inner;
    std::mutex mutex;
    // Keys have the form "Operation:path" and must match exactly; a match returns the stored
    // HRESULT and the real module is never called.
    std::map<std::string, HRESULT> faults;
    // Every counted call is logged in order, including the ones answered with a fault.
    std::vector<std::string> calls;

    // The lock covers only the bookkeeping, so the real EFS call runs unlocked and takeCalls is
    // not blocked while it runs. Example: with faults["RemoveFile:/a"] set to E_FAIL,
    // RemoveFile("/a") logs "RemoveFile:/a" and returns E_FAIL without touching the phone.
    HRESULT pass(const char* operation, BSTR path, const std::function<HRESULT()>& call)
    {
        const std::string key = std::string(operation) + ":" + std::string(com::bstrView(path));
        {
            std::lock_guard lock(mutex);
            calls.push_back(key);
            if (auto fault = faults.find(key); fault != faults.end()) {
                return fault->second;
            }
        }
        return call();
    }
    HRESULT CreateDir(BSTR p) override
    {
        return pass("CreateDir", p, [&] { return inner->CreateDir(p); });
    }
    HRESULT RemoveDir(BSTR p) override
    {
        return pass("RemoveDir", p, [&] { return inner->RemoveDir(p); });
    }
    HRESULT RemoveFile(BSTR p) override
    {
        return pass("RemoveFile", p, [&] { return inner->RemoveFile(p); });
    }
    HRESULT RemoveTree(BSTR p) override
    {
        return pass("RemoveTree", p, [&] { return inner->RemoveTree(p); });
    }
    HRESULT EnumDirs(BSTR p, IEnumOrvelNames** n, ULONG* s) override
    {
        return pass("EnumDirs", p, [&] { return inner->EnumDirs(p, n, s); });
    }
    HRESULT EnumFiles(BSTR p, IEnumOrvelNames** n, ULONG* s) override
    {
        return pass("EnumFiles", p, [&] { return inner->EnumFiles(p, n, s); });
    }
    // Attribute reads and writes, ReadFile, IsDirectoryEmpty, GetFreeDiskSpace, get_HasEfs and
    // CreateDirAndWriteFile go straight to the real module: they are neither logged nor open to
    // faults.
    HRESULT GetFileAttributes(BSTR p, EfsFileAttributes* a, ULONG* d, ULONG* s) override
    {
        return inner->GetFileAttributes(p, a, d, s);
    }
    HRESULT SetFileAttributes(BSTR p, EfsFileAttributes a, ULONG d) override
    {
        return inner->SetFileAttributes(p, a, d);
    }
    HRESULT SetRemoteFileLink(BSTR p, ULONG address, ULONG length) override
    {
        return pass("SetRemoteFileLink", p, [&] { return inner->SetRemoteFileLink(p, address, length); });
    }
    HRESULT WriteFile(BSTR p, BYTE mode, EfsFileAttributes a, IUnknown* stream) override
    {
        return pass("WriteFile", p, [&] { return inner->WriteFile(p, mode, a, stream); });
    }
    HRESULT ReadFile(BSTR p, ULONG* size, IUnknown* stream) override { return inner->ReadFile(p, size, stream); }
    HRESULT IsDirectoryEmpty(BSTR p, LONG* empty) override { return inner->IsDirectoryEmpty(p, empty); }
    HRESULT GetFreeDiskSpace(ULONG* space) override { return inner->GetFreeDiskSpace(space); }
    HRESULT get_HasEfs(LONG* has) override { return inner->get_HasEfs(has); }
    HRESULT CreateDirAndWriteFile(BSTR p, BYTE mode, EfsFileAttributes a, IUnknown* stream) override
    {
        return inner->CreateDirAndWriteFile(p, mode, a, stream);
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class FakePhone : public com::ComObjectRoot, public stubs::StubOrvelPhone, public stubs::StubOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>, com::Entry<IOrvelConnection>>;
    // Atomic because the agent reads the mode from operation threads while a test may change it.
    std::atomic<enPhoneMode> mode{modeDiagnostic};
    // Counts LockPhone calls; UnlockPhone is not counted.
    std::atomic<int> locks{0};
    // Returned by every LockPhone call; it is a plain field, so set it before starting an
    // operation.
    HRESULT lockResult = S_OK;
    com::ComPtr<IOrvelPhoneModule> efs;

    HRESULT Connect(IUnknown*, LONG* cookie) override
    {
        *cookie = 7;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown*, LONG) override { return S_OK; }
    HRESULT GetPhoneModule(enPhoneModule module, LONG, IOrvelPhoneModule** out) override
    {
        // Only pmEfs, and only once efs has been set, yields a module; every other request gets
        // E_INVALIDARG.
        return module == pmEfs && efs ? efs.CopyTo(out) : E_INVALIDARG;
    }
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        *value = mode;
        return S_OK;
    }
    HRESULT LockPhone(enLockMode) override
    {
        ++locks;
        return lockResult;
    }
    HRESULT UnlockPhone() override { return S_OK; }
};

class FakeResources : public com::ComObjectRoot, public stubs::StubOrvelResources, public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelResources>, com::Entry<IOrvelPortConfig>>;
    com::ComPtr<IOrvelPhone> phone;
    // Every port id gets the same phone.
    HRESULT GetPhoneByPortId(SHORT, IOrvelPhone** out) override { return phone.CopyTo(out); }
    // The object hands out itself as the port config, with an AddRef on that interface so the
    // caller owns one reference.
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        *out = this;
        static_cast<IOrvelPortConfig*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetPortName(SHORT, BSTR* out) override
    {
        *out = com::allocBstr("sim");
        return S_OK;
    }
};

// Runs each requested operation on a thread of its own, as the server does.
class FakeServer : public com::ComObjectRoot, public stubs::QuietOrvelServer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>>;
    // Not owned. The fixture clears it after joining, so no thread is left calling into the agent.
    IOrvelComponent* component = nullptr;
    com::ComPtr<IOrvelResources> resources;
    std::vector<std::thread> threads;

    // Clearing after the joins lets the next operation's threads be joined by a later call.
    void join()
    {
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
    HRESULT ThreadStart(SHORT, SHORT index) override
    {
        // The first argument is ignored; only the index reaches the agent's ThreadProcedure.
        threads.emplace_back([this, index] { component->ThreadProcedure(index); });
        return S_OK;
    }
    HRESULT GetIOrvelResources(IOrvelResources** out) override { return resources.CopyTo(out); }
};

// The agent with its local-download job recorded instead of run.
class LocalAgent : public COrvelDownloadAgent {
public:
    std::mutex mutex;
    std::vector<LocalDownloadJob> jobs;
    // Runs on the operation's thread, after the job has been recorded.
    std::function<void(const LocalDownloadJob&)> onJob; // runs inside the operation

    using COrvelDownloadAgent::efsModule;

protected:
    // Jobs for which SelectLocalRoad gives LocalRoad::None still run through the base class. Every
    // other job is recorded, handed to onJob, and reported as successful without being run.
    bool RunLocalDownloadJob(const LocalDownloadJob& job, const RequestParameters& parameters) override
    {
        if (SelectLocalRoad(job) == LocalRoad::None) {
            return COrvelDownloadAgent::RunLocalDownloadJob(job, parameters);
        }
        {
            std::lock_guard lock(mutex);
            jobs.push_back(job);
        }
        if (onJob) {
            onJob(job);
        }
        return true;
    }
};

template <class T> using Object = com::ComPtr<com::ComObject<T>>;

// One agent on one simulated phone.
struct AgentOnSimPhone {
    // Each step needs the one before it: the port must be started before the module binds to it,
    // and so on. Start runs only after the server has its resources, and the recorder is advised
    // last, so events from Start itself are not recorded.
    explicit AgentOnSimPhone(sim::EfsProtocol protocol = sim::EfsProtocol::Efs2)
    {
        sim::PhoneConfig config;
        config.efsProtocol = protocol;
        EXPECT_EQ(com::makeObject(&port), S_OK);
        port->start(std::move(config));
        EXPECT_EQ(com::makeObject(&module), S_OK);
        EXPECT_EQ(module->put_Port(port.Get()), S_OK);
        EXPECT_EQ(com::makeObject(&efs), S_OK);
        // ReleaseAndGetVoidAddressOf lets QueryInterface write the module's IOrvelModEfs straight
        // into inner.
        EXPECT_EQ(module->QueryInterface(IID_IOrvelModEfs, efs->inner.ReleaseAndGetVoidAddressOf()), S_OK);
        EXPECT_EQ(com::makeObject(&phone), S_OK);
        phone->efs = static_cast<IOrvelPhoneModule*>(efs.Get());
        EXPECT_EQ(com::makeObject(&resources), S_OK);
        resources->phone = static_cast<IOrvelPhone*>(phone.Get());
        EXPECT_EQ(com::makeObject(&server), S_OK);
        server->resources = static_cast<IOrvelResources*>(resources.Get());
        EXPECT_EQ(com::makeObject(&agent), S_OK);
        server->component = static_cast<IOrvelComponent*>(agent.Get());
        server->AddRef(); // the put consumes the reference the server added
        EXPECT_EQ(agent->put_Server(static_cast<IOrvelServer*>(server.Get())), S_OK);
        EXPECT_EQ(agent->Start(), S_OK);
        EXPECT_EQ(com::makeObject(&recorder), S_OK);
        com::ComPtr<IConnectionPoint> point;
        EXPECT_EQ(agent->FindConnectionPoint(IID_IOrvelDownloadEvents, point.GetAddressOf()), S_OK);
        // The cookie is not kept; the recorder stays advised until the agent goes away.
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<IOrvelDownloadEvents*>(recorder.Get()), &cookie), S_OK);
    }
    ~AgentOnSimPhone()
    {
        // Stop comes before join so operation threads can finish. component is cleared only once
        // no thread can still use it.
        agent->Stop();
        server->join();
        server->component = nullptr;
    }
    // Runs operation 1 on the server's thread and waits for its end.
    void localDownload(const std::string& file)
    {
        // The file name is passed with "000000" and zeros for the other parameters. If the call
        // fails, ASSERT leaves the function before join.
        ASSERT_EQ(agent->StartLocalDownload(com::Bstr(file).get(), com::Bstr("000000").get(), 0, nullptr, 0, 0, 0, 0,
                      0),
            S_OK);
        server->join();
    }
    void put(const std::string& path, const std::string& content = "x")
    {
        // Writes into the simulated phone's state directly, not through the EFS module, so these
        // writes never show up in FaultyEfs's calls or faults.
        const auto status = port->engine->withPhone([&](sim::PhoneState& state) {
            return state.efs.putFile(path,
                sim::ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        });
        EXPECT_EQ(status, 0u) << path;
    }
    void folder(const std::string& path)
    {
        const auto status = port->engine->withPhone(
            [&](sim::PhoneState& state) { return state.efs.makeFolder(path, 0777); });
        EXPECT_EQ(status, 0u) << path;
    }
    std::optional<std::string> content(const std::string& path)
    {
        // Gives nullopt when the simulated file system returns no content for the path.
        auto bytes = port->engine->withPhone([&](sim::PhoneState& state) { return state.efs.fileContent(path); });
        if (!bytes) {
            return std::nullopt;
        }
        return std::string(bytes->begin(), bytes->end());
    }
    // Every path of the phone's file system below `folder`, folders ending with "/".
    std::set<std::string> tree(const std::string& from = "")
    {
        std::set<std::string> result;
        auto listing = port->engine->withPhone(
            [&](sim::PhoneState& state) { return state.efs.list(from.empty() ? "/" : from); });
        if (!listing) {
            return result;
        }
        for (const auto& entry : *listing) {
            if (entry.name.empty() || entry.name == "." || entry.name == "..") {
                continue;
            }
            const std::string path = from + "/" + entry.name;
            if (entry.type == sim::Efs2EntryType::Folder) {
                result.insert(path + "/");
                auto below = tree(path);
                result.insert(below.begin(), below.end());
            } else {
                result.insert(path);
            }
        }
        return result;
    }

    // Members are destroyed in reverse order after the destructor body: the recorder first and the
    // port last.
    Object<phone::efs::test::SimPort> port;
    Object<phone::efs::COrvelModEfs> module;
    Object<FaultyEfs> efs;
    Object<FakePhone> phone;
    Object<FakeResources> resources;
    Object<FakeServer> server;
    Object<LocalAgent> agent;
    Object<EventRecorder> recorder;
};

} // namespace vemo::download::test
