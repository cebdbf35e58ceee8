// BackupBrtAll of ids 0 to 3600 through vemo-server against a bare loop of
// SARN_DIAG_NV_READ_F over the same ids on the same handle: the engine's
// bookkeeping (run log, item list, BRT file) against the round trips alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <sarn.h>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "pimo/engine/PhoneAccess.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace {

using vemo::com::rpc::test::spawn;

// Each backup or loop covers 3601 ids, 0 through 3600.
constexpr int kHighestId = 3600;

// Shared setup: a temporary store and log folder, the registered modules and server, and one
// simulated phone with a connected CPhoneAccess.
struct Road {
    vemo::com::test::TemporaryFolder folder{"vemo-pimo-phone-bench"};
    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    vemo::pimo::CPhoneAccess access;

    Road()
    {
        vemo::com::test::useStoreIn(folder.path());
        ::setenv("VEMO_LOG_DIR", folder.path().c_str(), 1);
        vemo::platform::RegistryStore::closeHives();
        vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey);
        vemo::com::rpc::test::keepRemoteCallBounds();
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            // Each module is registered in turn, waiting for the tool to exit before the next.
            spawn({VEMO_REGSVR_PATH, module}).wait();
        }
        spawn({VEMO_SERVER_PATH, "--register"}).wait();
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        // The constructor cannot report failure to the benchmark framework, so a phone that does
        // not start, or a failed Connect, aborts the run.
        if (!started.ok()) {
            std::abort();
        }
        phone = std::move(*started);
        vemo::server::PortConfigRegistry::AddPort(phone->portName());
        if (access.Connect(phone->portNumber(), false) != 0) {
            std::abort();
        }
    }
};

// Built once on first use and kept for every benchmark, so both measure the same phone and handle
// and setup is never timed.
Road& road()
{
    static Road instance;
    return instance;
}

void BackupBrtAll(benchmark::State& state)
{
    Road& r = road();
    const std::string brt = (r.folder.path() / "bench.brt").string();
    for (auto _ : state) {
        // Any result other than 1 marks the benchmark as failed through SkipWithError.
        if (r.access.BackupBrtAll(brt, kHighestId, "") != 1) {
            state.SkipWithError("backup failed");
        }
    }
}
// Runs exactly three iterations, each a full backup of 3601 ids.
BENCHMARK(BackupBrtAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BareNvReadLoop(benchmark::State& state)
{
    Road& r = road();
    std::uint8_t data[128];
    for (auto _ : state) {
        for (int id = 0; id <= kHighestId; ++id) {
            std::uint16_t status = 0;
            // These are the same reads a backup makes, without its run log, item list or BRT file.
            // The status is only kept from being optimized away.
            SARN_DIAG_NV_READ_F(r.access.GetHandle(), static_cast<std::uint16_t>(id), data, sizeof data, &status);
            benchmark::DoNotOptimize(status);
        }
    }
}
BENCHMARK(BareNvReadLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
