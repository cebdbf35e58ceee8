// The sink of a server connection: the phone component calls its
// IOrvelConnectionEvents::Event with every packet it pushes to its clients
// (asynchronous replies, logs and events of the phone), and the sink posts
// each to the library's event dispatcher, whose thread hands it to the
// listeners. The dispatcher's start hook connects the sink to the bound
// phone, its end hook disconnects it, both through the owner's bodies on
// the COM worker thread. Each VemoServer owns one.
//
// Threads: Event arrives on whatever thread the remote call layer serves it
// on; it only copies the packet into the dispatcher's queue. The hooks run
// on the dispatcher's thread and take the owner's connection lock.
#pragma once

#include <mutex>

#include "client/core/CSarnEventDispatcher.h"
#include "com/com_ptr.h"
#include "com/object.h"
#include "interfaces/orvel_shared.h"

class VemoServer;

class VemoEvents : public CSarnEventDispatcher {
public:
    // The COM object the phone calls. It is counted like any object (the
    // server holds references to it for as long as it likes), and it lets
    // go of its dispatcher when the VemoEvents ends: a late call finds
    // nobody and is answered S_OK.
    class Sink : public vemo::com::ComObjectRoot, public IOrvelConnectionEvents {
    public:
        using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelConnectionEvents>>;

        HRESULT Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
            ULONG RequesterCallbackCode) override;

        void attach(CSarnEventDispatcher* dispatcher);

    private:
        std::mutex m_lock;
        CSarnEventDispatcher* m_dispatcher = nullptr;
    };

    explicit VemoEvents(VemoServer* owner);
    ~VemoEvents() override;

    // The sink as the phone's IOrvelConnection::Connect takes it.
    IUnknown* sinkUnknown() { return m_sink->unknown(); }

protected:
    bool notifyListeners() override;
    bool stopNotifyingListeners() override;

private:
    VemoServer* m_owner;
    vemo::com::ComPtr<vemo::com::ComObject<Sink>> m_sink;
};
