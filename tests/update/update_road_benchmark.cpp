// The update road timed: a program updating a paced simulated USB phone
// through vemo-server from a station folder of nine images (5 MiB in all by
// default), against the small C program that makes the library calls of an
// unattended update (update-road-baseline) on the same server, folder and
// kind of phone. Each run gets a fresh phone, so no image is skipped as
// already held; each is timed from the phone's receipt of the
// download-mode request to the program's exit, and split at the first
// request the phone's flash programmer took: the switch (the program's own
// waits, the server noticing the boot loader, the programmer's load) and
// the flash. A run whose phone does not end up holding the
// folder load's eight images (hashlib's digests) fails.
//
//   update_road_benchmark [--program=PATH] [--program-arg=WORD]...
//       [--program-exit=N] [--total-mib=N] [--time-scale=S] [benchmark flags]
//
// --program names the program to compare (linked into the station folder
// and started there through the link; arguments --program-arg, default
// "-auto"; its exit status on success --program-exit, default 1). Without
// it that half is skipped and says so.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"
#include "tests/support/station_folder.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::spawn;
using vemo::test::StationFolder;

struct Settings {
    std::string program;
    std::vector<std::string> programArguments;
    int programExit = 1;
    // 8 MiB over the paced line take about 760 s, past the library's
    // download time-out (id 7, 600 s), which neither program changes.
    std::uint64_t totalMib = 5;
    std::string timeScale = "1";
};

Settings& settings()
{
    static Settings held;
    return held;
}

// The server, its modules and the station folder, made once.
struct Road {
    vemo::com::test::TemporaryFolder folder{"vemo-update-bench"};
    std::optional<StationFolder> station;
    std::string expected; // hashlib's digests of the folder load's images
    std::string error;
    int phones = 0;

    Road()
    {
        vemo::com::test::useStoreIn(folder.path());
        ::setenv("VEMO_LOG_DIR", folder.path().c_str(), 1);
        ::setenv("VEMO_TIME_SCALE", settings().timeScale.c_str(), 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            ::unsetenv(name);
        }
        vemo::platform::RegistryStore::closeHives();
        vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey);
        if (!vemo::com::rpc::test::keepRemoteCallBounds()) {
            error = "cannot keep the remote call bounds";
            return;
        }
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            if (spawn({VEMO_REGSVR_PATH, module}).wait() != 0) {
                error = std::string("cannot register ") + module;
                return;
            }
        }
        if (spawn({VEMO_SERVER_PATH, "--register"}).wait() != 0) {
            error = "cannot register the server";
            return;
        }
        vemo::test::StationFolderOptions options;
        options.totalBytes = settings().totalMib << 20;
        options.program = settings().program;
        try {
            station = StationFolder::make(folder.path() / "station", options);
        } catch (const std::exception& failure) {
            error = failure.what();
            return;
        }
        expected = station->hashlibDigests(vemo::test::kFolderLoadMask, error);
    }
};

Road& road()
{
    static Road instance;
    return instance;
}

struct Figures {
    double total = 0; // from the download-mode request to the program's exit
    double switchWait = 0; // from that request to the flash programmer's first request
    double flash = 0; // from there to the exit
    std::string error;
};

// One update by `command` of a fresh paced USB phone.
Figures updateFreshPhone(Road& r, std::vector<std::string> command, int expectedExit, bool portArgument)
{
    Figures figures;
    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.flashable = true;
    options.config.pace = true;
    options.usb = vemo::sim::UsbPresentation{0x1209, 0x0001, "bench" + std::to_string(++r.phones)};
    auto started = vemo::sim::SimulatedPhone::start(std::move(options));
    if (!started.ok()) {
        figures.error = "cannot start the phone: " + started.error().message();
        return figures;
    }
    std::unique_ptr<vemo::sim::SimulatedPhone> phone = std::move(*started);
    vemo::server::PortConfigRegistry::AddPort(phone->portName());
    if (portArgument) {
        command.insert(command.begin() + 1, std::to_string(phone->portNumber()));
    }
    Child program = spawn(command);
    std::string last;
    for (std::string line = program.readLine(3600s); !line.empty(); line = program.readLine(3600s)) {
        last = line;
    }
    const int status = program.wait();
    const auto end = std::chrono::steady_clock::now();
    if (status != expectedExit) {
        figures.error = "exit " + std::to_string(status) + " (" + last + ")";
        return figures;
    }
    const auto record = phone->engine().requests();
    std::optional<vemo::sim::TimePoint> switched;
    std::optional<vemo::sim::TimePoint> booted;
    for (const auto& request : record) {
        if (!switched && request.mode == vemo::sim::PhoneMode::Diagnostic && request.bytes == vemo::sim::Bytes{0x3A}) {
            switched = request.at;
        } else if (switched && request.mode == vemo::sim::PhoneMode::Programmer) {
            booted = request.at;
            break;
        }
    }
    if (!switched || !booted) {
        figures.error = "the phone saw no download-mode request and flash programmer after it";
        return figures;
    }
    const std::string held = phone->engine().withPhone([](vemo::sim::PhoneState& state) {
        return StationFolder::phoneDigests(state.flash.store, vemo::test::kFolderLoadMask);
    });
    if (held != r.expected) {
        figures.error = "the phone holds other images: " + held;
        return figures;
    }
    const auto seconds = [](auto span) { return std::chrono::duration<double>(span).count(); };
    figures.total = seconds(end - *switched);
    figures.switchWait = seconds(*booted - *switched);
    figures.flash = seconds(end - *booted);
    return figures;
}

void report(benchmark::State& state, const Figures& figures)
{
    if (!figures.error.empty()) {
        state.SkipWithError(figures.error.c_str());
        return;
    }
    state.SetIterationTime(figures.total);
    state.counters["switch_s"] = figures.switchWait;
    state.counters["flash_s"] = figures.flash;
    state.counters["MiB"] = static_cast<double>(settings().totalMib);
}

void UpdateRoadBaseline(benchmark::State& state)
{
    Road& r = road();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> command{UPDATE_ROAD_BASELINE, std::to_string(vemo::test::kFolderLoadMask)};
        for (const std::string& name : r.station->uploadNames()) {
            command.push_back(name);
        }
        // The phone's port goes after the program's name.
        report(state, updateFreshPhone(r, command, 0, true));
    }
}
BENCHMARK(UpdateRoadBaseline)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

void UpdateRoadProgram(benchmark::State& state)
{
    Road& r = road();
    if (settings().program.empty()) {
        state.SkipWithError("no program to compare (--program=PATH)");
        return;
    }
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> command{r.station->programLink().string()};
        const auto& arguments = settings().programArguments;
        if (arguments.empty()) {
            command.push_back("-auto");
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        report(state, updateFreshPhone(r, command, settings().programExit, false));
    }
}
BENCHMARK(UpdateRoadProgram)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// Takes this harness's own flags out of the command line.
bool takeFlag(const char* argument, const char* name, std::string& value)
{
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') {
        return false;
    }
    value = argument + length + 1;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest{argv[0]};
    Settings& held = settings();
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (takeFlag(argv[i], "--program", value)) {
            held.program = value;
        } else if (takeFlag(argv[i], "--program-arg", value)) {
            held.programArguments.push_back(value);
        } else if (takeFlag(argv[i], "--program-exit", value)) {
            held.programExit = std::atoi(value.c_str());
        } else if (takeFlag(argv[i], "--total-mib", value)) {
            held.totalMib = std::strtoull(value.c_str(), nullptr, 10);
            if (held.totalMib == 0 || held.totalMib > 64) {
                std::fprintf(stderr, "update_road_benchmark: --total-mib takes 1 to 64\n");
                return 2;
            }
        } else if (takeFlag(argv[i], "--time-scale", value)) {
            held.timeScale = value;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
