// The time the simulated phone runs on. The engine reads it for every
// delay, schedule and reboot, so tests can give it a manual clock and step
// through time without waiting. SteadyClock is thread-safe; a ManualClock is
// advanced by its test and read by the engine under the engine's lock.
#pragma once

#include <atomic>
#include <chrono>

namespace vemo::sim {

using TimePoint = std::chrono::steady_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

class ManualClock final : public Clock {
public:
    TimePoint now() const override { return TimePoint(Milliseconds(elapsed_.load())); }
    void advance(Milliseconds step) { elapsed_ += step.count(); }

private:
    std::atomic<long long> elapsed_{1000000};
};

} // namespace vemo::sim
