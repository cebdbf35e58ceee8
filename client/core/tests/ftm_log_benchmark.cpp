// The FTM log wait against the simulated phone on a pseudo-terminal: the
// latency from the phone writing an FTM log record to FTM_LOG_WaitForNextLog
// returning it, beside the loopback request's round trip on the same link,
// and the waiting thread's CPU time during a 1 s wait that finds nothing.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "sim/async_packets.h"
#include "tests/support/benchmark_support.h"

namespace {

using namespace vemo;

constexpr std::uint16_t kLogId = 10;

std::unique_ptr<sim::SimulatedPhone> startPhone(benchmark::State& state)
{
    sim::SimulatedPhoneOptions options;
    options.control = false;
    return bench::startPhone(state, std::move(options));
}

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_LoopbackRoundTrip(benchmark::State& state)
{
    const auto phone = startPhone(state);
    if (!phone) {
        return;
    }
    Diag_FTM diag(phone->portNumber());
    const unsigned char request[] = {0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char reply[4096];
    for (auto _ : state) {
        unsigned short size = sizeof reply;
        if (!diag.SendSync(sizeof request, request, &size, reply, 0x7B, 2000, 0)) {
            state.SkipWithError("the loopback failed");
            break;
        }
    }
}
BENCHMARK(BM_LoopbackRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FtmLogRecordToWaitReturn(benchmark::State& state)
{
    const auto phone = startPhone(state);
    if (!phone) {
        return;
    }
    Diag_FTM diag(phone->portNumber());
    if (!diag.FTM_LOG_StartFTM_Log(kLogId)) {
        state.SkipWithError("the FTM log did not start");
        return;
    }
    const std::vector<std::uint8_t> data(32, 0x5A);
    const sim::Bytes packet = sim::makeFtmLogPacket(kLogId, data);
    FTM2LogMessage message;
    std::uint16_t size = 0;
    for (auto _ : state) {
        phone->engine().emit(packet);
        if (!diag.FTM_LOG_WaitForNextLog(kLogId, &message, &size, 2000)) {
            state.SkipWithError("no record");
            break;
        }
    }
}
BENCHMARK(BM_FtmLogRecordToWaitReturn)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One wait of 1 s on an empty queue: the waiting thread's CPU share.
void BM_IdleWaitCpu(benchmark::State& state)
{
    const auto phone = startPhone(state);
    if (!phone) {
        return;
    }
    Diag_FTM diag(phone->portNumber());
    if (!diag.FTM_LOG_StartFTM_Log(kLogId)) {
        state.SkipWithError("the FTM log did not start");
        return;
    }
    FTM2LogMessage message;
    std::uint16_t size = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuSeconds();
        diag.FTM_LOG_WaitForNextLog(kLogId, &message, &size, 1000);
        cpu += threadCpuSeconds() - before;
    }
    state.counters["cpu_percent"] = 100.0 * cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleWaitCpu)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
