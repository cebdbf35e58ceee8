// Round trip of a small request to the simulated phone on a pseudo-terminal:
// through the communication manager (framing, receive thread, dispatcher,
// listener, response queue) and, for comparison in the same run, the same
// frame written and the reply read directly on the line.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/support/benchmark_support.h"

namespace {

using namespace vemo;

// The loopback request; the phone echoes it.
const bench::Bytes kRequest = {0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The phone, not in the port map and without its control channel.
std::unique_ptr<sim::SimulatedPhone> startPhone(benchmark::State& state)
{
    sim::SimulatedPhoneOptions options;
    options.registerPort = false;
    options.control = false;
    return bench::startPhone(state, std::move(options));
}

void BM_RawRoundTrip(benchmark::State& state)
{
    if (const auto phone = startPhone(state)) {
        bench::lineRoundTrips(state, phone->devicePath(), kRequest);
    }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_ManagerRoundTrip(benchmark::State& state)
{
    if (const auto phone = startPhone(state)) {
        bench::directRoadRoundTrips(state, phone->devicePath(), kRequest);
    }
}
BENCHMARK(BM_ManagerRoundTrip)->UseRealTime();

} // namespace
