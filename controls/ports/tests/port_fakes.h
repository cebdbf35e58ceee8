// Fakes for the port controls' tests: an agent whose ports, phones, trace
// values and shutdown options are tables, and which records the port
// requests it was given.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "com/task_memory.h"
#include "interfaces/orvel_gostel.h"

namespace vemo::controls::test {

// The default phone has type index 19 and a decimal ESN; its mode, MSP and locked fields are zero.
struct FakePortPhone {
    std::string type = "Phone 19";
    unsigned char model = 19;
    std::string esn = "2882400018";
    enPhoneMode mode = enPhoneMode{};
    LONG msp = 0;
    LONG locked = 0;
};

// One port of the fake agent; its fields become the stPortConfig and stPhone records.
struct FakePort {
    std::string name = "COM1";
    std::string label;
    enPortConfigStatus state = portConfigRunning;
    LONG rate = 38400;
    LONG usb = 0;
    bool hasPhone = false; // GetStPhoneByPortID fails without one
    bool phoneReadFails = false; // it fills the record, then fails
    FakePortPhone phone;
    // Makes GetStPortConfigByPortID fail for this port.
    bool recordFails = false;
};

// Answers queries for both agent interfaces through the interface map. The calls below read and
// write the public tables, and the remaining calls return E_NOTIMPL.
class FakePortAgent : public com::ComObjectRoot, public IOrvelConfigAgent2 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConfigAgent>, com::Entry<IOrvelConfigAgent2>>;

    std::map<SHORT, FakePort> ports;
    std::vector<SHORT> order; // GetPortIds' order; the map's when empty
    HRESULT labelResult = S_OK;
    HRESULT addResult = S_OK;
    HRESULT enableResult = S_OK;
    std::map<SHORT, LONG> traces; // ports without an entry report nothing
    std::map<SHORT, portShutdown> shutdownOptions;
    std::vector<std::string> requests; // "disable 10000", "add COM7 label 38400", ...

    HRESULT GetPortIds(SHORT* size, SHORT** ids) override
    {
        // Uses `order` when it is set, otherwise the map's ascending ids. The ids go into a
        // CoTaskMemAlloc buffer that the caller frees with CoTaskMemFree; it is one element larger
        // than needed, so an empty list still asks for a non-zero size.
        std::vector<SHORT> listed = order;
        if (listed.empty()) {
            for (const auto& entry : ports) {
                listed.push_back(entry.first);
            }
        }
        *size = static_cast<SHORT>(listed.size());
        *ids = static_cast<SHORT*>(CoTaskMemAlloc((listed.size() + 1) * sizeof(SHORT)));
        std::copy(listed.begin(), listed.end(), *ids);
        return S_OK;
    }
    HRESULT GetStPortConfigByPortID(SHORT portId, stPortConfig* out) override
    {
        const auto found = ports.find(portId);
        // Unknown ids and ports marked recordFails fail before the record is touched.
        if (found == ports.end() || found->second.recordFails) {
            return E_FAIL;
        }
        const FakePort& port = found->second;
        *out = {};
        out->PortId = portId;
        // Both names are new BSTRs, which the caller frees.
        out->PortName = SysAllocString(port.name.c_str());
        out->PortLabel = SysAllocString(port.label.c_str());
        out->PortRate = port.rate;
        out->PortState = port.state;
        out->IsUSBPort = port.usb;
        return S_OK;
    }
    HRESULT GetStPhoneByPortID(SHORT portId, stPhone* out) override
    {
        const auto found = ports.find(portId);
        // Without a phone, the record is left as it was.
        if (found == ports.end() || !found->second.hasPhone) {
            return E_FAIL;
        }
        const FakePortPhone& phone = found->second.phone;
        // Unlike the port record, this one is not cleared first; only these fields are written.
        out->PortId = portId;
        out->PhoneTypeStr = SysAllocString(phone.type.c_str());
        out->PhoneTypeIndex = phone.model;
        out->Esn = SysAllocString(phone.esn.c_str());
        out->PhoneMode = phone.mode;
        out->mspPresent = phone.msp;
        out->PhoneLocked = phone.locked;
        // With phoneReadFails the record is fully filled and the call still fails, so a test can
        // check that the caller ignores data from a failed read.
        return found->second.phoneReadFails ? E_FAIL : S_OK;
    }
    HRESULT SetPortLabelByPortID(SHORT portId, BSTR label) override
    {
        // The request is recorded even when labelResult is a failure. The label is stored only on
        // success, and ports[portId] creates a default port for an unknown id.
        requests.push_back("label " + std::to_string(portId) + " " + std::string(com::bstrView(label)));
        if (SUCCEEDED(labelResult)) {
            ports[portId].label = std::string(com::bstrView(label));
        }
        return labelResult;
    }
    HRESULT AddPort(BSTR name, BSTR label, LONG rate, SHORT* portId) override
    {
        requests.push_back("add " + std::string(com::bstrView(name)) + " " + std::string(com::bstrView(label)) + " "
            + std::to_string(rate));
        *portId = 0;
        // The new id is 0 and no port is added to the table, whatever addResult is.
        return addResult;
    }
    // Remove and disable always succeed and only record the request; the ports table is not
    // changed, so a test sets states itself.
    HRESULT RemovePort(SHORT portId) override { return record("remove", portId, S_OK); }
    HRESULT DisablePort(SHORT portId) override { return record("disable", portId, S_OK); }
    HRESULT EnablePort(SHORT portId) override { return record("enable", portId, enableResult); }
    // An id without an entry leaves *value untouched and still returns S_OK; the shutdown getter
    // below does the same.
    HRESULT get_TraceCategory(SHORT portId, LONG* value) override
    {
        if (const auto found = traces.find(portId); found != traces.end()) {
            *value = found->second;
        }
        return S_OK;
    }
    HRESULT put_TraceCategory(SHORT portId, LONG value) override
    {
        traces[portId] = value;
        return S_OK;
    }
    HRESULT get_PortShutdownOption(SHORT portId, portShutdown* value) override
    {
        if (const auto found = shutdownOptions.find(portId); found != shutdownOptions.end()) {
            *value = found->second;
        }
        return S_OK;
    }
    HRESULT put_PortShutdownOption(SHORT portId, portShutdown value) override
    {
        shutdownOptions[portId] = value;
        return S_OK;
    }

    // These calls return E_NOTIMPL without touching their arguments.
    HRESULT GetStActiveObject(SHORT, stActiveObject*) override { return E_NOTIMPL; }
    HRESULT GetStClient(SHORT, stClient*) override { return E_NOTIMPL; }
    HRESULT GetStPhone(SHORT, stPhone*) override { return E_NOTIMPL; }
    HRESULT GetStPort(SHORT, stPort*) override { return E_NOTIMPL; }
    HRESULT GetStPortConfig(SHORT, stPortConfig*) override { return E_NOTIMPL; }
    HRESULT GetStActiveLog(SHORT, stLog*) override { return E_NOTIMPL; }
    HRESULT GetObjectIDs(enComponentCat, SHORT*, SHORT**) override { return E_NOTIMPL; }
    HRESULT GetStPortByPortID(SHORT, stPort*) override { return E_NOTIMPL; }
    HRESULT ShutdownClient(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT BringClientToForground(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT EndLogging(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT get_CountActiveObjects(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountClients(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountPhones(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountPorts(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountPortConfigs(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountActiveLogs(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CountActivePhones(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_CTSRTSFlowControl(SHORT, LONG*) override { return E_NOTIMPL; }
    HRESULT put_CTSRTSFlowControl(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT get_MobileDetection(SHORT, mobileDetect*) override { return E_NOTIMPL; }
    HRESULT put_MobileDetection(SHORT, mobileDetect) override { return E_NOTIMPL; }
    HRESULT SendStreamCloseLog(SHORT) override { return E_NOTIMPL; }

private:
    // Appends "<what> <id>", for example "disable 10000", and passes the given result through.
    HRESULT record(const char* what, SHORT portId, HRESULT result)
    {
        requests.push_back(std::string(what) + " " + std::to_string(portId));
        return result;
    }
};

} // namespace vemo::controls::test
