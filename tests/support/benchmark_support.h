// What the benchmarks that drive a simulated phone share: a private
// settings store and runtime folder for the process and the programs it
// starts, a tool run to its end, a simulated phone started (or the
// benchmark skipped with the reason), and the two baselines a road to the
// phone is measured against in the same run: the bare frame on the line and
// the client library's direct road. Everything runs on the benchmark's own
// thread; the environment it sets is the process's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/serial/serial_device.h"
#include "sim/simulated_phone.h"

namespace vemo::bench {

using Bytes = std::vector<std::uint8_t>;

// Makes a fresh folder /tmp/<prefix>-XXXXXX and points this process's
// settings hives ("hives"), runtime folder ("run"), state and log folders
// there; the programs it starts inherit them. Hives already open are
// closed, so the next use opens them in the new place. An empty path when
// no folder can be made (nothing is changed then).
std::filesystem::path usePrivateStore(const char* prefix);

// Runs the program arguments[0] with `arguments` and this process's
// environment, and waits for it: true when it exited with 0.
bool runTool(std::vector<std::string> arguments);

// Starts a simulated phone; on failure skips the benchmark with the
// phone's reason and gives null.
std::unique_ptr<sim::SimulatedPhone> startPhone(benchmark::State& state, sim::SimulatedPhoneOptions options);

// The baseline: each iteration writes `request` as one frame on the
// phone's line and reads until the reply's closing flag.
void lineRoundTrips(benchmark::State& state, const std::string& devicePath, const Bytes& request,
    const platform::LineSettings& line = {});

// Each iteration sends `request` through the client library's
// communication manager (SendSync) and waits for the reply.
void directRoadRoundTrips(benchmark::State& state, const std::string& devicePath, const Bytes& request);

} // namespace vemo::bench
