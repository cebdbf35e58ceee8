// An unattended PIMOFILE_DL of a 500-item pm file by the main program
// through vemo-server and a simulated phone, against a small C program that
// makes the same engine calls (open, pm file download, restart with wait)
// on the same server and phone. Both run as processes, on the system's own
// time scale: the difference is the front end's start, its pauses and its
// end.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace {

using vemo::com::rpc::test::spawn;

constexpr int kItems = 500;
constexpr std::uint32_t kFirstItem = 1000;

struct Road {
    vemo::com::test::TemporaryFolder folder{"vemo-pimo-run-bench"};
    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    std::string pmFile;
    std::string port;

    Road()
    {
        vemo::com::test::useStoreIn(folder.path());
        ::setenv("VEMO_LOG_DIR", folder.path().c_str(), 1);
        ::setenv("VEMO_TIME_SCALE", "1", 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            ::unsetenv(name);
        }
        vemo::platform::RegistryStore::closeHives();
        vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey);
        vemo::com::rpc::test::keepRemoteCallBounds();
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            spawn({VEMO_REGSVR_PATH, module}).wait();
        }
        spawn({VEMO_SERVER_PATH, "--register"}).wait();
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.rebootTime = std::chrono::milliseconds(20);
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        if (!started.ok()) {
            std::abort();
        }
        phone = std::move(*started);
        vemo::server::PortConfigRegistry::AddPort(phone->portName());
        port = std::to_string(phone->portNumber());

        // Item records: id, length 4, four bytes (little-endian).
        pmFile = (folder.path() / "bench.pm").string();
        std::ofstream pm(pmFile, std::ios::binary);
        const auto word = [&pm](std::uint32_t value) {
            const char bytes[] = {static_cast<char>(value), static_cast<char>(value >> 8),
                static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
            pm.write(bytes, 4);
        };
        for (int n = 0; n < kItems; ++n) {
            word(kFirstItem + static_cast<std::uint32_t>(n));
            word(4);
            word(static_cast<std::uint32_t>(n) * 7);
        }
    }
};

Road& road()
{
    static Road instance;
    return instance;
}

int runProcess(const std::vector<std::string>& arguments)
{
    auto child = spawn(arguments);
    return child.wait();
}

void PimoProgramPmFileDownload(benchmark::State& state)
{
    Road& r = road();
    for (auto _ : state) {
        if (runProcess({PIMO_PROGRAM, "-LITE", "PIMOFILE_DL", "COM" + r.port, r.pmFile}) != 0) {
            state.SkipWithError("the run failed");
        }
    }
}
BENCHMARK(PimoProgramPmFileDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void SmallCProgramPmFileDownload(benchmark::State& state)
{
    Road& r = road();
    for (auto _ : state) {
        if (runProcess({PIMO_BASELINE_PROGRAM, r.port, r.pmFile}) != 0) {
            state.SkipWithError("the baseline failed");
        }
    }
}
BENCHMARK(SmallCProgramPmFileDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
