// What the port's tests share: a client that records the events it is
// sent, and a fixture with the settings store, the trace folder, the
// simulated phone on a pseudo-terminal and a port object.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/serial_device.h"
#include "platform/time_scale.h"
#include "port/COrvelSerialPort.h"
#include "sim/simulated_phone.h"

namespace vemo::port::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Event {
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
        events_.push_back({Bytes(data, data + (data != nullptr ? size : 0)), cat, type, instance, callback});
        changed_.notify_all();
        return S_OK;
    }
    // Waits for an event that `accept` takes; returns it.
    template <class Accept> std::optional<test::Event> waitFor(Accept&& accept, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock guard(lock_);
        std::optional<test::Event> found;
        changed_.wait_for(guard, timeout, [&] {
            for (const auto& event : events_) {
                if (accept(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits until `accept` took `count` events in all.
    template <class Accept>
    bool waitForCount(Accept&& accept, std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout,
            [&] { return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), accept)) >= count; });
    }
    std::vector<test::Event> events()
    {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<test::Event> events_;
};

class PortFixture : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        logDir_ = root_ / "log";
        std::filesystem::create_directories(logDir_);
        ::setenv("VEMO_LOG_DIR", logDir_.c_str(), 1);
        platform::setTimeScale(0.1);
        sim::SimulatedPhoneOptions options;
        options.control = false;
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        ASSERT_EQ(com::createInstance<COrvelSerialPort>(nullptr, IID_IOrvelPort2, port.ReleaseAndGetVoidAddressOf()),
            S_OK);
        port.As(&connection);
    }
    void TearDown() override
    {
        if (port) {
            port->PortClose();
        }
        connection.Reset();
        port.Reset();
        phone.reset();
        ::unsetenv("VEMO_LOG_DIR");
        RegistryFixture::TearDown();
    }

    // Why the phone's device does not open now ("" when it does): the port
    // only says E_FAIL.
    static std::string deviceProblem(const std::string& path)
    {
        platform::SerialDevice device;
        const auto status = device.open(path);
        return status ? std::string() : status.error().message();
    }
    std::string deviceProblem() { return deviceProblem(phone->devicePath()); }
    // Opens the port with timer polling off, so that only the tests' own
    // requests (and the detection runs they cause) reach the phone. The
    // timer is held (Pause) until polling is off: its first run, one
    // interval after the open, would otherwise race with the test's first
    // client (a run the first client meets is repeated for it).
    HRESULT open()
    {
        EXPECT_EQ(port->put_ModeStateChange(modeStateChangePause), S_OK);
        const HRESULT hr = port->PortOpen(com::Bstr(phone->portName()).get());
        if (SUCCEEDED(hr)) {
            BYTE none = 0;
            connection->Send(1, &none, eventPortControl, 0, -1, 0);
        }
        EXPECT_EQ(port->put_ModeStateChange(modeStateChangeNormal), S_OK);
        return hr;
    }
    // Opens, connects a recording client and reports a diagnostic phone.
    void openReady()
    {
        ASSERT_EQ(open(), S_OK);
        client = makeClient();
        ASSERT_EQ(connection->Connect(client->unknown(), &cookie), S_OK);
        ASSERT_EQ(port->SetPortMode(modeDiagnostic), S_OK);
    }
    com::ComPtr<com::ComObject<CRecordingClient>> makeClient()
    {
        com::ComObject<CRecordingClient>* object = nullptr;
        EXPECT_EQ(com::detail::constructObject(&object), S_OK);
        return com::ComPtr<com::ComObject<CRecordingClient>>::adopt(object);
    }
    HRESULT sendSync(Bytes request, Bytes& reply, ULONG timeout = 2000, LONG eventType = 0,
        enEventCat cat = eventPhoneRaw, SHORT room = 4096)
    {
        reply.assign(static_cast<std::size_t>(std::max<SHORT>(room, 1)), 0xEE);
        SHORT size = room;
        const HRESULT hr = connection->SendSync(static_cast<LONG>(request.size()), request.data(), cat, eventType,
            timeout, &size, reply.data());
        if (SUCCEEDED(hr)) {
            reply.resize(static_cast<std::size_t>(size));
        }
        return hr;
    }
    // The requests of the phone that begin with `first`.
    std::size_t requestsStartingWith(std::uint8_t first)
    {
        std::size_t count = 0;
        for (const auto& request : phone->engine().requests()) {
            if (!request.bytes.empty() && request.bytes[0] == first) {
                ++count;
            }
        }
        return count;
    }
    // The same once it reached `count` or 10 s passed: the phone may read the
    // last try of a request after the port gave up on it.
    std::size_t requestsStartingWithOnceThere(std::uint8_t first, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (requestsStartingWith(first) < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return requestsStartingWith(first);
    }
    std::size_t requestsEqualTo(const Bytes& bytes)
    {
        const auto requests = phone->engine().requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.bytes == bytes; }));
    }
    void arm(sim::FaultKind kind, Bytes match, int times = 1, std::chrono::milliseconds delay = 0ms)
    {
        sim::FaultRule rule;
        rule.fault.kind = kind;
        rule.fault.delay = delay;
        rule.match = std::move(match);
        rule.times = times;
        phone->engine().armFault(rule);
    }
    std::string traceText()
    {
        std::ifstream in(logDir_ / ("PortTrace_" + phone->portName() + ".dbg"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path logDir_;
    std::unique_ptr<sim::SimulatedPhone> phone;
    com::ComPtr<IOrvelPort2> port;
    com::ComPtr<IOrvelConnection> connection;
    com::ComPtr<com::ComObject<CRecordingClient>> client;
    LONG cookie = 0;
};

} // namespace vemo::port::test
