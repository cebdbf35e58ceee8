// NV reads through the phone server against the same reads on the direct
// road, with the server road's bare round trip (the port's connection
// through vemo-server, server/tests/server_road_benchmark.cpp) built into
// the same program, so that one run gives all three figures. Each read is
// SARN_DIAG_NV_READ_F of one 128-byte item, as a program of the library
// makes it; the simulated phone answers at once (unpaced).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "client/sarn/sarn.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"
#include "com/rpc/tests/test_processes.h"
#include "tests/support/benchmark_support.h"

namespace {

using namespace vemo;

// The phone of one benchmark, in a private settings store and runtime
// folder with the server's start pause shortened (not the remote call
// layer's bounds); null, the benchmark skipped, when it cannot start.
std::unique_ptr<sim::SimulatedPhone> startPhone(benchmark::State& state)
{
    if (bench::usePrivateStore("vemo-nv-bench").empty()) {
        state.SkipWithError("cannot make a private settings folder");
        return nullptr;
    }
    // For the server the activator starts with this process's environment.
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    if (!com::rpc::test::keepRemoteCallBounds()) {
        state.SkipWithError("cannot write the private settings");
        return nullptr;
    }
    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.version.model = 3;
    options.config.buildId.mobileModel = 3;
    return bench::startPhone(state, std::move(options));
}

void readItems(benchmark::State& state, SarnContextHandle handle)
{
    std::uint8_t item[128];
    std::uint16_t status = 0;
    for (auto _ : state) {
        if (!SARN_DIAG_NV_READ_F(handle, 71, item, sizeof item, &status) || status != 0) {
            state.SkipWithError("NV read failed");
            break;
        }
    }
}

void BM_NvReadDirectRoad(benchmark::State& state)
{
    const std::unique_ptr<sim::SimulatedPhone> phone = startPhone(state);
    if (!phone) {
        return;
    }
    SARN_SetServerMode(0);
    SarnContextHandle handle = SARN_OpenPhonePortWithWait(static_cast<std::uint16_t>(phone->portNumber()), 10000);
    if (handle == nullptr) {
        state.SkipWithError("cannot open the phone's port");
        return;
    }
    readItems(state, handle);
    SARN_ClosePhonePort(handle);
}
BENCHMARK(BM_NvReadDirectRoad)->Iterations(1000)->UseRealTime();

void BM_NvReadThroughServer(benchmark::State& state)
{
    const std::unique_ptr<sim::SimulatedPhone> phone = startPhone(state);
    if (!phone) {
        return;
    }
    for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH}) {
        if (!bench::runTool({VEMO_REGSVR_PATH, module})) {
            state.SkipWithError("cannot register the server's modules");
            return;
        }
    }
    if (!bench::runTool({VEMO_SERVER_PATH, "--register"})
        || FAILED(server::PortConfigRegistry::AddPort(phone->portName()))) {
        state.SkipWithError("cannot set up the server");
        return;
    }
    SARN_SetServerMode(1);
    SarnContextHandle handle = SARN_OpenPhonePortWithWait(static_cast<std::uint16_t>(phone->portNumber()), 30000);
    if (handle == nullptr) {
        char reason[200] = {};
        SARN_GetLastErrorText(reason, sizeof reason);
        state.SkipWithError((std::string("cannot reach the phone through the server: ") + reason).c_str());
        SARN_SetServerMode(0);
        return;
    }
    readItems(state, handle);
    SARN_ClosePhonePort(handle);
    SARN_DestroyAll(); // the last client leaves: the server ends
    SARN_SetServerMode(0);
}
BENCHMARK(BM_NvReadThroughServer)->Iterations(1000)->UseRealTime();

} // namespace
