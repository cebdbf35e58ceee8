// NV reads through the phone server against the same reads on the direct
// road, with the server road's bare round trip (the port's connection
// through vemo-server, server/tests/server_road_benchmark.cpp) built into
// the same program, so that one run gives all three figures. Each read is
// SARN_DIAG_NV_READ_F of one 128-byte item, as a program of the library
// makes it; the simulated phone answers at once (unpaced).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/sarn.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

extern char** environ;

namespace {

using namespace vemo;

bool runTool(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    return ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0
        && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private settings store and runtime folder for one benchmark.
bool privateStore()
{
    char pattern[] = "/tmp/vemo-nv-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return false;
    }
    const std::filesystem::path folder(pattern);
    ::setenv("VEMO_REGISTRY_DIR", (folder / "hives").c_str(), 1);
    ::setenv("VEMO_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::setenv("VEMO_LOG_DIR", folder.c_str(), 1);
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    platform::RegistryStore::closeHives();
    return true;
}

std::unique_ptr<sim::SimulatedPhone> startPhone()
{
    sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.version.model = 3;
    options.config.buildId.mobileModel = 3;
    auto phone = sim::SimulatedPhone::start(std::move(options));
    return phone ? std::move(*phone) : nullptr;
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
    std::unique_ptr<sim::SimulatedPhone> phone;
    if (!privateStore() || !(phone = startPhone())) {
        state.SkipWithError("cannot start the phone");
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
    std::unique_ptr<sim::SimulatedPhone> phone;
    if (!privateStore() || !(phone = startPhone())) {
        state.SkipWithError("cannot start the phone");
        return;
    }
    for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH}) {
        if (!runTool({VEMO_REGSVR_PATH, module})) {
            state.SkipWithError("cannot register the server's modules");
            return;
        }
    }
    if (!runTool({VEMO_SERVER_PATH, "--register"}) || FAILED(server::PortConfigRegistry::AddPort(phone->portName()))) {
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
