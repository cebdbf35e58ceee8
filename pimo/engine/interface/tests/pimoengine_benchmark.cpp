// PimoEngine_ConvertPlainIniAndDownload of 2,000 NV items (one field each)
// through vemo-server against a bare loop of SARN_DIAG_NV_READ_F and
// SARN_DIAG_NV_WRITE_F over the same items on the same handle: the product
// script, the conversion and the NV array against the round trips alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <pimoengine.h>
#include <sarn.h>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace {

using vemo::com::rpc::test::spawn;

// The number of NV items both benchmarks touch; the product script's dictionary and the plain ini
// are generated from it, so changing it keeps the two in step.
constexpr int kItems = 2000;
// Key Kn stands for NV item kFirstItem + n (K5 is item 1005) in the product script and in the bare
// loop alike, so both benchmarks touch the same items.
constexpr int kFirstItem = 1000;

// The setup both benchmarks share: a temporary folder that holds the registry store, the logs, the
// script and the ini, plus a simulated phone and the handle the engine is opened on.
struct Road {
    vemo::com::test::TemporaryFolder folder{"vemo-pimoengine-bench"};
    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    SarnContextHandle handle = nullptr;
    std::string script;
    std::string plainIni;

    Road()
    {
        // The store and the log folder point into the temporary folder before the hives are closed
        // and the ports key is created, so the registrations below are written there.
        vemo::com::test::useStoreIn(folder.path());
        ::setenv("VEMO_LOG_DIR", folder.path().c_str(), 1);
        vemo::platform::RegistryStore::closeHives();
        vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey);
        vemo::com::rpc::test::keepRemoteCallBounds();
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            // Each module is registered by a process of its own, and the setup waits for it to
            // finish before the server registers itself.
            spawn({VEMO_REGSVR_PATH, module}).wait();
        }
        spawn({VEMO_SERVER_PATH, "--register"}).wait();
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        // Without a phone there is nothing to measure, so the setup aborts the process instead of
        // reporting an error.
        if (!started.ok()) {
            std::abort();
        }
        phone = std::move(*started);
        vemo::server::PortConfigRegistry::AddPort(phone->portName());

        // One four-byte field per item, as a product script lays them out.
        script = (folder.path() / "bench_product.py").string();
        // Each key maps to a tuple: its item number, then 0, 4, 5, 4. WriteNVItem and ReadNVItem
        // take the tuple as their remaining arguments.
        std::ofstream(script) << "from PIMO_PYTHON import *\n"
                                 "F = {\"K%d\" % n: ("
                              << kFirstItem << " + n, 0, 4, 5, 4) for n in range(" << kItems
                              << ")}\n"
                                 "def HandleOnBegin(arg):\n    return \"OK\"\n"
                                 "def HandleNVItemDownload(key, value):\n    WriteNVItem(key, value, *F[key])\n"
                                 "def HandleNVItemUpload(key):\n    return ReadNVItem(key, *F[key])\n"
                                 "def HandleOnFinish(arg):\n    return \"OK\"\n";
        plainIni = (folder.path() / "bench.ini").string();
        std::ofstream ini(plainIni);
        for (int n = 0; n < kItems; ++n) {
            // The value of Kn is n * 7, so K3 is 21.
            ini << 'K' << n << " = " << n * 7 << '\n';
        }

        // Server mode is set before the port is opened. The engine and the bare loop both use this
        // one handle, so they measure the same connection.
        SARN_SetServerMode(1);
        handle = SARN_OpenPhonePort(static_cast<std::uint16_t>(phone->portNumber()));
        if (handle == nullptr || PimoEngine_OpenWithHandle(handle, 0) != 0) {
            std::abort();
        }
    }
};

Road& road()
{
    // A function-local static is built once, on first use. Both benchmarks share one phone and one
    // engine, and the setup never falls inside a timed loop.
    static Road instance;
    return instance;
}

void EngineConvertAndDownload(benchmark::State& state)
{
    Road& r = road();
    for (auto _ : state) {
        // Each iteration starts from status 0, so the status seen after a run belongs to that run
        // alone.
        PimoEngine_ResetStatus();
        if (PimoEngine_ConvertPlainIniAndDownload(r.plainIni.c_str(), r.script.c_str()) != 0) {
            state.SkipWithError("the conversion failed");
        }
    }
}
// Three fixed iterations, timed in milliseconds; each iteration converts and downloads all 2,000
// items.
BENCHMARK(EngineConvertAndDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

void BareNvReadWriteLoop(benchmark::State& state)
{
    Road& r = road();
    std::uint8_t data[128] = {};
    for (auto _ : state) {
        for (int n = 0; n < kItems; ++n) {
            const auto item = static_cast<std::uint16_t>(kFirstItem + n);
            std::uint16_t status = 0;
            // Per item: one read into a 128-byte buffer, then one four-byte write, the size of the
            // field the script gives each item. The statuses are not checked; DoNotOptimize only
            // keeps the calls from being optimized away.
            SARN_DIAG_NV_READ_F(r.handle, item, data, sizeof data, &status);
            data[0] = static_cast<std::uint8_t>(n);
            SARN_DIAG_NV_WRITE_F(r.handle, item, data, 4, &status);
            benchmark::DoNotOptimize(status);
        }
    }
}
BENCHMARK(BareNvReadWriteLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
