// Costs of calls between processes, beside what they stand against:
//   a null call to the test server        vs  a raw Unix-socket echo of the
//                                             same size between two processes,
//                                             on an idle machine and with
//                                             eight threads spinning beside
//   5,000 small streams written by the    vs  the same writes in this process
//   server into this process's storage
// The test server is started by activation, as in the remote tests.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com/activation.h"
#include "com/rpc/runtime.h"
#include "com/rpc/tests/rpc_test_objects.h"
#include "com/storage/structured_storage.h"
#include "com/tests/temporary_folder.h"
#include "platform/shared_library.h"

namespace {

using namespace vemo::com;

// Bytes one null call puts on the socket each way (a Cap'n Proto call or
// return message of the object-call schema with empty arguments).
constexpr std::size_t kNullCallBytes = 192;
constexpr long kStreams = 5000;

class Remote {
public:
    static Remote& instance()
    {
        static Remote* const remote = new Remote;
        made() = true;
        return *remote;
    }
    static bool& made()
    {
        static bool started = false;
        return started;
    }
    ITestServer* server() { return server_.Get(); }
    // Ends the test server, if one was started.
    static void end()
    {
        if (made()) {
            instance().server_->Exit();
        }
    }
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    Remote()
    {
        test::useStoreIn(folder_.path());
        auto module = vemo::platform::SharedLibrary::open(VEMO_TEST_PS_PATH);
        reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"))();
        const std::string registering = std::string(VEMO_TEST_SERVER_PATH) + " /RegServer";
        if (std::system(registering.c_str()) != 0
            || FAILED(server_.CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER))) {
            std::abort();
        }
    }
    test::TemporaryFolder folder_{"vemo-rpc-bench"};
    ComPtr<ITestServer> server_;
};

// Threads that keep every core busy while a benchmark runs, as other
// work on the machine does: each wake-up of a call then competes with them.
class Load {
public:
    explicit Load(long threads)
    {
        for (long i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                unsigned long spun = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    benchmark::DoNotOptimize(++spun);
                }
            });
        }
    }
    ~Load()
    {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The argument of the null-call benchmarks: how many threads spin beside.
constexpr long kLoadThreads = 8;

void BM_RawUnixSocketEcho(benchmark::State& state)
{
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        char buffer[kNullCallBytes];
        for (;;) {
            std::size_t got = 0;
            while (got < sizeof buffer) {
                const ssize_t n = ::read(pair[1], buffer + got, sizeof buffer - got);
                if (n <= 0) {
                    ::_exit(0);
                }
                got += static_cast<std::size_t>(n);
            }
            if (::write(pair[1], buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) {
                ::_exit(0);
            }
        }
    }
    ::close(pair[1]);
    char buffer[kNullCallBytes] = {};
    Load load(state.range(0));
    for (auto _ : state) {
        if (::write(pair[0], buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) {
            state.SkipWithError("write failed");
            break;
        }
        std::size_t got = 0;
        while (got < sizeof buffer) {
            got += static_cast<std::size_t>(::read(pair[0], buffer + got, sizeof buffer - got));
        }
    }
    ::close(pair[0]);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RawUnixSocketEcho)->ArgName("load")->Arg(0)->Arg(kLoadThreads);

void BM_RemoteNullCall(benchmark::State& state)
{
    ITestServer* server = Remote::instance().server();
    Load load(state.range(0));
    for (auto _ : state) {
        if (FAILED(server->Null())) {
            state.SkipWithError("call failed");
            break;
        }
    }
}
BENCHMARK(BM_RemoteNullCall)->ArgName("load")->Arg(0)->Arg(kLoadThreads);

// Writes kStreams streams of 8 bytes into a new compound file through
// `server` (a local object or the test server's proxy).
void writeStreams(benchmark::State& state, ITestServer* server)
{
    const auto path = Remote::instance().folder() / "streams.cfb";
    for (auto _ : state) {
        ComPtr<IStorage> storage;
        if (FAILED(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                storage.GetAddressOf()))
            || FAILED(server->FillStorage(storage.Get(), kStreams))) {
            state.SkipWithError("writing the streams failed");
            break;
        }
    }
    state.counters["streams/s"] = benchmark::Counter(static_cast<double>(kStreams) * state.iterations(),
        benchmark::Counter::kIsRate);
}

void BM_StreamWritesInProcess(benchmark::State& state)
{
    ComPtr<ITestServer> local;
    createInstance<rpc::test::TestServer>(nullptr, IID_ITestServer, local.ReleaseAndGetVoidAddressOf());
    writeStreams(state, local.Get());
}
BENCHMARK(BM_StreamWritesInProcess)->Unit(benchmark::kMillisecond);

void BM_StreamWritesThroughRemoteStorage(benchmark::State& state)
{
    writeStreams(state, Remote::instance().server());
}
BENCHMARK(BM_StreamWritesThroughRemoteStorage)->Unit(benchmark::kMillisecond);

// The console report, followed by what matters of it: each null call's
// time as a multiple of the echo's in the same run.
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
        for (long load : {0L, kLoadThreads}) {
            const std::string suffix = "/load:" + std::to_string(load);
            const auto call = times_.find("BM_RemoteNullCall" + suffix);
            const auto echo = times_.find("BM_RawUnixSocketEcho" + suffix);
            if (call != times_.end() && echo != times_.end() && echo->second > 0) {
                GetOutputStream() << "null call / raw echo with " << load
                                  << " threads spinning: " << call->second / echo->second << "\n";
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Remote::end();
    return 0;
}
