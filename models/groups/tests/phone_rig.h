// One simulated phone over a pseudo-terminal with the real port and phone
// components, and a client of the phone that hands the replies carrying the
// test's instance id to a group or a model, as an agent does. For the
// end-to-end tests of the groups and the models.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "com/safearray.h"
#include "interfaces/orvel_tarrow.h"
#include "phone/tests/phone_test_support.h"
#include "port/COrvelSerialPort.h"
#include "sim/simulated_phone.h"

namespace vemo::models::groups::test {

using namespace std::chrono_literals;
using phone::COrvelPhone;
using phone::test::CRecordingServer;
using phone::test::makeObject;

inline constexpr SHORT kInstance = 20007;

// The client of a phone that routes the replies carrying our instance id to
// the group of the current transfer, as an agent hands them to its model.
class CGroupRouter : public com::ComObjectRoot, public IOrvelConnectionEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnectionEvents>>;
    // The group of the current transfer, or else the model that routes
    // each reply by its callback code, as an agent hands them on.
    std::atomic<IOrvelModelIntfLdSv*> group{nullptr};
    std::atomic<IOrvelModel*> model{nullptr};

    // Type 7 is a request the port gave up on, handed back: not a reply.
    static constexpr LONG kGivenUp = 7;

    HRESULT Event(LONG size, BYTE* data, enEventCat, LONG type, SHORT instance, ULONG callback) override
    {
        if (instance != kInstance || data == nullptr || type == kGivenUp) {
            return S_OK;
        }
        {
            std::lock_guard guard(mutex_);
            callbacks_.push_back(callback);
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(size));
        void* raw = nullptr;
        SafeArrayAccessData(array, &raw);
        std::memcpy(raw, data, static_cast<std::size_t>(size));
        SafeArrayUnaccessData(array);
        if (auto* target = group.load()) {
            target->PhoneResponse(nullptr, nullptr, &array);
        } else if (auto* owner = model.load()) {
            owner->PhoneResponse(nullptr, &array, static_cast<LONG>(callback));
        }
        SafeArrayDestroy(array);
        return S_OK;
    }
    std::vector<ULONG> takeCallbacks()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(callbacks_, {});
    }

private:
    std::mutex mutex_;
    std::vector<ULONG> callbacks_;
};

// One simulated phone with its port and phone components.
struct Rig {
    std::unique_ptr<sim::SimulatedPhone> simulated;
    com::ComPtr<IOrvelComponent> portComponent;
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<com::ComObject<CRecordingServer>> server;
    com::ComPtr<com::ComObject<COrvelPhone>> phoneObject;
    com::ComPtr<com::ComObject<CGroupRouter>> router;
    com::ComPtr<IOrvelModServiceProgramming> programming;

    void start(sim::NvStore store, LONG portId, sim::SimulatedPhoneOptions options = {})
    {
        options.control = false;
        options.nv = std::move(store);
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        simulated = std::move(*started);
        ASSERT_EQ(com::createInstance<port::COrvelSerialPort>(nullptr, IID_IOrvelComponent,
                      portComponent.ReleaseAndGetVoidAddressOf()),
            S_OK);
        portComponent.As(&port);
        ASSERT_EQ(port->PortOpen(com::Bstr(simulated->portName()).get()), S_OK);
        server = makeObject<CRecordingServer>();
        phoneObject = makeObject<COrvelPhone>();
        auto* component = static_cast<IOrvelComponent*>(phoneObject.Get());
        component->put_PortId(portId);
        server->AddRef();
        component->put_Server(static_cast<IOrvelServer*>(server.Get()));
        ASSERT_EQ(static_cast<IOrvelPhone3*>(phoneObject.Get())->ConnectToPort(portComponent.Get()), S_OK);
        ASSERT_EQ(port->SetPortMode(modeNone), S_OK);
        router = makeObject<CGroupRouter>();
        LONG cookie = 0;
        ASSERT_EQ(phoneObject->Connect(router->unknown(), &cookie), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        com::ComPtr<IOrvelPhoneModule> module;
        while (std::chrono::steady_clock::now() < deadline) {
            enPhoneStatus status = phoneStatusNone;
            static_cast<IOrvelPhone3*>(phoneObject.Get())->get_PhoneStatus(&status);
            if (status == phoneStatusReady) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        static_cast<IOrvelPhone3*>(phoneObject.Get())
            ->GetPhoneModule(pmServiceProgramming, 0, module.ReleaseAndGetAddressOf());
        ASSERT_TRUE(module);
        module.As(&programming);
        ASSERT_TRUE(programming);
    }
    void stop()
    {
        programming.Reset();
        if (phoneObject) {
            static_cast<IOrvelPhone3*>(phoneObject.Get())->DisconnectFromPort();
            static_cast<IOrvelComponent*>(phoneObject.Get())->Stop();
            static_cast<IOrvelComponent*>(phoneObject.Get())->put_Server(nullptr);
        }
        if (port) {
            port->PortClose();
        }
        phoneObject.Reset();
        router.Reset();
        port.Reset();
        portComponent.Reset();
        simulated.reset();
    }
    // The phone's own NV read of (item, index): status and data.
    std::pair<std::uint16_t, sim::NvRecord> nvRead(std::uint16_t item, std::uint8_t index, bool indexed)
    {
        return simulated->engine().withPhone([&](sim::PhoneState& state) {
            sim::NvRecord record{};
            const auto status = indexed ? state.nv.readElement(item, index, record) : state.nv.read(item, record);
            return std::pair{status, record};
        });
    }
};

} // namespace vemo::models::groups::test
