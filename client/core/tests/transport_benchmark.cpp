// Round trip of a small request to the simulated phone on a pseudo-terminal:
// through the communication manager (framing, receive thread, dispatcher,
// listener, response queue) and, for comparison in the same run, the same
// frame written and the reply read directly on the line.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "ahdlc/ahdlc.h"
#include "platform/serial/serial_device.h"
#include "sim/simulated_phone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The loopback request; the phone echoes it.
const Bytes kRequest = {0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The phone, not in the port map and without its control channel.
std::unique_ptr<vemo::sim::SimulatedPhone> startPhone(benchmark::State& state)
{
    vemo::sim::SimulatedPhoneOptions options;
    options.registerPort = false;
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
    if (!phone || !host.open(phone->devicePath()) || !host.configure(vemo::platform::LineSettings{})) {
        state.SkipWithError("cannot open the terminal");
        return;
    }
    Bytes frame(vemo::ahdlc::kMaxFrame);
    frame.resize(*vemo::ahdlc::encodeFrame(kRequest, false, frame));
    std::uint8_t buffer[4096];
    for (auto _ : state) {
        (void)host.writeAll(frame, std::chrono::seconds(1));
        // Read until the reply's closing flag.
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

void BM_ManagerRoundTrip(benchmark::State& state)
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
        if (!manager.SendSync(kRequest.data(), static_cast<int>(kRequest.size()), &size, reply, 1000, 0)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    manager.Close();
}
BENCHMARK(BM_ManagerRoundTrip)->UseRealTime();

} // namespace
