// The polling thread of an open port: a polling timer (the polling
// interval, on the time scale) and detection requests start detection
// runs; the timer's runs stay away while the line is busy.
#include "component/CTraceLog.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "port/COrvelSerialPort.h"

namespace vemo::port {

namespace {

// How often a waiter for the first detection looks whether a run is under
// way (it asks for one when none is).
constexpr std::chrono::milliseconds kFirstDetectionLook{100};

} // namespace

void COrvelSerialPort::requestDetection()
{
    {
        std::lock_guard polling(pollingLock_);
        pollingRequest_ = true;
    }
    pollingWake_.notify_all();
}

void COrvelSerialPort::endDetectionRun(bool wake)
{
    {
        // Cleared outside the lock, the flag could change between the
        // transmit thread's look at it and its wait, and the wake-up below
        // would find nobody waiting: the packets held back by the run would
        // stay queued until the next packet came.
        std::lock_guard queue(queueLock_);
        detectionRunning_ = false;
        if (resetHeldRuns_ > 0) {
            --resetHeldRuns_;
        }
    }
    if (wake) {
        queueWake_.notify_all();
    }
}

bool COrvelSerialPort::pollingStopped()
{
    std::lock_guard polling(pollingLock_);
    return pollingExit_;
}

void COrvelSerialPort::setPollingParameters(std::uint32_t interval, std::uint32_t timeout, std::uint32_t tries)
{
    const auto parameters = PollingParameters::read(interval, timeout, tries);
    pollInterval_ = parameters.interval;
    pollTimeout_ = parameters.timeout;
    pollTries_ = parameters.tries;
    COMPONENT_TRACE("%s: Polling parameters changed: timer interval %dmS, timeout %dmS, max tries %d\n",
        component::timeStamp(), static_cast<int>(parameters.interval), static_cast<int>(parameters.timeout),
        static_cast<int>(parameters.tries));
}

void COrvelSerialPort::pollingThread()
{
    component::CTraceLog::ThreadScope scope(trace_, "Polling");
    VEMO_BIND_THREAD_CHECKER(pollingRun_);
    using Clock = std::chrono::steady_clock;
    const auto interval = [this] { return platform::scaled(std::chrono::milliseconds(pollInterval_.load())); };
    Clock::time_point nextTick = Clock::now() + interval();
    std::unique_lock polling(pollingLock_);
    for (;;) {
        const bool timerRuns = modeState_.load() == modeStateChangeNormal;
        // A reset's run newly due is a wake-up too: the wait is set anew.
        const auto dueSeen = resetRunDue_;
        const auto woken = [&] { return pollingExit_ || pollingRequest_ || pollingRearm_ || resetRunDue_ != dueSeen; };
        std::optional<Clock::time_point> until;
        if (timerRuns) {
            until = nextTick;
        }
        if (resetRunDue_ && (!until || *resetRunDue_ < *until)) {
            until = resetRunDue_;
        }
        const bool signalled = until ? pollingWake_.wait_until(polling, *until, woken)
                                     : (pollingWake_.wait(polling, woken), true);
        if (pollingExit_) {
            return;
        }
        if (signalled && pollingRearm_) {
            // Mode state changed or a run found a new interval: first due
            // after one (new) interval.
            pollingRearm_ = false;
            nextTick = Clock::now() + interval();
            continue;
        }
        if (signalled && pollingRequest_) {
            pollingRequest_ = false;
            resetRunDue_.reset(); // this run is the one a reset waits for
            polling.unlock();
            COMPONENT_TRACE("%s: Polling requested\n", component::timeStamp());
            detectPhone();
            polling.lock();
            continue;
        }
        if (!signalled && resetRunDue_ && Clock::now() >= *resetRunDue_) {
            resetRunDue_.reset();
            polling.unlock();
            COMPONENT_TRACE("%s: Polling after the phone's reset\n", component::timeStamp());
            detectPhone();
            polling.lock();
            continue;
        }
        if (!signalled) {
            nextTick += interval();
            if (nextTick < Clock::now()) {
                nextTick = Clock::now() + interval();
            }
            polling.unlock();
            COMPONENT_TRACE("%s: Polling timer expired\n", component::timeStamp());
            timerPoll();
            polling.lock();
        }
    }
}

void COrvelSerialPort::timerPoll()
{
    if (!pollingEnabled_.load()) {
        COMPONENT_TRACE("%s: Polling disabled by request\n", component::timeStamp());
        return;
    }
    {
        std::lock_guard queue(queueLock_);
        if (!queue_.empty()) {
            COMPONENT_TRACE("%s: Polling disabled by pending writes\n", component::timeStamp());
            return;
        }
    }
    std::uint32_t heard;
    {
        com::ObjectLock guard(*this);
        heard = lastHeard_;
    }
    const std::uint32_t quiet = platform::tickElapsed(heard, GetTickCount());
    const bool busy = commandInProgress_.load();
    // The phone spoke a moment ago or a request is out: nothing to learn now.
    if (quiet <= platform::scaledMs(200) || busy) {
        COMPONENT_TRACE("%s: Polling disabled by condition %d %d\n", component::timeStamp(), static_cast<int>(quiet),
            busy ? 1 : 0);
        return;
    }
    detectPhone();
}

void COrvelSerialPort::markFirstDetection(bool done)
{
    {
        std::lock_guard first(firstDetectionLock_);
        firstDetectionDone_ = done;
    }
    if (done) {
        firstDetectionEnded_.notify_all();
    }
}

HRESULT COrvelSerialPort::WaitForFirstDetection(ULONG milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock first(firstDetectionLock_);
    while (!firstDetectionDone_) {
        if (Clock::now() >= deadline) {
            return S_FALSE;
        }
        // The timer's next run may be an interval away or held back by a
        // busy line, and a run may end without a finding to report (the
        // phone's basic information did not come, or no phone answered):
        // while nothing runs, the waiter asks for a run now. A request
        // already made is not repeated by this.
        if (!detectionRunning_.load()) {
            first.unlock();
            requestDetection();
            first.lock();
        }
        firstDetectionEnded_.wait_until(first, std::min(deadline, Clock::now() + kFirstDetectionLook),
            [this] { return firstDetectionDone_; });
    }
    first.unlock();
    // The report is in the clients' queues: the phone has taken it once its
    // forwarder has handed it over.
    flushClients();
    return S_OK;
}

} // namespace vemo::port
