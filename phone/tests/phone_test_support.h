// What the phone's tests share: a scripted port (IOrvelComponent,
// IOrvelPort and IOrvelConnection) that records every request and answers
// synchronous ones from a script, a server that records RequestEvent, a
// client that records the events it is sent, and a fixture that binds a
// phone object to the scripted port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/object.h"
#include "component/CComponentBase.h"
#include "interfaces/tests/orvel_stubs.h"
#include "phone/COrvelModPhoneInfo.h"
#include "phone/COrvelModServiceProgramming.h"
#include "phone/COrvelModStreamingDownload.h"
#include "phone/COrvelPhone.h"
#include "phone/SimpleModules.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"

namespace vemo::phone::test {

using namespace std::chrono_literals;

// Class id under which the scripted port presents itself as a component; it is handed to
// CComponentBase together with accPort.
inline constexpr CLSID CLSID_FakePort = com::makeGuid("5A0C1E10-3C2B-4D4E-9F60-7A8B9C0D1E2F");

// One recorded call to Send or SendSync: the bytes copied from the caller, the event category,
// whether the call was synchronous, and the time-out that SendSync was given (Send always records
// 0).
struct Request {
    Bytes bytes;
    enEventCat cat;
    bool sync;
    ULONG timeout;
};

// What a script returns to SendSync. A default-constructed reply carries ORVEL_E_TIMEOUT and no
// data, so a script that returns Reply{} makes the port act as a phone that never answered.
struct Reply {
    HRESULT hr = ORVEL_E_TIMEOUT;
    Bytes data;
};

inline Reply answer(Bytes data)
{
    return {S_OK, std::move(data)};
}

// Stands in for the serial port. Send and SendSync both append to requests_ under lock_, and
// SendSync takes its answer from script. The public hooks and results let a test steer each call,
// and clear() resets what was recorded between steps.
class CScriptedPort : public component::CComponentBase, public IOrvelConnection, public IOrvelPort {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IOrvelConnection>,
        com::Entry<IOrvelPort>, com::Entry<IThreadDebug>>;

    CScriptedPort()
        : CComponentBase({&CLSID_FakePort, accPort})
    {
    }

    // The script: what SendSync answers to a request.
    std::function<Reply(const Bytes&, enEventCat)> script = [](const Bytes&, enEventCat) { return Reply{}; };
    // A failing value makes Connect return it before the sink is taken, so connected() stays
    // false.
    HRESULT connectResult = S_OK;
    // Returned by Send after the request has been recorded, so a failed send still shows up in
    // requests().
    HRESULT sendResult = S_OK;
    // The count that get_WriteQueueCount reports.
    SHORT writeQueue = 0;

    // Keeps the client's IOrvelConnectionEvents as the sink, so connected() is true from here
    // until Disconnect. The cookie handed out is always 77, and Disconnect checks for it.
    HRESULT Connect(IUnknown* client, LONG* cookie) override
    {
        if (FAILED(connectResult)) {
            return connectResult;
        }
        std::lock_guard guard(lock_);
        client->QueryInterface(IID_IOrvelConnectionEvents, sink_.ReleaseAndGetVoidAddressOf());
        *cookie = 77;
        return S_OK;
    }
    // Runs inside Disconnect, as the port's stop of the phone's forwarder.
    std::function<void()> onDisconnect;

    HRESULT Disconnect(IUnknown*, LONG cookie) override
    {
        // Runs before lock_ is taken, so the hook may call back into the port without deadlocking.
        if (onDisconnect) {
            onDisconnect();
        }
        std::lock_guard guard(lock_);
        sink_.Reset();
        // The sink is released whatever cookie comes back; only the result tells a wrong cookie
        // apart.
        return cookie == 77 ? S_OK : E_FAIL;
    }
    HRESULT Send(LONG size, BYTE* data, enEventCat cat, LONG, SHORT, ULONG) override
    {
        std::lock_guard guard(lock_);
        // Every argument after the category is ignored; the time-out is recorded as 0 and the
        // request as asynchronous.
        requests_.push_back({Bytes(data, data + size), cat, false, 0});
        return sendResult;
    }
    HRESULT SendSync(LONG size, BYTE* request, enEventCat cat, LONG, ULONG timeout, SHORT* responseSize,
        BYTE* response) override
    {
        Bytes bytes(request, request + size);
        {
            std::lock_guard guard(lock_);
            // Recorded before the script runs, and the lock is dropped first, so a script may read
            // requests() and see the current request.
            requests_.push_back({bytes, cat, true, timeout});
        }
        Reply reply = script(bytes, cat);
        // A failed reply zeroes the caller's size and copies nothing.
        if (FAILED(reply.hr)) {
            *responseSize = 0;
            return reply.hr;
        }
        // On entry *responseSize is the capacity of the caller's buffer. A longer reply copies
        // nothing, leaves *responseSize unchanged and returns this fixed code. For example, a
        // 133-byte reply into a 128-byte buffer fails.
        if (reply.data.size() > static_cast<std::size_t>(*responseSize)) {
            return static_cast<HRESULT>(0x80042008);
        }
        std::copy(reply.data.begin(), reply.data.end(), response);
        *responseSize = static_cast<SHORT>(reply.data.size());
        // Returns the script's own code, so a success other than S_OK reaches the caller
        // unchanged.
        return reply.hr;
    }
    HRESULT TestConnection(LONG) override { return S_OK; }

    // Opening, closing and resetting the port are not supported here; each returns E_NOTIMPL.
    HRESULT PortClose() override { return E_NOTIMPL; }
    HRESULT PortOpen(BSTR) override { return E_NOTIMPL; }
    HRESULT PortReset() override { return E_NOTIMPL; }
    HRESULT SetPortMode(enPhoneMode mode) override
    {
        std::lock_guard guard(lock_);
        // Each mode is appended in call order, so portModes() shows repeated switches as well as
        // the last one.
        portModes_.push_back(mode);
        return S_OK;
    }
    HRESULT get_bPortActive(LONG*) override { return E_NOTIMPL; }
    HRESULT get_bPortOpen(LONG*) override { return E_NOTIMPL; }
    // The BSTR is detached, so the caller owns it and must free it.
    HRESULT get_PortName(BSTR* name) override
    {
        *name = com::Bstr("COM7").detach();
        return S_OK;
    }
    HRESULT get_PortRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return E_NOTIMPL; }
    HRESULT get_WriteQueueCount(SHORT* count) override
    {
        *count = writeQueue;
        return S_OK;
    }
    HRESULT get_IsUSBPort(LONG*) override { return E_NOTIMPL; }

    // Returns a copy taken under the lock, so a test can read it while other threads are still
    // sending.
    std::vector<Request> requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // The requests as byte strings, for comparing whole sequences.
    std::vector<Bytes> sent()
    {
        std::vector<Bytes> result;
        for (const auto& request : requests()) {
            result.push_back(request.bytes);
        }
        return result;
    }
    std::vector<enPhoneMode> portModes()
    {
        std::lock_guard guard(lock_);
        return portModes_;
    }
    // True between a successful Connect and the next Disconnect.
    bool connected()
    {
        std::lock_guard guard(lock_);
        return static_cast<bool>(sink_);
    }
    // Forgets the requests and modes only; the sink, the script and the result fields stay, so a
    // bound phone remains bound.
    void clear()
    {
        std::lock_guard guard(lock_);
        requests_.clear();
        portModes_.clear();
    }

private:
    std::mutex lock_;
    com::ComPtr<IOrvelConnectionEvents> sink_;
    std::vector<Request> requests_;
    std::vector<enPhoneMode> portModes_;
};

// One RequestEvent call. The defaulted == lets tests compare whole event sequences at once.
struct ServerEvent {
    enServerEvent event;
    SHORT portId;
    SHORT data;
    bool operator==(const ServerEvent&) const = default;
};

// Server that records RequestEvent; every other member it overrides succeeds without doing
// anything.
class CRecordingServer : public com::ComObjectRoot, public stubs::StubOrvelServer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>>;
    HRESULT ConfigurationLoad() override { return S_OK; }
    HRESULT ConfigurationSave() override { return S_OK; }
    HRESULT RequestEvent(enServerEvent event, SHORT portId, SHORT data) override
    {
        // The hook runs before the event is recorded and outside the lock, so it does not see the
        // current event in events().
        if (onEvent) {
            onEvent();
        }
        std::lock_guard guard(lock_);
        events_.push_back({event, portId, data});
        return S_OK;
    }
    HRESULT ThreadStart(SHORT, SHORT) override { return S_OK; }
    HRESULT TimerStart(SHORT, LONG, IOrvelComponent*) override { return S_OK; }
    HRESULT TimerStop(SHORT, IOrvelComponent*) override { return S_OK; }
    HRESULT put_bPhoneEventsEnabled(LONG) override { return S_OK; }

    std::function<void()> onEvent;
    std::vector<ServerEvent> events()
    {
        std::lock_guard guard(lock_);
        return events_;
    }
    void clear()
    {
        std::lock_guard guard(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::vector<ServerEvent> events_;
};

struct ClientEvent {
    Bytes data;
    enEventCat cat;
    LONG type;
    SHORT instance;
    ULONG callback;
};

class CRecordingClient : public com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnectionEvents>>;
    HRESULT Event(LONG size, BYTE* data, enEventCat cat, LONG type, SHORT instance, ULONG callback) override
    {
        std::lock_guard guard(lock_);
        // A null data pointer is recorded as empty whatever size is passed. notify_all wakes any
        // waitFor caller so it can check the new count.
        events_.push_back({Bytes(data, data + (data != nullptr ? size : 0)), cat, type, instance, callback});
        changed_.notify_all();
        return S_OK;
    }
    // Waits until `count` events arrived (bounded); returns them.
    std::vector<ClientEvent> waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock guard(lock_);
        // Returns once count events have arrived or the time-out has passed. In either case all
        // events so far are returned, so the caller must check the size.
        changed_.wait_for(guard, timeout, [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ClientEvent> events_;
};

// Builds the object through constructObject and adopts the reference it yields. A failed
// construction is recorded as a non-fatal test failure.
template <class T> com::ComPtr<com::ComObject<T>> makeObject()
{
    com::ComObject<T>* object = nullptr;
    EXPECT_EQ(com::detail::constructObject(&object), S_OK);
    return com::ComPtr<com::ComObject<T>>::adopt(object);
}

// Makes the module classes reachable by class id in this process, as the
// registered Ketran module makes them for the server.
inline void registerModuleClasses()
{
    // A function-local static, so the registrations run once per process however many tests call
    // this. They stay in place for the life of the process.
    static const bool registered = [] {
        DWORD cookie = 0;
        CoRegisterClassObject(CLSID_OrvelModDiag, &com::classFactory<COrvelModDiag>, CLSCTX_INPROC_SERVER,
            REGCLS_MULTIPLEUSE, &cookie);
        CoRegisterClassObject(CLSID_OrvelModDisplay, &com::classFactory<COrvelModDisplay>, CLSCTX_INPROC_SERVER,
            REGCLS_MULTIPLEUSE, &cookie);
        CoRegisterClassObject(CLSID_OrvelModKeys, &com::classFactory<COrvelModKeys>, CLSCTX_INPROC_SERVER,
            REGCLS_MULTIPLEUSE, &cookie);
        CoRegisterClassObject(CLSID_OrvelModPhoneInfo, &com::classFactory<COrvelModPhoneInfo>, CLSCTX_INPROC_SERVER,
            REGCLS_MULTIPLEUSE, &cookie);
        CoRegisterClassObject(CLSID_OrvelModStats, &com::classFactory<COrvelModStats>, CLSCTX_INPROC_SERVER,
            REGCLS_MULTIPLEUSE, &cookie);
        CoRegisterClassObject(CLSID_OrvelModServiceProgramming, &com::classFactory<COrvelModServiceProgramming>,
            CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        CoRegisterClassObject(CLSID_OrvelModStreamingDownload, &com::classFactory<COrvelModStreamingDownload>,
            CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        return true;
    }();
    (void)registered;
}

// A status reply (48 bytes) with this ESN and entry reason.
inline Bytes statusReply(std::uint32_t esn, std::uint16_t entryReason = 0)
{
    // Layout: byte 0 is 0x0C, the ESN is little-endian in bytes 4 to 7, and the entry reason is
    // little-endian in bytes 32 and 33. For example, ESN 0x11223344 gives bytes 44 33 22 11.
    Bytes reply(48, 0);
    reply[0] = 0x0C;
    for (int i = 0; i < 4; ++i) {
        reply[4 + i] = static_cast<std::uint8_t>(esn >> (8 * i));
    }
    reply[32] = static_cast<std::uint8_t>(entryReason);
    reply[33] = static_cast<std::uint8_t>(entryReason >> 8);
    return reply;
}

// A version reply (55 bytes) with this model and version directory.
inline Bytes versionReply(std::uint8_t model, std::string_view directory)
{
    Bytes reply(55, 0);
    // The directory starts at byte 39. The model is written after it, so byte 49 always ends up
    // holding the model.
    std::copy(directory.begin(), directory.end(), reply.begin() + 39);
    reply[49] = model;
    return reply;
}

// An NV read request as the module sends it: command 0x26, item 71 in the low byte, the high byte
// and index zero, padded to 133 bytes.
inline Bytes bannerRequest()
{
    Bytes request(133, 0);
    request[0] = 0x26;
    request[1] = 71;
    return request;
}

// Gives each test a COrvelPhone bound to a fresh recording server, with a scripted port ready to
// be connected by bind().
class PhoneFixture : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // Logs go under the fixture's root, and the variable is set before the phone is created so
        // the phone picks it up.
        logDir_ = root_ / "log";
        std::filesystem::create_directories(logDir_);
        ::setenv("VEMO_LOG_DIR", logDir_.c_str(), 1);
        // Makes the phone's waits run at a thousandth of real time; TearDown restores 1.0.
        platform::setTimeScale(0.001);
        registerModuleClasses();
        port = makeObject<CScriptedPort>();
        server = makeObject<CRecordingServer>();
        phoneObject = makeObject<COrvelPhone>();
        phone = static_cast<IOrvelPhone3*>(phoneObject.Get());
        component = static_cast<IOrvelComponent*>(phoneObject.Get());
        component->put_PortId(10003);
        // The server's creator hands over a reference of its own.
        server->AddRef();
        component->put_Server(static_cast<IOrvelServer*>(server.Get()));
    }
    void TearDown() override
    {
        // Null only if SetUp stopped before the phone was made.
        if (component) {
            // The port holds the phone's sink until the phone leaves it.
            phone->DisconnectFromPort();
            // Stopped and detached from the server before any reference is dropped, so no phone
            // thread is left calling the server or the port while they are being released.
            component->Stop();
            component->put_Server(nullptr);
        }
        // Interface pointers are released before the object pointer they were cast from.
        phone.Reset();
        component.Reset();
        phoneObject.Reset();
        port.Reset();
        server.Reset();
        ::unsetenv("VEMO_LOG_DIR");
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }

    // A fresh phone on a fresh port, for a table whose rows each need one.
    void renew()
    {
        phone->DisconnectFromPort();
        component->Stop();
        component->put_Server(nullptr);
        phone.Reset();
        component.Reset();
        phoneObject = makeObject<COrvelPhone>();
        port = makeObject<CScriptedPort>();
        server->clear();
        phone = static_cast<IOrvelPhone3*>(phoneObject.Get());
        component = static_cast<IOrvelComponent*>(phoneObject.Get());
        component->put_PortId(10003);
        // The server's creator hands over a reference of its own.
        server->AddRef();
        component->put_Server(static_cast<IOrvelServer*>(server.Get()));
    }
    // ASSERT_EQ in a void helper ends only the helper, so the calling test goes on after a failed
    // bind.
    void bind() { ASSERT_EQ(phone->ConnectToPort(static_cast<IOrvelComponent*>(port.Get())), S_OK); }
    HRESULT event(enEventCat cat, Bytes data = {}, LONG type = 0, ULONG callback = 0)
    {
        // Empty data goes out as a null pointer with size 0. The instance is always -1.
        return phoneObject->Event(static_cast<LONG>(data.size()), data.empty() ? nullptr : data.data(), cat, type, -1,
            callback);
    }
    // Bound, reported ready in `mode` with this ESN; requests and server
    // events so far forgotten.
    void ready(enPhoneMode mode = modeDiagnostic, std::uint32_t esn = 0x11223344)
    {
        bind();
        // The status probe is padded to 256 bytes and delivered as phoneStatusReady, with the mode
        // as the callback argument.
        Bytes probe = statusReply(esn);
        probe.resize(256, 0);
        event(eventPhoneControl, probe, phoneStatusReady, mode);
        // Cleared after the ready event so a test sees only the traffic it causes itself.
        port->clear();
        server->clear();
    }
    template <class I> com::ComPtr<I> module(enPhoneModule which)
    {
        com::ComPtr<IOrvelPhoneModule> found;
        // Instance 0 of the module. The result is null when the lookup fails (recorded as a
        // failure) or when the module lacks I.
        EXPECT_EQ(phone->GetPhoneModule(which, 0, found.ReleaseAndGetAddressOf()), S_OK);
        com::ComPtr<I> result;
        if (found) {
            found.As(&result);
        }
        return result;
    }
    // Only the kinds of event, for comparing sequences where port ids and data do not matter.
    std::vector<enServerEvent> serverEvents()
    {
        std::vector<enServerEvent> result;
        for (const auto& event : server->events()) {
            result.push_back(event.event);
        }
        return result;
    }

    std::filesystem::path logDir_;
    com::ComPtr<com::ComObject<CScriptedPort>> port;
    com::ComPtr<com::ComObject<CRecordingServer>> server;
    com::ComPtr<com::ComObject<COrvelPhone>> phoneObject;
    com::ComPtr<IOrvelPhone3> phone;
    com::ComPtr<IOrvelComponent> component;
};

} // namespace vemo::phone::test
