// A load of model 01 from a phone paced to a 115200 bit/s line, two roads
// in one run: through the service-programming agent in vemo-server, asked
// by a client process (from the request to ThreadHResult), against the same
// load by the model in this process on the real port and phone components
// (the model tests' rig). Both phones hold every item of the model's groups.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "com/rpc/tests/test_processes.h"
#include "models/framework/model_factory.h"
#include "models/groups/tests/nv_store_file.h"
#include "models/groups/tests/phone_rig.h"
#include "models/set2/set2_classes.h"
#include "models/set2/tests/model_fakes.h"
#include "platform/registry/registry.h"
#include "server/port_config_registry.h"
#include "tests/support/benchmark_support.h"

namespace {

using namespace vemo;
using namespace std::chrono_literals;
using models::set2::kMendleBisko;

std::vector<CLSID> modelGroups()
{
    std::vector<CLSID> ids;
    for (const auto& member : kMendleBisko.groups) {
        ids.push_back(member.clsid);
    }
    return ids;
}

sim::NvStore modelStore()
{
    auto store = sim::NvStore::parse(models::groups::test::nvStoreText(modelGroups(), 1));
    return std::move(*store);
}

void setReplyWait()
{
    HKEY key = nullptr;
    RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key);
    const DWORD wait = 20000;
    RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), sizeof wait);
    RegCloseKey(key);
}

void BM_ModelLoadInProcess(benchmark::State& state)
{
    // Each benchmark first moves to a private store of its own; an empty path means none could be
    // set, so the run is skipped before any registry value is written.
    if (bench::usePrivateStore("vemo-serviceprog-bench").empty()) {
        state.SkipWithError("no private store");
        return;
    }
    setReplyWait();
    phone::test::registerModuleClasses();
    models::test::InProcessGroups groups;
    models::groups::test::Rig rig;
    sim::SimulatedPhoneOptions options;
    options.config.pace = true;
    // Starts the rig on port 10001 with pacing on, so the in-process load waits on the line the
    // same way the server road does.
    rig.start(modelStore(), 10001, std::move(options));
    // An empty programming member means the phone never came up; the run is skipped.
    if (!rig.programming) {
        state.SkipWithError("the phone did not come");
        return;
    }
    const models::ModelClass* classes[] = {&kMendleBisko};
    com::ComPtr<IClassFactory> factory;
    com::ComPtr<IOrvelModel> model;
    // The class object comes from a one-entry table holding only model 01 and is then asked for
    // the model interface; a failure at either step skips the run.
    if (FAILED(models::getModelClassObject(classes, kMendleBisko.clsid, IID_IClassFactory,
            factory.ReleaseAndGetVoidAddressOf()))
        || FAILED(factory->CreateInstance(nullptr, IID_IOrvelModel, model.ReleaseAndGetVoidAddressOf()))) {
        state.SkipWithError("no model");
        return;
    }
    // The router passes the phone's traffic to this model only while it is set, and it is cleared
    // again before the rig stops.
    rig.router->model = model.Get();
    const com::Bstr spc("000000");
    // With one iteration, the time is that of a single LoadFromPhone call, which returns when the
    // load has ended.
    for (auto _ : state) {
        if (FAILED(model->LoadFromPhone(static_cast<IOrvelPhone3*>(rig.phoneObject.Get()), spc.get(),
                models::groups::test::kInstance, 1))) {
            state.SkipWithError("the load failed");
            break;
        }
    }
    rig.router->model = nullptr;
    rig.stop();
}

void BM_AgentLoadThroughServer(benchmark::State& state)
{
    if (bench::usePrivateStore("vemo-serviceprog-bench").empty()) {
        state.SkipWithError("no private store");
        return;
    }
    setReplyWait();
    com::rpc::test::keepRemoteCallBounds();
    // The server can create the agent only from registered modules, so any registration failure
    // skips the run.
    for (const char* module :
        {CRESH_PATH, KETRAN_PATH, ORVELMARSHAL_PATH, JASSIK_PATH, FENDRA_PATH, TARROW_PATH, NVGROUPS_PATH}) {
        if (!bench::runTool({VEMO_REGSVR_PATH, module})) {
            state.SkipWithError("a module did not register");
            return;
        }
    }
    bench::runTool({VEMO_SERVER_PATH, "--register"});
    server::PortConfigRegistry::CreateKey(server::PortConfigRegistry::kPortsKey);
    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.pace = true;
    options.nv = modelStore();
    // Model id 17 lets the client's connect with model id 0 take the phone's own id.
    sim::setModelId(options.config, 17);
    auto phone = bench::startPhone(state, std::move(options));
    if (!phone) {
        return;
    }
    server::PortConfigRegistry::AddPort(phone->portName());
    auto client = com::rpc::test::spawnWithInput({SERVICEPROG_CLIENT_PATH});
    // Writes the command unless it is empty, then reads lines with a 120 s bound until one equals
    // the expected line. An empty read means a timeout or the end of output, and returns false.
    // For example, expect("", "ready") only reads.
    const auto expect = [&](const std::string& command, const std::string& line) {
        if (!command.empty()) {
            client.writeLine(command);
        }
        for (std::string got = client.readLine(120s); !got.empty(); got = client.readLine(120s)) {
            if (got == line) {
                return true;
            }
        }
        return false;
    };
    // The client must say ready, then wait on the port, then connect; each step must answer
    // 00000000 before the timed loop.
    if (!expect("", "ready") || !expect("wait " + phone->portName(), "wait 00000000")
        || !expect("connect " + phone->portName() + " 0 0 0", "connect 00000000")) {
        state.SkipWithError("the agent did not bind");
        client.writeLine("quit");
        client.wait();
        return;
    }
    for (auto _ : state) {
        // The timed span runs from the load request to the event "thread 2 00000000", which is the
        // load's ThreadHResult reaching the client.
        if (!expect("load 000000", "thread 2 00000000")) {
            state.SkipWithError("the load failed");
            break;
        }
    }
    // Quitting and waiting ends the client before the next benchmark starts.
    client.writeLine("quit");
    client.wait();
}

// Real time is measured because the work runs on other threads and in other processes, where this
// process's CPU time would not count it.
BENCHMARK(BM_ModelLoadInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgentLoadThroughServer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
