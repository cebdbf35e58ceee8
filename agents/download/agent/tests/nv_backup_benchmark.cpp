// The NV backup as a client sees it: this process registers the port, phone
// and download-agent modules with vemo-server (started on demand), creates a
// download agent there for the simulated phone's port and has it back the
// phone up into this process's own ZRN file, through the agent's interfaces
// and the file's storage proxied back here. The baseline, in the same run,
// reads the same (item, index) pairs from an equal phone through the client
// library's direct road. Both phones answer at the pace of a 115200 bit/s
// line (argument 1) or at once (argument 0); the phone's store holds exactly
// the pairs of the family's list.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/agent/tests/nv_list_pairs.h"
#include "agents/download/operations/CNvBackupList.h"
#include "client/core/Diag_FTM.h"
#include "client/sarn/sarn.h"
#include "client/viaserver/PhoneStorage.h"
#include "client/viaserver/Sarn_ResourceManager.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "interfaces/orvel_server.h"
#include "interfaces/server_classes.h"
#include "phone/COrvelModServiceProgramming.h"
#include "server/port_config_registry.h"
#include "com/rpc/tests/test_processes.h"
#include "tests/support/benchmark_support.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_download[];

namespace {

using namespace vemo;

using download::test::listPairs;
constexpr WORD kFamily = download::test::kNvTestFamily;

// A phone of the family whose store holds every pair of the list.
sim::SimulatedPhoneOptions phoneOptions(bool paced)
{
    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.version.model = static_cast<std::uint8_t>(kFamily);
    options.config.pace = paced;
    auto store = sim::NvStore::defaults();
    for (auto [item, index] : listPairs(false, false)) {
        if (item == 0) {
            continue;
        }
        const std::vector<BYTE> bytes{static_cast<BYTE>(item), static_cast<BYTE>(item >> 8), index, 0x5A};
        phone::nvIndexLimit(item) ? store.setElement(item, index, bytes) : store.setItem(item, bytes);
    }
    options.nv = std::move(store);
    return options;
}

// Waits for the backup's end on the agent's events.
class EndSink : public com::ComObjectRoot, public IOrvelDownloadEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>>;
    HRESULT DownloadEvent(ULONG, USHORT, USHORT, USHORT, ULONG, BSTR) override { return S_OK; }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT, USHORT, BSTR) override
    {
        if (status == 155 || status == 156) {
            std::lock_guard lock(mutex_);
            end_ = {status, error};
            changed_.notify_all();
        }
        return S_OK;
    }
    HRESULT DoAutoRestore() override { return S_OK; }
    HRESULT ReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }

    void reset()
    {
        std::lock_guard lock(mutex_);
        end_.reset();
    }
    std::optional<std::pair<ULONG, USHORT>> wait(std::chrono::seconds bound)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return end_.has_value(); });
        return end_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::pair<ULONG, USHORT>> end_;
};

// The server road, set up once for the process: vemo-server with the port,
// phone and agent modules registered and two phones on two ports, one
// paced and one answering at once; this process a registered client. The
// server ends with the process's last client.
class ServerRoad {
public:
    static ServerRoad& instance()
    {
        if (!road()) {
            road().reset(new ServerRoad);
        }
        return *road();
    }
    // Ends the road before the process's own teardown begins.
    static void end() { road().reset(); }
    const std::string& error() const { return error_; }
    IOrvelServer* server() const { return orvel_.Get(); }
    SHORT portId(bool paced) const { return portIds_[paced ? 1 : 0]; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    ServerRoad()
    {
        folder_ = bench::usePrivateStore("vemo-nv-bench");
        if (folder_.empty() || !com::rpc::test::keepRemoteCallBounds()) {
            error_ = "no private settings store";
            return;
        }
        // The server's start pause: the activator starts the server with this
        // process's environment, its only way in.
        ::setenv("VEMO_TIME_SCALE", "0.01", 1);
        for (bool paced : {false, true}) {
            auto phone = sim::SimulatedPhone::start(phoneOptions(paced));
            if (!phone || FAILED(server::PortConfigRegistry::AddPort((*phone)->portName()))) {
                error_ = "cannot start the phones";
                return;
            }
            phones_[paced ? 1 : 0] = std::move(*phone);
        }
        if (!bench::runTool({VEMO_REGSVR_PATH, CRESH_PATH}) || !bench::runTool({VEMO_REGSVR_PATH, KETRAN_PATH})
            || !bench::runTool({VEMO_REGSVR_PATH, LURREL_PATH})
            || !bench::runTool({VEMO_REGSVR_PATH, ORVELMARSHAL_PATH})
            || !bench::runTool({VEMO_SERVER_PATH, "--register"})) {
            error_ = "cannot register the server and its modules";
            return;
        }
        com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
        com::rpc::registerMarshallers(vemoMarshallers_orvel_server);
        com::rpc::registerMarshallers(vemoMarshallers_orvel_download);
        com::ComPtr<IOrvelPortConfig> ports;
        const char* step = "activate";
        HRESULT hr = CoCreateInstance(CLSID_OrvelServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IOrvelServer,
            orvel_.ReleaseAndGetVoidAddressOf());
        if (SUCCEEDED(hr) && (step = "wait", SUCCEEDED(hr = orvel_->WaitForServerRunning(0)))
            && (step = "register",
                SUCCEEDED(hr = orvel_->ClientRegister(com::Bstr("nv benchmark").get(), com::Bstr("here").get(), 1, 0,
                              &clientId_)))
            && (step = "resources", SUCCEEDED(hr = orvel_->GetIOrvelResources(resources_.GetAddressOf())))
            && (step = "ports", SUCCEEDED(hr = resources_->GetIOrvelPortConfig(ports.GetAddressOf())))) {
            step = nullptr;
        }
        for (int i = 0; i < 2 && step == nullptr; ++i) {
            if (FAILED(hr = ports->GetPortIdByPortName(com::Bstr(phones_[i]->portName()).get(), &portIds_[i]))) {
                step = "port id";
            } else if (!phoneReady(portIds_[i])) {
                step = "phone";
            }
        }
        if (step != nullptr) {
            char message[96];
            std::snprintf(message, sizeof message, "cannot reach the phones through the server: %s %08X", step,
                static_cast<unsigned>(hr));
            error_ = message;
        }
    }
    static std::unique_ptr<ServerRoad>& road()
    {
        static std::unique_ptr<ServerRoad> held;
        return held;
    }

public:
    ~ServerRoad()
    {
        resources_.Reset();
        if (orvel_) {
            orvel_->ClientUnregister(clientId_);
        }
        orvel_.Reset();
    }

private:
    // The phone object appears once the port runs, and is ready once detected.
    bool phoneReady(SHORT portId)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            com::ComPtr<IOrvelPhone> phone;
            enPhoneMode mode = modeNone;
            if (SUCCEEDED(resources_->GetPhoneByPortId(portId, phone.GetAddressOf())) && phone
                && SUCCEEDED(phone->get_PhoneMode(&mode)) && mode == modeDiagnostic) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string error_;
    std::filesystem::path folder_;
    std::unique_ptr<sim::SimulatedPhone> phones_[2];
    com::ComPtr<IOrvelServer> orvel_;
    com::ComPtr<IOrvelResources> resources_;
    SHORT clientId_ = 0;
    SHORT portIds_[2] = {0, 0};
};

void BM_BackupThroughServer(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    auto& road = ServerRoad::instance();
    if (!road.error().empty()) {
        state.SkipWithError(road.error().c_str());
        return;
    }
    com::ComPtr<IOrvelComponent> agent;
    com::ComPtr<IOrvelDownloadAgent> requests;
    com::ComPtr<IConnectionPointContainer> container;
    com::ComPtr<IConnectionPoint> point;
    com::ComPtr<com::ComObject<EndSink>> sink;
    SHORT agentId = 0;
    DWORD cookie = 0;
    const char* step = "agent";
    HRESULT hr = road.server()->ComponentCreate(com::Bstr("Tessovar.OrvelDownloadAgent.1").get(), road.portId(paced),
        &agentId, agent.GetAddressOf());
    if (SUCCEEDED(hr) && (step = "requests", SUCCEEDED(hr = agent.As(&requests)))
        && (step = "container", SUCCEEDED(hr = agent.As(&container)))
        && (step = "point",
            SUCCEEDED(hr = container->FindConnectionPoint(IID_IOrvelDownloadEvents, point.GetAddressOf())))
        && (step = "sink", SUCCEEDED(hr = com::makeObject<EndSink>(&sink)))
        && (step = "advise", SUCCEEDED(hr = point->Advise(sink->unknown(), &cookie)))) {
        step = nullptr;
    }
    if (step != nullptr) {
        char message[96];
        std::snprintf(message, sizeof message, "cannot create the agent in the server: %s %08X", step,
            static_cast<unsigned>(hr));
        state.SkipWithError(message);
        return;
    }
    const auto file = road.folder() / "phone.zrn";
    for (auto _ : state) {
        std::filesystem::remove(file);
        PhoneStorage zrn;
        if (!zrn.OpenForWrite(file.c_str(), kFamily)) {
            state.SkipWithError("cannot create the backup file");
            break;
        }
        const auto configuration = zrn.GetConfigurationStorage();
        sink->reset();
        const com::Bstr spc("000000");
        if (FAILED(requests->StartBackupFromPhone(configuration.Get(), spc.get()))) {
            state.SkipWithError("the agent refused the backup");
            break;
        }
        const auto end = sink->wait(std::chrono::seconds(600));
        if (!end || end->first != 155) {
            state.SkipWithError("the backup did not complete");
            break;
        }
        if (!zrn.Close(true)) {
            state.SkipWithError("cannot save the backup file");
            break;
        }
    }
    state.counters["pairs"] = static_cast<double>(listPairs(false, false).size());
    point->Unadvise(cookie);
    requests.Reset();
    container.Reset();
    point.Reset();
    agent.Reset();
    road.server()->ComponentRemove(agentId);
}

void BM_DirectRoadReads(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    const auto phone = bench::startPhone(state, phoneOptions(paced));
    if (!phone) {
        return;
    }
    const auto handle = SARN_OpenPhonePort(static_cast<std::uint16_t>(phone->portNumber()));
    const auto diag = handle != nullptr ? Sarn_ResourceManager::FindDiag_FTM(handle) : nullptr;
    if (!diag) {
        state.SkipWithError("cannot open the phone's port");
        return;
    }
    const auto pairs = listPairs(false, false);
    // The very requests the phone component sends for the agent: 133 bytes,
    // the index in the first data byte of an indexed item.
    std::uint8_t request[133];
    std::uint8_t reply[512];
    for (auto _ : state) {
        for (auto [item, index] : pairs) {
            std::fill(std::begin(request), std::end(request), 0);
            request[0] = 0x26;
            request[1] = static_cast<std::uint8_t>(item);
            request[2] = static_cast<std::uint8_t>(item >> 8);
            if (phone::nvIndexLimit(item)) {
                request[3] = index;
            }
            unsigned short size = sizeof reply;
            const bool done = diag->SendSync(sizeof request, request, &size, reply, 0x26, 5000, 0);
            if (!done || size < 133 || reply[131] != 0 || reply[132] != 0) {
                state.SkipWithError("an NV read failed");
                break;
            }
        }
    }
    state.counters["pairs"] = static_cast<double>(pairs.size());
    SARN_DestroyAll();
}

// The console report, then each backup's time as a multiple of the direct
// road's reads of the same pairs in this run.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        for (const char* paced : {"0", "1"}) {
            const auto backup = times_.find(
                std::string("BM_BackupThroughServer/paced:") + paced + "/iterations:1/real_time");
            const auto direct = times_.find(
                std::string("BM_DirectRoadReads/paced:") + paced + "/iterations:1/real_time");
            if (backup != times_.end() && direct != times_.end() && direct->second > 0) {
                GetOutputStream() << "backup through the server / direct-road reads, "
                                  << (paced[0] == '1' ? "paced" : "unpaced") << ": " << backup->second / direct->second
                                  << "\n";
            }
        }
        ConsoleReporter::Finalize();
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    // Each backup runs right before its baseline, the unpaced pair first, so
    // that a change of the machine's load in between weighs on both roads
    // alike rather than on the ratio.
    for (int paced : {0, 1}) {
        for (auto [name, function] : {std::pair{"BM_BackupThroughServer", &BM_BackupThroughServer},
                 std::pair{"BM_DirectRoadReads", &BM_DirectRoadReads}}) {
            benchmark::RegisterBenchmark(name, function)
                ->ArgName("paced")
                ->Arg(paced)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ServerRoad::end();
    benchmark::Shutdown();
    return 0;
}
