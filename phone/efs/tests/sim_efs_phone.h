// A simulated phone in process for the tests of EFS clients: the phone's
// engine behind a port object (SimPort), the real EFS module on it, and a
// phone object that hands out only that module.
#pragma once

#include <gtest/gtest.h>

#include "com/object.h"
#include "interfaces/tests/orvel_stubs.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/tests/sim_port.h"

namespace vemo::phone::efs::test {

// A phone object that only hands out its EFS module.
class FakePhone : public com::ComObjectRoot, public stubs::StubOrvelPhone {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>>;
    com::ComPtr<IOrvelPhoneModule> efs;

    HRESULT GetPhoneModule(enPhoneModule Mod, LONG, IOrvelPhoneModule** pVal) override
    {
        *pVal = Mod == pmEfs ? efs.Get() : nullptr;
        if (*pVal == nullptr) {
            return E_INVALIDARG;
        }
        (*pVal)->AddRef();
        return S_OK;
    }
};

// A simulated phone with its port, EFS module and phone object.
struct Phone {
    explicit Phone(sim::EfsProtocol protocol)
    {
        EXPECT_EQ(com::makeObject(&port), S_OK);
        sim::PhoneConfig config;
        config.efsProtocol = protocol;
        port->start(config);
        EXPECT_EQ(com::makeObject(&module), S_OK);
        module->put_Port(port.Get());
        EXPECT_EQ(com::makeObject(&phone), S_OK);
        phone->efs = static_cast<IOrvelPhoneModule*>(module.Get());
    }
    template <class Action> auto withFiles(Action&& action)
    {
        return port->engine->withPhone([&](sim::PhoneState& state) { return action(state.efs); });
    }
    IUnknown* unknown() { return static_cast<IOrvelPhone*>(phone.Get()); }

    IOrvelModEfs* efs() { return static_cast<IOrvelModEfs*>(module.Get()); }

    com::ComPtr<com::ComObject<SimPort>> port;
    com::ComPtr<com::ComObject<COrvelModEfs>> module;
    com::ComPtr<com::ComObject<FakePhone>> phone;
};

} // namespace vemo::phone::efs::test
