// Fakes for the configuration agent's tests: a port configuration (with
// or without the port options), an id enumerator that may yield more ids
// than it counts, a phone with its phone-information and display module,
// and a live port.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "component/CComponentBase.h"
#include "interfaces/orvel_gostel.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/tests/orvel_stubs.h"

namespace vemo::agents::config::test {

// The class id shared by TestPhone and TestPort.
inline constexpr CLSID CLSID_TestPart = com::makeGuid("9C1D2E3F-4A5B-4C6D-8E7F-102132435465");

// Returns E_POINTER for a null output; otherwise allocates a fresh BSTR copy that the caller must
// free.
inline HRESULT copyText(const std::string& text, BSTR* out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = com::allocBstr(text);
    return S_OK;
}

// What the fakes' getters and setters of a kept value do.
template <class T> HRESULT answer(const T& value, T* out)
{
    *out = value;
    return S_OK;
}
// Returns S_OK so setters, like answer for getters, fit into a single conditional expression
// together with the E_INVALIDARG branch.
template <class T> HRESULT store(T& field, T value)
{
    field = std::move(value);
    return S_OK;
}

// An enumerator over a fixed list of ids; GetPortIds hands one out with every listing.
class TestHandles : public com::ComObjectRoot, public IEnumOrvelHandles {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IEnumOrvelHandles>>;
    explicit TestHandles(std::vector<SHORT> ids)
        : ids_(std::move(ids))
    {
    }
    // Copies ids from the current position until celt are written or the list ends; with 2 ids
    // left and celt 3 it writes 2, sets fetched to 2 and returns S_FALSE.
    HRESULT Next(ULONG celt, SHORT* rgelt, ULONG* fetched) override
    {
        ULONG n = 0;
        while (n < celt && next_ < ids_.size()) {
            rgelt[n++] = ids_[next_++];
        }
        // fetched may be null, in which case the count goes unreported.
        if (fetched != nullptr) {
            *fetched = n;
        }
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    // Rewinds to the first id so the same ids can be enumerated again.
    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumOrvelHandles**) override { return E_NOTIMPL; }

private:
    std::vector<SHORT> ids_;
    // Index of the next id Next will hand out.
    std::size_t next_ = 0;
};

struct ConfiguredPort {
    std::string name;
    std::string label;
    LONG rate = 0;
    // Running by default, which is also the status Add gives a new port.
    enPortConfigStatus status = portConfigRunning;
};

// The options a port configuration keeps per port.
struct PortOptions {
    LONG flowControl = 0;
    mobileDetect detection = mobileDetectPoll;
    LONG trace = 0;
    portShutdown shutdown = portShutdownNothing;
    int closeLogs = 0;
};

// Holds ports and their options in two public maps that the tests read and change directly;
// IOrvelPortConfig is served through the IOrvelPortConfig2 base, so both interfaces reach the same
// object.
class TestPortConfig : public com::ComObjectRoot, public IOrvelPortConfig2 {
public:
    using InterfaceMap =
        com::InterfaceMap<com::EntryVia<IOrvelPortConfig, IOrvelPortConfig2>, com::Entry<IOrvelPortConfig2>>;

    // A linear scan rejects a name already held with E_FAIL; otherwise the port gets nextId and
    // nextId moves on, so with nextId 10002 the first Add gets 10002 and the next 10003.
    HRESULT Add(BSTR name, BSTR label, LONG rate, SHORT* id) override
    {
        for (const auto& [_, port] : ports) {
            if (port.name == com::bstrView(name)) {
                return E_FAIL;
            }
        }
        *id = nextId++;
        ports[*id] = {std::string(com::bstrView(name)), std::string(com::bstrView(label)), rate, portConfigRunning};
        return S_OK;
    }
    // failIds returns E_FAIL before either output is written.
    HRESULT GetPortIds(IEnumOrvelHandles** handles, SHORT* count) override
    {
        if (failIds) {
            return E_FAIL;
        }
        std::vector<SHORT> ids;
        for (const auto& [id, _] : ports) {
            ids.push_back(id);
        }
        *count = static_cast<SHORT>(ids.size()) - static_cast<SHORT>(undercount);
        com::ComPtr<com::ComObject<TestHandles>> list;
        const HRESULT hr = com::makeObject<TestHandles>(&list, std::move(ids));
        *handles = list.Detach();
        return hr;
    }
    HRESULT GetPortNames(enPortStateType, IEnumOrvelNames**) override { return E_NOTIMPL; }
    HRESULT GetPortClassName(SHORT, BSTR*) override { return E_NOTIMPL; }
    // Label, name and rate answer E_INVALIDARG for an id the map does not hold.
    HRESULT GetPortLabel(SHORT id, BSTR* out) override
    {
        const auto* port = find(id);
        return port != nullptr ? copyText(port->label, out) : E_INVALIDARG;
    }
    HRESULT GetPortName(SHORT id, BSTR* out) override
    {
        const auto* port = find(id);
        return port != nullptr ? copyText(port->name, out) : E_INVALIDARG;
    }
    HRESULT GetPortRate(SHORT id, LONG* out) override
    {
        const auto* port = find(id);
        return port != nullptr ? answer(port->rate, out) : E_INVALIDARG;
    }
    HRESULT GetPortIdByPortName(BSTR, SHORT*) override { return E_NOTIMPL; }
    // erase reports how many entries it removed; 1 means the port existed.
    HRESULT Remove(SHORT id) override { return ports.erase(id) == 1 ? S_OK : E_INVALIDARG; }
    // Enable sets a port to running and Disable to disabled; both answer E_INVALIDARG for an
    // unknown id.
    HRESULT Enable(SHORT id) override { return setStatus(id, portConfigRunning); }
    HRESULT Disable(SHORT id) override { return setStatus(id, portConfigDisabled); }
    HRESULT SetPortRate(SHORT, LONG) override { return E_NOTIMPL; }
    HRESULT SetPortLabel(SHORT id, BSTR label) override
    {
        auto* port = find(id);
        return port != nullptr ? store(port->label, std::string(com::bstrView(label))) : E_INVALIDARG;
    }
    HRESULT StartPort(SHORT) override { return E_NOTIMPL; }
    HRESULT StopPort(SHORT) override { return E_NOTIMPL; }
    // The number of configured ports, narrowed to SHORT.
    HRESULT get_Count(SHORT* out) override { return answer(static_cast<SHORT>(ports.size()), out); }
    HRESULT get_status(SHORT id, enPortConfigStatus* out) override
    {
        const auto* port = find(id);
        return port != nullptr ? answer(port->status, out) : E_INVALIDARG;
    }
    // The option members use map operator[], so they answer S_OK for any id and create a default
    // PortOptions entry for an id not yet seen, a getter included.
    HRESULT get_CTSRTSFlowControl(SHORT id, LONG* out) override { return answer(options[id].flowControl, out); }
    HRESULT put_CTSRTSFlowControl(SHORT id, LONG value) override { return store(options[id].flowControl, value); }
    HRESULT get_MobileDetection(SHORT id, mobileDetect* out) override { return answer(options[id].detection, out); }
    HRESULT put_MobileDetection(SHORT id, mobileDetect value) override { return store(options[id].detection, value); }
    HRESULT get_TraceCategory(SHORT id, LONG* out) override { return answer(options[id].trace, out); }
    HRESULT put_TraceCategory(SHORT id, LONG value) override { return store(options[id].trace, value); }
    HRESULT get_PortShutdownOption(SHORT id, portShutdown* out) override { return answer(options[id].shutdown, out); }
    HRESULT put_PortShutdownOption(SHORT id, portShutdown value) override { return store(options[id].shutdown, value); }
    // Counts the calls per port, again creating the entry on first use.
    HRESULT SendStreamCloseLog(SHORT id) override
    {
        ++options[id].closeLogs;
        return S_OK;
    }

    std::map<SHORT, ConfiguredPort> ports;
    std::map<SHORT, PortOptions> options;
    // Where Add starts numbering; the fixture sets it past the ports it inserts by hand.
    SHORT nextId = 10000;
    bool failIds = false;
    int undercount = 0; // how many ids fewer GetPortIds counts than it yields

private:
    // Returns a pointer into the map, which stays valid until that entry is erased; null when the
    // id is absent.
    ConfiguredPort* find(SHORT id)
    {
        const auto found = ports.find(id);
        return found != ports.end() ? &found->second : nullptr;
    }
    HRESULT setStatus(SHORT id, enPortConfigStatus status)
    {
        auto* port = find(id);
        return port != nullptr ? store(port->status, status) : E_INVALIDARG;
    }
};

// A port configuration of the older kind, without the port options.
class OldPortConfig : public TestPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::EntryVia<IOrvelPortConfig, IOrvelPortConfig2>>;
};

// What the phone-information and display module answer.
struct PhoneValues {
    // The defaults are the values a ready phone's record carries in the tests.
    std::string esn = "0x1A2B3C4D";
    std::string banner = "VEMO PHONE";
    std::string versionDirectory = "VD123";
    std::string model = "Model 6";
    BYTE modelIndex = 6;
    USHORT rxState = 3;
    USHORT kelbState = 4;
    BYTE slotCycle = 2;
    BYTE scm = 0x2A;
    CHAR goodFrames = -5;
    USHORT systemId = 4145;
    std::string yjm = "YJM 1.1";
    HRESULT failSystemId = S_OK; // the failure of the SystemID read
    HRESULT failModel = S_OK; // the failure of both model reads
};

// Each generated getter evaluates the value expression on every call, so changes the tests make to
// values show up in later reads.
#define VEMO_TEST_VALUE(name, type, value)                                                                             \
    HRESULT get_##name(type* out) override                                                                             \
    {                                                                                                                  \
        return answer(static_cast<type>(value), out);                                                                  \
    }
#define VEMO_TEST_TEXT(name, value)                                                                                    \
    HRESULT get_##name(BSTR* out) override                                                                             \
    {                                                                                                                  \
        return copyText(value, out);                                                                                   \
    }

// One object implements the base module interface, phone information and display, so both kinds of
// module TestPhone hands out are the same object.
class TestPhoneModule : public com::ComObjectRoot,
                        public IOrvelPhoneModule,
                        public IOrvelModPhoneInfo,
                        public IOrvelModDisplay {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>, com::Entry<IOrvelModDisplay>>;
    PhoneValues values;

    HRESULT PhoneResponse(LONG, BYTE*) override { return S_OK; }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    // Reports the phone-information kind even when asked for as a display module.
    HRESULT get_ModuleType(enPhoneModule* out) override { return answer(pmPhoneInfo, out); }
    HRESULT put_Port(IOrvelPort*) override { return S_OK; }

    VEMO_TEST_TEXT(Banner, values.banner)
    HRESULT put_Banner(BSTR) override { return E_NOTIMPL; }

    VEMO_TEST_VALUE(NvMajorVer, BYTE, 1)
    VEMO_TEST_VALUE(NvMinorVer, BYTE, 2)
    VEMO_TEST_TEXT(CompilationDateAsString, "Jan 01 2001")
    VEMO_TEST_TEXT(CompilationTimeAsString, "01:02:03")
    VEMO_TEST_VALUE(Esn, ULONG, 0x1A2B3C4D)
    VEMO_TEST_TEXT(EsnAsString, values.esn)
    VEMO_TEST_VALUE(MobileCAIRevision, BYTE, 6)
    VEMO_TEST_VALUE(MobileFirmwareRevision, USHORT, 0x0102)
    HRESULT get_MobileModel(BYTE* out) override
    {
        // Both model reads check failModel first and return its code in place of a value.
        return FAILED(values.failModel) ? values.failModel : answer(values.modelIndex, out);
    }
    HRESULT get_MobileModelAsString(BSTR* out) override
    {
        return FAILED(values.failModel) ? values.failModel : copyText(values.model, out);
    }
    VEMO_TEST_TEXT(ReleaseDateAsString, "Feb 02 2002")
    VEMO_TEST_TEXT(ReleaseTimeAsString, "04:05:06")
    VEMO_TEST_VALUE(StationClassMark, BYTE, values.scm)
    VEMO_TEST_VALUE(SlotCycleIndex, BYTE, values.slotCycle)
    VEMO_TEST_TEXT(VersionDirectory, values.versionDirectory)
    VEMO_TEST_VALUE(VocoderMajorRevision, BYTE, 7)
    VEMO_TEST_VALUE(VocoderMinorRevision, BYTE, 8)
    VEMO_TEST_TEXT(MinDigitalAsString, "6195550100")
    VEMO_TEST_TEXT(MinAnalogAsString, "6195550101")
    VEMO_TEST_VALUE(AnalogMIN1, ULONG, 0)
    VEMO_TEST_VALUE(DigitalMIN1, ULONG, 0)
    VEMO_TEST_VALUE(AnalogMIN2, USHORT, 0)
    VEMO_TEST_VALUE(DigitalMIN2, USHORT, 0)
    VEMO_TEST_VALUE(DemodulatorVersionID, BYTE, 11)
    VEMO_TEST_VALUE(DecoderVersionID, BYTE, 12)
    VEMO_TEST_VALUE(InterleaverVersionID, BYTE, 13)
    VEMO_TEST_VALUE(CurrentRFMode, USHORT, 1)
    VEMO_TEST_VALUE(DigitalRXProcessState, USHORT, values.rxState)
    VEMO_TEST_TEXT(DigitalRXProcessStateAsString, "Traffic")
    VEMO_TEST_VALUE(DigitalGoodFrames, CHAR, values.goodFrames)
    VEMO_TEST_VALUE(CountOfAnalogGoodFrames, USHORT, 21)
    VEMO_TEST_VALUE(CountOfAnalogBadFrames, USHORT, 22)
    VEMO_TEST_VALUE(NumberOfAnalogWordSyncSequences, USHORT, 23)
    VEMO_TEST_VALUE(EntryReason, USHORT, 24)
    VEMO_TEST_VALUE(CenterFrequencyChannel, USHORT, 283)
    VEMO_TEST_VALUE(DigitalCodeChannel, BYTE, 25)
    VEMO_TEST_VALUE(PilotBase, USHORT, 26)
    HRESULT get_SystemID(USHORT* out) override
    {
        // Returns failSystemId in place of the id when it is a failure code.
        return FAILED(values.failSystemId) ? values.failSystemId : answer(values.systemId, out);
    }
    VEMO_TEST_VALUE(NetworkID, USHORT, 27)
    VEMO_TEST_VALUE(LocationAreaID, USHORT, 28)
    VEMO_TEST_VALUE(AnalogRSSILevel, USHORT, 29)
    VEMO_TEST_VALUE(AnalogPowerLevelIndex, BYTE, 30)
    VEMO_TEST_TEXT(YJMVersionAsString, values.yjm)
    VEMO_TEST_VALUE(KELBState, USHORT, values.kelbState)
    VEMO_TEST_TEXT(KELBStateAsString, "Idle")
    VEMO_TEST_TEXT(MspVersionDirectory, "")
    VEMO_TEST_VALUE(MspMobileModel, BYTE, 0)
};

#undef VEMO_TEST_VALUE
#undef VEMO_TEST_TEXT

// A phone component of the phone category that hands out its one module and reports the status,
// msp status, mode and lock values the tests set on it.
class TestPhone : public component::CComponentBase, public stubs::StubOrvelPhone {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IOrvelPhone>>;
    TestPhone()
        : CComponentBase({&CLSID_TestPart, accPhone})
    {
        // The module is made once and shared by every GetPhoneModule call.
        com::makeObject<TestPhoneModule>(&module);
    }

    HRESULT GetPhoneModule(enPhoneModule kind, LONG, IOrvelPhoneModule** out) override
    {
        // Only the phone-information and display kinds are served; any other kind gives
        // E_INVALIDARG.
        if (kind != pmPhoneInfo && kind != pmDisplay) {
            return E_INVALIDARG;
        }
        *out = static_cast<IOrvelPhoneModule*>(module.Get());
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT get_PhoneStatus(enPhoneStatus* out) override { return answer(status, out); }
    HRESULT get_MspStatus(enPhoneStatus* out) override { return answer(mspStatus, out); }
    HRESULT get_PhoneMode(enPhoneMode* out) override { return answer(mode, out); }
    HRESULT get_IsPhoneLocked(LONG* out) override { return answer(locked, out); }

    com::ComPtr<com::ComObject<TestPhoneModule>> module;
    enPhoneStatus status = phoneStatusReady;
    // Not present by default, so a phone's record shows mspPresent 0 unless a test changes it.
    enPhoneStatus mspStatus = phoneStatusMspNotPresent;
    enPhoneMode mode = modeDiagnostic;
    LONG locked = 0;
};

// A live port of the port category that reports only the rate and USB flag it was built with;
// every other member answers E_NOTIMPL.
class TestPort : public component::CComponentBase, public IOrvelPort {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IOrvelPort>>;
    TestPort(LONG rate, LONG usb)
        : CComponentBase({&CLSID_TestPart, accPort})
        , rate_(rate)
        , usb_(usb)
    {
    }
    HRESULT get_PortRate(LONG* out) override { return answer(rate_, out); }
    HRESULT get_IsUSBPort(LONG* out) override { return answer(usb_, out); }
    HRESULT PortClose() override { return E_NOTIMPL; }
    HRESULT PortOpen(BSTR) override { return E_NOTIMPL; }
    HRESULT PortReset() override { return E_NOTIMPL; }
    HRESULT SetPortMode(enPhoneMode) override { return E_NOTIMPL; }
    HRESULT get_bPortActive(LONG*) override { return E_NOTIMPL; }
    HRESULT get_bPortOpen(LONG*) override { return E_NOTIMPL; }
    HRESULT get_PortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return E_NOTIMPL; }
    HRESULT get_WriteQueueCount(SHORT*) override { return E_NOTIMPL; }

private:
    LONG rate_;
    LONG usb_;
};

} // namespace vemo::agents::config::test
