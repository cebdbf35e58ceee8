// The millisecond timers of one command object: a list of (id, start tick)
// with ids from one process-wide counter that starts at 1 and never repeats.
// Public timers stay in the list after StopTimer, as callers expect; the
// library's own waits use a ScopedTimer, which removes its entry again so
// the list does not grow with every wait. Used from the caller's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class DataLogFileHandler;

class TimerList {
public:
    using TickSource = std::function<std::uint32_t()>;

    // `log` receives the "not found" and PrintTimer lines (may be null);
    // `tick` is GetTickCount unless a test gives its own.
    explicit TimerList(DataLogFileHandler* log = nullptr, TickSource tick = {});

    void SetLogHandler(DataLogFileHandler* log) { log_ = log; }

    std::uint32_t StartTimer();
    // Milliseconds since the timer started; 0 and " Timer handle not found: %d"
    // at LOG_RET for an unknown id.
    std::uint32_t GetTimerElapsed(std::uint32_t id);
    // The elapsed time; writes "%s%d" at LOG_RET when both it and the text
    // are not 0 or null.
    std::uint32_t PrintTimer(std::uint32_t id, const char* text);
    // The elapsed time (0 for an unknown id), without logging; the timer stays.
    std::uint32_t StopTimer(std::uint32_t id);
    bool RemoveTimer(std::uint32_t id);
    std::size_t Count() const { return timers_.size(); }

private:
    struct Timer {
        std::uint32_t id;
        std::uint32_t start;
    };
    const Timer* find(std::uint32_t id) const;
    std::uint32_t now() const;

    DataLogFileHandler* log_;
    TickSource tick_;
    std::vector<Timer> timers_;
};

// A timer for one of the library's own waits, removed when the wait ends.
class ScopedTimer {
public:
    explicit ScopedTimer(TimerList& timers)
        : timers_(timers)
        , id_(timers.StartTimer())
    {
    }
    ~ScopedTimer() { timers_.RemoveTimer(id_); }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    std::uint32_t id() const { return id_; }
    std::uint32_t elapsed() { return timers_.StopTimer(id_); }

private:
    TimerList& timers_;
    std::uint32_t id_;
};
