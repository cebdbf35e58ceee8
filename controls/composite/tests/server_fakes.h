// A phone server's object graph for the composite controls' tests: the
// server with its event connection point, its resources, its port
// configuration, and per port a port object and a phone with its
// information module, each value settable and each read able to fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/connection_point.h"
#include "com/object.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/tests/orvel_stubs.h"

namespace vemo::controls::composite::test {

// Stores a newly allocated BSTR copy of the text in *out and reports success in every case.
inline HRESULT giveText(const std::string& text, BSTR* out)
{
    *out = com::allocBstr(text);
    return S_OK;
}

// Hands out the object with an added reference; a null object writes null and returns E_FAIL,
// which is how the fakes present a missing port, phone or resource.
template <class I> HRESULT give(I* object, I** out)
{
    *out = object;
    if (object == nullptr) {
        return E_FAIL;
    }
    object->AddRef();
    return S_OK;
}

class FakeHandles : public com::ComObjectRoot, public IEnumOrvelHandles {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IEnumOrvelHandles>>;
    // Ids handed out in order; next is the cursor that Next advances and Reset rewinds.
    std::vector<SHORT> ids;
    std::size_t next = 0;
    // Copies up to count ids from the cursor onward; with three ids left and a count of five it
    // fetches three and returns S_FALSE. A null fetched pointer is allowed.
    HRESULT Next(ULONG count, SHORT* out, ULONG* fetched) override
    {
        ULONG n = 0;
        while (n < count && next < ids.size()) {
            out[n++] = ids[next++];
        }
        if (fetched != nullptr) {
            *fetched = n;
        }
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override
    {
        next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumOrvelHandles**) override { return E_NOTIMPL; }
};

class FakePort : public com::ComObjectRoot, public IOrvelPort {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPort>>;
    // The only port member with data; every other member returns E_NOTIMPL.
    std::string name;
    HRESULT get_PortName(BSTR* out) override { return giveText(name, out); }
    HRESULT PortClose() override { return E_NOTIMPL; }
    HRESULT PortOpen(BSTR) override { return E_NOTIMPL; }
    HRESULT PortReset() override { return E_NOTIMPL; }
    HRESULT SetPortMode(enPhoneMode) override { return E_NOTIMPL; }
    HRESULT get_bPortActive(LONG*) override { return E_NOTIMPL; }
    HRESULT get_bPortOpen(LONG*) override { return E_NOTIMPL; }
    HRESULT get_PortRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return E_NOTIMPL; }
    HRESULT get_WriteQueueCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_IsUSBPort(LONG*) override { return E_NOTIMPL; }
};

// The phone's information module (only the members the port view reads).
class FakeInfo : public com::ComObjectRoot, public stubs::StubOrvelPhoneModule, public stubs::StubOrvelModPhoneInfo {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>>;
    // Values the port view reads; setting failEsn or failModel to a failing HRESULT makes the
    // matching getter return that code without writing its output.
    ULONG esn = 0x00ABCDEF;
    BYTE model = 12;
    std::string modelName = "Model Twelve";
    std::string version = "VD100";
    std::string mspVersion = "MSP7";
    HRESULT failEsn = S_OK;
    HRESULT failModel = S_OK;
    HRESULT get_Esn(ULONG* out) override { return FAILED(failEsn) ? failEsn : (*out = esn, S_OK); }
    HRESULT get_MobileModel(BYTE* out) override { return FAILED(failModel) ? failModel : (*out = model, S_OK); }
    HRESULT get_MobileModelAsString(BSTR* out) override { return giveText(modelName, out); }
    HRESULT get_VersionDirectory(BSTR* out) override { return giveText(version, out); }
    HRESULT get_MspVersionDirectory(BSTR* out) override { return giveText(mspVersion, out); }
};

class FakePhone : public com::ComObjectRoot, public stubs::StubOrvelPhone {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>>;
    // Each phone creates its own information module and port object when it is constructed.
    FakePhone()
    {
        com::makeObject<FakeInfo>(&info);
        com::makeObject<FakePort>(&port);
    }
    // Serves only the phone-information kind, and only while infoPresent is set; the LONG argument
    // is ignored.
    HRESULT GetPhoneModule(enPhoneModule kind, LONG, IOrvelPhoneModule** out) override
    {
        if (kind != pmPhoneInfo || !infoPresent) {
            return E_FAIL;
        }
        return give<IOrvelPhoneModule>(info.Get(), out);
    }
    HRESULT get_Port(IOrvelPort** out) override { return give<IOrvelPort>(port.Get(), out); }
    // Lock state, MSP status and mode always succeed, reporting the current field values.
    HRESULT get_IsPhoneLocked(LONG* out) override { return (*out = locked, S_OK); }
    HRESULT get_MspStatus(enPhoneStatus* out) override { return (*out = msp, S_OK); }
    HRESULT get_PhoneMode(enPhoneMode* out) override { return (*out = mode, S_OK); }

    com::ComPtr<com::ComObject<FakeInfo>> info;
    com::ComPtr<com::ComObject<FakePort>> port;
    bool infoPresent = true;
    LONG locked = 0;
    enPhoneStatus msp = phoneStatusMspNotPresent;
    enPhoneMode mode = modeDiagnostic;
};

// A configured port, its running port object and its phone (either may be
// missing).
struct FakeSlot {
    // Configured name, returned by GetPortName and matched ignoring case by GetPortIdByPortName.
    std::string name;
    com::ComPtr<com::ComObject<FakePort>> port;
    com::ComPtr<com::ComObject<FakePhone>> phone;
};

class FakeResources : public com::ComObjectRoot, public stubs::StubOrvelResources, public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelResources>, com::Entry<IOrvelPortConfig>>;
    // Lookup is a linear search, so when an id is repeated only its first slot can be found.
    std::vector<std::pair<SHORT, FakeSlot>> slots; // configuration order

    FakeSlot* slot(SHORT id)
    {
        for (auto& [key, value] : slots) {
            if (key == id) {
                return &value;
            }
        }
        return nullptr;
    }
    // A port with a running port object and a phone in diagnostic mode.
    FakePhone& addPhone(SHORT id, const std::string& name)
    {
        // The slot's port object and the phone's own port object are separate objects, and both
        // receive the slot's name.
        FakeSlot entry{name, {}, {}};
        com::makeObject<FakePort>(&entry.port);
        entry.port->name = name;
        com::makeObject<FakePhone>(&entry.phone);
        entry.phone->port->name = name;
        slots.emplace_back(id, entry);
        return *slots.back().second.phone;
    }

    // IOrvelResources
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        // One object serves both interfaces, so the port configuration is this same object cast to
        // IOrvelPortConfig.
        return give<IOrvelPortConfig>(static_cast<IOrvelPortConfig*>(this), out);
    }
    HRESULT GetPortByPortId(SHORT id, IOrvelPort** out) override
    {
        const FakeSlot* found = slot(id);
        // An unknown id, or a slot without a port object, reaches give as null and returns E_FAIL.
        return give<IOrvelPort>(found != nullptr ? found->port.Get() : nullptr, out);
    }
    HRESULT GetPhoneByPortId(SHORT id, IOrvelPhone** out) override
    {
        const FakeSlot* found = slot(id);
        return give<IOrvelPhone>(found != nullptr ? found->phone.Get() : nullptr, out);
    }
    // IOrvelPortConfig
    HRESULT GetPortIds(IEnumOrvelHandles** out, SHORT* count) override
    {
        // Each call builds a fresh enumerator holding the ids in configuration order, and the
        // count matches the number of slots.
        com::ComPtr<com::ComObject<FakeHandles>> ids;
        com::makeObject<FakeHandles>(&ids);
        for (const auto& entry : slots) {
            ids->ids.push_back(entry.first);
        }
        *count = static_cast<SHORT>(slots.size());
        return give<IEnumOrvelHandles>(ids.Get(), out);
    }
    HRESULT GetPortName(SHORT id, BSTR* out) override
    {
        const FakeSlot* found = slot(id);
        return found == nullptr ? E_FAIL : giveText(found->name, out);
    }
    HRESULT GetPortIdByPortName(BSTR name, SHORT* id) override
    {
        for (const auto& [key, value] : slots) {
            // Compares ignoring case and returns the id of the first slot whose name matches.
            if (::strcasecmp(value.name.c_str(), std::string(com::bstrView(name)).c_str()) == 0) {
                *id = key;
                return S_OK;
            }
        }
        return E_FAIL;
    }
};

class FakeServer : public com::ComObjectRoot, public stubs::StubOrvelServer, public com::ConnectionPointContainer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IConnectionPointContainer>>;
    com::ConnectionPoint<IOrvelServerEvents> events{*this};
    com::ComPtr<com::ComObject<FakeResources>> resources;
    bool resourcesFail = false;

    FakeServer()
    {
        // The event point is registered with the container so that clients can find it and advise
        // on it.
        addConnectionPoint(events);
        com::makeObject<FakeResources>(&resources);
    }
    HRESULT GetIOrvelResources(IOrvelResources** out) override
    {
        // When the failure flag is set, E_UNEXPECTED is returned and *out is left untouched.
        if (resourcesFail) {
            return E_UNEXPECTED;
        }
        return give<IOrvelResources>(resources.Get(), out);
    }
    // Calls ServerEvent on every advised sink before returning; data defaults to 0.
    void raise(enServerEvent event, SHORT portId, SHORT data = 0)
    {
        events.forEachSink([&](IOrvelServerEvents* sink) { sink->ServerEvent(event, portId, data); });
    }
};

} // namespace vemo::controls::composite::test
