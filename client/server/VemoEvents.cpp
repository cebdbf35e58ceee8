/*
 * Relays packets that the COM sink receives to this event dispatcher, and routes the dispatcher's
 * start and end hooks to the owning server. The sink holds its dispatcher pointer under its own
 * lock. The constructor attaches it, and the destructor stops delivery before detaching it, so a
 * late Event from the server finds null and drops the packet.
 */
#include "client/server/VemoEvents.h"

#include <stdexcept>

#include "client/server/VemoServer.h"

HRESULT VemoEvents::Sink::Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
    ULONG RequesterCallbackCode)
{
    // Never throws: the packet is copied into the queue or dropped.
    try {
        std::lock_guard lock(m_lock);
        if (m_dispatcher != nullptr) {
            m_dispatcher->PostEvent(PacketSize, Data, static_cast<unsigned int>(Cat), EventType, RequesterInstanceId,
                RequesterCallbackCode);
        }
    } catch (...) {
    }
    return S_OK;
}

void VemoEvents::Sink::attach(CSarnEventDispatcher* dispatcher)
{
    std::lock_guard lock(m_lock);
    m_dispatcher = dispatcher;
}

VemoEvents::VemoEvents(VemoServer* owner)
    : m_owner(owner)
{
    if (FAILED(vemo::com::makeObject(&m_sink))) {
        throw std::bad_alloc();
    }
    m_sink->attach(this);
}

VemoEvents::~VemoEvents()
{
    // The hooks are this class's: stop while they still are.
    Stop();
    m_sink->attach(nullptr);
}

bool VemoEvents::notifyListeners()
{
    return m_owner->startEventDelivery();
}

bool VemoEvents::stopNotifyingListeners()
{
    return m_owner->stopEventDelivery();
}
