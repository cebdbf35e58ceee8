// A version request's round trip to the simulated phone on a pseudo-
// terminal, in one run: through the port component's SendSync (queue,
// transmit thread, receive thread, reply matching), through the client
// library's direct road, and as the bare frame written and read on the
// line, which is the baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "ahdlc/ahdlc.h"
#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "com/bstr.h"
#include "com/object.h"
#include "platform/serial/serial_device.h"
#include "port/COrvelSerialPort.h"
#include "sim/simulated_phone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kVersion = {0x00};

// The settings store and the port map live in a private folder.
void privateStore()
{
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/vemo-port-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::filesystem::path(made != nullptr ? made : "/tmp");
    }();
    ::setenv("VEMO_REGISTRY_DIR", (folder / "hives").c_str(), 1);
    ::setenv("VEMO_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::setenv("VEMO_LOG_DIR", folder.c_str(), 1);
}

std::unique_ptr<vemo::sim::SimulatedPhone> startPhone(benchmark::State& state)
{
    privateStore();
    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    auto phone = vemo::sim::SimulatedPhone::start(std::move(options));
    if (!phone) {
        state.SkipWithError(phone.error().message().c_str());
        return nullptr;
    }
    return std::move(*phone);
}

void BM_RawRoundTrip(benchmark::State& state)
{
    const auto phone = startPhone(state);
    vemo::platform::SerialDevice host;
    vemo::platform::LineSettings line;
    line.baudRate = 38400;
    if (!phone || !host.open(phone->devicePath()) || !host.configure(line)) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    Bytes frame(vemo::ahdlc::kMaxFrame);
    frame.resize(*vemo::ahdlc::encodeFrame(kVersion, false, frame));
    std::uint8_t buffer[4096];
    for (auto _ : state) {
        (void)host.writeAll(frame, std::chrono::seconds(1));
        for (bool closed = false; !closed;) {
            const auto result = host.read(buffer, std::chrono::seconds(1));
            if (!result.ok() || result.count == 0) {
                state.SkipWithError("no reply");
                return;
            }
            closed = buffer[result.count - 1] == vemo::ahdlc::kFlag;
        }
    }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_PortComponentSendSync(benchmark::State& state)
{
    const auto phone = startPhone(state);
    if (!phone) {
        return;
    }
    vemo::com::ComPtr<IOrvelPort2> port;
    vemo::com::createInstance<vemo::port::COrvelSerialPort>(nullptr, IID_IOrvelPort2, port.ReleaseAndGetVoidAddressOf());
    vemo::com::ComPtr<IOrvelConnection> connection;
    port.As(&connection);
    if (port->PortOpen(vemo::com::Bstr(phone->portName()).get()) != S_OK) {
        state.SkipWithError("cannot open the port");
        return;
    }
    port->SetPortMode(modeDiagnostic);
    Bytes request = kVersion;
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
    const auto phone = startPhone(state);
    if (!phone) {
        return;
    }
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    CSarnEventListener listener(&asyncQueue, &syncQueue);
    CSarnEventDispatcher dispatcher;
    dispatcher.AddListener(&listener);
    CSarnCommManager manager;
    manager.SetDispatcher(&dispatcher);
    manager.SetListener(&listener);
    if (!manager.OpenDevice(phone->devicePath())) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    unsigned char reply[4096];
    for (auto _ : state) {
        unsigned short size = sizeof reply;
        if (!manager.SendSync(kVersion.data(), static_cast<int>(kVersion.size()), &size, reply, 1000, 0)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    manager.Close();
    dispatcher.Stop();
}
BENCHMARK(BM_DirectRoadSendSync)->UseRealTime();

} // namespace
