// Fakes for the agent in process: a server that lends threads (or refuses
// them) and offers one phone by port id; the phone with its phone-info and
// service-programming modules and its connection, which delivers replies
// to the connected sink; model classes registered by class id that log
// what the agent asks of them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/serviceprog/COrvelServiceProgAgent.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/safearray.h"
#include "interfaces/orvel_efs.h"
#include "interfaces/orvel_phone.h"
#include "interfaces/tests/orvel_stubs.h"

namespace vemo::agents::serviceprog::test {

// What the models were asked, in order, over every model object.
struct ModelLog {
    // Guards only the lines; the other fields of the log are read and written without it.
    std::mutex mutex;
    std::vector<std::string> lines;
    // Run inside LoadFromPhone/SaveToPhone (the replies of the transfer).
    std::function<void()> duringTransfer;
    // Returned by every FakeModel::Create, after that call has been logged.
    HRESULT createResult = S_OK;
    HRESULT streamResult = S_OK; // of the stream, roaming-list, plan and carrier calls
    // The default of -1 refuses nothing. A refused call is still logged before E_INVALIDARG is
    // returned.
    LONG refusedFeature = -1; // a feature id put_Feature refuses

    // Locked because replies delivered on server-lent threads and the test thread can log at the
    // same time.
    void add(std::string line)
    {
        std::lock_guard guard(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex);
        // Leaves the log empty, so each check sees only the calls made since the previous take.
        return std::exchange(lines, {});
    }
};

// One function-local static shared by every FakeModel and ModelFactory in the process. Its lines
// and settings persist from one test to the next unless a test takes or resets them.
inline ModelLog& modelLog()
{
    static ModelLog log;
    return log;
}

// The bytes of an array, as "n: b0 b1 ..." (at most the first eight).
inline std::string arrayText(SAFEARRAY* array)
{
    // A missing array prints as "none", the same word the other log lines use for an absent
    // pointer.
    if (array == nullptr) {
        return "none";
    }
    void* raw = nullptr;
    SafeArrayAccessData(array, &raw);
    // Only the first dimension's element count is read, so the array is treated as a flat run of
    // bytes.
    const ULONG size = array->rgsabound[0].cElements;
    std::string text = std::to_string(size) + ":";
    // For example, a 10-element array holding 1 to 10 prints as "10: 1 2 3 4 5 6 7 8".
    for (ULONG i = 0; i < size && i < 8; ++i) {
        // The cast goes through char and then BYTE, so bytes above 127 print as 128 to 255 rather
        // than as negative numbers.
        text += " " + std::to_string(static_cast<BYTE>(static_cast<const char*>(raw)[i]));
    }
    SafeArrayUnaccessData(array);
    return text;
}

// The model answers to IOrvelModel always, and to the two NV group interfaces only when
// constructed with calibration. It logs each call into modelLog with its own name as the prefix.
class FakeModel final : public IOrvelModel, public IOrvelNvGroup17, public IOrvelNvGroup4 {
public:
    FakeModel(std::string name, bool calibration)
        : name_(std::move(name))
        , calibration_(calibration)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // IUnknown maps to the IOrvelModel base, so every query for IUnknown yields the same
        // pointer.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IOrvelModel)) {
            *out = static_cast<IOrvelModel*>(this);
        } else if (calibration_ && IsEqualGUID(iid, IID_IOrvelNvGroup17)) {
            *out = static_cast<IOrvelNvGroup17*>(this);
        } else if (calibration_ && IsEqualGUID(iid, IID_IOrvelNvGroup4)) {
            *out = static_cast<IOrvelNvGroup4*>(this);
        } else {
            // On refusal *out stays null and no reference is taken.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Atomic, so references can be added and released from the agent's threads and the test
    // thread.
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        // The count is kept in a local because after delete this only that local may be read.
        const ULONG left = --references_;
        if (left == 0) {
            // Logged before deletion, so a test can check that the agent let go of each model.
            modelLog().add(name_ + " released");
            delete this;
        }
        return left;
    }

    HRESULT Create() override
    {
        modelLog().add(name_ + " Create");
        return modelLog().createResult;
    }
    // Load and Save share transfer. Their arguments come in the order instance then type, the
    // reverse of the stream calls.
    HRESULT LoadFromPhone(IUnknown* phone, BSTR spc, SHORT instance, LONG type) override
    {
        return transfer("Load", phone, spc, instance, type);
    }
    HRESULT SaveToPhone(IUnknown* phone, BSTR spc, SHORT instance, LONG type) override
    {
        return transfer("Save", phone, spc, instance, type);
    }
    // Logs the callback code and the reply bytes, with "none" when either pointer level is null.
    HRESULT PhoneResponse(IUnknown*, SAFEARRAY** response, LONG callbackCode) override
    {
        modelLog().add(name_ + " PhoneResponse " + std::to_string(callbackCode) + " "
            + arrayText(response != nullptr ? *response : nullptr));
        return S_OK;
    }
    HRESULT put_SwVersion(LONG value) override
    {
        modelLog().add(name_ + " SwVersion " + std::to_string(value));
        return S_OK;
    }
    HRESULT put_Feature(LONG id, LONG value) override
    {
        modelLog().add(name_ + " Feature " + std::to_string(id) + " " + std::to_string(value));
        return id == modelLog().refusedFeature ? E_INVALIDARG : S_OK;
    }
    HRESULT LoadFromStream(IUnknown* phone, BSTR spc, IUnknown* stream, LONG type, SHORT instance) override
    {
        return streamCall("LoadFromStream", phone, spc, stream, type, instance);
    }
    HRESULT SaveToStream(IUnknown* phone, BSTR spc, IUnknown* stream, LONG type, SHORT instance) override
    {
        return streamCall("SaveToStream", phone, spc, stream, type, instance);
    }
    // Reports 10 plus the type, so type 2 gives 12.
    HRESULT get_LoadInterfaceCount(LONG type, SHORT* value) override
    {
        *value = static_cast<SHORT>(10 + type);
        return S_OK;
    }
    HRESULT get_SaveInterfaceCount(LONG type, SHORT* value) override
    {
        // A model without calibration has no save count for type 3. It returns E_NOTIMPL and
        // leaves *value untouched; any other type gives 20 plus the type.
        if (type == 3 && !calibration_) {
            return E_NOTIMPL;
        }
        *value = static_cast<SHORT>(20 + type);
        return S_OK;
    }
    HRESULT put_FeatureQueryMask(SAFEARRAY** mask) override
    {
        modelLog().add(name_ + " FeatureQueryMask " + arrayText(mask != nullptr ? *mask : nullptr));
        return S_OK;
    }
    HRESULT LoadPRL(SHORT nam, IUnknown* stream) override
    {
        modelLog().add(name_ + " LoadPRL " + std::to_string(nam) + (stream != nullptr ? " stream" : " none"));
        // The checks run in order: a nam above 1 fails with E_FAIL before the stream is examined.
        // So nam 2 with a stream gives E_FAIL, nam 0 without one gives E_POINTER, and nam 0 with
        // one gives streamResult.
        return nam > 1 ? E_FAIL : stream == nullptr ? E_POINTER : modelLog().streamResult;
    }
    HRESULT LoadDialingPlan(SHORT nam, IUnknown* stream) override
    {
        modelLog().add(name_ + " LoadDialingPlan " + std::to_string(nam) + (stream != nullptr ? " stream" : " none"));
        return modelLog().streamResult;
    }
    HRESULT LoadCarrierBrandingInfo(IUnknown* stream) override
    {
        modelLog().add(name_ + " LoadCarrierBrandingInfo" + (stream != nullptr ? " stream" : " none"));
        return modelLog().streamResult;
    }
    // IOrvelNvGroup4, the roaming-list group (models with calibration only).
    HRESULT Slot3() override { return E_NOTIMPL; }
    HRESULT Slot4() override { return E_NOTIMPL; }
    HRESULT Slot5() override { return E_NOTIMPL; }
    HRESULT Slot6() override { return E_NOTIMPL; }
    HRESULT Slot7() override { return E_NOTIMPL; }
    HRESULT Slot8() override { return E_NOTIMPL; }
    HRESULT Slot9() override { return E_NOTIMPL; }
    // Not implemented; the count is not written.
    HRESULT GetNamCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT Slot11() override { return E_NOTIMPL; }
    HRESULT Slot12() override { return E_NOTIMPL; }
    HRESULT Slot13() override { return E_NOTIMPL; }
    HRESULT Slot14() override { return E_NOTIMPL; }
    HRESULT Slot15() override { return E_NOTIMPL; }
    HRESULT Slot16() override { return E_NOTIMPL; }
    // The only IOrvelNvGroup4 method that does anything: it logs the nam and succeeds.
    HRESULT PutPrlNam(SHORT nam) override
    {
        modelLog().add(name_ + " PutPrlNam " + std::to_string(nam));
        return S_OK;
    }

private:
    // Logs "name what spc type instance phone|none", adding " stream" when a stream was passed,
    // and returns the shared streamResult.
    HRESULT streamCall(const char* what, IUnknown* phone, BSTR spc, IUnknown* stream, LONG type, SHORT instance)
    {
        modelLog().add(name_ + " " + what + " " + std::string(com::bstrView(spc)) + " " + std::to_string(type) + " "
            + std::to_string(instance) + (phone != nullptr ? " phone" : " none")
            + (stream != nullptr ? " stream" : ""));
        return modelLog().streamResult;
    }
    // Logs "name Load|Save spc instance type phone|none". It then runs the duringTransfer hook on
    // the caller's thread while the agent is still inside the call, so a test can deliver replies
    // mid-transfer. It always succeeds.
    HRESULT transfer(const char* what, IUnknown* phone, BSTR spc, SHORT instance, LONG type)
    {
        modelLog().add(name_ + " " + what + " " + std::string(com::bstrView(spc)) + " " + std::to_string(instance) + " "
            + std::to_string(type) + (phone != nullptr ? " phone" : " none"));
        // An empty std::function would throw if called, so the hook runs only when one is set.
        if (modelLog().duringTransfer) {
            modelLog().duringTransfer();
        }
        return S_OK;
    }
    const std::string name_;
    const bool calibration_;
    // Starts at zero; whoever constructs a model must take the first reference.
    std::atomic<ULONG> references_{0};
};

// The factory builds FakeModels with the name and calibration last passed to configure. A later
// configure changes only models created afterwards.
class ModelFactory : public com::ComObjectRoot, public IClassFactory {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IClassFactory>>;
    void configure(std::string name, bool calibration)
    {
        name_ = std::move(name);
        calibration_ = calibration;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (outer != nullptr) {
            // Aggregation is refused before anything is logged or created.
            return CLASS_E_NOAGGREGATION;
        }
        modelLog().add("created " + name_);
        auto* model = new FakeModel(name_, calibration_);
        // The temporary reference keeps the model alive through QueryInterface. If the query
        // fails, Release drops the count to zero and the model deletes itself. For example, asking
        // a model without calibration for IOrvelNvGroup4 logs "created X" then "X released" and
        // returns E_NOINTERFACE.
        model->AddRef();
        const HRESULT hr = model->QueryInterface(iid, out);
        model->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    std::string name_;
    bool calibration_ = false;
};

// Plain state shared through a raw pointer by FakePhone, FakeModule and FakeEfsModule. Only the
// connect and disconnect counters are atomic; the rest has no lock.
struct PhoneFacts {
    enPhoneMode mode = modeDiagnostic;
    BYTE model = 17;
    USHORT firmware = 0x0123;
    std::string versionDirectory = "VEMO0001";
    bool locked = false;
    bool hasMeid = true;
    // Every read is recorded here, including the ones listed in dropped.
    std::vector<USHORT> requested; // NV test reads
    std::vector<USHORT> dropped; // reads the phone does not answer
    // Counted under sinkLock, but atomic so a test can read them from another thread.
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    // The direct requests.
    enPhoneStatus status = phoneStatusReady;
    ULONG esn = 0x89ABCDEF;
    BYTE nvMajor = 7;
    BYTE nvMinor = 201;
    SHORT featureStatus = 0x13; // 81 when the phone answers the feature query
    // A value of -2 makes get_HasEfs fail; any other value besides -1 is reported as it stands.
    LONG efs = -1; // HasEfs; -1: no EFS module
    // The results of putting modeDiagnosticOffline and modeReset, and of SendSPC.
    HRESULT offlineResult = S_OK;
    HRESULT resetResult = S_OK;
    HRESULT spcResult = S_OK;
    // Every requested mode is recorded, including ones whose change failed.
    std::vector<int> modes; // modes put, in order
    // Written into *result by PutDynFeature, which itself always returns S_OK.
    ULONG dynPutResult = 0;
    // GetDynFeature copies exactly 18 of these bytes whatever size it is asked for.
    std::vector<BYTE> dynGot = std::vector<BYTE>(18, 0x5A);
    std::vector<BYTE> nvWrite; // the NV write request SendSync carried
    // Placed little-endian into bytes 131 and 132 of the SendSync reply, so 0x0102 gives 0x02 then
    // 0x01.
    USHORT nvWriteStatus = 0;
    SHORT listSize = 37; // of DFItemQuery/DFItemVerify
    BYTE writeStatus = 0; // of DFItemWrite
    // Also records the SendSPC calls, as "spc ..." lines.
    std::vector<std::string> calls; // the dynamic-feature requests
};

// One object serves the phone-module, phone-info and service-programming interfaces.
// GetPhoneModule hands it out for every kind except pmEfs.
class FakeModule : public com::ComObjectRoot,
                   public stubs::StubOrvelPhoneModule,
                   public stubs::StubOrvelModPhoneInfo,
                   public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>,
        com::Entry<IOrvelModServiceProgramming>>;
    // Set by FakePhone::FinalConstruct to that phone's facts; null before then.
    PhoneFacts* facts = nullptr;
    // When empty, no read is ever answered.
    std::function<void(USHORT)> answer; // delivers the reply to a read

    // The comma expression stores the value and then yields S_OK.
    HRESULT get_MobileModel(BYTE* value) override { return *value = facts->model, S_OK; }
    HRESULT get_MobileFirmwareRevision(USHORT* value) override { return *value = facts->firmware, S_OK; }
    HRESULT get_VersionDirectory(BSTR* value) override
    {
        *value = com::allocBstr(facts->versionDirectory);
        return S_OK;
    }
    HRESULT get_MobileModelAsString(BSTR* value) override
    {
        *value = com::allocBstr("Model");
        return S_OK;
    }
    HRESULT get_MinDigitalAsString(BSTR* value) override
    {
        *value = com::allocBstr("0000000000");
        return S_OK;
    }

    // The reply is delivered synchronously, before this call returns, unless the item is in
    // dropped or answer is empty.
    HRESULT RequestNVItem(IUnknown*, USHORT item, BYTE, SHORT, ULONG) override
    {
        facts->requested.push_back(item);
        if (std::find(facts->dropped.begin(), facts->dropped.end(), item) == facts->dropped.end() && answer) {
            answer(item);
        }
        return S_OK;
    }
    // Logs "spc ", then "object " when an object was passed, then the code and the tunnelling
    // flag.
    HRESULT SendSPC(IUnknown* unknown, BSTR code, LONG tunnelling) override
    {
        facts->calls.push_back(std::string("spc ") + (unknown != nullptr ? "object " : "")
            + std::string(com::bstrView(code)) + " " + std::to_string(tunnelling));
        return facts->spcResult;
    }
    HRESULT get_NvMajorVer(BYTE* value) override { return *value = facts->nvMajor, S_OK; }
    HRESULT get_NvMinorVer(BYTE* value) override { return *value = facts->nvMinor, S_OK; }
    HRESULT SendNVItem(IUnknown*, USHORT, BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT RequestPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT RequestDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    // Only kMeidItem on a phone with hasMeid succeeds. It fills 128 bytes, 0x10 through 0x8F, so
    // the caller's buffer needs at least 128 bytes. Every other case sets status 5, returns
    // S_FALSE and leaves data untouched.
    HRESULT GetNVItem(USHORT item, BYTE, BYTE* data, SHORT* status) override
    {
        if (item != kMeidItem || !facts->hasMeid) {
            *status = 5;
            return S_FALSE;
        }
        for (int i = 0; i < 128; ++i) {
            data[i] = static_cast<BYTE>(0x10 + i);
        }
        *status = 0;
        return S_OK;
    }
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
};

// The EFS module of the phone. Only get_HasEfs is implemented, and it is driven by facts->efs.
class FakeEfsModule : public com::ComObjectRoot, public stubs::StubOrvelPhoneModule, public IOrvelModEfs {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModEfs>>;
    PhoneFacts* facts = nullptr;
    HRESULT CreateDir(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveDir(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFile(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveTree(BSTR) override { return E_NOTIMPL; }
    HRESULT EnumDirs(BSTR, IEnumOrvelNames**, ULONG*) override { return E_NOTIMPL; }
    HRESULT EnumFiles(BSTR, IEnumOrvelNames**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetFileAttributes(BSTR, EfsFileAttributes*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetFileAttributes(BSTR, EfsFileAttributes, ULONG) override { return E_NOTIMPL; }
    HRESULT SetRemoteFileLink(BSTR, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT WriteFile(BSTR, BYTE, EfsFileAttributes, IUnknown*) override { return E_NOTIMPL; }
    HRESULT ReadFile(BSTR, ULONG*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT IsDirectoryEmpty(BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT GetFreeDiskSpace(ULONG*) override { return E_NOTIMPL; }
    // *value is zeroed first, so it reads 0 even when the call fails.
    HRESULT get_HasEfs(LONG* value) override
    {
        *value = 0;
        return facts->efs == -2 ? E_FAIL : (*value = facts->efs, S_OK);
    }
    HRESULT CreateDirAndWriteFile(BSTR, BYTE, EfsFileAttributes, IUnknown*) override { return E_NOTIMPL; }
};

// Only port 3 exists, named COM3 and running; every other port id gives E_FAIL.
class FakePortConfig : public com::ComObjectRoot, public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPortConfig>>;
    HRESULT GetPortName(SHORT portId, BSTR* name) override
    {
        if (portId != 3) {
            return E_FAIL;
        }
        *name = com::allocBstr("COM3");
        return S_OK;
    }
    HRESULT get_status(SHORT portId, enPortConfigStatus* status) override
    {
        if (portId != 3) {
            return E_FAIL;
        }
        *status = portConfigRunning;
        return S_OK;
    }
};

// Phone and connection in one object. It owns the facts and both modules, records Connect's sink,
// and lets a test push replies to that sink through deliver.
class FakePhone : public com::ComObjectRoot,
                  public stubs::StubOrvelPhoneOf<IOrvelPhone2>,
                  public stubs::StubOrvelConnection {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelPhone>, com::Entry<IOrvelPhone2>, com::Entry<IOrvelConnection>>;
    PhoneFacts facts;
    com::ComPtr<com::ComObject<FakeModule>> module;
    com::ComPtr<com::ComObject<FakeEfsModule>> efsModule;
    // Guards only sink, which Connect and Disconnect replace while deliver may be reading it.
    std::mutex sinkLock;
    com::ComPtr<IOrvelConnectionEvents> sink;

    // The EFS module is made only if the main module was. Both get a raw pointer to this phone's
    // facts.
    HRESULT FinalConstruct()
    {
        HRESULT hr = com::makeObject(&module);
        module->facts = &facts;
        if (SUCCEEDED(hr)) {
            hr = com::makeObject(&efsModule);
            efsModule->facts = &facts;
        }
        return hr;
    }
    HRESULT get_PhoneMode(enPhoneMode* mode) override { return *mode = facts.mode, S_OK; }
    // Records the mode, then picks its result: offline and reset use their configured results, and
    // every other mode succeeds. Only success changes facts.mode, so a failed offline leaves the
    // phone in its previous mode.
    HRESULT put_PhoneMode(enPhoneMode mode) override
    {
        facts.modes.push_back(mode);
        const HRESULT hr = mode == modeDiagnosticOffline ? facts.offlineResult
            : mode == modeReset                          ? facts.resetResult
                                                         : S_OK;
        if (SUCCEEDED(hr)) {
            facts.mode = mode;
        }
        return hr;
    }
    HRESULT get_PhoneStatus(enPhoneStatus* status) override { return *status = facts.status, S_OK; }
    HRESULT get_Esn(ULONG* esn) override { return *esn = facts.esn, S_OK; }
    // The LONG argument is ignored. pmEfs fails while efs is -1, and the caller receives its own
    // reference.
    HRESULT GetPhoneModule(enPhoneModule kind, LONG, IOrvelPhoneModule** out) override
    {
        if (kind == pmEfs) {
            if (facts.efs == -1) {
                return E_FAIL;
            }
            *out = static_cast<IOrvelPhoneModule*>(efsModule.Get());
        } else {
            *out = static_cast<IOrvelPhoneModule*>(module.Get());
        }
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT get_FeatureMask(SHORT, BYTE*, SHORT* status) override
    {
        // A phone without the feature query leaves the bytes as they are.
        *status = facts.featureStatus;
        return S_OK;
    }
    // IOrvelPhone2
    HRESULT PutDynFeature(ULONG* result, INT size, CHAR* payload) override
    {
        // Logs the size and the first payload byte, so payload must hold at least one byte.
        facts.calls.push_back("put " + std::to_string(size) + " " + std::to_string(static_cast<BYTE>(payload[0])));
        *result = facts.dynPutResult;
        return S_OK;
    }
    HRESULT GetDynFeature(ULONG* result, INT size, CHAR* payload) override
    {
        facts.calls.push_back("get " + std::to_string(size));
        std::memcpy(payload, facts.dynGot.data(), 18);
        *result = 0;
        return S_OK;
    }
    HRESULT SetDipSwitches(CHAR*) override { return E_NOTIMPL; }
    HRESULT GetDipSwitches(CHAR*) override { return E_NOTIMPL; }
    // Logs the buffer size offered before itemList shrinks it.
    HRESULT DFItemQuery(SHORT* size, CHAR* list, BYTE* status) override
    {
        facts.calls.push_back("query " + std::to_string(*size));
        return itemList(size, list, status);
    }
    HRESULT DFItemVerify(BYTE item, BYTE value, BYTE hash, SHORT* size, CHAR* list, BYTE* status) override
    {
        facts.calls.push_back("verify " + std::to_string(item) + " " + std::to_string(value) + " "
            + std::to_string(hash) + " " + std::to_string(*size));
        return itemList(size, list, status);
    }
    // The first byte is printed as a CHAR, so values above 127 may print as negative numbers.
    HRESULT DFItemWrite(SHORT size, CHAR* data, BYTE* status) override
    {
        facts.calls.push_back("write " + std::to_string(size) + (size > 0 ? " " + std::to_string(data[0]) : ""));
        *status = facts.writeStatus;
        return S_OK;
    }
    // Checks the expected category, type and timeout through gtest and keeps the request. It
    // echoes at most *responseSize request bytes, then writes the status at bytes 131 and 132. The
    // response buffer therefore needs at least 133 bytes; *responseSize is not changed.
    HRESULT SendSync(LONG size, BYTE* request, enEventCat category, LONG type, ULONG timeout, SHORT* responseSize,
        BYTE* response) override
    {
        EXPECT_EQ(category, eventPhoneRaw);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(timeout, 2000u);
        facts.nvWrite.assign(request, request + size);
        std::memcpy(response, request, static_cast<std::size_t>(std::min<LONG>(size, *responseSize)));
        response[131] = static_cast<BYTE>(facts.nvWriteStatus);
        response[132] = static_cast<BYTE>(facts.nvWriteStatus >> 8);
        return S_OK;
    }
    HRESULT LockPhone(enLockMode) override
    {
        if (facts.locked) {
            // A second lock while locked fails with this code and leaves the phone locked.
            return static_cast<HRESULT>(0x80042014);
        }
        facts.locked = true;
        return S_OK;
    }
    HRESULT UnlockPhone() override
    {
        facts.locked = false;
        return S_OK;
    }
    // Connect keeps the client's IOrvelConnectionEvents as the sink, releasing any earlier one. It
    // hands out cookie 77, which Disconnect expects back.
    HRESULT Connect(IUnknown* client, LONG* cookie) override
    {
        std::lock_guard guard(sinkLock);
        ++facts.connects;
        client->QueryInterface(IID_IOrvelConnectionEvents, sink.ReleaseAndGetVoidAddressOf());
        *cookie = 77;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown*, LONG cookie) override
    {
        std::lock_guard guard(sinkLock);
        EXPECT_EQ(cookie, 77);
        ++facts.disconnects;
        sink.Reset();
        return S_OK;
    }
    // Fills 1, 2, 3 ... up to the smaller of listSize and *size, writes that count back, and sets
    // status 2. With *size 10 and listSize 37 the list is 1 to 10 and the size stays 10; with
    // *size 50 the size becomes 37.
    HRESULT itemList(SHORT* size, CHAR* list, BYTE* status)
    {
        for (SHORT i = 0; i < facts.listSize && i < *size; ++i) {
            list[i] = static_cast<CHAR>(i + 1);
        }
        *size = std::min(*size, facts.listSize);
        *status = 2;
        return S_OK;
    }
    // Hands the connected sink one reply, as the phone's delivery thread does.
    HRESULT deliver(std::vector<BYTE> bytes, SHORT instance, ULONG callback = 0, LONG type = 0,
        enEventCat category = eventPhoneRaw)
    {
        // The sink is copied under the lock and called outside it, so the sink may call Disconnect
        // from inside Event without blocking. With no sink the call returns E_FAIL.
        com::ComPtr<IOrvelConnectionEvents> target;
        {
            std::lock_guard guard(sinkLock);
            target = sink;
        }
        return target ? target->Event(static_cast<LONG>(bytes.size()), bytes.data(), category, type, instance, callback)
                      : E_FAIL;
    }
};

// Gives out the phone only for port 3 and only once phone is set. Each port-config request returns
// a fresh FakePortConfig unless hasPortConfig is false.
class FakeResources : public com::ComObjectRoot, public stubs::StubOrvelResources {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelResources>>;
    com::ComPtr<IOrvelPhone> phone;
    bool hasPortConfig = true;
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        if (!hasPortConfig) {
            return E_FAIL;
        }
        com::ComPtr<com::ComObject<FakePortConfig>> config;
        const HRESULT hr = com::makeObject(&config);
        *out = config.Detach();
        return hr;
    }
    HRESULT GetPhoneByPortId(SHORT portId, IOrvelPhone** out) override
    {
        if (portId != 3 || !phone) {
            return E_FAIL;
        }
        *out = phone.Get();
        (*out)->AddRef();
        return S_OK;
    }
};

// The server lends threads: ThreadStart runs the component's ThreadProcedure with the given index
// on a new std::thread, unless refuseThreads is set. join waits for every thread started so far.
class FakeServer : public com::ComObjectRoot, public stubs::QuietOrvelServer, public com::ConnectionPointContainer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>,
        com::Entry<IConnectionPointContainer>>;
    com::ConnectionPoint<IOrvelServerEvents> events{*this};
    com::ComPtr<com::ComObject<FakeResources>> resources;
    // Must be set before ThreadStart. The ComPtr that each thread captures holds a reference,
    // keeping the component alive until its procedure returns.
    std::atomic<IOrvelComponent*> component{nullptr};
    std::atomic<bool> refuseThreads{false};
    std::mutex threadsLock;
    std::vector<std::thread> threads;

    // Registers the events connection point so clients can advise on IOrvelServerEvents.
    FakeServer() { addConnectionPoint(events); }
    HRESULT FinalConstruct() { return com::makeObject(&resources); }
    HRESULT GetIOrvelResources(IOrvelResources** out) override
    {
        *out = resources.Get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT ThreadStart(SHORT, SHORT index) override
    {
        if (refuseThreads) {
            return E_FAIL;
        }
        com::ComPtr<IOrvelComponent> target(component.load());
        std::lock_guard guard(threadsLock);
        threads.emplace_back([target, index] { target->ThreadProcedure(index); });
        return S_OK;
    }
    // The vector is swapped out under the lock and joined outside it, so a running thread can
    // still call ThreadStart. Threads started during this join land in the new vector and need a
    // further join.
    void join()
    {
        std::vector<std::thread> ended;
        {
            std::lock_guard guard(threadsLock);
            ended.swap(threads);
        }
        for (auto& thread : ended) {
            thread.join();
        }
    }
};

// The client's sink: the events as lines.
class EventLog : public com::ComObjectRoot, public IOrvelServiceProgEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServiceProgEvents>>;
    HRESULT MyEvent(LONG) override { return S_OK; }
    // Logs "thread type result", with the result as eight hex digits.
    HRESULT ThreadHResult(LONG type, LONG result) override
    {
        char text[40];
        std::snprintf(text, sizeof text, "thread %ld %08X", static_cast<long>(type), static_cast<unsigned>(result));
        add(text);
        return S_OK;
    }
    // Logs state and command, then item and status as unsigned 16-bit values, so an item of -1
    // prints as 65535, then data as eight hex digits.
    HRESULT NVStatus(CHAR state, CHAR command, SHORT item, SHORT status, LONG data) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "nv %d %d %d %d %08X", state, static_cast<BYTE>(command),
            static_cast<USHORT>(item), static_cast<USHORT>(status), static_cast<unsigned>(data));
        add(text);
        return S_OK;
    }
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(lines_, {});
    }

private:
    void add(std::string line)
    {
        std::lock_guard guard(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace vemo::agents::serviceprog::test
