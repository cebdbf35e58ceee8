// What the phone's link costs for the NV reads of a backup: one request and
// one reply of about 140 bytes each (an NV read, framed) over a pseudo-
// terminal, the simulated phone's link, through the serial layer the port
// code uses, with the phone's end answering at once. A real phone answers
// slower still. Compare with the backup benchmarks of storage_benchmark.cpp.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/serial/pseudo_terminal.h"

namespace {

using vemo::platform::IoStatus;
using vemo::platform::Milliseconds;
using vemo::platform::SerialDevice;

constexpr int kReads = 5000;
constexpr std::size_t kFrame = 140;
constexpr Milliseconds kPatience{2000};

// Reads exactly one frame; false when the link broke or stayed silent.
bool readFrame(SerialDevice& device, std::uint8_t* frame)
{
    for (std::size_t done = 0; done < kFrame;) {
        const auto result = device.read({frame + done, kFrame - done}, kPatience);
        if (!result.ok() || result.count == 0) {
            return false;
        }
        done += result.count;
    }
    return true;
}

void BM_PtyRoundTrip(benchmark::State& state)
{
    auto pair = vemo::platform::PseudoTerminal::open();
    SerialDevice port;
    if (!pair || !port.open(pair->slavePath())) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    SerialDevice& phone = pair->master();
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        std::uint8_t frame[kFrame];
        while (!stop && readFrame(phone, frame)) {
            if (!phone.writeAll({frame, kFrame}, kPatience).ok()) {
                break;
            }
        }
    });
    std::uint8_t frame[kFrame] = {0x26};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!port.writeAll({frame, kFrame}, kPatience).ok() || !readFrame(port, frame)) {
            state.SkipWithError("the link broke");
            break;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    phone.cancel();
    answering.join();
    if (state.iterations() > 0) {
        state.counters["ms for 5000 reads"] = elapsed.count() / static_cast<double>(state.iterations()) * kReads;
    }
}
BENCHMARK(BM_PtyRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
