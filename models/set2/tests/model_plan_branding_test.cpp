// What the ZRT and Ostrin handsets keep besides their groups, against the
// fake phone and service-programming module and the stand-in groups served
// in this process: the dialing plan (its request and send rules, the copy
// LoadDialingPlan keeps, the "DialingPlan" stream of a ZRN storage) and the
// carrier branding (the copy LoadCarrierBrandingInfo keeps and the block it
// hands to group 8, the "CarrierBranding" stream fetched from group 8), and
// a save into a storage that refuses one of these extras or the roaming
// lists. Values are written down from the classes' behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "com/storage/structured_storage.h"
#include "models/framework/COrvelModel.h"
#include "models/framework/NvImageReader.h"
#include "models/groups/tests/faulty_storage.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"
#include "models/set2/tests/model_fakes.h"

namespace vemo::models::test {
namespace {

using groups::test::FaultyStorage;
using set1::kAndelOlva;
using set2::kMendleOlva;
using set2::kOstrinOlva;
using set2::kOstrinRuvo;
using set2::kZrtKembo;
using set2::kZrtLissel;
using set2::kZrtMoska;
using set2::kZrtNerro;
using set2::kZrtPomel;
using set2::kZrtSefti;

const ModelClass* const kZrt[] = {&kZrtNerro, &kZrtKembo, &kZrtLissel, &kZrtMoska, &kZrtPomel, &kZrtSefti};
const ModelClass* const kZrtWithList[] = {&kZrtNerro, &kZrtLissel, &kZrtSefti};

bool keepsList(const ModelClass* model)
{
    return model == &kZrtNerro || model == &kZrtLissel || model == &kZrtSefti;
}

std::vector<BYTE> pattern(std::size_t size, BYTE seed)
{
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<BYTE>(seed + i * 13);
    }
    return bytes;
}

// A client's stream that gives `good` bytes and then fails, as one whose
// client went away half-way.
class BrokenStream : public com::ComObjectRoot, public IStream {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IStream>, com::Entry<ISequentialStream>>;
    ULONG good = 0;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (given_ >= good) {
            return STG_E_READFAULT;
        }
        const ULONG count = std::min(cb, good - given_);
        std::memset(pv, 0x5A, count);
        given_ += count;
        if (pcbRead != nullptr) {
            *pcbRead = count;
        }
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        return com::copyStream(this, target, cb, read, written);
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

private:
    ULONG given_ = 0;
};

class PlanBrandingTest : public ModelFixture {
protected:
    // A test control removed (a value of 0 would make the call succeed
    // without doing its work).
    void clearTestValue(const std::string& name)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
        RegDeleteValue(key, name.c_str());
        RegCloseKey(key);
    }
    COrvelModel* object(const com::ComPtr<IOrvelModel>& made) { return static_cast<COrvelModel*>(made.Get()); }
    static std::optional<std::vector<BYTE>> bytesOf(const com::ComPtr<IStream>& stream)
    {
        return stream ? std::optional(streamBytes(stream.Get())) : std::nullopt;
    }
    com::ComPtr<IStorage> newStorage(const std::string& name)
    {
        com::ComPtr<IStorage> storage;
        EXPECT_EQ(StgCreateDocfile((root_ / (name + ".zrn")).c_str(),
                      STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.ReleaseAndGetAddressOf()),
            S_OK);
        return storage;
    }
    // A named stream of a storage, or nothing.
    static std::optional<std::vector<BYTE>> streamIn(IStorage* storage, const char* name)
    {
        com::ComPtr<IStream> stream;
        if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                stream.ReleaseAndGetAddressOf()))) {
            return std::nullopt;
        }
        return streamBytes(stream.Get());
    }
    // The 300 bytes group 8 of a model holds.
    static std::vector<BYTE> groupBranding(const com::ComPtr<IOrvelModel>& made)
    {
        com::ComPtr<IOrvelNvGroup8> group;
        EXPECT_EQ(made->QueryInterface(IID_IOrvelNvGroup8, group.ReleaseAndGetVoidAddressOf()), S_OK);
        std::vector<BYTE> block(300, 0xEE);
        EXPECT_EQ(group->GetCarrierBranding(block.data()), S_OK);
        return block;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& prefix)
    {
        return std::any_of(lines.begin(), lines.end(),
            [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    // The groups the call log shows saved to the phone.
    static std::vector<std::string> phoneSaves(const std::vector<std::string>& log)
    {
        std::vector<std::string> saves;
        for (const auto& line : log) {
            if (line.find("SaveToPhone") != std::string::npos) {
                saves.push_back(line.substr(0, line.find(' ')));
            }
        }
        return saves;
    }
};

// Create, the feature mask, LoadPRL and LoadDialingPlan of the six ZRT
// handsets.
TEST_F(PlanBrandingTest, TheZrtHandsetsTakeTheirListAndPlanByTheirRules)
{
    for (const ModelClass* zrt : kZrt) {
        SCOPED_TRACE(zrt->name);
        auto made = model(*zrt);
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->Create(), S_OK);
        EXPECT_EQ(lines(log), (std::vector<std::string>{"10 Slot6 33", "10 Slot8 33"}));
        // A failing first call stops Create, which still succeeds.
        std::filesystem::remove(log);
        setTestValue("FailCall10.106", static_cast<DWORD>(E_ACCESSDENIED));
        EXPECT_EQ(made->Create(), S_OK);
        EXPECT_EQ(lines(log), (std::vector<std::string>{"10 Slot6 33"}));
        clearTestValue("FailCall10.106");
        SAFEARRAY* mask = SafeArrayCreateVector(VT_I1, 0, 54);
        static_cast<BYTE*>(mask->pvData)[21] = 0x04;
        EXPECT_EQ(made->put_FeatureQueryMask(&mask), S_OK);
        SafeArrayDestroy(mask);
        EXPECT_EQ(made->put_Feature(1, 1), S_OK);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf({1}).Get()), S_OK);
        EXPECT_FALSE(object(made)->carrierBranding());

        if (keepsList(zrt)) {
            // The stream is looked at before the NAM.
            EXPECT_EQ(made->LoadPRL(1, nullptr), E_POINTER);
            EXPECT_EQ(made->LoadPRL(1, streamOf({1, 2}).Get()), E_FAIL);
            EXPECT_EQ(made->LoadPRL(0, streamOf({1, 2}).Get()), S_OK);
            EXPECT_EQ(bytesOf(object(made)->roamingList(0)), (std::vector<BYTE>{1, 2}));
        } else {
            EXPECT_EQ(made->LoadPRL(5, nullptr), S_OK);
            EXPECT_EQ(made->LoadPRL(0, streamOf({1, 2}).Get()), S_OK);
            EXPECT_FALSE(object(made)->roamingList(0));
        }

        // The NAM is not looked at; the copy is whole, from the source's
        // position.
        auto source = streamOf({9, 1, 2, 3});
        LARGE_INTEGER one{};
        one.QuadPart = 1;
        source->Seek(one, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(made->LoadDialingPlan(9, source.Get()), S_OK);
        EXPECT_EQ(bytesOf(object(made)->dialingPlan()), (std::vector<BYTE>{1, 2, 3}));
        // A null stream keeps the plan held.
        EXPECT_EQ(made->LoadDialingPlan(0, nullptr), E_POINTER);
        EXPECT_EQ(bytesOf(object(made)->dialingPlan()), (std::vector<BYTE>{1, 2, 3}));
        // A stream longer than the largest plan keeps it too; the largest is taken.
        EXPECT_EQ(made->LoadDialingPlan(0, streamOf(pattern(kMaxDialingPlanFile + 1, 1)).Get()), E_FAIL);
        EXPECT_EQ(bytesOf(object(made)->dialingPlan()), (std::vector<BYTE>{1, 2, 3}));
        EXPECT_EQ(made->LoadDialingPlan(0, streamOf(pattern(kMaxDialingPlanFile, 2)).Get()), S_OK);
        EXPECT_EQ(bytesOf(object(made)->dialingPlan()), pattern(kMaxDialingPlanFile, 2));
        // An argument that is no stream leaves an empty plan.
        EXPECT_EQ(made->LoadDialingPlan(0, static_cast<IOrvelPhoneModelEvents*>(sink_.Get())), E_POINTER);
        EXPECT_EQ(bytesOf(object(made)->dialingPlan()), std::vector<BYTE>{});
    }
}

// A client's stream that fails half-way: the load fails with the stream's
// failure and the plan or branding held stays as it was; group 8 is not
// called.
TEST_F(PlanBrandingTest, AStreamThatFailsHalfWayLeavesWhatTheModelHeld)
{
    const auto broken = [] {
        auto stream = makeObject<BrokenStream>();
        stream->good = 50;
        return stream;
    };
    auto zrt = model(kZrtNerro);
    ASSERT_EQ(zrt->LoadDialingPlan(0, streamOf({1, 2, 3}).Get()), S_OK);
    EXPECT_EQ(zrt->LoadDialingPlan(0, static_cast<IStream*>(broken().Get())), STG_E_READFAULT);
    EXPECT_EQ(bytesOf(object(zrt)->dialingPlan()), (std::vector<BYTE>{1, 2, 3}));

    auto ostrin = model(kOstrinRuvo);
    ASSERT_EQ(ostrin->LoadCarrierBrandingInfo(streamOf({4, 5}).Get()), S_OK);
    const auto log = callLog();
    std::filesystem::remove(log);
    EXPECT_EQ(ostrin->LoadCarrierBrandingInfo(static_cast<IStream*>(broken().Get())), STG_E_READFAULT);
    EXPECT_EQ(bytesOf(object(ostrin)->carrierBranding()), (std::vector<BYTE>{4, 5}));
    EXPECT_FALSE(has(lines(log), "8 Slot54"));
}

// The dialing-plan request on load: S_OK keeps the plan; phone code 67 and
// any success up to 0x2000 drop it and go on; another phone code fails as
// 0x80040000 plus the low word before any group; a failure stays itself.
TEST_F(PlanBrandingTest, TheZrtLoadKeepsThePlanByThePhonesResult)
{
    const struct {
        HRESULT requested;
        HRESULT result;
        bool kept;
    } cases[] = {
        {S_OK, S_OK, true},
        {0x00042043, S_OK, false},
        {S_FALSE, S_OK, false},
        {0x00002000, S_OK, false},
        {0x00042041, static_cast<HRESULT>(0x80042041), false},
        {0x00002001, static_cast<HRESULT>(0x80042001), false},
        {static_cast<HRESULT>(0x80042044), static_cast<HRESULT>(0x80042044), true},
    };
    for (const ModelClass* zrt : {&kZrtNerro, &kZrtKembo}) {
        for (const auto& row : cases) {
            SCOPED_TRACE(std::string(zrt->name) + " " + std::to_string(row.requested));
            auto made = model(*zrt);
            ASSERT_EQ(made->LoadDialingPlan(0, streamOf({7, 7}).Get()), S_OK);
            state_->plan = {0xD0, 0xD1, 0xD2};
            state_->requestPlanResult = row.requested;
            const auto log = callLog();
            std::filesystem::remove(log);
            EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, 1), row.result);
            const auto events = sink_->take();
            std::vector<std::string> before = {"spc 246813"};
            if (keepsList(zrt)) {
                before.push_back("request-prl 0");
            }
            before.push_back("request-dp");
            const auto made_calls = calls();
            EXPECT_EQ(std::vector<std::string>(made_calls.begin(), made_calls.begin() + before.size()), before);
            // The plan read replaces the one given, whatever the result.
            EXPECT_EQ(bytesOf(object(made)->dialingPlan()),
                row.kept ? std::optional(std::vector<BYTE>{0xD0, 0xD1, 0xD2}) : std::nullopt);
            if (SUCCEEDED(row.result)) {
                SHORT count = 0;
                made->get_LoadInterfaceCount(1, &count);
                EXPECT_EQ(events.size(), static_cast<std::size_t>(count) + 1);
                EXPECT_EQ(events.back(), finalEvent(events, false));
            } else {
                // No group is loaded.
                EXPECT_EQ(events.back(), "L 32767 1");
                EXPECT_EQ(events.size(), before.size());
                EXPECT_TRUE(lines(log).empty());
            }
        }
    }
}

// The dialing-plan send on save: only S_OK goes on. A failure is the
// result; a success value other than S_OK fails with E_FAIL (passed on
// unchanged it would report a save that stopped, groups unsaved and the
// phone offline, as a success). Either way the final event carries 32767,
// no group is saved and the phone is not reset. Without a plan nothing is
// sent and the step's event still fires.
TEST_F(PlanBrandingTest, TheZrtSaveStopsUnlessThePhoneTakesThePlan)
{
    const struct {
        HRESULT sent;
        HRESULT result;
    } cases[] = {
        {static_cast<HRESULT>(0x80042045), static_cast<HRESULT>(0x80042045)},
        {S_FALSE, E_FAIL},
        {0x00042043, E_FAIL},
    };
    for (const ModelClass* zrt : {&kZrtSefti, &kZrtMoska}) {
        SCOPED_TRACE(zrt->name);
        const std::vector<std::string> prlEvent = keepsList(zrt) ? std::vector<std::string>{"S 0 0"}
                                                                 : std::vector<std::string>{};
        for (const auto& row : cases) {
            auto made = model(*zrt);
            ASSERT_EQ(made->LoadDialingPlan(0, streamOf({1, 2, 3, 4}).Get()), S_OK);
            state_->sendPlanResult = row.sent;
            const auto log = callLog();
            std::filesystem::remove(log);
            EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 0), row.result);
            std::vector<std::string> events = {"S 0 0", "S 0 0"};
            events.insert(events.end(), prlEvent.begin(), prlEvent.end());
            events.push_back("S 32767 1");
            EXPECT_EQ(sink_->take(), events);
            EXPECT_EQ(calls(), (std::vector<std::string>{"mode 4", "spc 246813", "send-dp 4"}));
            EXPECT_TRUE(phoneSaves(lines(log)).empty());
            // The plan stays for another try.
            EXPECT_EQ(bytesOf(object(made)->dialingPlan()), (std::vector<BYTE>{1, 2, 3, 4}));
        }
        state_->sendPlanResult = S_OK;
        // Code 67 on load leaves no plan: the save sends none, fires the
        // step's event and saves every group but 1.
        auto made = model(*zrt);
        state_->requestPlanResult = 0x00042043;
        ASSERT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, 0), S_OK);
        state_->requestPlanResult = S_OK;
        sink_->take();
        calls();
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 0), S_OK);
        const auto events = sink_->take();
        EXPECT_EQ(events.size(), 17u - (keepsList(zrt) ? 0 : 1));
        const auto made_calls = calls();
        EXPECT_FALSE(has(made_calls, "send-dp"));
        EXPECT_EQ(made_calls.back(), "mode 5");
        EXPECT_EQ(phoneSaves(lines(log)),
            (std::vector<std::string>{"2", "4", "5", "7", "8", "14", "16", "10", "11", "12", "13"}));
    }
}

// The roaming list of the ZRT handsets that keep one follows the lenient
// rule both ways: code 55 on load leaves no list and the load goes on; on
// save it is accepted, the list stays and the save goes on.
TEST_F(PlanBrandingTest, TheZrtListRuleAcceptsCode55BothWays)
{
    for (const ModelClass* zrt : kZrtWithList) {
        SCOPED_TRACE(zrt->name);
        auto made = model(*zrt);
        state_->prl[0] = {5, 5};
        state_->requestResult[0] = 0x00042037;
        EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, 1), S_OK);
        EXPECT_FALSE(object(made)->roamingList(0));
        auto events = sink_->take();
        EXPECT_EQ(events.back(), finalEvent(events, false));
        state_->requestResult.clear();
        ASSERT_EQ(made->LoadPRL(0, streamOf({1, 2, 3}).Get()), S_OK);
        state_->sendResult[0] = 0x00042037;
        EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 1), S_OK);
        events = sink_->take();
        EXPECT_EQ(events.back(), finalEvent(events, false));
        EXPECT_EQ(bytesOf(object(made)->roamingList(0)), (std::vector<BYTE>{1, 2, 3}));
        const auto made_calls = calls();
        EXPECT_TRUE(has(made_calls, "send-prl 0 3"));
        EXPECT_EQ(made_calls.back(), "mode 5");
        state_->sendResult.clear();
    }
}

// SaveToStream of the ZRT handsets: groups 1, 4, 5, 2, 7, 8, 14, 16, 10
// (LoadFromStream 1, 2, 4, 5, 7, 8, 14, 16, 10); for type 0 the list of
// NAM 0 and its items 217 and 231 (list variant) and the "DialingPlan"
// stream, each only when held; type 1 writes no extras.
TEST_F(PlanBrandingTest, TheZrtStreamsMoveTheirGroupsThenTheListAndPlan)
{
    const auto storageCalls = [](const std::vector<std::string>& log, const char* call) {
        std::vector<std::string> kinds;
        for (const auto& line : log) {
            if (line.find(call) != std::string::npos) {
                kinds.push_back(line.substr(0, line.find(' ')));
            }
        }
        return kinds;
    };
    for (const ModelClass* zrt : kZrt) {
        SCOPED_TRACE(zrt->name);
        auto made = model(*zrt);
        const auto log = callLog();
        // Nothing held: the groups alone.
        auto bare = newStorage(std::string(zrt->name) + "-bare");
        std::filesystem::remove(log);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), bare.Get(), 0, 0), S_OK);
        EXPECT_EQ(storageCalls(lines(log), "SaveToStorage"),
            (std::vector<std::string>{"1", "4", "5", "2", "7", "8", "14", "16", "10"}));
        EXPECT_FALSE(streamIn(bare.Get(), "DialingPlan"));
        EXPECT_FALSE(streamIn(bare.Get(), "Roaming_List_00000000"));

        const auto plan = pattern(72, 3);
        ASSERT_EQ(made->LoadDialingPlan(0, streamOf(plan).Get()), S_OK);
        made->LoadPRL(0, streamOf({5, 6, 7}).Get());
        // An NV image of no record: the version bytes and their CRC.
        auto image = streamOf({});
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), image.Get(), 1, 0), S_OK);
        EXPECT_EQ(streamBytes(image.Get()), (std::vector<BYTE>{0x00, 0x02, 0x55, 0x2C}));

        auto storage = newStorage(zrt->name);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
        EXPECT_EQ(streamIn(storage.Get(), "DialingPlan"), plan);
        if (keepsList(zrt)) {
            EXPECT_EQ(streamIn(storage.Get(), "Roaming_List_00000000"), (std::vector<BYTE>{5, 6, 7}));
            com::ComPtr<IStorage> item;
            EXPECT_EQ(storage->OpenStorage("00000217", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                          item.ReleaseAndGetAddressOf()),
                S_OK);
        } else {
            EXPECT_FALSE(streamIn(storage.Get(), "Roaming_List_00000000"));
        }

        std::filesystem::remove(log);
        ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
        EXPECT_EQ(storageCalls(lines(log), "LoadFromStorage"),
            (std::vector<std::string>{"1", "2", "4", "5", "7", "8", "14", "16", "10"}));
    }
}

// SaveToStream of type 0 into a storage that refuses one write of the ZRN
// extras (an element it will not create, a stream that takes no byte on a
// full disk, the configuration's commit) fails with STG_E_WRITEFAULT, the
// groups' result for a refused write, so a backup never lacks a list, the
// plan or the branding unseen. What is not held, or not kept by the class,
// is not written: a storage that would refuse it does not stop the save,
// and the extras that are written land.
TEST_F(PlanBrandingTest, AZrnExtraTheStorageRefusesFailsTheSave)
{
    const std::set<std::string> zrtExtras{"Roaming_List_00000000", "00000217", "00000231", "DialingPlan"};
    const HRESULT refused = STG_E_WRITEFAULT;
    const struct {
        const char* what;
        const ModelClass* model;
        bool held; // the lists, the plan and the branding loaded, where the class keeps them
        std::set<std::string> refused;
        std::set<std::string> writeless;
        bool refuseCommit;
        HRESULT expected;
        const char* landed; // a stream the storage holds after the save
    } cases[] = {
        {"NAM 0's list", &kZrtNerro, true, {"Roaming_List_00000000"}, {}, false, refused, nullptr},
        {"NAM 1's list", &kOstrinRuvo, true, {"Roaming_List_00000001"}, {}, false, refused, nullptr},
        {"a list on a full disk", &kOstrinRuvo, true, {}, {"Roaming_List_00000000"}, false, refused, nullptr},
        {"item 217", &kZrtNerro, true, {"00000217"}, {}, false, refused, nullptr},
        {"item 231", &kZrtNerro, true, {"00000231"}, {}, false, refused, nullptr},
        {"item 231 of a board", &kAndelOlva, true, {"00000231"}, {}, false, refused, nullptr},
        {"the dialing plan", &kZrtNerro, true, {"DialingPlan"}, {}, false, refused, nullptr},
        {"the dialing plan on a full disk", &kZrtKembo, true, {}, {"DialingPlan"}, false, refused, nullptr},
        {"the branding", &kOstrinOlva, true, {"CarrierBranding"}, {}, false, refused, nullptr},
        {"the branding on a full disk", &kOstrinRuvo, true, {}, {"CarrierBranding"}, false, refused, nullptr},
        {"the commit", &kZrtNerro, true, {}, {}, true, refused, nullptr},
        {"the commit of a board", &kAndelOlva, true, {}, {}, true, refused, nullptr},
        // Skipped, so never refused.
        {"nothing held", &kZrtNerro, false, zrtExtras, {}, false, S_OK, nullptr},
        {"a class without a list", &kZrtKembo, true, {"Roaming_List_00000000", "00000217", "00000231"}, {}, false, S_OK,
            "DialingPlan"},
        {"a class without a dialing plan", &kOstrinRuvo, true, {"DialingPlan"}, {}, false, S_OK, "CarrierBranding"},
        {"a class without branding", &kZrtNerro, true, {"CarrierBranding"}, {}, false, S_OK, "DialingPlan"},
        {"a board without item 217", &kAndelOlva, true, {"00000217"}, {}, false, S_OK, "Roaming_List_00000001"},
        {"a class without extras", &kMendleOlva, true, zrtExtras, {}, true, S_OK, nullptr},
    };
    int round = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        auto made = model(*row.model);
        if (row.held) {
            made->LoadPRL(0, streamOf({5, 6, 7}).Get());
            made->LoadPRL(1, streamOf({8, 9}).Get());
            made->LoadDialingPlan(0, streamOf(pattern(72, 3)).Get());
            made->LoadCarrierBrandingInfo(streamOf(pattern(120, 4)).Get());
        }
        com::ComPtr<com::ComObject<FaultyStorage>> storage;
        ASSERT_EQ(com::makeObject<FaultyStorage>(&storage), S_OK);
        storage->inner = newStorage("refusing" + std::to_string(round++));
        storage->refused = row.refused;
        storage->writeless = row.writeless;
        storage->refuseCommit = row.refuseCommit;
        EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), static_cast<IStorage*>(storage.Get()), 0, 0), row.expected);
        if (row.landed != nullptr) {
            EXPECT_TRUE(streamIn(storage->inner.Get(), row.landed));
        }
    }
}

// LoadCarrierBrandingInfo of both Ostrin handsets: the client's stream is
// kept whole (up to four times the block); its first 300 bytes, padded
// with zeros, go to group 8; an empty stream reaches no group.
TEST_F(PlanBrandingTest, TheOstrinHandsetsHandTheBrandingToGroup8)
{
    for (const ModelClass* ostrin : {&kOstrinOlva, &kOstrinRuvo}) {
        SCOPED_TRACE(ostrin->name);
        auto made = model(*ostrin);
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(nullptr), E_POINTER);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf({}).Get()), S_OK);
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), std::vector<BYTE>{});
        EXPECT_FALSE(has(lines(log), "8 Slot54"));

        const auto twenty = pattern(20, 1);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf(twenty).Get()), S_OK);
        EXPECT_TRUE(has(lines(log), "8 Slot54"));
        auto expected = twenty;
        expected.resize(300, 0);
        EXPECT_EQ(groupBranding(made), expected);
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), twenty);

        const auto long1000 = pattern(1000, 2);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf(long1000).Get()), S_OK);
        EXPECT_EQ(groupBranding(made), std::vector<BYTE>(long1000.begin(), long1000.begin() + 300));
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), long1000);

        // Past the bound: refused, nothing changes.
        std::filesystem::remove(log);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf(pattern(kMaxCarrierBrandingCopy + 1, 3)).Get()), E_FAIL);
        EXPECT_FALSE(has(lines(log), "8 Slot54"));
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), long1000);
        // Group 8's refusal is the result; the copy is kept.
        setTestValue("FailCall8.154", static_cast<DWORD>(0x80040208));
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf(twenty).Get()), static_cast<HRESULT>(0x80040208));
        clearTestValue("FailCall8.154");
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), twenty);
        // No stream: an empty branding.
        EXPECT_EQ(made->LoadCarrierBrandingInfo(static_cast<IOrvelPhoneModelEvents*>(sink_.Get())), E_POINTER);
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), std::vector<BYTE>{});
    }
}

// SaveToStream of type 0 writes group 8's block as "CarrierBranding" (after
// OstrinRuvo's lists) and keeps it; type 1 asks group 8 for nothing, the
// image holding group 8's records alone; group 8's refusal ends the method
// with its HRESULT after the groups.
TEST_F(PlanBrandingTest, TheOstrinStreamsWriteGroup8sBrandingBlock)
{
    for (const ModelClass* ostrin : {&kOstrinOlva, &kOstrinRuvo}) {
        SCOPED_TRACE(ostrin->name);
        auto made = model(*ostrin);
        const auto block = pattern(120, 4);
        ASSERT_EQ(made->LoadCarrierBrandingInfo(streamOf(block).Get()), S_OK);
        made->LoadPRL(1, streamOf({8, 9}).Get());
        const auto log = callLog();
        std::filesystem::remove(log);
        // An NV image of group 8's three records and nothing else.
        auto image = streamOf({});
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), image.Get(), 1, 0), S_OK);
        EXPECT_FALSE(has(lines(log), "8 Slot53"));
        EXPECT_EQ(streamBytes(image.Get()).size(), 2 + 3 * 133 + 2u);
        NvImageReader reader;
        ASSERT_EQ(reader.Open(image.Detach()), S_OK);
        std::vector<BYTE> carrier(300);
        ASSERT_EQ(reader.GetCarrierInfo(carrier.data()), S_OK);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), carrier.begin()));

        auto storage = newStorage(ostrin->name);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
        auto expected = block;
        expected.resize(300, 0);
        EXPECT_EQ(streamIn(storage.Get(), "CarrierBranding"), expected);
        EXPECT_EQ(bytesOf(object(made)->carrierBranding()), expected);
        EXPECT_EQ(streamIn(storage.Get(), "Roaming_List_00000001"),
            ostrin == &kOstrinRuvo ? std::optional(std::vector<BYTE>{8, 9}) : std::nullopt);

        setTestValue("FailCall8.153", static_cast<DWORD>(0x80040208));
        std::filesystem::remove(log);
        auto failing = newStorage(std::string(ostrin->name) + "-failing");
        EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), failing.Get(), 0, 0), static_cast<HRESULT>(0x80040208));
        clearTestValue("FailCall8.153");
        const auto all = lines(log);
        EXPECT_TRUE(has(all, "16 SaveToStorage"));
        EXPECT_FALSE(streamIn(failing.Get(), "CarrierBranding"));
        // The lock was let go.
        EXPECT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
    }
}

// The Ostrin handsets' other methods, and OstrinRuvo's strict send rule
// after the SPC that comes before the offline switch.
TEST_F(PlanBrandingTest, TheOstrinHandsetsOtherMethodsAndStrictSendRule)
{
    for (const ModelClass* ostrin : {&kOstrinOlva, &kOstrinRuvo}) {
        SCOPED_TRACE(ostrin->name);
        auto made = model(*ostrin);
        const auto log = callLog();
        std::filesystem::remove(log);
        setTestValue("FailCall10.108", static_cast<DWORD>(E_ACCESSDENIED));
        EXPECT_EQ(made->Create(), S_OK);
        clearTestValue("FailCall10.108");
        EXPECT_EQ(lines(log), (std::vector<std::string>{"10 Slot6 109", "10 Slot8 99"}));
        EXPECT_EQ(made->LoadDialingPlan(0, streamOf({1}).Get()), S_OK);
        EXPECT_FALSE(object(made)->dialingPlan());
        EXPECT_EQ(made->put_Feature(1, 1), S_OK);
        EXPECT_EQ(made->put_SwVersion(1), S_OK);
        if (ostrin == &kOstrinOlva) {
            EXPECT_EQ(made->LoadPRL(0, nullptr), S_OK);
            EXPECT_EQ(made->LoadPRL(0, streamOf({1}).Get()), S_OK);
            EXPECT_FALSE(object(made)->roamingList(0));
        }
    }
    auto made = model(kOstrinRuvo);
    ASSERT_EQ(made->LoadPRL(0, streamOf({1, 2, 3}).Get()), S_OK);
    state_->sendResult[0] = 0x00042037;
    const auto log = callLog();
    std::filesystem::remove(log);
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 1), static_cast<HRESULT>(0x80042037));
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 32767 1"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"spc 246813", "mode 4", "send-prl 0 3"}));
    EXPECT_TRUE(phoneSaves(lines(log)).empty());
}

} // namespace
} // namespace vemo::models::test
