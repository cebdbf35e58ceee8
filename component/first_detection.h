// The interface through which an operation waits for the port's first
// detection of its phone before it reads the phone's mode.
#pragma once

#include "com/unknown.h"
#include "interfaces/orvel_shared.h"

namespace vemo::component {

// Until a port has detected its phone once (after its open, the return of
// its device, or its first client's arrival), the phone's mode reads
// modeNone whatever the phone runs, and an operation that starts from that
// mode fails: a phone left in its boot loader or flash programmer needs
// seconds of probes before the port greets it. The port offers this wait
// and the phone passes it on. WaitForFirstDetection returns S_OK once that
// detection has ended (the phone found in some mode, or a mode set) and
// its report has reached the port's clients, or when there is nothing to
// wait for (the port is closed, the phone unbound, the device gone);
// S_FALSE when `milliseconds` passed first, as on a port where no phone
// answers: a run that finds none does not end the detection, since a
// rebooting phone is silent for longer than one run. It may be called on any thread that holds
// none of the phone's or the port's locks. No marshaller is registered for
// it: only components in the server's own process reach it.
struct IOrvelFirstDetection : IUnknown {
    virtual HRESULT WaitForFirstDetection(ULONG milliseconds) = 0;

protected:
    ~IOrvelFirstDetection() = default;
};
VEMO_DEFINE_IID(IOrvelFirstDetection, "5B0E3C1D-7A2F-4E86-9D41-2C8F6B3A9E07");

} // namespace vemo::component
