// Models 35 to 40 on the model engine, against the fake phone and
// service-programming module and the stand-in groups served in process.
// The tables are written down from the classes' behaviour, not read from
// their descriptions: the steps of each operation type with their events
// and phone calls, the counts the classes report (which differ from the
// events on purpose), the codes PhoneResponse routes, Create with the
// feature flags, item 1015, and the other methods.
#include <gtest/gtest.h>

#include <sstream>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "models/framework/COrvelModel.h"
#include "models/framework/OrvelModelBase.h"
#include "models/framework/newer_models.h"
#include "models/set2/tests/model_fakes.h"

namespace vemo::models::test {
namespace {

std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The events of a sequence: "m" (a mode switch), "spc", "prl" (one NAM's
// list) and "V" (the voice step) fire (0, 0); "372" fires (0, 0) for the
// item and then (19, 0) for group 19; "1015" fires nothing; a group fires
// (its kind, 0), as each group reports its kind as its failed commands.
std::vector<std::string> eventsOf(bool load, const std::string& steps)
{
    const std::string tag = load ? "L " : "S ";
    std::vector<std::string> events;
    int sum = 0;
    const auto add = [&](int failed) {
        sum += failed;
        events.push_back(tag + std::to_string(failed) + " 0");
    };
    for (const auto& step : split(steps)) {
        if (step == "1015") {
            continue;
        }
        if (step == "372") {
            add(0);
            add(19);
        } else {
            add(std::isdigit(static_cast<unsigned char>(step[0])) != 0 ? std::stoi(step) : 0);
        }
    }
    events.push_back(tag + std::to_string(sum) + " 1");
    return events;
}

// What the fake phone and module saw: the SPC, the lists per NAM (read on
// load, the two-byte lists sent on save), the mode switches, the NV items
// read.
std::vector<std::string> phoneCallsOf(bool load, const std::string& steps)
{
    std::vector<std::string> calls;
    int nam = 0;
    int modes = 0;
    for (const auto& step : split(steps)) {
        if (step == "spc") {
            calls.push_back("spc 246813");
        } else if (step == "prl") {
            calls.push_back(load ? "request-prl " + std::to_string(nam) : "send-prl " + std::to_string(nam) + " 2");
            ++nam;
        } else if (step == "m") {
            calls.push_back(modes++ == 0 ? "mode 4" : "mode 5");
        } else if (step == "372" || step == "1015") {
            calls.push_back("get-nv " + step);
        }
    }
    return calls;
}

// The NV items read, in order.
std::vector<int> nvReadsOf(const std::string& steps)
{
    std::vector<int> items;
    for (const auto& step : split(steps)) {
        if (step == "372" || step == "1015") {
            items.push_back(std::stoi(step));
        }
    }
    return items;
}

// The family's blocks: the SPC for every type but 3, block A for 0 and 1,
// group 10 for 0 to 2 (not model 39), the RF groups for 3; a save between
// its two mode switches.
std::string stepsOf(bool load, long type, const char* mainLoad, const char* mainSave, bool group10, const char* rf)
{
    std::string steps = load ? "" : "m ";
    if (type != 3) {
        steps += "spc ";
    }
    if (type == 0 || type == 1) {
        steps += std::string(load ? mainLoad : mainSave) + " ";
    }
    if (group10 && type >= 0 && type <= 2) {
        steps += "10 ";
    }
    if (type == 3) {
        steps += std::string(rf) + " ";
    }
    return load ? steps : steps + "m";
}

constexpr long kOperTypes[] = {0, 1, 2, 3, 7, -1};

struct NewerCase {
    const ModelClass* model;
    const char* mainLoad;
    const char* mainSave;
    bool group10;
    const char* rf;
    int loadCount[6];
    int saveCount[6];
};

// clang-format off
const NewerCase kNewerCases[] = {
    {&kIvrelOlva, "prl prl 1 2 14 4 5 6 3 7 8 9 15 16 372 21 23 24 25 22 V",
        "prl prl 2 14 4 5 6 3 7 8 9 15 16 19 21 23 24 25 22 V", true, "17 20",
        {24, 24, 3, 3, 2, 2}, {24, 24, 5, 5, 4, 4}},
    {&kIvrelWendo, "prl prl 1 2 14 4 5 6 3 7 8 9 15 16 372 21 23 24 25 22 28 V",
        "prl prl 2 14 4 5 6 3 7 8 9 15 16 19 21 23 24 25 22 28 V", true, "17 20",
        {25, 25, 3, 3, 2, 2}, {25, 25, 5, 5, 4, 4}},
    // 23 events on a load of type 0, count 24.
    {&kHeskelRuvo, "prl prl 1 2 14 4 5 3 7 8 9 15 16 372 21 22 23 24 25 V",
        "prl prl 2 14 4 5 3 7 8 9 15 16 19 21 22 23 24 25 V", true, "17 20",
        {24, 24, 3, 3, 2, 2}, {24, 24, 5, 5, 4, 4}},
    // 26 events on a load of type 0, count 25.
    {&kLorvinWendo, "prl prl 1 2 14 4 5 6 3 7 8 9 15 16 372 21 23 24 25 22 27 1015 28 V",
        "prl prl 2 14 4 5 6 3 7 8 9 15 16 19 21 23 24 25 22 27 28 V", true, "17 20",
        {25, 25, 3, 3, 2, 2}, {25, 25, 5, 5, 4, 4}},
    // NAM 0 only, no group 10, kind 17 alone for type 3; no voice step.
    {&kJessorDallo, "prl 3 7 27 14 1015 28 16 29 30 15 25", "prl 3 7 27 14 28 16 29 30 15 25", false, "17",
        {12, 12, 0, 2, 0, 0}, {14, 14, 0, 4, 0, 0}},
    {&kNubrelDallo, "prl prl 1 2 14 4 5 3 7 8 9 15 16 372 21 23 24 25 22 28 27 29 V",
        "prl prl 2 14 4 5 3 7 8 9 15 16 19 21 23 24 25 22 28 27 29 V", true, "17 20",
        {27, 27, 0, 3, 0, 0}, {27, 27, 0, 5, 0, 0}},
};
// clang-format on

class NewerModelsTest : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        for (int kind = 1; kind <= 30; ++kind) {
            setTestValue("CmdFailCount" + std::to_string(kind), static_cast<DWORD>(kind));
        }
        state_->nvItems[372] = {S_OK, 0, {12, 0}};
        state_->nvItems[1015] = {S_OK, 0, {7, 0}};
    }
    static SAFEARRAY* mask(std::initializer_list<std::pair<int, BYTE>> bytes, ULONG size = 24)
    {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, size);
        void* raw = nullptr;
        SafeArrayAccessData(array, &raw);
        for (const auto& [index, value] : bytes) {
            static_cast<BYTE*>(raw)[index] = value;
        }
        SafeArrayUnaccessData(array);
        return array;
    }
};

TEST_F(NewerModelsTest, EachTypeRunsTheClasssStepsWithItsEventsAndCounts)
{
    for (const auto& row : kNewerCases) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        ASSERT_TRUE(made);
        for (int nam = 0; nam < 2; ++nam) {
            ASSERT_EQ(made->LoadPRL(static_cast<SHORT>(nam), streamOf({0xA0, 0xA1}).Get()), S_OK);
            state_->prl[nam] = {static_cast<BYTE>(0xC0 + nam), 0xC1};
        }
        for (std::size_t t = 0; t < std::size(kOperTypes); ++t) {
            const long type = kOperTypes[t];
            SCOPED_TRACE("operation type " + std::to_string(type));
            for (const bool load : {true, false}) {
                SHORT count = 77;
                EXPECT_EQ(load ? made->get_LoadInterfaceCount(type, &count)
                               : made->get_SaveInterfaceCount(type, &count),
                    S_OK);
                EXPECT_EQ(count, (load ? row.loadCount : row.saveCount)[t]);
                const std::string steps = stepsOf(load, type, row.mainLoad, row.mainSave, row.group10, row.rf);
                const HRESULT result = load ? made->LoadFromPhone(phone(), spc_.get(), 20001, type)
                                            : made->SaveToPhone(phone(), spc_.get(), 20001, type);
                EXPECT_EQ(result, S_OK);
                EXPECT_EQ(sink_->take(), eventsOf(load, steps)) << steps;
                EXPECT_EQ(calls(), phoneCallsOf(load, steps)) << steps;
                EXPECT_EQ(std::exchange(state_->nvReads, {}), nvReadsOf(steps)) << steps;
            }
        }
        EXPECT_EQ(made->get_LoadInterfaceCount(0, nullptr), E_POINTER);
        EXPECT_EQ(made->LoadDialingPlan(0, nullptr), E_NOTIMPL);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(nullptr), E_NOTIMPL);
    }
}

TEST_F(NewerModelsTest, PhoneResponseRoutesTheClasssCodes)
{
    for (int kind = 1; kind <= 30; ++kind) {
        setTestValue("FailCall" + std::to_string(kind) + ".5", static_cast<DWORD>(0x80040100 + kind));
    }
    const struct {
        const ModelClass* model;
        std::vector<int> own;
    } cases[] = {
        {&kIvrelOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25}},
        {&kIvrelWendo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 28}},
        {&kHeskelRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25}},
        {&kLorvinWendo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 27, 28}},
        {&kJessorDallo, {3, 7, 14, 15, 16, 17, 25, 27, 28, 29, 30}},
        {&kNubrelDallo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29}},
    };
    SAFEARRAY* reply = SafeArrayCreateVector(VT_I1, 0, 4);
    for (const auto& row : cases) {
        auto made = model(*row.model);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->PhoneResponse(phone(), &reply, 0), S_OK);
        for (int code = 1; code <= 31; ++code) {
            const bool own = std::find(row.own.begin(), row.own.end(), code) != row.own.end();
            EXPECT_EQ(made->PhoneResponse(phone(), &reply, code),
                own ? static_cast<HRESULT>(0x80040100 + code) : E_NOINTERFACE)
                << row.model->name << " " << code;
        }
    }
    SafeArrayDestroy(reply);
    // Model 39 aggregates kind 4 and answers it through QueryInterface,
    // though it routes no reply to it.
    auto model39 = model(kJessorDallo);
    com::ComPtr<IUnknown> kind4;
    EXPECT_EQ(model39->QueryInterface(groupKindInterface(4), kind4.ReleaseAndGetVoidAddressOf()), S_OK);
}

// The order the groups are answered in and go to a storage: the kinds in
// member order (model 39 streams every kind but 4).
TEST(NewerModelsOrders, QueryAndStreamOrdersFollowTheMemberOrder)
{
    const struct {
        const ModelClass* model;
        std::vector<int> query;
        std::vector<int> stream;
    } cases[] = {
        {&kIvrelOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22}, {}},
        {&kIvrelWendo, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 28}, {}},
        {&kHeskelRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 22, 25}, {}},
        {&kLorvinWendo, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 27, 28}, {}},
        {&kJessorDallo, {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 4, 25}, {3, 7, 17, 27, 14, 28, 16, 29, 30, 15, 25}},
        {&kNubrelDallo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 23, 24, 25, 22, 28, 27, 29}, {}},
    };
    for (const auto& row : cases) {
        const auto& stream = row.stream.empty() ? row.query : row.stream;
        EXPECT_EQ(std::vector<int>(row.model->queryOrder.begin(), row.model->queryOrder.end()), row.query)
            << row.model->name;
        EXPECT_EQ(std::vector<int>(row.model->streamOrder.begin(), row.model->streamOrder.end()), stream)
            << row.model->name;
    }
}

TEST_F(NewerModelsTest, FeatureMaskCreateAndTheVoiceFlags)
{
    const auto log = callLog();
    auto made = model(kLorvinWendo);
    ASSERT_TRUE(made);
    SAFEARRAY* features = mask({{21, 0x04}, {23, 0x00}});
    EXPECT_EQ(made->put_FeatureQueryMask(&features), S_OK);
    SafeArrayDestroy(features);
    std::filesystem::remove(log);
    EXPECT_EQ(made->Create(), S_OK);
    EXPECT_EQ(lines(log),
        (std::vector<std::string>{"6 Slot18 1", "5 Slot34 1", "15 Slot18 1", "9 Slot17 0", "10 Slot6 109",
            "10 Slot8 99", "23 Slot14 0", "24 Slot10 0"}));
    // A null mask leaves both flags; a short one reads as zeros past its end.
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(made->put_FeatureQueryMask(&none), S_OK);
    EXPECT_EQ(static_cast<COrvelModel*>(made.Get())->featureA(), 1);
    SAFEARRAY* onlyB = mask({{23, 0x10}});
    EXPECT_EQ(made->put_FeatureQueryMask(&onlyB), S_OK);
    SafeArrayDestroy(onlyB);
    EXPECT_EQ(static_cast<COrvelModel*>(made.Get())->featureA(), 0);
    EXPECT_EQ(static_cast<COrvelModel*>(made.Get())->featureB(), 1);
    SAFEARRAY* shortMask = mask({{21, 0x04}}, 22);
    EXPECT_EQ(made->put_FeatureQueryMask(&shortMask), S_OK);
    SafeArrayDestroy(shortMask);
    EXPECT_EQ(static_cast<COrvelModel*>(made.Get())->featureA(), 1);
    EXPECT_EQ(static_cast<COrvelModel*>(made.Get())->featureB(), 0);
    // Create stops at the first failing call and returns it.
    setTestValue("FailCall15.118", static_cast<DWORD>(E_ACCESSDENIED));
    std::filesystem::remove(log);
    EXPECT_EQ(made->Create(), E_ACCESSDENIED);
    EXPECT_EQ(lines(log), (std::vector<std::string>{"6 Slot18 1", "5 Slot34 1", "15 Slot18 1"}));

    // Model 37 keeps only feature B and passes 0 for A; no kind 6.
    auto model37 = model(kHeskelRuvo);
    SAFEARRAY* both = mask({{21, 0x04}, {23, 0x10}});
    EXPECT_EQ(model37->put_FeatureQueryMask(&both), S_OK);
    SafeArrayDestroy(both);
    setTestValue("FailCall15.118", 0);
    std::filesystem::remove(log);
    EXPECT_EQ(model37->Create(), S_OK);
    EXPECT_EQ(lines(log),
        (std::vector<std::string>{"5 Slot34 0", "15 Slot18 0", "9 Slot17 1", "10 Slot6 109", "10 Slot8 99",
            "23 Slot14 1", "24 Slot10 1"}));

    // Features: the two voice flags, anything else ignored; model 39 has
    // none, no temporary file and an empty Create.
    EXPECT_EQ(made->put_Feature(0x10001, 1), S_OK);
    EXPECT_EQ(made->put_Feature(0x10003, 1), S_OK);
    EXPECT_NE(static_cast<COrvelModel*>(made.Get())->base()->tempStorage(), nullptr);
    auto model39 = model(kJessorDallo);
    EXPECT_EQ(model39->put_Feature(0x10001, 1), E_NOTIMPL);
    EXPECT_EQ(model39->put_Feature(0x10003, 0), E_NOTIMPL);
    EXPECT_EQ(static_cast<COrvelModel*>(model39.Get())->base()->tempStorage(), nullptr);
    std::filesystem::remove(log);
    EXPECT_EQ(model39->Create(), S_OK);
    EXPECT_TRUE(lines(log).empty());
}

TEST_F(NewerModelsTest, Item1015ReachesKind28AndAFailedReadFailsTheLoad)
{
    const auto log = callLog();
    auto made = model(kLorvinWendo);
    ASSERT_TRUE(made);
    const auto kind28 = [&] {
        std::vector<std::string> found;
        for (const auto& line : lines(log)) {
            if (line.rfind("28 Slot22", 0) == 0 || line.rfind("28 LoadFromPhone", 0) == 0) {
                found.push_back(line.substr(3, line.find(' ', 3 + 10) - 3));
            }
        }
        return found;
    };
    for (const auto& [status, expected] :
        std::vector<std::pair<SHORT, std::string>>{{0, "Slot22 I2:7"}, {5, "Slot22 vt0"}}) {
        state_->nvItems[1015] = {S_OK, status, {7, 0}};
        std::filesystem::remove(log);
        EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 20001, 0), S_OK);
        const auto seen = kind28();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], expected);
        EXPECT_EQ(seen[1].rfind("LoadFromPhone", 0), 0u);
    }
    sink_->take();
    state_->nvItems[1015] = {E_ACCESSDENIED, 0, {}};
    EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 20001, 0), E_ACCESSDENIED);
    EXPECT_EQ(sink_->take().back(), "L 32767 1");
}

TEST_F(NewerModelsTest, StreamsCarryTheGroupsListsAndItem372ButLoadingTakesNoListBack)
{
    const auto log = callLog();
    auto made = model(kLorvinWendo);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->LoadPRL(0, streamOf({1, 2, 3}).Get()), S_OK);
    const auto file = root_ / "model38.zrn";
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                  storage.GetAddressOf()),
        S_OK);
    std::filesystem::remove(log);
    ASSERT_EQ(made->SaveToStream(nullptr, nullptr, storage.Get(), 0, 0), S_OK);
    std::vector<std::string> saved;
    for (const auto& line : lines(log)) {
        saved.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(saved, split("1 2 14 4 5 6 3 7 8 10 9 15 16 17 19 20 21 23 24 25 22 27 28"));
    {
        CZrnPhoneStorage accessor;
        ASSERT_TRUE(accessor.Attach(storage.Get(), false));
        BYTE data[128] = {};
        WORD status = 0;
        EXPECT_TRUE(accessor.ReadItem(231, data, &status, 0));
        EXPECT_FALSE(accessor.ReadItem(231, data, &status, 1));
        data[0] = 0x00;
        data[1] = 0x80;
        ASSERT_TRUE(accessor.WriteItem(372, data, &status, 0));
        accessor.Detach(true);
    }

    // Loading it back: group 19 last with the stored item, the lists stay
    // as the model held them.
    auto other = model(kLorvinWendo);
    ASSERT_EQ(other->LoadPRL(1, streamOf({9}).Get()), S_OK);
    std::filesystem::remove(log);
    ASSERT_EQ(other->LoadFromStream(nullptr, nullptr, storage.Get(), 0, 0), S_OK);
    std::vector<std::string> loaded;
    for (const auto& line : lines(log)) {
        loaded.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(loaded, split("1 2 14 4 5 6 3 7 8 10 9 15 16 17 20 21 23 24 25 22 27 28 19 19"));
    EXPECT_EQ(lines(log)[loaded.size() - 2], "19 Slot4 I2:-32768");
    auto* base = static_cast<COrvelModel*>(other.Get())->base();
    EXPECT_FALSE(base->prlStream(0));
    EXPECT_TRUE(base->prlStream(1));
}

} // namespace
} // namespace vemo::models::test
