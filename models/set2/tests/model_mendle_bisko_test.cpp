// Model 01 on the model engine, against a fake phone and service-programming
// module and the stand-in groups served in this process: identity and
// aggregation, routing of replies, the roaming-list rules, LoadPRL, the
// operation lock, the events per operation type, Create and the feature
// mask, and a creation that fails.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <fstream>
#include <set>
#include <future>
#include <thread>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "com/file_stream.h"
#include "com/storage/structured_storage.h"
#include "com/safearray.h"
#include "models/framework/COrvelModel.h"
#include "models/framework/model_factory.h"
#include "models/framework/model_register.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"
#include "models/groups/COrvelNvGroup.h"
#include "models/groups/tests/ole_records.h"
#include "models/set2/tests/model_fakes.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"

namespace vemo::models::test {
namespace {

using set2::kMendleBisko;

// Adds nothing to ModelFixture; the tests use the fixture's state_, sink_, spc_, phone_ and root_
// members directly, model() for a ready object, and create() where the creation result itself is
// checked.
class MendleBiskoTest : public ModelFixture { };

TEST_F(MendleBiskoTest, QueryTableRefusesTheContractAndHandsKindsToTheirGroups)
{
    // model() returns a smart pointer that tests as false when construction failed, so the ASSERT
    // comes before any call through it.
    auto made = model(kMendleBisko);
    ASSERT_TRUE(made);
    com::ComPtr<IUnknown> refused;
    // The model must answer E_NOINTERFACE for this interface. refused is reused below for the
    // absent kinds, and each ReleaseAndGetVoidAddressOf call clears it first.
    EXPECT_EQ(made->QueryInterface(IID_IOrvelModelIntfLdSv, refused.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
    // Every kind in the class's query order must be reachable through QueryInterface on the model;
    // the streamed kind number names the failing iteration.
    for (const int kind : kMendleBisko.queryOrder) {
        com::ComPtr<IUnknown> group;
        ASSERT_EQ(made->QueryInterface(groupKindInterface(kind), group.ReleaseAndGetVoidAddressOf()), S_OK) << kind;
        // The group's identity is the model's.
        com::ComPtr<IUnknown> identity;
        // Asking the group for IUnknown and comparing it with the model's own IUnknown checks the
        // COM identity rule: an aggregated group must hand back its outer object.
        group->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
        com::ComPtr<IUnknown> own;
        made->QueryInterface(IID_IUnknown, own.ReleaseAndGetVoidAddressOf());
        EXPECT_EQ(identity.Get(), own.Get()) << kind;
    }
    com::ComPtr<IOrvelNvGroup4> kind4;
    ASSERT_EQ(made->QueryInterface(IID_IOrvelNvGroup4, kind4.ReleaseAndGetVoidAddressOf()), S_OK);
    // Seeded with -1 so an out-parameter left untouched cannot pass the check for zero NAMs.
    SHORT nams = -1;
    EXPECT_EQ(kind4->GetNamCount(&nams), S_OK);
    EXPECT_EQ(nams, 0);
    // Kinds 16, 17 and 26 are not served by this class, so each must be refused rather than handed
    // to some other group.
    for (const int absent : {16, 17, 26}) {
        EXPECT_EQ(made->QueryInterface(groupKindInterface(absent), refused.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
    }
    com::ComPtr<IConnectionPointContainer> container;
    // As() performs the QueryInterface for IConnectionPointContainer; S_OK means clients can
    // attach event sinks to the model itself.
    EXPECT_EQ(made.As(&container), S_OK);
}

TEST_F(MendleBiskoTest, CreationFailsWithTheFailingStepsResult)
{
    // A by-value copy of the class description, so changing its member list leaves the shared
    // kMendleBisko untouched for the other tests.
    ModelClass unregistered = kMendleBisko;
    GroupMember members[15];
    // members is a writable copy of the class's member rows; the copy's groups is then pointed at
    // it.
    std::copy(kMendleBisko.groups.begin(), kMendleBisko.groups.end(), members);
    // Giving the fourth member a class id nobody registered makes its creation fail. create must
    // return that REGDB_E_CLASSNOTREG and leave made empty.
    members[3].clsid = com::makeGuid("0D1E2F30-4152-6374-8596-A7B8C9DAEBFC");
    unregistered.groups = members;
    com::ComPtr<IOrvelModel> made;
    EXPECT_EQ(create(unregistered, made), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(made);

    // The test value makes one creation step return E_OUTOFMEMORY; create must return exactly that
    // result, not a generic failure.
    setTestValue("FailCreate12", static_cast<DWORD>(E_OUTOFMEMORY));
    const auto log = callLog();
    EXPECT_EQ(create(kMendleBisko, made), E_OUTOFMEMORY);
    // The translator first, then the groups in member order; nothing after
    // the failing one.
    auto created = lines(log);
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.front(), "0 create translator");
    // Dropping the translator's line makes entry n line up with groups[n].
    created.erase(created.begin());
    // Twelve lines means members 0 to 11 were tried; the failing one is the last logged, and none
    // after it were created.
    ASSERT_EQ(created.size(), 12u);
    // Each line's first word, up to the space, is the kind number of the group that was created.
    for (std::size_t member = 0; member < created.size(); ++member) {
        EXPECT_EQ(created[member].substr(0, created[member].find(' ')),
            std::to_string(kMendleBisko.groups[member].kind));
    }
}

TEST_F(MendleBiskoTest, PhoneResponseRoutesCodesOneToFifteenToTheirGroups)
{
    auto made = model(kMendleBisko);
    for (int kind = 1; kind <= 15; ++kind) {
        // Each kind's call of the same number fails with 0x80040100 plus the kind, so the code a
        // reply returns tells which group handled it: kind 7 answers 0x80040107.
        setTestValue("FailCall" + std::to_string(kind) + ".5", static_cast<DWORD>(0x80040100 + kind));
    }
    // One four-byte reply array serves every call and is destroyed at the end; its contents do not
    // matter here.
    SAFEARRAY* reply = SafeArrayCreateVector(VT_I1, 0, 4);
    // Code 0 is handled without reaching any failing group, so it returns S_OK.
    EXPECT_EQ(made->PhoneResponse(phone(), &reply, 0), S_OK);
    for (int code = 1; code <= 15; ++code) {
        // Codes 1 to 15 each go to the group of the same kind and bring back that group's planted
        // failure.
        EXPECT_EQ(made->PhoneResponse(phone(), &reply, code), static_cast<HRESULT>(0x80040100 + code)) << code;
    }
    // Codes outside 1 to 15, negative and large ones included, find no group and give
    // E_NOINTERFACE.
    for (const LONG code : {16, 26, -1, 64, 1000}) {
        EXPECT_EQ(made->PhoneResponse(phone(), &reply, code), E_NOINTERFACE) << code;
    }
    SafeArrayDestroy(reply);
}

TEST_F(MendleBiskoTest, RoamingListResultsFollowTheRule)
{
    // Each row gives three things: the result the phone reports for NAM 0's roaming-list request,
    // what LoadFromPhone must return, and whether the model still holds the list afterwards. Two
    // success codes drop the list yet report S_OK. 0x00042036 comes back as 0x80042036 with the
    // list dropped. A failure passes through unchanged with the list kept.
    const struct {
        HRESULT result;
        HRESULT expected;
        bool listKept;
    } cases[] = {
        {S_OK, S_OK, true},
        {0x00042037, S_OK, false},
        {54, S_OK, false},
        {0x00042036, static_cast<HRESULT>(0x80042036), false},
        {static_cast<HRESULT>(0x80042001), static_cast<HRESULT>(0x80042001), true},
    };
    for (const auto& row : cases) {
        // A fresh model for each row, so a list kept by one row cannot make the next row's check
        // pass.
        auto made = model(kMendleBisko);
        // The phone's copy of NAM 0's roaming list, and the result its request will report.
        state_->prl[0] = {1, 2, 3};
        state_->requestResult[0] = row.result;
        // 20001 and type 1 are passed as they stand; the hex result tags any failing row.
        EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 20001, 1), row.expected) << std::hex << row.result;
        // The double cast reaches the concrete object behind the interface pointer, whose
        // roamingList accessor is not part of IOrvelModel.
        auto* object = static_cast<com::ComObject<COrvelModel>*>(static_cast<COrvelModel*>(made.Get()));
        EXPECT_EQ(static_cast<bool>(object->roamingList(0)), row.listKept) << std::hex << row.result;
        const auto events = sink_->take();
        ASSERT_FALSE(events.empty());
        // Whatever the outcome, the last event must be the one finalEvent derives for success or
        // failure.
        EXPECT_EQ(events.back(), finalEvent(events, FAILED(row.expected))) << std::hex << row.result;
        if (FAILED(row.expected)) {
            // SPC and the request of NAM 0 came first; nothing after.
            EXPECT_EQ(events, (std::vector<std::string>{"L 0 0", "L 32767 1"}));
        }
        // Drains the recorded calls so the next row's model starts from an empty record.
        calls();
    }
}

TEST_F(MendleBiskoTest, TheStrictSendRuleNeverReportsAStoppedSaveAsSuccess)
{
    // With the Send rule a save may not turn a stopped transfer into success. 54 becomes E_FAIL
    // and 0x00042037 becomes its failing form 0x80042037, while S_OK and real failures pass
    // unchanged.
    ModelClass strict = kMendleBisko;
    strict.saveRule = PrlRule::Send;
    const struct {
        HRESULT result;
        HRESULT expected;
    } cases[] = {
        {S_OK, S_OK},
        {54, E_FAIL},
        {0x00042037, static_cast<HRESULT>(0x80042037)},
        {static_cast<HRESULT>(0x80004005), static_cast<HRESULT>(0x80004005)},
    };
    for (const auto& row : cases) {
        auto made = model(strict);
        // Loads a two-byte list for NAM 0 so the save has a roaming list to send; sendResult[0]
        // decides how that send ends.
        ASSERT_EQ(made->LoadPRL(0, streamOf({9, 9}).Get()), S_OK);
        state_->sendResult[0] = row.result;
        EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 20001, 1), row.expected) << std::hex << row.result;
        const auto events = sink_->take();
        EXPECT_EQ(events.back(), finalEvent(events, FAILED(row.expected))) << std::hex << row.result;
        // calls() returns this operation's recorded phone calls; only the last one is checked.
        const auto made_calls = calls();
        // A stopped save leaves the phone offline: no reset.
        EXPECT_EQ(made_calls.back() == "mode 5", SUCCEEDED(row.expected)) << std::hex << row.result;
    }
}

TEST_F(MendleBiskoTest, EventsPerOperationTypeMatchTheCounts)
{
    auto made = model(kMendleBisko);
    // The phone holds a three-byte list for NAM 0 and a two-byte one for NAM 1. After loading, the
    // save sends them back, hence send-prl 0 3 and send-prl 1 2 below.
    state_->prl[0] = {1, 2, 3};
    state_->prl[1] = {4, 5};
    // Each group's refused requests are its failed commands; the counts are
    // what the events carry, so only their number and order matter here.
    const struct {
        // Rows give, per operation type, the load and save counts the model reports. Types -1 and
        // 7 answer like type 3, with no loads and two saves.
        LONG type;
        SHORT loads;
        SHORT saves;
    } cases[] = {{0, 18, 19}, {1, 15, 16}, {2, 1, 3}, {3, 0, 2}, {-1, 0, 2}, {7, 0, 2}};
    for (const auto& row : cases) {
        SHORT count = -1;
        // The reported counts must match before any transfer, since the event totals below are
        // checked against them.
        ASSERT_EQ(made->get_LoadInterfaceCount(row.type, &count), S_OK);
        EXPECT_EQ(count, row.loads);
        ASSERT_EQ(made->get_SaveInterfaceCount(row.type, &count), S_OK);
        EXPECT_EQ(count, row.saves);

        ASSERT_EQ(made->LoadFromPhone(phone(), spc_.get(), 20001, row.type), S_OK);
        auto events = sink_->take();
        // One event per counted interface plus a final one: a type 0 load gives 18 + 1 = 19
        // events.
        ASSERT_EQ(events.size(), static_cast<std::size_t>(row.loads) + 1) << row.type;
        // The final load event ends in 1, the successful outcome.
        EXPECT_EQ(events.back().substr(events.back().size() - 2), " 1");
        const auto loadCalls = calls();
        ASSERT_EQ(made->SaveToPhone(phone(), spc_.get(), 20001, row.type), S_OK);
        events = sink_->take();
        ASSERT_EQ(events.size(), static_cast<std::size_t>(row.saves) + 1) << row.type;
        const auto saveCalls = calls();
        // Only types 0 and 1 touch the roaming lists. The load asks for each NAM's list after the
        // SPC, and the save sends them between the mode 4 and mode 5 calls.
        if (row.type == 0 || row.type == 1) {
            EXPECT_EQ(loadCalls, (std::vector<std::string>{"spc 246813", "request-prl 0", "request-prl 1"}));
            EXPECT_EQ(saveCalls,
                (std::vector<std::string>{"mode 4", "spc 246813", "send-prl 0 3", "send-prl 1 2", "mode 5"}));
        } else {
            // Other types never call the phone while loading, and saving only switches to mode 4
            // and then mode 5.
            EXPECT_TRUE(loadCalls.empty()) << row.type;
            EXPECT_EQ(saveCalls, (std::vector<std::string>{"mode 4", "mode 5"})) << row.type;
        }
        if (row.type == 3) {
            // Type 3's two save events carry 0, and the final one carries 1.
            EXPECT_EQ(events, (std::vector<std::string>{"S 0 0", "S 0 0", "S 0 1"}));
        }
    }
    SHORT* none = nullptr;
    // A null count pointer is refused with E_POINTER by both getters.
    EXPECT_EQ(made->get_LoadInterfaceCount(0, none), E_POINTER);
    EXPECT_EQ(made->get_SaveInterfaceCount(0, none), E_POINTER);
}

TEST_F(MendleBiskoTest, LoadPrlKeepsACopyFromTheStreamsPosition)
{
    auto made = model(kMendleBisko);
    auto* object = static_cast<COrvelModel*>(made.Get());
    // Bytes 1 to 5, with the read position moved to offset 2 before LoadPRL.
    auto source = streamOf({1, 2, 3, 4, 5});
    LARGE_INTEGER two{};
    two.QuadPart = 2;
    source->Seek(two, STREAM_SEEK_SET, nullptr);
    // LoadPRL copies from the current position onward, so the held list is {3, 4, 5}. The copy's
    // own position starts at 0, not where the source stood.
    ASSERT_EQ(made->LoadPRL(1, source.Get()), S_OK);
    auto held = object->roamingList(1);
    ASSERT_TRUE(held);
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    held->Seek(zero, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position.QuadPart, 0u);
    EXPECT_EQ(streamBytes(held.Get()), (std::vector<BYTE>{3, 4, 5}));

    // This class keeps lists for NAMs 0 and 1 only, so 2 and -1 are out of range and give E_FAIL.
    EXPECT_EQ(made->LoadPRL(2, source.Get()), E_FAIL);
    EXPECT_EQ(made->LoadPRL(-1, source.Get()), E_FAIL);
    // A null stream gives E_POINTER even with a bad index, so the pointer is checked before the
    // NAM.
    EXPECT_EQ(made->LoadPRL(1, nullptr), E_POINTER);
    EXPECT_EQ(made->LoadPRL(2, nullptr), E_POINTER);
    // None of the refused calls above touched NAM 1's list.
    EXPECT_TRUE(object->roamingList(1));
    // An object without IStream: the list is gone.
    EXPECT_EQ(made->LoadPRL(1, static_cast<IOrvelPhone*>(phone_.Get())), E_POINTER);
    // The refused object also clears the list held for that NAM.
    EXPECT_FALSE(object->roamingList(1));
    // Longer than any roaming list the phone takes: refused, nothing kept.
    ASSERT_EQ(made->LoadPRL(0, streamOf({7}).Get()), S_OK);
    // kMaxRoamingListFile + 1 bytes gives E_FAIL and also drops the one-byte list loaded on the
    // line before.
    EXPECT_EQ(made->LoadPRL(0, streamOf(std::vector<BYTE>(kMaxRoamingListFile + 1, 0xA5)).Get()), E_FAIL);
    EXPECT_FALSE(object->roamingList(0));
    // Exactly kMaxRoamingListFile bytes is still accepted, so the limit is inclusive.
    EXPECT_EQ(made->LoadPRL(0, streamOf(std::vector<BYTE>(kMaxRoamingListFile, 0xA5)).Get()), S_OK);
}

TEST_F(MendleBiskoTest, ASecondTransferWaitsForTheLockAndGivesUpWithoutEvents)
{
    // Scales platform time by 0.001 so the second caller's bounded wait for the lock ends quickly.
    platform::setTimeScale(0.001);
    auto made = model(kMendleBisko);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The first SPC step signals that it is inside the operation and then blocks until release is
    // set; once makes only the first call block.
    state_->onSpc = [&, once = true]() mutable {
        if (std::exchange(once, false)) {
            entered.set_value();
            released.wait();
        }
    };
    // The first load runs on its own thread and holds the operation lock while it waits in the SPC
    // hook.
    auto first = std::async(std::launch::async, [&] { return made->LoadFromPhone(phone(), spc_.get(), 1, 0); });
    entered.get_future().wait();
    // The second load runs on yet another thread, so it is not the lock's owner. It must wait,
    // give up with E_FAIL and send no events.
    const auto second = std::async(std::launch::async, [&] {
        return made->LoadFromPhone(phone(), spc_.get(), 2, 0);
    }).get();
    EXPECT_EQ(second, E_FAIL);
    EXPECT_TRUE(sink_->take().empty());
    IStream* stream = nullptr;
    // SaveToStream needs the same lock and fails the same way while the first load holds it.
    EXPECT_EQ(std::async(std::launch::async, [&] { return made->SaveToStream(nullptr, nullptr, stream, 1, 0); }).get(),
        E_FAIL);
    // Once released, the first load finishes normally: 18 load events plus the final one make the
    // 19 taken below.
    release.set_value();
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_EQ(sink_->take().size(), 19u);
}

TEST_F(MendleBiskoTest, FeatureMaskAndCreateHandTheFlagToTheGroups)
{
    auto made = model(kMendleBisko);
    auto* object = static_cast<COrvelModel*>(made.Get());
    // Builds a VT_I1 vector of the given size. byte21 is written only when the array reaches index
    // 21; the rest stays zero.
    const auto mask = [](std::size_t size, BYTE byte21) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(size));
        if (size > 21) {
            void* raw = nullptr;
            SafeArrayAccessData(array, &raw);
            static_cast<BYTE*>(raw)[21] = byte21;
            SafeArrayUnaccessData(array);
        }
        return array;
    };
    // The flag starts at 0 before any mask is given.
    EXPECT_EQ(object->featureA(), 0);
    const struct {
        std::size_t size;
        BYTE byte21;
        // Only bit 0x04 of byte 21 sets the flag. 0xFB has every other bit set and gives 0. A
        // 21-byte array has no byte 21, so it gives 0 even with 0xFF, while 22 bytes suffice.
        int flag;
    } cases[] = {{54, 0x04, 1}, {54, 0xFB, 0}, {22, 0xFF, 1}, {21, 0xFF, 0}, {0, 0, 0}};
    for (const auto& row : cases) {
        // Called with no array pointer before each row; its result is not checked.
        made->put_FeatureQueryMask(nullptr);
        SAFEARRAY* array = mask(row.size, row.byte21);
        // The test still owns the array and destroys it after the call.
        EXPECT_EQ(made->put_FeatureQueryMask(&array), S_OK);
        EXPECT_EQ(object->featureA(), row.flag) << row.size;
        SafeArrayDestroy(array);
    }
    SAFEARRAY* set = mask(54, 0x04);
    made->put_FeatureQueryMask(&set);
    SafeArrayDestroy(set);
    SAFEARRAY* none = nullptr;
    // A pointer to a null array is accepted and leaves the flag set by the previous mask.
    EXPECT_EQ(made->put_FeatureQueryMask(&none), S_OK);
    EXPECT_EQ(object->featureA(), 1);

    const auto log = callLog();
    // Create passes the flag value 1 to groups 6, 5 and 15, then makes two calls on group 10, in
    // that order.
    EXPECT_EQ(made->Create(), S_OK);
    EXPECT_EQ(lines(log),
        (std::vector<std::string>{"6 Slot18 1", "5 Slot34 1", "15 Slot18 1", "10 Slot6 109", "10 Slot8 99"}));
    // A failing call stops the sequence; Create still succeeds.
    std::filesystem::remove(log);
    // The log was removed just before, so only the second Create's calls are read back. Kind 5's
    // planted E_ACCESSDENIED is what cuts the sequence.
    setTestValue("FailCall5.134", static_cast<DWORD>(E_ACCESSDENIED));
    EXPECT_EQ(made->Create(), S_OK);
    // The kind-5 line is still logged, but groups 15 and 10 are never called.
    EXPECT_EQ(lines(log), (std::vector<std::string>{"6 Slot18 1", "5 Slot34 1"}));
    // These setters and loaders accept their arguments, null pointers included, and return S_OK.
    EXPECT_EQ(made->put_SwVersion(3), S_OK);
    EXPECT_EQ(made->put_Feature(1, 2), S_OK);
    EXPECT_EQ(made->LoadDialingPlan(0, nullptr), S_OK);
    EXPECT_EQ(made->LoadCarrierBrandingInfo(nullptr), S_OK);
}

// LoadFromStream of NV images made in Python: the home format goes to group
// 5 with feature flag 0, the SID/NID format to group 15 with flag 1 (for
// each NAM group 4 names, four in model 07), an image with both formats to
// neither; the expected calls come from the
// script, which reads the values back with struct.
TEST_F(MendleBiskoTest, SidNidImportFromAnImageFollowsTheFeatureFlag)
{
    // The interpreter path comes from the environment; without it the image script cannot run, and
    // the test is skipped.
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    if (python == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    const auto folder = root_ / "images";
    std::filesystem::create_directories(folder);
    // The script writes the .nvi images and the expected .calls files into folder; a nonzero exit
    // fails the test before any row runs.
    ASSERT_EQ(std::system((std::string(python) + " " + SID_NID_SCRIPT + " " + folder.string()).c_str()), 0);
    const struct {
        const ModelClass* model;
        const char* name;
        BYTE byte21;
        // Each row gives the model class, the image name, the mask's byte 21, and whether any NAM
        // put is expected.
        bool imports;
    } cases[] = {
        {&kMendleBisko, "home", 0x00, true},
        {&kMendleBisko, "sidnid", 0x04, true},
        {&kMendleBisko, "both", 0x00, false},
        {&kMendleBisko, "both", 0x04, false},
        {&kMendleBisko, "home", 0x04, false},
        {&kMendleBisko, "sidnid", 0, false},
        // Model 07's groups 4 and 15 hold four NAMs: each is imported.
        {&set2::kVolbyOlva, "sidnid4", 0x04, true},
        {&set2::kVolbyOlva, "sidnid4", 0, false},
        // Model 06 has no import, whatever the image holds.
        {&set2::kVolbyRuvo, "sidnid", 0x04, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        // A 54-byte mask whose byte 21 carries the row's flag, set before the image is loaded.
        SAFEARRAY* mask = SafeArrayCreateVector(VT_I1, 0, 54);
        void* raw = nullptr;
        SafeArrayAccessData(mask, &raw);
        static_cast<BYTE*>(raw)[21] = row.byte21;
        SafeArrayUnaccessData(mask);
        made->put_FeatureQueryMask(&mask);
        SafeArrayDestroy(mask);
        com::ComPtr<IStream> image;
        const auto path = folder / (std::string(row.name) + ".nvi");
        // Opens the image read-only as a stream.
        ASSERT_EQ(SHCreateStreamOnFile(path.c_str(), STGM_READ, image.ReleaseAndGetAddressOf()), S_OK);
        const auto log = callLog();
        // Removing the log leaves only this row's calls in it.
        std::filesystem::remove(log);
        ASSERT_EQ(made->LoadFromStream(nullptr, nullptr, image.Get(), 1, 0), S_OK) << row.name;
        std::vector<std::string> puts;
        // Only lines containing nam= are NAM puts; other recorded calls are ignored.
        for (const auto& line : lines(log)) {
            if (line.find(" nam=") != std::string::npos) {
                puts.push_back(line);
            }
        }
        // An importing row must reproduce the script's expected calls line for line; any other row
        // must make no put at all.
        EXPECT_EQ(puts, row.imports ? lines(folder / (std::string(row.name) + ".calls")) : std::vector<std::string>{})
            << row.name << " " << int(row.byte21);
    }
}

// The owner of the operation lock ends while it holds it (reported as the
// thread-exit watch does): the next wait fails as abandoned, without
// events, and lets the lock go, so the one after it runs.
TEST_F(MendleBiskoTest, AnAbandonedLockFailsOneWaitAndIsLetGoAgain)
{
    // Platform time scaled by 0.01 keeps the lock waits short.
    platform::setTimeScale(0.01);
    auto made = model(kMendleBisko);
    std::promise<pid_t> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    state_->onSpc = [&, once = true]() mutable {
        if (std::exchange(once, false)) {
            // Hands the thread id of the first load to the test, then blocks inside the SPC step
            // while holding the lock.
            entered.set_value(gettid());
            released.wait();
        }
    };
    auto first = std::async(std::launch::async, [&] { return made->LoadFromPhone(phone(), spc_.get(), 1, 0); });
    // Marks every mutex owned by that thread as abandoned while the thread is still blocked, as if
    // it had ended.
    platform::Mutex::abandonAllOwnedBy(entered.get_future().get());
    // Each call runs on a fresh thread, so it never owns the lock, and the caller waits for its
    // result.
    const auto onAnotherThread = [&](LONG type) {
        return std::async(std::launch::async, [&] { return made->LoadFromPhone(phone(), spc_.get(), 2, type); }).get();
    };
    // The first wait after abandonment fails with E_FAIL and no events, and takes the lock back
    // for later callers.
    EXPECT_EQ(onAnotherThread(2), E_FAIL);
    EXPECT_TRUE(sink_->take().empty());
    // Type 3 loads nothing, so the following load succeeds with only its final event, L 0 1.
    EXPECT_EQ(onAnotherThread(3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 1"}));
    // The first load, released from the hook, still completes with 18 load events and the final
    // one.
    release.set_value();
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_EQ(sink_->take().size(), 19u);
}

// A stand-in group whose counts lie past what the items can hold: 300 NAMs
// (group 4), forty home pairs and forty home lock SIDs (group 5); it takes
// every put (the stand-in's items hold four) and records it as
// "slot nam index value".
class WideCountGroup : public groups::COrvelNvGroup {
public:
    using COrvelNvGroup::COrvelNvGroup;
    // Reports 300 NAMs, far past the NAMs 0 to 3 the items hold, so the import's own bound is what
    // limits the NAMs read.
    HRESULT GetNamCount(SHORT* count) override { return answer(count, 300); }
    HRESULT GetHomePairCount(SHORT* count) override { return answer(count, 40); }
    HRESULT GetLockCount(SHORT* count) override { return answer(count, 40); }
    // Each put records its slot number (24 home SID, 26 home NID, 28 lock SID), NAM, index and
    // value, and always succeeds.
    HRESULT PutHomeSid(SHORT nam, LONG index, VARIANT value) override { return put(24, nam, index, value); }
    HRESULT PutHomeNid(SHORT nam, LONG index, VARIANT value) override { return put(26, nam, index, value); }
    HRESULT PutLockSid(SHORT nam, LONG index, VARIANT value) override { return put(28, nam, index, value); }

    // One list shared by every instance of both kinds; the test clears it before loading and reads
    // it afterwards.
    static std::vector<std::string>& puts()
    {
        static std::vector<std::string> all;
        return all;
    }

private:
    // Writes the count without checking the pointer and always returns S_OK.
    static HRESULT answer(SHORT* count, SHORT value)
    {
        *count = value;
        return S_OK;
    }
    // Records the value only when it is a VT_I2; any other variant type is logged as -1.
    static HRESULT put(int slot, SHORT nam, LONG index, const VARIANT& value)
    {
        puts().push_back(std::to_string(slot) + " " + std::to_string(nam) + " " + std::to_string(index) + " "
            + std::to_string(value.vt == VT_I2 ? value.iVal : -1));
        return S_OK;
    }
};

// A class factory for WideCountGroup that lives on the test's stack; its row is passed to every
// group it makes.
class WideCountFactory final : public IClassFactory {
public:
    explicit WideCountFactory(const groups::GroupClass& row)
        : row_(row)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Reference counts are constants, so the factory is never deleted through Release; it stays
    // alive until its registration is revoked at the end of the test.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Builds an aggregatable group with the caller as outer unknown, so the model can aggregate it
    // like its regular groups.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        return com::detail::construct<com::ComAggObject<WideCountGroup>>(iid, out, outer, row_);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    // Held by reference, so the rows array must outlive the factory.
    const groups::GroupClass& row_;
};

// The SID/NID import reads NAMs 0 to 3 only (the items' index range) and
// only the home pairs and locks whose bytes lie inside the 128 data bytes,
// whatever the groups report.
TEST_F(MendleBiskoTest, SidNidImportStaysInsideTheItemsWhateverTheCounts)
{
    // Two group classes, kinds 4 and 5, served from this process through the factories below.
    const groups::GroupClass rows[] = {{com::makeGuid("6A1D0004-0000-4000-8000-00000000A004"), 4, 4},
        {com::makeGuid("6A1D0005-0000-4000-8000-00000000A005"), 5, 4}};
    WideCountFactory factories[] = {WideCountFactory(rows[0]), WideCountFactory(rows[1])};
    DWORD cookies[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Registers each factory for in-process creation; the cookies revoke them at the end.
        ASSERT_EQ(CoRegisterClassObject(rows[i].clsid, &factories[i], CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                      &cookies[i]),
            S_OK);
    }
    // A copy of the class with only the two wide groups and no stream order or creation steps, so
    // the load runs the import alone.
    ModelClass wide = kMendleBisko;
    const GroupMember members[] = {{4, rows[0].clsid}, {5, rows[1].clsid}};
    const int kinds[] = {4, 5};
    wide.groups = members;
    wide.queryOrder = kinds;
    wide.streamOrder = {};
    wide.create = {};

    // Items 259 and 255 for NAMs 0 to 3, data byte k = k (byte 0 the NAM).
    const auto file = root_ / "wide.zrn";
    com::ComPtr<IStorage> storage;
    // The storage is created exclusive and read-write, filled through the accessor, committed, and
    // then read back by the model.
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    {
        CZrnPhoneStorage accessor;
        ASSERT_TRUE(accessor.Attach(storage.Get(), false));
        for (WORD nam = 0; nam < 4; ++nam) {
            BYTE data[128];
            for (int k = 0; k < 128; ++k) {
                data[k] = static_cast<BYTE>(k);
            }
            data[0] = static_cast<BYTE>(nam);
            WORD status = 0;
            ASSERT_TRUE(accessor.WriteItem(259, data, &status, nam));
            ASSERT_TRUE(accessor.WriteItem(255, data, &status, nam));
        }
        accessor.Detach(true);
    }
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);

    auto made = model(wide);
    ASSERT_TRUE(made);
    // Clears puts left by earlier tests or by creation, so the counts cover this load only.
    WideCountGroup::puts().clear();
    ASSERT_EQ(made->LoadFromStream(nullptr, nullptr, storage.Get(), 0, 0), S_OK);
    std::map<std::string, int> count;
    std::map<std::string, std::string> last;
    // Counts puts per slot, keyed by the first two characters, and keeps the last one of each.
    for (const auto& put : WideCountGroup::puts()) {
        const std::string slot = put.substr(0, 2);
        ++count[slot];
        last[slot] = put;
    }
    // 31 pairs: the last pair's NID is bytes 123 and 124; 32 lock SIDs: the
    // last is bytes 125 and 126.
    EXPECT_EQ(count, (std::map<std::string, int>{{"24", 4 * 31}, {"26", 4 * 31}, {"28", 4 * 32}}));
    // NAM 3's 31st pair, index 30, has its NID in bytes 123 and 124 read low byte first: 123 + 124
    // * 256 = 31867.
    EXPECT_EQ(last["26"], "26 3 30 " + std::to_string(123 | (124 << 8)));
    // NAM 3's 32nd lock SID, index 31, is bytes 125 and 126: 125 + 126 * 256 = 32381. A further
    // pair or lock would reach past byte 127, so the reported counts of 40 are cut to 31 and 32.
    EXPECT_EQ(last["28"], "28 3 31 " + std::to_string(125 | (126 << 8)));
    // The model and its aggregated groups are released before the factories are revoked.
    made.Reset();
    for (const DWORD cookie : cookies) {
        CoRevokeClassObject(cookie);
    }
}

// DllCanUnloadNow of the module: S_FALSE while a class object, an object
// or a LockServer lock holds it, S_OK once none does.
TEST_F(MendleBiskoTest, TheModuleCanUnloadOnlyWhenNothingHoldsIt)
{
    // Loads the module with local symbols; its entry points are looked up by name rather than
    // linked.
    void* module = dlopen(TARROW_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT (*)();
    const auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject != nullptr && canUnloadNow != nullptr);
    // Nothing holds the freshly loaded module yet, so it can unload.
    EXPECT_EQ(canUnloadNow(), S_OK);
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(kMendleBisko.clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    // A live class factory alone keeps the module loaded.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    com::ComPtr<IOrvelModel> made;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOrvelModel, made.ReleaseAndGetVoidAddressOf()), S_OK);
    factory.Reset();
    // The object made by the factory keeps the module loaded after the factory is released.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    made.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
    ASSERT_EQ(getClassObject(kMendleBisko.clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    // LockServer(TRUE) keeps the module held after the factory that took the lock is released; a
    // new factory's LockServer(FALSE) undoes it.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_EQ(getClassObject(kMendleBisko.clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
    // A class id the module does not serve gives CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(getClassObject(com::makeGuid("6A1D0000-0000-4000-8000-000000000000"), IID_IClassFactory,
                  factory.ReleaseAndGetVoidAddressOf()),
        CLASS_E_CLASSNOTAVAILABLE);
    dlclose(module);
}

// SaveToStream into a compound file on disk, read back with
// python3-olefile: type 0 adds the roaming list of each NAM that has one and
// items 217 and 231 at that NAM (data byte 0 the NAM); type 1 only calls the
// groups, which hold nothing here: an NV image of no record, without the
// roaming list or its items.
TEST_F(MendleBiskoTest, SaveToStreamWritesTheRoamingListsAndTheirItems)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    auto made = model(kMendleBisko);
    // NAM 0's roaming list: five bytes that appear as 000c123456 in its record.
    ASSERT_EQ(made->LoadPRL(0, streamOf({0x00, 0x0C, 0x12, 0x34, 0x56}).Get()), S_OK);
    // Item, index and the length word 134, then 128 data bytes (byte 0 the NAM).
    const auto item = [](const char* itemHex, int nam) {
        return std::string(itemHex) + (nam == 0 ? "0000" : "0100") + "8600" + (nam == 0 ? "00" : "01")
            + std::string(254, '0');
    };
    // Expected sorted records with only NAM 0's list: its two items and the list itself.
    const std::vector<std::string> nam0 = {"00000217/00000000 134 " + item("d900", 0) + "\n",
        "00000231/00000000 134 " + item("e700", 0) + "\n", "Roaming_List_00000000 5 000c123456\n"};
    // With NAM 1's two-byte list loaded as well, each NAM gets both items and its own list.
    std::vector<std::string> both = {"00000217/00000000 134 " + item("d900", 0) + "\n",
        "00000217/00000001 134 " + item("d900", 1) + "\n", "00000231/00000000 134 " + item("e700", 0) + "\n",
        "00000231/00000001 134 " + item("e700", 1) + "\n", "Roaming_List_00000000 5 000c123456\n",
        "Roaming_List_00000001 2 abcd\n"};
    auto image = streamOf({});
    // Type 1 into a stream writes no record, only the version and its check bytes, four in all.
    ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), image.Get(), 1, 0), S_OK);
    // The version bytes 0.2 and their CRC-16/X.25 (crcmod's "x-25").
    EXPECT_EQ(streamBytes(image.Get()), (std::vector<BYTE>{0x00, 0x02, 0x55, 0x2C}));
    // A storage holds no image: the save fails.
    {
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile((root_ / "image.zrn").c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                      0, storage.ReleaseAndGetAddressOf()),
            S_OK);
        // A storage offers no IStream, so the save returns E_NOINTERFACE.
        EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 1, 0), E_NOINTERFACE);
    }
    const struct {
        LONG type;
        bool secondList;
        // A reference member; nam0 and both outlive the loop.
        const std::vector<std::string>& expected;
    } cases[] = {{0, false, nam0}, {0, true, both}};
    int round = 0;
    for (const auto& row : cases) {
        // The second round first loads NAM 1's list, so the model holds two.
        if (row.secondList) {
            ASSERT_EQ(made->LoadPRL(1, streamOf({0xAB, 0xCD}).Get()), S_OK);
        }
        const auto file = root_ / ("save" + std::to_string(round++) + ".zrn");
        {
            com::ComPtr<IStorage> storage;
            ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                          storage.ReleaseAndGetAddressOf()),
                S_OK);
            ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), row.type, 0), S_OK);
            // Committed and released at the end of the block, so oleRecords reads a closed file.
            ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        }
        auto found = groups::test::oleRecords(file);
        // Sorting makes the comparison independent of the order in which the records are read.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, row.expected) << round;
    }
}

// The register of the forty classes: numbered 1 to 40 with distinct class
// ids; every group it names is a group class of that kind; creation orders
// are permutations of the members; a few entries as the class list gives
// them; and every description agrees with its entry.
TEST(ModelRegisterTest, EntriesAreWholeAndEveryDescriptionAgreesWithItsEntry)
{
    const auto all = modelRegister();
    // The register must hold exactly forty entries.
    ASSERT_EQ(all.size(), 40u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& entry = all[i];
        // Entries sit in number order, with entry i having number i + 1, and no two share a class
        // id.
        EXPECT_EQ(entry.number, static_cast<int>(i) + 1);
        EXPECT_TRUE(ids.insert(com::formatGuid(entry.clsid)).second) << entry.name;
        // Each member's class id must name a known group class of the same kind.
        for (const auto& member : entry.groups) {
            const auto* row = groups::findGroupClass(member.clsid);
            ASSERT_NE(row, nullptr) << entry.name << " kind " << member.kind;
            EXPECT_EQ(row->kind, member.kind) << entry.name;
        }
        // A nonempty creation order, once sorted, must read 0, 1, 2 and so on, one index per
        // member: a permutation of the member positions.
        if (!entry.creationOrder.empty()) {
            std::vector<int> order(entry.creationOrder.begin(), entry.creationOrder.end());
            std::sort(order.begin(), order.end());
            for (std::size_t m = 0; m < order.size(); ++m) {
                EXPECT_EQ(order[m], static_cast<int>(m)) << entry.name;
            }
            EXPECT_EQ(order.size(), entry.groups.size()) << entry.name;
        }
    }
    const auto kindsOf = [](int number) {
        std::vector<int> kinds;
        for (const auto& member : findModelIdentity(number)->groups) {
            kinds.push_back(member.kind);
        }
        return kinds;
    };
    // Model 28 has a single member of kind 18, model 34 has kinds 17 and 20, and model 14 has the
    // same kinds as model 13.
    EXPECT_EQ(kindsOf(28), std::vector<int>{18});
    EXPECT_EQ(kindsOf(34), (std::vector<int>{17, 20}));
    EXPECT_EQ(kindsOf(14), kindsOf(13));
    EXPECT_EQ(findModelIdentity(6)->featureB.initial, 1);
    EXPECT_EQ(findModelIdentity(7)->featureB.initial, 1);
    EXPECT_EQ(findModelIdentity(7)->roamingLists, 4);
    EXPECT_EQ(findModelIdentity(7)->creationOrder[5], 14); // kind 15, the last member, sixth
    EXPECT_EQ(com::formatGuid(findModelIdentity(7)->groups.back().clsid), "{62E36B32-EE0A-11D3-BF96-0008C78F17BD}");
    EXPECT_STREQ(findModelIdentity(29)->typeLib, "{259C7FB2-B602-11D2-A03D-00805FC13D37}");
    EXPECT_STREQ(findModelIdentity(30)->typeLib, "{259C7FB2-B602-11D2-A03D-00805FC13D37}");
    // Numbers past 40 have no entry.
    EXPECT_EQ(findModelIdentity(41), nullptr);

    for (const ModelClass* described : {&kMendleBisko, &set2::kMendleOlva, &set2::kMendleRuvo, &set2::kMendleGarvo,
             &set2::kMendleDovel, &set2::kVolbyRuvo, &set2::kVolbyOlva, &set2::kMendleCimmer, &set2::kMendleEskar,
             &set2::kMendleHulvo, &set2::kHalvoOlva, &set2::kMendleFenno, &set2::kMendleJorvi, &set2::kGeneric,
             &set1::kRfItems, &set1::kTolvaneOlva, &set1::kTolvaneRuvo, &set1::kAndelOlva, &set1::kAndelRuvo,
             &set1::kAndelWendo, &set1::kGildoRuvo, &set1::kGildoOlva, &set1::kBriscoOlva, &set1::kBriscoRuvo,
             &set1::kBriscoWendo, &set1::kFerrantRuvo}) {
        const auto& model = *described;
        SCOPED_TRACE(model.name);
        // Each described class must match its register entry field by field.
        const auto& entry = *findModelIdentity(model.number);
        EXPECT_STREQ(model.name, entry.name);
        EXPECT_TRUE(IsEqualGUID(model.clsid, entry.clsid));
        const auto strings = registrationStrings(model);
        // The registration strings derive from the entry name: the versioned ProgID adds .1, and
        // the description adds Class.
        EXPECT_EQ(strings.progId, "Tarrow." + std::string(entry.name) + ".1");
        EXPECT_EQ(strings.versionIndependentProgId, "Tarrow." + std::string(entry.name));
        EXPECT_EQ(strings.description, std::string(entry.name) + " Class");
        EXPECT_STREQ(model.typeLib, entry.typeLib);
        ASSERT_EQ(model.groups.size(), entry.groups.size());
        for (std::size_t m = 0; m < entry.groups.size(); ++m) {
            EXPECT_EQ(model.groups[m].kind, entry.groups[m].kind);
            EXPECT_TRUE(IsEqualGUID(model.groups[m].clsid, entry.groups[m].clsid));
        }
        EXPECT_TRUE(std::ranges::equal(model.creationOrder, entry.creationOrder));
        EXPECT_EQ(model.roamingLists, entry.roamingLists);
        EXPECT_EQ(model.featureA.kept, entry.featureA.kept);
        EXPECT_EQ(model.featureA.initial, entry.featureA.initial);
        EXPECT_EQ(model.featureB.kept, entry.featureB.kept);
        EXPECT_EQ(model.featureB.initial, entry.featureB.initial);
        // QueryInterface answers every member's kind; the other kinds of its
        // order are the declared-only groups 11 to 13.
        std::vector<int> members;
        for (const auto& member : model.groups) {
            members.push_back(member.kind);
        }
        std::vector<int> answered;
        // Kinds in the query order that are not members must be 11 to 13, and the answered kinds
        // must be exactly the member kinds, order aside.
        for (const int kind : model.queryOrder) {
            if (std::find(members.begin(), members.end(), kind) != members.end()) {
                answered.push_back(kind);
            } else {
                EXPECT_TRUE(kind >= 11 && kind <= 13) << kind;
            }
        }
        std::sort(members.begin(), members.end());
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(answered, members);
    }
}

// Reads a value under HKEY_CLASSES_ROOT; a null name reads the key's default value. It returns <no
// key> or <no value> so a test can expect an absence as a plain string.
std::string classesValue(const std::string& key, const char* name = nullptr)
{
    HKEY opened = nullptr;
    if (RegOpenKey(HKEY_CLASSES_ROOT, key.c_str(), &opened) != ERROR_SUCCESS) {
        return "<no key>";
    }
    char buffer[1024] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // The buffer is 1024 zeroed bytes, and size tells the call how much it may write.
    const LONG error = RegQueryValueEx(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    return error == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

// The module registered and unregistered by vemo-regsvr; a stale subkey of
// the class key goes on registration; the class is then made by class id
// and by ProgID.
TEST_F(MendleBiskoTest, ModuleRegistersItsClassesAndServesThem)
{
    // Lets the registration tool, run as a child process, see and change the same registry store
    // as this test.
    shareStoreWithChildProcesses();
    const std::string clsidKey = "CLSID\\{62E36B3A-EE0A-11D3-BF96-0008C78F17BD}";
    HKEY stale = nullptr;
    // A LocalServer32 subkey planted before registration; the expected table requires it gone
    // afterwards.
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, (clsidKey + "\\LocalServer32").c_str(), &stale), ERROR_SUCCESS);
    RegCloseKey(stale);
    // The tool path is single-quoted for the shell and its output is discarded; a zero exit status
    // is required.
    const std::string regsvr = std::string("'") + VEMO_REGSVR_PATH + "' ";
    ASSERT_EQ(std::system((regsvr + "'" + TARROW_PATH + "' >/dev/null 2>&1").c_str()), 0);
    const struct {
        std::string key;
        const char* name;
        std::string value;
    } expected[] = {
        {"Tarrow.OrvelModelMendleBisko.1", nullptr, "OrvelModelMendleBisko Class"},
        {"Tarrow.OrvelModelMendleBisko.1\\CLSID", nullptr, "{62E36B3A-EE0A-11D3-BF96-0008C78F17BD}"},
        {"Tarrow.OrvelModelMendleBisko", nullptr, "OrvelModelMendleBisko Class"},
        {"Tarrow.OrvelModelMendleBisko\\CLSID", nullptr, "{62E36B3A-EE0A-11D3-BF96-0008C78F17BD}"},
        {"Tarrow.OrvelModelMendleBisko\\CurVer", nullptr, "Tarrow.OrvelModelMendleBisko.1"},
        {clsidKey, nullptr, "OrvelModelMendleBisko Class"},
        {clsidKey + "\\ProgID", nullptr, "Tarrow.OrvelModelMendleBisko.1"},
        {clsidKey + "\\VersionIndependentProgID", nullptr, "Tarrow.OrvelModelMendleBisko"},
        {clsidKey + "\\InprocServer32", nullptr, std::filesystem::absolute(TARROW_PATH).string()},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Free"},
        {clsidKey + "\\TypeLib", nullptr, "{62E36B56-EE0A-11d3-BF96-0008C78F17BD}"},
        {clsidKey + "\\LocalServer32", nullptr, "<no key>"},
    };
    // Every ProgID, class key and InprocServer32 value, including the free threading model and the
    // type library, must read exactly as listed.
    for (const auto& row : expected) {
        EXPECT_EQ(classesValue(row.key, row.name), row.value) << row.key;
    }
    CLSID byName{};
    // Creates the class through its version-independent ProgID; the object reports 19 save
    // interfaces for type 0, as the in-process model does.
    ASSERT_EQ(CLSIDFromProgID("Tarrow.OrvelModelMendleBisko", &byName), S_OK);
    com::ComPtr<IOrvelModel> made;
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvelModel,
                  made.ReleaseAndGetVoidAddressOf()),
        S_OK);
    SHORT count = 0;
    EXPECT_EQ(made->get_SaveInterfaceCount(0, &count), S_OK);
    EXPECT_EQ(count, 19);
    made.Reset();
    // Every described class is registered: the RF-items model by its ProgID.
    ASSERT_EQ(CLSIDFromProgID("Tarrow.OrvelModelRfItems", &byName), S_OK);
    EXPECT_TRUE(IsEqualGUID(byName, set1::kRfItems.clsid));
    EXPECT_EQ(classesValue("CLSID\\{9BBA5C7F-6C74-11D4-B525-0008C7D32C94}\\ProgID"), "Tarrow.OrvelModelRfItems.1");
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvelModel,
                  made.ReleaseAndGetVoidAddressOf()),
        S_OK);
    EXPECT_EQ(made->get_SaveInterfaceCount(3, &count), S_OK);
    EXPECT_EQ(count, 5);
    made.Reset();
    // Two boards name another type library id in their class keys; the
    // others the library's own.
    EXPECT_EQ(classesValue("CLSID\\{13AEC539-1AB8-11D4-B51A-0008C7D32C94}\\TypeLib"),
        "{259C7FB2-B602-11D2-A03D-00805FC13D37}");
    EXPECT_EQ(classesValue("CLSID\\{D884FF84-2B3D-11D4-B51C-0008C7D32C94}\\TypeLib"),
        "{259C7FB2-B602-11D2-A03D-00805FC13D37}");
    EXPECT_EQ(classesValue("CLSID\\{D884FF88-2B3D-11D4-B51C-0008C7D32C94}\\TypeLib"),
        "{62E36B56-EE0A-11d3-BF96-0008C78F17BD}");
    // A third class made by ProgID reports 26 save interfaces for type 0.
    ASSERT_EQ(CLSIDFromProgID("Tarrow.OrvelModelBriscoWendo", &byName), S_OK);
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvelModel,
                  made.ReleaseAndGetVoidAddressOf()),
        S_OK);
    EXPECT_EQ(made->get_SaveInterfaceCount(0, &count), S_OK);
    EXPECT_EQ(count, 26);
    made.Reset();

    // Unregistration must remove the class key and both ProgID keys.
    ASSERT_EQ(std::system((regsvr + "-u '" + TARROW_PATH + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(classesValue(clsidKey), "<no key>");
    EXPECT_EQ(classesValue("Tarrow.OrvelModelMendleBisko"), "<no key>");
    EXPECT_EQ(classesValue("Tarrow.OrvelModelMendleBisko.1"), "<no key>");
}

} // namespace
} // namespace vemo::models::test
