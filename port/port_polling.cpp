// The polling thread of an open port. It owns the detection runs; until a
// run is asked for it sleeps, and it ends with the port.
#include "port/COrvelSerialPort.h"
#include "port/port_trace.h"

namespace vemo::port {

void COrvelSerialPort::requestDetection()
{
    {
        std::lock_guard polling(pollingLock_);
        pollingRequest_ = true;
    }
    pollingWake_.notify_all();
}

void COrvelSerialPort::pollingThread()
{
    component::CTraceLog::ThreadScope scope(trace_, "Polling");
    std::unique_lock polling(pollingLock_);
    for (;;) {
        pollingWake_.wait(polling, [this] { return pollingExit_ || pollingRequest_; });
        if (pollingExit_) {
            return;
        }
        // Detection requests are taken here; the detection run itself
        // (probes, rates, the phone's report) is not part of this port yet.
        pollingRequest_ = false;
    }
}

} // namespace vemo::port
