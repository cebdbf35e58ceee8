// A phone and its service-programming module for the model tests without
// a port: the phone records its mode changes, the module records SPC and
// roaming-list calls, answers RequestPRL and SendPRL with results a test
// sets per NAM, and refuses every NV request (so a group's transfer ends at
// once with each request counted as failed). The model's events are
// recorded by a sink. The stand-in groups and the translator are served
// in-process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/memory_stream.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_tarrow.h"
#include "interfaces/tests/orvel_stubs.h"
#include "models/framework/model_class.h"
#include "models/groups/nv_group_factory.h"
#include "models/framework/model_factory.h"
#include "models/groups/nv_group_table.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"

namespace vemo::models::test {

// State shared by the fake module and the fake phone through one shared_ptr. The mutex guards
// every member below; the fakes read and write these members while holding it.
struct FakeState {
    std::mutex mutex;
    // "spc CODE", "request-prl N", "send-prl N SIZE", "request-dp", "send-dp SIZE", "mode M"
    std::vector<std::string> calls;
    // A NAM missing from this map makes RequestPRL return S_OK.
    std::map<int, HRESULT> requestResult; // RequestPRL result per NAM (default S_OK)
    // A NAM with no entry gets nothing written, so the caller's stream stays as it was.
    std::map<int, std::vector<BYTE>> prl; // what RequestPRL writes for a NAM
    // SendPRL result per NAM; a NAM that isn't listed gives S_OK.
    std::map<int, HRESULT> sendResult;
    std::map<int, std::vector<BYTE>> sent; // what SendPRL read
    // Keyed by the mode enum cast to int, the same value that appears in the "mode M" call string.
    std::map<int, HRESULT> modeResult; // put_PhoneMode result per mode (default S_OK)
    std::vector<BYTE> plan; // what RequestDialingPlan writes
    HRESULT requestPlanResult = S_OK;
    std::vector<BYTE> sentPlan; // what SendDialingPlan read
    HRESULT sendPlanResult = S_OK;
    // Runs after the call is recorded and without the mutex held, so it may record calls or lock
    // the mutex itself.
    std::function<void()> onSpc; // runs inside SendSPC
    // Its effect doesn't change the answer: both requests still return E_FAIL after it runs.
    std::function<void()> onNvRequest; // runs inside RequestNVItem and SendNVItem
    // What GetNVItem answers per item: its result, status and data (an item
    // not listed: E_NOTIMPL). Item 372 answers 12 with status 0 unless a
    // test says otherwise.
    struct NvAnswer {
        HRESULT result = S_OK;
        SHORT status = 0;
        std::vector<BYTE> data;
    };
    // A test that assigns this map replaces it whole, which drops the default entry for item 372
    // along with it.
    std::map<int, NvAnswer> nvItems{{372, {S_OK, 0, {12, 0}}}};
    // Appended before the lookup, so items that answer E_NOTIMPL are listed here too.
    std::vector<int> nvReads; // the items GetNVItem was asked for, in order
    // Takes the mutex itself, and std::mutex is not recursive. Callers therefore record before
    // taking their own lock_guard; doing it the other way round would deadlock.
    void record(std::string call)
    {
        std::lock_guard guard(mutex);
        calls.push_back(std::move(call));
    }
};

// Rewinds to the start, then reads in 4096-byte chunks until Read fails or returns no bytes. The
// stream is left at its end. A 5000-byte stream reads 4096, then 904, then 0, which ends the loop.
inline std::vector<BYTE> streamBytes(IStream* stream)
{
    std::vector<BYTE> bytes;
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    BYTE buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    return bytes;
}

// A memory stream holding `bytes`, at its start.
inline com::ComPtr<IStream> streamOf(const std::vector<BYTE>& bytes)
{
    com::ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    // Without this rewind a reader would start at the end and get zero bytes.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Exposes the phone-module and service-programming interfaces to the model. `state` is
// dereferenced without a check, so it must be set before the first call.
class FakeModule : public com::ComObjectRoot, public stubs::StubOrvelPhoneModule, public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModServiceProgramming>>;
    std::shared_ptr<FakeState> state;

    HRESULT RequestNVItem(IUnknown*, USHORT, BYTE, SHORT, ULONG) override { return refuseNvRequest(); }
    HRESULT SendNVItem(IUnknown*, USHORT, BYTE*, SHORT, ULONG) override { return refuseNvRequest(); }
    // Always answers S_OK, whatever the code is; the code text goes into the call log.
    HRESULT SendSPC(IUnknown*, BSTR code, LONG) override
    {
        state->record("spc " + std::string(com::bstrView(code)));
        if (state->onSpc) {
            state->onSpc();
        }
        return S_OK;
    }
    // Writes at the stream's current position without seeking. The bytes are written even when the
    // configured result is a failure. For example, with prl[1]={1,2,3} and
    // requestResult[1]=E_FAIL, three bytes are written and E_FAIL is returned.
    HRESULT RequestPRL(SHORT nam, IUnknown* unknown) override
    {
        state->record("request-prl " + std::to_string(nam));
        com::ComPtr<IStream> stream;
        unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
        std::lock_guard guard(state->mutex);
        if (const auto found = state->prl.find(nam); found != state->prl.end()) {
            ULONG written = 0;
            stream->Write(found->second.data(), static_cast<ULONG>(found->second.size()), &written);
        }
        const auto result = state->requestResult.find(nam);
        return result == state->requestResult.end() ? S_OK : result->second;
    }
    // The whole stream is read from its start before recording, so the logged SIZE is the full
    // stream length, not what lies past the caller's position. A repeated call for the same NAM
    // overwrites sent[nam].
    HRESULT SendPRL(SHORT nam, IUnknown* unknown) override
    {
        com::ComPtr<IStream> stream;
        unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
        const auto bytes = streamBytes(stream.Get());
        state->record("send-prl " + std::to_string(nam) + " " + std::to_string(bytes.size()));
        std::lock_guard guard(state->mutex);
        state->sent[nam] = bytes;
        const auto result = state->sendResult.find(nam);
        return result == state->sendResult.end() ? S_OK : result->second;
    }
    // Writes `plan` even when it is empty, and returns requestPlanResult in either case.
    HRESULT RequestDialingPlan(IUnknown* unknown) override
    {
        state->record("request-dp");
        com::ComPtr<IStream> stream;
        unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
        std::lock_guard guard(state->mutex);
        ULONG written = 0;
        stream->Write(state->plan.data(), static_cast<ULONG>(state->plan.size()), &written);
        return state->requestPlanResult;
    }
    HRESULT SendDialingPlan(IUnknown* unknown) override
    {
        com::ComPtr<IStream> stream;
        unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
        const auto bytes = streamBytes(stream.Get());
        state->record("send-dp " + std::to_string(bytes.size()));
        std::lock_guard guard(state->mutex);
        // Each call replaces the previous plan, so only the last one sent is kept.
        state->sentPlan = bytes;
        return state->sendPlanResult;
    }
    // Only a listed item touches data and status. At most 128 bytes are copied, so the caller's
    // buffer must hold that many. For item 372 by default: two bytes {12,0} are copied, status is
    // set to 0, and the call returns S_OK.
    HRESULT GetNVItem(USHORT item, BYTE, BYTE* data, SHORT* status) override
    {
        state->record("get-nv " + std::to_string(item));
        std::lock_guard guard(state->mutex);
        state->nvReads.push_back(item);
        const auto found = state->nvItems.find(item);
        if (found == state->nvItems.end()) {
            return E_NOTIMPL;
        }
        std::copy_n(found->second.data.begin(), std::min<std::size_t>(found->second.data.size(), 128), data);
        *status = found->second.status;
        return found->second.result;
    }
    // Not recorded in `calls`, unlike the other module methods.
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }

private:
    // The single path for both NV requests: run the hook, then refuse.
    HRESULT refuseNvRequest()
    {
        if (state->onNvRequest) {
            state->onNvRequest();
        }
        return E_FAIL;
    }
};

// A phone with no port that only hands out modules and accepts mode changes; every other member
// answers E_NOTIMPL.
class FakePhone : public com::ComObjectRoot, public IOrvelPhone {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>>;
    std::shared_ptr<FakeState> state;
    com::ComPtr<IOrvelPhoneModule> module;
    // While this is null, a pmEfs request falls through to the service-programming check below.
    com::ComPtr<IOrvelPhoneModule> efs; // the EFS module, when the test gives one

    HRESULT ConnectToPort(IOrvelComponent*) override { return E_NOTIMPL; }
    HRESULT DisconnectFromPort() override { return E_NOTIMPL; }
    // Each handed-out pointer gets an AddRef because the caller owns the reference. `module` must
    // be set before a service-programming request.
    HRESULT GetPhoneModule(enPhoneModule which, LONG, IOrvelPhoneModule** out) override
    {
        if (which == pmEfs && efs) {
            *out = efs.Get();
            (*out)->AddRef();
            return S_OK;
        }
        if (which != pmServiceProgramming) {
            return E_INVALIDARG;
        }
        *out = module.Get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT GetPhoneModuleFromClassId(GUID, IOrvelPhoneModule**) override { return E_NOTIMPL; }
    HRESULT get_Esn(ULONG*) override { return E_NOTIMPL; }
    HRESULT get_EsnAsString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PhoneStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_Port(IOrvelPort**) override { return E_NOTIMPL; }
    HRESULT LockPhone(enLockMode) override { return E_NOTIMPL; }
    HRESULT UnlockPhone() override { return E_NOTIMPL; }
    HRESULT get_IsPhoneLocked(LONG*) override { return E_NOTIMPL; }
    HRESULT PingPhone(LONG) override { return E_NOTIMPL; }
    HRESULT SetPhoneMode(enPhoneMode, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT get_PhoneMode(enPhoneMode*) override { return E_NOTIMPL; }
    // Records first and locks afterwards, because record takes the same mutex.
    HRESULT put_PhoneMode(enPhoneMode mode) override
    {
        state->record("mode " + std::to_string(static_cast<int>(mode)));
        std::lock_guard guard(state->mutex);
        const auto result = state->modeResult.find(static_cast<int>(mode));
        return result == state->modeResult.end() ? S_OK : result->second;
    }
    HRESULT get_FeatureQueryMask(BYTE**) override { return E_NOTIMPL; }
    HRESULT get_FeatureQueryMaskSize(USHORT*) override { return E_NOTIMPL; }
    HRESULT get_FeatureMask(SHORT, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT get_MobileModel(LONG*) override { return E_NOTIMPL; }
    HRESULT get_MspStatus(enPhoneStatus*) override { return E_NOTIMPL; }
    HRESULT get_MspMode(enPhoneMode*) override { return E_NOTIMPL; }
};

// Records the model's events as "L e f" / "S e f".
class EventSink : public com::ComObjectRoot, public IOrvelPhoneModelEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModelEvents>>;
    HRESULT InterfaceLoad(SHORT errors, SHORT final) override { return add('L', errors, final); }
    HRESULT InterfaceSave(SHORT errors, SHORT final) override { return add('S', errors, final); }
    // Hands back the events gathered so far and empties the list, so each call sees only events
    // that arrived since the last one.
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }

private:
    HRESULT add(char kind, SHORT errors, SHORT final)
    {
        std::lock_guard guard(mutex_);
        // InterfaceLoad(2, 0), for example, is stored as "L 2 0".
        events_.push_back(std::string(1, kind) + " " + std::to_string(errors) + " " + std::to_string(final));
        return S_OK;
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Serves the stand-in groups of every class id and the translator in this
// process for the life of the object.
class InProcessGroups {
public:
    // The translator's id comes first, then one id per row of the group table. A failed lookup or
    // registration only marks the test failed; the loop still goes on to the remaining ids.
    InProcessGroups()
    {
        std::vector<CLSID> ids{CLSID_OrvelNvTranslate};
        for (const auto& row : groups::groupClasses()) {
            ids.push_back(row.clsid);
        }
        for (const auto& id : ids) {
            com::ComPtr<IUnknown> factory;
            EXPECT_EQ(groups::getGroupClassObject(id, IID_IUnknown, factory.ReleaseAndGetVoidAddressOf()), S_OK);
            DWORD cookie = 0;
            EXPECT_EQ(CoRegisterClassObject(id, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
            cookies_.push_back(cookie);
        }
    }
    // Revokes every registration kept in cookies_, which ends in-process serving.
    ~InProcessGroups()
    {
        for (const DWORD cookie : cookies_) {
            CoRevokeClassObject(cookie);
        }
    }
    // A copy would revoke the same cookies a second time when it is destroyed.
    InProcessGroups(const InProcessGroups&) = delete;
    InProcessGroups& operator=(const InProcessGroups&) = delete;

private:
    std::vector<DWORD> cookies_;
};

// A model made from a description with an event sink advised, the fakes
// above as its phone, the stand-in groups served in process, and the
// groups' test controls.
class ModelFixture : public platform::RegistryFixture {
protected:
    // Groups are served before any object is made. The module and the phone share one FakeState,
    // so a test sees calls from both in a single ordered list.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        groups_ = std::make_unique<InProcessGroups>();
        state_ = std::make_shared<FakeState>();
        auto module = makeObject<FakeModule>();
        module->state = state_;
        phone_ = makeObject<FakePhone>();
        phone_->state = state_;
        // The cast selects the IOrvelPhoneModule base. From here the phone's reference keeps the
        // module alive after the local pointer goes.
        phone_->module = static_cast<IOrvelPhoneModule*>(module.Get());
        sink_ = makeObject<EventSink>();
    }
    // Releases the COM objects before revoking the class objects, then resets the time scale so a
    // test that changes it can't slow or speed up the next one.
    void TearDown() override
    {
        phone_.Reset();
        sink_.Reset();
        groups_.reset();
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }

    // Uses EXPECT, so a failure doesn't stop the test; the returned pointer may be null.
    template <class T> static com::ComPtr<com::ComObject<T>> makeObject()
    {
        com::ComPtr<com::ComObject<T>> object;
        EXPECT_EQ(com::makeObject<T>(&object), S_OK);
        return object;
    }

    // Wraps the one description in a single-entry class table and creates the model through its
    // factory; `outer` is passed on for aggregation.
    HRESULT create(const ModelClass& model, com::ComPtr<IOrvelModel>& out, IUnknown* outer = nullptr)
    {
        const ModelClass* classes[] = {&model};
        com::ComPtr<IClassFactory> factory;
        EXPECT_EQ(getModelClassObject(classes, model.clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
        return factory->CreateInstance(outer, IID_IOrvelModel, out.ReleaseAndGetVoidAddressOf());
    }
    // A model that fails to be created comes back null without a sink. The advise cookie is
    // dropped, so the sink stays advised for the model's lifetime.
    com::ComPtr<IOrvelModel> model(const ModelClass& description)
    {
        com::ComPtr<IOrvelModel> made;
        EXPECT_EQ(create(description, made), S_OK);
        if (made) {
            com::ComPtr<IConnectionPointContainer> container;
            made.As(&container);
            com::ComPtr<IConnectionPoint> point;
            container->FindConnectionPoint(IID_IOrvelPhoneModelEvents, point.ReleaseAndGetAddressOf());
            DWORD cookie = 0;
            point->Advise(static_cast<IOrvelPhoneModelEvents*>(sink_.Get()), &cookie);
        }
        return made;
    }
    IUnknown* phone() { return static_cast<IOrvelPhone*>(phone_.Get()); }
    // Takes the recorded calls and empties the list, like EventSink::take.
    std::vector<std::string> calls()
    {
        std::lock_guard guard(state_->mutex);
        return std::exchange(state_->calls, {});
    }
    // The ASSERT returns from this void function early, before any value is written, when the key
    // can't be created.
    void setTestValue(const std::string& name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
        RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    // The size counts the terminating NUL, as a REG_SZ value needs. The log file itself isn't
    // created here; only its path is stored in the key.
    std::filesystem::path callLog()
    {
        const auto log = root_ / "calls.log";
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
        const std::string path = log.string();
        RegSetValueEx(key, "CallLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
            static_cast<DWORD>(path.size() + 1));
        RegCloseKey(key);
        return log;
    }
    // A missing file reads as an empty vector.
    static std::vector<std::string> lines(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) {
            all.push_back(line);
        }
        return all;
    }

    std::unique_ptr<InProcessGroups> groups_;
    std::shared_ptr<FakeState> state_;
    com::ComPtr<com::ComObject<FakePhone>> phone_;
    com::ComPtr<com::ComObject<EventSink>> sink_;
    com::Bstr spc_{"246813"};
};

// The final event a transfer should end with: the sum of the progress
// events' failed commands, or 32767 after a failure.
inline std::string finalEvent(const std::vector<std::string>& events, bool failed)
{
    // `events` must not be empty, since back() is used. Each event except the last is parsed from
    // its third character; stoi stops at the space before the final field. For example, {"L 2
    // 0","L 3 0","L 5 1"} with failed=false gives "L 5 1"; with failed=true it gives "L 32767 1".
    int sum = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        sum += std::stoi(events[i].substr(2));
    }
    return events.back().substr(0, 2) + std::to_string(failed ? 32767 : sum) + " 1";
}

} // namespace vemo::models::test
