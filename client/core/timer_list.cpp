/*
 * Keeps a vector of (id, start tick) pairs and answers every query by a linear search on the id.
 * Elapsed time is measured with vemo::platform::tickElapsed between the stored start and now(),
 * which reads the tick source the test gave or else GetTickCount. GetTimerElapsed and PrintTimer
 * log through the optional handler, and StopTimer reads the time without logging. Only RemoveTimer
 * shrinks the list.
 */
#include "client/core/timer_list.h"

#include <algorithm>
#include <atomic>

#include "client/core/DataLogFileHandler.h"
#include "platform/tick.h"

namespace {

// Timer ids are unique in the process, as the system hands them out.
std::atomic<std::uint32_t> nextTimerId{1};

} // namespace

TimerList::TimerList(DataLogFileHandler* log, TickSource tick)
    : log_(log)
    , tick_(std::move(tick))
{
}

std::uint32_t TimerList::now() const
{
    // An empty std::function means no test tick was given, so the system tick is read.
    return tick_ ? tick_() : GetTickCount();
}

const TimerList::Timer* TimerList::find(std::uint32_t id) const
{
    const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& timer) { return timer.id == id; });
    return it == timers_.end() ? nullptr : &*it;
}

std::uint32_t TimerList::StartTimer()
{
    // fetch_add returns the old value, so the first timer in the process gets id 1; every
    // TimerList draws from this one counter.
    const std::uint32_t id = nextTimerId.fetch_add(1);
    timers_.push_back({id, now()});
    return id;
}

std::uint32_t TimerList::GetTimerElapsed(std::uint32_t id)
{
    if (const Timer* timer = find(id)) {
        return vemo::platform::tickElapsed(timer->start, now());
    }
    if (log_ != nullptr) {
        log_->LogMessage(LOG_RET, " Timer handle not found: %d", static_cast<int>(id));
    }
    return 0;
}

std::uint32_t TimerList::PrintTimer(std::uint32_t id, const char* text)
{
    const std::uint32_t elapsed = GetTimerElapsed(id);
    // An elapsed time of 0 looks the same as an unknown id here, so a timer read in the
    // millisecond it started prints nothing.
    if (elapsed != 0 && text != nullptr && log_ != nullptr) {
        log_->LogMessage(LOG_RET, "%s%d", text, static_cast<int>(elapsed));
    }
    return elapsed;
}

std::uint32_t TimerList::StopTimer(std::uint32_t id)
{
    const Timer* timer = find(id);
    // The same measurement as GetTimerElapsed, but an unknown id gives 0 with no log line.
    return timer == nullptr ? 0 : vemo::platform::tickElapsed(timer->start, now());
}

bool TimerList::RemoveTimer(std::uint32_t id)
{
    const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& timer) { return timer.id == id; });
    if (it == timers_.end()) {
        return false;
    }
    timers_.erase(it);
    return true;
}
