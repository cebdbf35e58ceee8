// A version request's round trip to the simulated phone on a pseudo-
// terminal, in one run: through the port component's SendSync (queue,
// transmit thread, receive thread, reply matching), through the client
// library's direct road, and as the bare frame written and read on the
// line, which is the baseline.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "com/bstr.h"
#include "com/object.h"
#include "port/COrvelSerialPort.h"
#include "tests/support/benchmark_support.h"

namespace {

using namespace vemo;

const bench::Bytes kVersion = {0x00};

// The settings store and the port map live in a private folder, one for
// the process.
std::unique_ptr<sim::SimulatedPhone> startPhone(benchmark::State& state)
{
    static const std::filesystem::path folder = bench::usePrivateStore("vemo-port-bench");
    if (folder.empty()) {
        state.SkipWithError("no private folder");
        return nullptr;
    }
    sim::SimulatedPhoneOptions options;
    options.control = false;
    return bench::startPhone(state, std::move(options));
}

void BM_RawRoundTrip(benchmark::State& state)
{
    platform::LineSettings line;
    line.baudRate = 38400;
    if (const auto phone = startPhone(state)) {
        bench::lineRoundTrips(state, phone->devicePath(), kVersion, line);
    }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_PortComponentSendSync(benchmark::State& state)
{
    const auto phone = startPhone(state);
    if (!phone) {
        return;
    }
    com::ComPtr<IOrvelPort2> port;
    com::createInstance<vemo::port::COrvelSerialPort>(nullptr, IID_IOrvelPort2, port.ReleaseAndGetVoidAddressOf());
    com::ComPtr<IOrvelConnection> connection;
    port.As(&connection);
    if (port->PortOpen(com::Bstr(phone->portName()).get()) != S_OK) {
        state.SkipWithError("cannot open the port");
        return;
    }
    port->SetPortMode(modeDiagnostic);
    bench::Bytes request = kVersion;
    BYTE reply[4096];
    for (auto _ : state) {
        SHORT size = sizeof reply;
        if (connection->SendSync(1, request.data(), eventPhoneRaw, 0, 1000, &size, reply) != S_OK) {
            state.SkipWithError("no reply");
            break;
        }
    }
    port->PortClose();
}
BENCHMARK(BM_PortComponentSendSync)->UseRealTime();

void BM_DirectRoadSendSync(benchmark::State& state)
{
    if (const auto phone = startPhone(state)) {
        bench::directRoadRoundTrips(state, phone->devicePath(), kVersion);
    }
}
BENCHMARK(BM_DirectRoadSendSync)->UseRealTime();

} // namespace
