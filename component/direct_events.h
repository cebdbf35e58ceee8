// The interface of a client that may take an event on the poster's thread.
#pragma once

#include "com/unknown.h"
#include "interfaces/orvel_shared.h"

namespace vemo::component {

// A client in the poster's own process whose handling of an event is short
// and never waits on another thread (a copy and a signal, a lock held only
// briefly) may take an event on the poster's thread instead of its
// forwarder's: one thread wake-up less between the phone's reply and the
// thread waiting for it. TryEvent either handles the event completely, as
// Event would (S_OK), or changes nothing and leaves it to Event on the
// forwarder (S_FALSE), e.g. when Event would call out of the process. No
// marshaller is registered for it, so a client in another process never
// offers it.
struct IOrvelDirectEvents : IUnknown {
    virtual HRESULT TryEvent(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) = 0;

protected:
    ~IOrvelDirectEvents() = default;
};
VEMO_DEFINE_IID(IOrvelDirectEvents, "C2E450BA-A5C3-4ADC-B8D8-3EA204929B90");

} // namespace vemo::component
