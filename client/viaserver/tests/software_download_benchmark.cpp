// Flashing through vemo-server, in one run: a multi-image set with 1 MiB of
// images into one paced simulated phone (bytes take the time of a serial
// line at the rate the host set), timed from the first image's start event
// to the completion event, against the line's payload ceiling (the rate's
// bytes, 10 bits each); and eight paced phones flashed at once by eight
// client processes through one server, against one phone alone, and 32 so
// (with the server's threads, descriptors and memory per phone).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "client/viaserver/tests/server_usage.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::spawn;

struct Setup {
    std::unique_ptr<vemo::com::test::TemporaryFolder> folder;
    std::vector<std::string> names; // the set, as the C program takes it
    bool ok = false;
};

std::string write(const std::filesystem::path& path, std::size_t size, unsigned seed)
{
    std::vector<char> bytes(size);
    unsigned state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

Setup& setup()
{
    static Setup made = [] {
        Setup s;
        s.folder = std::make_unique<vemo::com::test::TemporaryFolder>("vemo-swd-bench");
        const auto root = s.folder->path();
        vemo::com::test::useStoreIn(root);
        vemo::com::rpc::test::ChildEnvironment::serverRoad("1", root);
        std::filesystem::create_directories(root / "data");
        vemo::com::rpc::test::ChildEnvironment::set("VEMO_DOWNLOAD_DATA_DIR", (root / "data").string());
        vemo::platform::RegistryStore::closeHives();
        if (vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey) != S_OK) {
            return s;
        }
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            if (spawn({VEMO_REGSVR_PATH, module}).wait() != 0) {
                return s;
            }
        }
        if (spawn({VEMO_SERVER_PATH, "--register"}).wait() != 0) {
            return s;
        }
        const std::string bin = write(root / "programmer.bin", 3000, 1);
        for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
            const auto hex = root / "data" / name;
            const std::string raw = hex.string() + ".raw";
            const std::string command = "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 " + bin
                + " " + raw;
            if (std::system(command.c_str()) != 0) {
                return s;
            }
            std::ifstream in(raw);
            std::ofstream(hex) << ":020000040000FA\n" << in.rdbuf();
        }
        // 1 MiB of images: the modem image and the small rest.
        s.names = {write(root / "partition.mbn", 300, 1), "", write(root / "pbl.mbn", 5000, 2),
            write(root / "zrsbl.mbn", 6000, 3), write(root / "zrsblhd.mbn", 80, 4), write(root / "oemsbl.mbn", 4096, 5),
            write(root / "oemsblhd.mbn", 80, 6), write(root / "amss.mbn", (1 << 20) - 24432, 7),
            write(root / "amsshd.mbn", 80, 8), write(root / "apps.mbn", 9000, 9), write(root / "appshd.mbn", 80, 10)};
        s.ok = true;
        return s;
    }();
    return made;
}

std::unique_ptr<vemo::sim::SimulatedPhone> pacedPhone()
{
    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.flashable = true;
    options.config.pace = true;
    options.config.version.model = 200;
    options.config.buildId.mobileModel = 200;
    options.config.rebootTime = 50ms;
    auto started = vemo::sim::SimulatedPhone::start(std::move(options));
    if (!started.ok()) {
        return nullptr;
    }
    vemo::server::PortConfigRegistry::AddPort((*started)->portName());
    return std::move(*started);
}

struct Flash {
    bool ok = false;
    std::string result; // the program's last line
    double bytes = 0, streamSeconds = 0, callSeconds = 0;
};

Child startFlash(const vemo::sim::SimulatedPhone& phone)
{
    std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(phone.portNumber()),
        (setup().folder->path() / "records.bin").string(), "multi"};
    command.insert(command.end(), setup().names.begin(), setup().names.end());
    return spawn(command);
}

Flash finish(Child& program)
{
    Flash flash;
    for (std::string line = program.readLine(300s); !line.empty(); line = program.readLine(300s)) {
        if (line.starts_with("stream ")) {
            std::istringstream(line.substr(7)) >> flash.bytes >> flash.streamSeconds >> flash.callSeconds;
        }
        if (line.starts_with("result")) {
            flash.ok = line == "result 1";
            flash.result = line;
            break;
        }
    }
    program.wait();
    return flash;
}

Flash flashOnce(const vemo::sim::SimulatedPhone& phone)
{
    Child program = startFlash(phone);
    return finish(program);
}

// A client that holds the server for the benchmark's requests, once the
// server lists the phone.
struct Holder {
    explicit Holder(const vemo::sim::SimulatedPhone& phone)
        : child(spawn({SARN_SWD_PROGRAM, std::to_string(phone.portNumber()),
            (setup().folder->path() / "records.bin").string(), "hold"}))
    {
        ok = child.readLine(120s) == "holding 1";
    }
    ~Holder()
    {
        ::kill(child.pid, SIGKILL);
        child.wait();
    }
    Child child;
    bool ok = false;
};

void BM_MultiImageFlashThroughServer(benchmark::State& state)
{
    if (!setup().ok) {
        state.SkipWithError("setup failed (modules, server registration or objcopy)");
        return;
    }
    auto phone = pacedPhone();
    Holder holder(*phone);
    Flash flash;
    for (auto _ : state) {
        flash = flashOnce(*phone);
        state.SetIterationTime(flash.streamSeconds);
    }
    if (!holder.ok) {
        state.SkipWithError("the server listed no phone");
        return;
    }
    if (!flash.ok || flash.streamSeconds <= 0) {
        state.SkipWithError(("the flash failed: " + flash.result).c_str());
        return;
    }
    const double ceiling = phone->receiveLineRate() / 10.0;
    state.counters["line_rate"] = phone->receiveLineRate();
    state.counters["stream_bytes_per_s"] = flash.bytes / flash.streamSeconds;
    state.counters["ratio_to_ceiling"] = ceiling > 0 ? flash.bytes / flash.streamSeconds / ceiling : 0;
    state.counters["call_seconds"] = flash.callSeconds;
}
BENCHMARK(BM_MultiImageFlashThroughServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A paced phone on the server's port list for its lifetime: the server is
// gone before the phone (a port whose device went away opens its path again
// later, which a later phone may have), and the port leaves the list.
struct ListedPhone {
    std::unique_ptr<vemo::sim::SimulatedPhone> phone = pacedPhone();
    ~ListedPhone()
    {
        if (phone != nullptr) {
            vemo::server::PortConfigRegistry::RemovePort(phone->portName());
        }
    }
};

// Waits (bounded) for the server to end once its clients have gone.
void awaitServerEnd()
{
    vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, 30s);
}

// The server's threads, descriptors and memory, sampled until stopped: the
// largest figures seen.
class UsageSampler {
public:
    explicit UsageSampler(pid_t server)
        : thread_([this, server] {
            std::unique_lock lock(mutex_);
            while (!stop_) {
                peak_.takeMax(vemo::viaserver::test::usageOf(server));
                stopped_.wait_for(lock, 100ms, [this] { return stop_; });
            }
        })
    {
    }
    vemo::viaserver::test::ServerUsage stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    vemo::viaserver::test::ServerUsage peak_;
    std::thread thread_;
};

// N paced phones flashed at once by N client processes through one server,
// against one phone alone; the server's threads, descriptors and resident
// memory with every phone listed and idle, at their largest during the
// flashes, and once the flashes have ended (the holders still connected).
void BM_PhonesAtOnceAgainstOne(benchmark::State& state)
{
    if (!setup().ok) {
        state.SkipWithError("setup failed (modules, server registration or objcopy)");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    std::string failure;
    double single = 0, many = 0;
    double slowest = 0, fastest = 0; // the calls' own times, without the port's open
    vemo::viaserver::test::ServerUsage idle, peak, after;
    {
        std::vector<ListedPhone> phones(count);
        // Every phone listed before the first flash.
        std::vector<std::unique_ptr<Holder>> holders;
        for (auto& listed : phones) {
            if (listed.phone == nullptr) {
                state.SkipWithError("a simulated phone did not start");
                return;
            }
            holders.push_back(std::make_unique<Holder>(*listed.phone));
            if (!holders.back()->ok && failure.empty()) {
                failure = "the server listed no phone on port " + std::to_string(listed.phone->portNumber());
            }
        }
        const pid_t server = vemo::viaserver::test::serverProcess(setup().folder->path() / "run");
        if (failure.empty() && server <= 0) {
            failure = "no server process holds the instance lock";
        }
        for (auto _ : state) {
            if (!failure.empty()) {
                break;
            }
            const auto alone = std::chrono::steady_clock::now();
            const Flash flash = flashOnce(*phones[0].phone);
            single = flash.bytes / std::chrono::duration<double>(std::chrono::steady_clock::now() - alone).count();
            if (!flash.ok && failure.empty()) {
                failure = "the single flash failed: " + flash.result;
            }

            idle = vemo::viaserver::test::usageOf(server);
            UsageSampler sampler(server);
            const auto together = std::chrono::steady_clock::now();
            std::vector<Child> programs;
            for (auto& listed : phones) {
                programs.push_back(startFlash(*listed.phone));
            }
            double bytes = 0;
            for (std::size_t i = 0; i < programs.size(); ++i) {
                const Flash each = finish(programs[i]);
                if (!each.ok && failure.empty()) {
                    failure = "the flash of phone " + std::to_string(i) + " failed: " + each.result;
                }
                bytes += each.bytes;
                slowest = std::max(slowest, each.callSeconds);
                fastest = i == 0 ? each.callSeconds : std::min(fastest, each.callSeconds);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - together).count();
            peak = sampler.stop();
            many = bytes / seconds;
            state.SetIterationTime(seconds);
            // The server lets a finished request's threads go within a
            // moment of its reply.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            do {
                std::this_thread::sleep_for(100ms);
                after = vemo::viaserver::test::usageOf(server);
            } while ((after.threads > idle.threads || after.descriptors > idle.descriptors)
                && std::chrono::steady_clock::now() < deadline);
        }
        holders.clear();
        awaitServerEnd();
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const double phonesCount = static_cast<double>(count);
    state.counters["one_phone_bytes_per_s"] = single;
    state.counters["all_phones_bytes_per_s"] = many;
    state.counters["ratio"] = single > 0 ? many / single : 0;
    state.counters["slowest_call_s"] = slowest;
    state.counters["fastest_call_s"] = fastest;
    state.counters["idle_threads"] = static_cast<double>(idle.threads);
    state.counters["idle_fds"] = static_cast<double>(idle.descriptors);
    state.counters["idle_rss_KiB"] = static_cast<double>(idle.residentKiB);
    state.counters["peak_threads_per_phone"] = static_cast<double>(peak.threads - idle.threads) / phonesCount;
    state.counters["peak_fds_per_phone"] = static_cast<double>(peak.descriptors - idle.descriptors) / phonesCount;
    state.counters["peak_rss_KiB_per_phone"] = static_cast<double>(peak.residentKiB - idle.residentKiB) / phonesCount;
    state.counters["after_threads"] = static_cast<double>(after.threads);
    state.counters["after_fds"] = static_cast<double>(after.descriptors);
    state.counters["after_rss_KiB"] = static_cast<double>(after.residentKiB);
}
BENCHMARK(BM_PhonesAtOnceAgainstOne)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
