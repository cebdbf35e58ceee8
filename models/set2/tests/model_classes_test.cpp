// The handsets 02 to 09, 10 to 18, 23, 25 and 26, the generic model and
// the RF-items model on the model engine, against the fake phone and service-programming
// module and the stand-in groups served in this process. Each table is
// written down from the classes' behaviour, not read from their
// descriptions: the events and phone calls per operation type, the counts,
// the codes PhoneResponse routes, the groups created, the stream order and
// the policy of the other methods.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "com/storage/structured_storage.h"
#include "models/framework/COrvelModel.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"
#include "models/set2/tests/model_fakes.h"

namespace vemo::models::test {
namespace {

using set1::kAndelOlva;
using set1::kAndelRuvo;
using set1::kAndelWendo;
using set1::kBriscoOlva;
using set1::kBriscoRuvo;
using set1::kBriscoWendo;
using set1::kFerrantRuvo;
using set1::kGildoOlva;
using set1::kGildoRuvo;
using set1::kRfItems;
using set1::kTolvaneOlva;
using set1::kTolvaneRuvo;
using set2::kGeneric;
using set2::kHalvoOlva;
using set2::kMendleCimmer;
using set2::kMendleDovel;
using set2::kMendleEskar;
using set2::kMendleFenno;
using set2::kMendleGarvo;
using set2::kMendleHulvo;
using set2::kMendleJorvi;
using set2::kMendleOlva;
using set2::kMendleRuvo;
using set2::kOstrinOlva;
using set2::kOstrinRuvo;
using set2::kVolbyOlva;
using set2::kVolbyRuvo;
using set2::kZrtKembo;
using set2::kZrtLissel;
using set2::kZrtMoska;
using set2::kZrtNerro;
using set2::kZrtPomel;
using set2::kZrtSefti;

class ModelClassesTest : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        // Each group reports its kind as its failed commands, so the events
        // tell which group ran.
        for (int kind = 1; kind <= 25; ++kind) {
            setTestValue("CmdFailCount" + std::to_string(kind), static_cast<DWORD>(kind));
        }
    }
    // The stream lines of the groups' call log, as "kind call".
    static std::vector<std::string> storageCalls(const std::vector<std::string>& log)
    {
        std::vector<std::string> calls;
        for (const auto& line : log) {
            if (line.find("Storage type=") != std::string::npos) {
                calls.push_back(line);
            }
        }
        return calls;
    }
    std::filesystem::path storageFile(const std::string& name) { return root_ / (name + ".zrn"); }
    void clearTestValue(const std::string& name)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
        RegDeleteValue(key, name.c_str());
        RegCloseKey(key);
    }
};

std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The events of a sequence of steps: "m" (a mode switch), "spc", "prl"
// (one roaming list) and "nv372" (NV item 372 read) fire (0, 0); a group fires (its kind, 0), since each
// group reports its kind as its failed commands; the final event carries
// their sum.
std::vector<std::string> eventsOf(bool load, const std::string& steps)
{
    const std::string tag = load ? "L " : "S ";
    std::vector<std::string> events;
    int sum = 0;
    for (const auto& step : split(steps)) {
        const bool group = std::isdigit(static_cast<unsigned char>(step[0])) != 0;
        const int failed = group ? std::stoi(step) : 0;
        sum += failed;
        events.push_back(tag + std::to_string(failed) + " 0");
    }
    events.push_back(tag + std::to_string(sum) + " 1");
    return events;
}

// What the fake phone and module saw of a sequence: the SPC, the roaming
// lists of NAM 0, 1 and on (read on load; on save the two-byte lists read
// or given), the dialing plan ("dp": read on load; on save the three-byte
// plan read), the mode switches (offline, then reset).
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
        } else if (step == "dp") {
            calls.push_back(load ? "request-dp" : "send-dp 3");
        } else if (step == "m") {
            calls.push_back(modes++ == 0 ? "mode 4" : "mode 5");
        } else if (step == "nv372") {
            calls.push_back("get-nv 372");
        }
    }
    return calls;
}

// A handset's blocks: the main block for types 0 and 1, group 10 for 0 to
// 2, groups 11, 12 and 13 for 0 (where the class has that block), the
// RF-calibration steps (if any) for 3; the SPC first for every type but 3
// where the class sends it outside the blocks; a save between its two mode
// switches.
std::string handsetSteps(bool load, long type, const char* mainLoad, const char* mainSave, const char* rf,
    bool spcOutside, bool extended = true)
{
    std::string steps = load ? "" : "m ";
    if (spcOutside && type != 3) {
        steps += "spc ";
    }
    if (type == 3 && rf != nullptr) {
        steps += std::string(rf) + " ";
    }
    if (type == 0 || type == 1) {
        steps += std::string(load ? mainLoad : mainSave) + " ";
    }
    if (type >= 0 && type <= 2) {
        steps += "10 ";
    }
    if (type == 0 && extended) {
        steps += "11 12 13 ";
    }
    return load ? steps : steps + "m";
}

constexpr long kOperTypes[] = {0, 1, 2, 3, 7, -1};
constexpr int kRefused = -1; // the transfer or count fails with E_FAIL

struct ClassCase {
    const ModelClass* model;
    // The steps of a load or save of a type, or null when it is refused.
    std::function<const char*(bool, long, std::string&)> steps;
    // The counts for types 0, 1, 2, 3, 7 and -1 (kRefused: E_FAIL).
    int loadCount[6];
    int saveCount[6];
};

std::function<const char*(bool, long, std::string&)> handset(const char* mainLoad, const char* mainSave,
    const char* rf = nullptr, bool spcOutside = false)
{
    return [=](bool load, long type, std::string& out) {
        out = handsetSteps(load, type, mainLoad, mainSave, rf, spcOutside);
        return out.c_str();
    };
}

// A handset that sends the SPC first for every type, on save before the
// offline switch.
std::function<const char*(bool, long, std::string&)> spcFirst(const char* mainLoad, const char* mainSave)
{
    return [=](bool load, long type, std::string& out) {
        out = "spc " + handsetSteps(load, type, mainLoad, mainSave, nullptr, false);
        return out.c_str();
    };
}

// A reference board: the SPC before the blocks for every type but 3, no
// extended block.
std::function<const char*(bool, long, std::string&)> board(const char* mainLoad, const char* mainSave, const char* rf)
{
    return [=](bool load, long type, std::string& out) {
        out = handsetSteps(load, type, mainLoad, mainSave, rf, true, false);
        return out.c_str();
    };
}

const ClassCase kClassCases[] = {
    {&kMendleOlva, handset("spc 1 3 4 5 6 7 8 9 2 14", "spc 3 4 5 6 7 8 9 2 14"), {15, 12, 1, 0, 0, 0},
        {16, 13, 3, 2, 2, 2}},
    {&kMendleRuvo, handset("spc prl prl 1 3 4 5 7 8 9 2 14", "spc prl prl 3 4 5 7 8 9 2 14"), {16, 13, 1, 0, 0, 0},
        {17, 14, 3, 2, 2, 2}},
    {&kMendleDovel, handset("spc prl prl 1 3 4 5 7 8 9 2 14 16", "spc prl prl 3 4 5 7 8 9 2 14 16"),
        {17, 14, 1, 0, 0, 0}, {18, 15, 3, 2, 2, 2}},
    {&kMendleEskar, handset("spc prl prl 1 3 4 5 7 8 9 2 14 16", "spc prl prl 3 4 5 7 8 9 2 14 16"),
        {17, 14, 1, 0, 0, 0}, {18, 15, 3, 2, 2, 2}},
    {&kMendleGarvo, handset("spc prl prl 1 3 4 5 6 15 7 8 9 2 14 16", "spc prl prl 3 4 5 6 15 7 8 9 2 14 16"),
        {19, 16, 1, 0, 0, 0}, {20, 17, 3, 2, 2, 2}},
    {&kVolbyRuvo, handset("spc prl prl 1 3 4 5 7 8 9 2 14 16", "spc prl prl 3 4 5 7 8 9 2 14 16"), {17, 14, 1, 0, 0, 0},
        {18, 15, 3, 2, 2, 2}},
    // Four roaming lists.
    {&kVolbyOlva, handset("spc prl prl prl prl 1 3 4 5 6 15 7 8 9 2 14", "spc prl prl prl prl 3 4 5 6 15 7 8 9 2 14"),
        {20, 17, 1, 0, 0, 0}, {21, 18, 3, 2, 2, 2}},
    // Group 26 in no block.
    {&kHalvoOlva, handset("spc prl prl 1 3 4 5 6 15 7 8 9 2 14 16", "spc prl prl 3 4 5 6 15 7 8 9 2 14 16"),
        {19, 16, 1, 0, 0, 0}, {20, 17, 3, 2, 2, 2}},
    // Group 18 after 16; group 17 alone for type 3 (no SPC, no lists).
    {&kMendleCimmer,
        handset("spc prl prl 1 3 4 5 6 15 7 8 9 2 14 16 18", "spc prl prl 3 4 5 6 15 7 8 9 2 14 16 18", "17"),
        {20, 17, 1, 1, 0, 0}, {21, 18, 3, 3, 2, 2}},
    // No RF-calibration block: type 3 runs nothing but the mode switches.
    {&kMendleJorvi, handset("spc prl prl 1 3 4 5 6 15 7 8 9 2 14 16 18", "spc prl prl 3 4 5 6 15 7 8 9 2 14 16 18"),
        {20, 17, 1, 0, 0, 0}, {21, 18, 3, 2, 2, 2}},
    // Fixed counts: one above the events on load for 0 to 3 and two above
    // for other types; on save one above for 1 to 3, two above for others,
    // and 18 (two below) for 0.
    {&kMendleHulvo, handset("spc prl prl 1 3 4 5 6 15 7 8 9 2 14 16", "spc prl prl 3 4 5 6 15 7 8 9 2 14 16", "17"),
        {20, 17, 3, 2, 2, 2}, {18, 18, 5, 4, 4, 4}},
    // The SPC before the blocks for every type but 3 (2, 7 and -1 too);
    // counts one above the events for 2, 3 and others.
    {&kMendleFenno, handset("prl prl 1 3 4 5 6 15 7 8 9 2 14 16 18", "prl prl 3 4 5 6 15 7 8 9 2 14 16 18", "17", true),
        {20, 17, 3, 2, 2, 2}, {21, 18, 5, 4, 4, 4}},
    // No blocks: whatever the type, the SPC and group 18 on load, group 18
    // between the mode switches on save (three events, count 4).
    {&kGeneric, [](bool load, long, std::string&) { return load ? "spc 18" : "m 18 m"; }, {2, 2, 2, 2, 2, 2},
        {4, 4, 4, 4, 4, 4}},
    // Type 3 only: groups 17 and 20, no SPC (counts one above the events).
    {&kRfItems,
        [](bool load, long type, std::string&) -> const char* {
            if (type != 3) {
                return nullptr;
            }
            return load ? "17 20" : "m 17 20 m";
        },
        {kRefused, kRefused, kRefused, 3, kRefused, kRefused}, {kRefused, kRefused, kRefused, 5, kRefused, kRefused}},
    // The ZRT handsets: the dialing plan after the list of NAM 0 (if any).
    {&kZrtNerro, handset("spc prl dp 1 2 4 5 7 8 14 16", "spc prl dp 2 4 5 7 8 14 16"), {15, 12, 1, 0, 0, 0},
        {16, 13, 3, 2, 2, 2}},
    {&kZrtLissel, handset("spc prl dp 1 2 4 5 7 8 14 16", "spc prl dp 2 4 5 7 8 14 16"), {15, 12, 1, 0, 0, 0},
        {16, 13, 3, 2, 2, 2}},
    {&kZrtSefti, handset("spc prl dp 1 2 4 5 7 8 14 16", "spc prl dp 2 4 5 7 8 14 16"), {15, 12, 1, 0, 0, 0},
        {16, 13, 3, 2, 2, 2}},
    {&kZrtKembo, handset("spc dp 1 2 4 5 7 8 14 16", "spc dp 2 4 5 7 8 14 16"), {14, 11, 1, 0, 0, 0},
        {15, 12, 3, 2, 2, 2}},
    {&kZrtMoska, handset("spc dp 1 2 4 5 7 8 14 16", "spc dp 2 4 5 7 8 14 16"), {14, 11, 1, 0, 0, 0},
        {15, 12, 3, 2, 2, 2}},
    {&kZrtPomel, handset("spc dp 1 2 4 5 7 8 14 16", "spc dp 2 4 5 7 8 14 16"), {14, 11, 1, 0, 0, 0},
        {15, 12, 3, 2, 2, 2}},
    // The Ostrin handsets: the SPC first whatever the type (3, 7 and -1
    // too), on save before the offline switch.
    {&kOstrinOlva, spcFirst("1 4 5 6 7 8 9 2 14 16", "4 5 6 7 8 9 2 14 16"), {15, 12, 2, 1, 1, 1},
        {16, 13, 4, 3, 3, 3}},
    {&kOstrinRuvo, spcFirst("prl prl 1 4 5 7 8 9 2 14 16", "prl prl 4 5 7 8 9 2 14 16"), {16, 13, 2, 1, 1, 1},
        {17, 14, 4, 3, 3, 3}},
    // The reference boards' fixed counts: TolvaneOlva one above the load
    // events for 0, 1, 2 and 3 but equal for others, two above the save
    // events for 0 and 1; TolvaneRuvo equal on load for 0 and 1, two below
    // on save for 0 and 1; the Andel boards one above throughout.
    {&kTolvaneOlva, board("prl prl 1 2 14 4 5 6 3 7 8 9 15 16 21", "prl prl 2 14 4 5 6 3 7 8 9 15 16 21", "17"),
        {18, 18, 2, 2, 1, 1}, {20, 20, 5, 4, 4, 4}},
    {&kTolvaneRuvo, board("prl prl 1 2 14 4 5 3 7 8 9 15 16 21", "prl prl 2 14 4 5 3 7 8 9 15 16 21", "17"),
        {16, 16, 3, 2, 2, 2}, {15, 15, 5, 4, 4, 4}},
    // Item 372 read after group 16 (the fake phone answers status 0).
    {&kAndelOlva,
        board("prl prl 1 2 14 4 5 6 3 7 8 9 15 16 nv372 19 21", "prl prl 2 14 4 5 6 3 7 8 9 15 16 19 21", "17 20"),
        {20, 20, 3, 3, 2, 2}, {20, 20, 5, 5, 4, 4}},
    // Group 8's step on load reports its count without loading it.
    {&kAndelRuvo,
        board("prl prl 1 2 14 4 5 3 7 8 9 15 16 nv372 19 21", "prl prl 2 14 4 5 3 7 8 9 15 16 19 21", "17 20"),
        {19, 19, 3, 3, 2, 2}, {19, 19, 5, 5, 4, 4}},
    // The tri-mode boards: the SPC outside, the extended block for 0 and
    // the RF-calibration block (17, 20) for 3; counts equal to the load
    // events, one above the save events for 0 and 1.
    {&kAndelWendo,
        handset("prl prl 1 3 4 5 6 15 7 8 9 2 14 16 nv372 19 21", "prl prl 3 4 5 6 15 7 8 9 2 14 16 19 21", "17 20",
            true),
        {22, 19, 3, 3, 2, 2}, {23, 20, 5, 5, 4, 4}},
    {&kBriscoWendo,
        handset("prl prl 1 3 4 5 6 15 7 8 9 2 14 16 nv372 19 21 22 23 24",
            "prl prl 3 4 5 6 15 7 8 9 2 14 16 19 21 22 23 24", "17 20", true),
        {25, 22, 3, 3, 2, 2}, {26, 23, 5, 5, 4, 4}},
    // The Gildo boards read item 372 after group 21, group 19 last.
    {&kGildoRuvo,
        board("prl prl 1 2 14 4 5 6 15 3 7 8 9 16 21 nv372 19", "prl prl 2 14 4 5 6 15 3 7 8 9 16 21 19", "17 20"),
        {20, 20, 3, 3, 2, 2}, {20, 20, 5, 5, 4, 4}},
    {&kGildoOlva,
        board("prl prl 1 2 14 4 5 6 3 7 8 9 15 16 21 nv372 19", "prl prl 2 14 4 5 6 3 7 8 9 15 16 21 19", "17"),
        {20, 20, 2, 2, 1, 1}, {21, 21, 5, 4, 4, 4}},
    {&kBriscoOlva,
        board("prl prl 1 2 14 4 5 6 3 7 8 9 15 16 nv372 19 22 23 24", "prl prl 2 14 4 5 6 3 7 8 9 15 16 19 22 23 24",
            "17 20"),
        {22, 22, 3, 3, 2, 2}, {22, 22, 5, 5, 4, 4}},
    // Group 8 counted, not loaded (as model 22).
    {&kBriscoRuvo,
        board("prl prl 1 2 14 4 5 3 7 8 9 15 16 nv372 19 21 22 23 24", "prl prl 2 14 4 5 3 7 8 9 15 16 19 21 22 23 24",
            "17 20"),
        {22, 22, 3, 3, 2, 2}, {22, 22, 5, 5, 4, 4}},
    {&kFerrantRuvo,
        board("prl prl 1 2 14 4 5 3 7 8 9 15 16 nv372 19 21 22 25", "prl prl 2 14 4 5 3 7 8 9 15 16 19 21 22 25",
            "17 20"),
        {20, 20, 3, 3, 2, 2}, {20, 20, 5, 5, 4, 4}},
};

TEST_F(ModelClassesTest, EachTypeRunsTheClasssStepsWithItsEventsAndCounts)
{
    for (const auto& row : kClassCases) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        ASSERT_TRUE(made);
        // Two-byte lists for every NAM a class keeps (given, then read from
        // the phone), so a save sends each.
        for (int nam = 0; nam < 4; ++nam) {
            made->LoadPRL(static_cast<SHORT>(nam), streamOf({0xA0, 0xA1}).Get());
            state_->prl[nam] = {static_cast<BYTE>(0xC0 + nam), 0xC1};
        }
        state_->plan = {0xD0, 0xD1, 0xD2};
        for (std::size_t t = 0; t < std::size(kOperTypes); ++t) {
            const long type = kOperTypes[t];
            SCOPED_TRACE("operation type " + std::to_string(type));
            for (const bool load : {true, false}) {
                SHORT count = 77;
                const HRESULT counted = load ? made->get_LoadInterfaceCount(type, &count)
                                             : made->get_SaveInterfaceCount(type, &count);
                const int expectedCount = (load ? row.loadCount : row.saveCount)[t];
                if (expectedCount == kRefused) {
                    EXPECT_EQ(counted, E_FAIL);
                    EXPECT_EQ(count, 77); // untouched
                } else {
                    EXPECT_EQ(counted, S_OK);
                    EXPECT_EQ(count, expectedCount);
                }
                std::string text;
                const char* steps = row.steps(load, type, text);
                const HRESULT result = load ? made->LoadFromPhone(phone(), spc_.get(), 20001, type)
                                            : made->SaveToPhone(phone(), spc_.get(), 20001, type);
                if (steps == nullptr) {
                    EXPECT_EQ(result, E_FAIL);
                    EXPECT_TRUE(sink_->take().empty());
                    EXPECT_TRUE(calls().empty());
                    continue;
                }
                EXPECT_EQ(result, S_OK);
                EXPECT_EQ(sink_->take(), eventsOf(load, steps)) << steps;
                EXPECT_EQ(calls(), phoneCallsOf(load, steps)) << steps;
            }
        }
    }
}

TEST_F(ModelClassesTest, PhoneResponseReachesOnlyTheClasssGroups)
{
    for (int kind = 1; kind <= 25; ++kind) {
        setTestValue("FailCall" + std::to_string(kind) + ".5", static_cast<DWORD>(0x80040100 + kind));
    }
    const struct {
        const ModelClass* model;
        std::vector<int> own;
        std::vector<int> lacking;
    } cases[] = {
        {&kMendleOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {15, 16}},
        {&kMendleRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14}, {6, 15, 16}},
        {&kMendleDovel, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16}, {6, 15, 17}},
        {&kMendleEskar, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16}, {6, 15, 17}},
        {&kMendleGarvo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {17, 18}},
        {&kGeneric, {18}, {1, 17}},
        {&kRfItems, {17, 20}, {4, 18, 19}},
        {&kVolbyRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16}, {6, 15, 17}},
        {&kVolbyOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {16, 17}},
        {&kHalvoOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {17, 18}},
        {&kMendleCimmer, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {19, 20}},
        {&kMendleFenno, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {19, 20}},
        {&kMendleHulvo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {18, 19}},
        {&kMendleJorvi, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18}, {17, 19}},
        {&kZrtNerro, {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16}, {3, 6, 9, 15, 17}},
        {&kZrtKembo, {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16}, {3, 6, 9, 15, 17}},
        {&kZrtLissel, {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16}, {3, 6, 9, 15, 17}},
        {&kZrtMoska, {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16}, {3, 6, 9, 15, 17}},
        {&kZrtPomel, {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16}, {3, 6, 9, 15, 17}},
        {&kZrtSefti, {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 16}, {3, 6, 9, 15, 17}},
        {&kOstrinOlva, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}, {3, 15, 17}},
        {&kOstrinRuvo, {1, 2, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 16}, {3, 6, 15, 17}},
        // Groups 11 to 13 are declared only.
        {&kTolvaneOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 21}, {11, 12, 13, 18, 19, 20, 22, -1}},
        {&kTolvaneRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 21}, {6, 11, 12, 13, 18, 19, 20, 22}},
        {&kAndelOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21}, {11, 12, 13, 18, 22, -1}},
        {&kAndelRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21}, {6, 11, 12, 13, 18, 22}},
        {&kAndelWendo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21}, {18, 22, -1}},
        {&kGildoRuvo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21}, {11, 12, 13, 18, 22}},
        {&kGildoOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 21}, {11, 12, 13, 18, 20, 22}},
        {&kBriscoOlva, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 22, 23, 24}, {11, 12, 13, 18, 21, 25}},
        {&kBriscoRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24}, {6, 11, 12, 13, 18, 25}},
        {&kFerrantRuvo, {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 19, 20, 21, 22, 25}, {6, 11, 12, 13, 18, 23, 24}},
        {&kBriscoWendo, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24},
            {18, 25, 26}},
    };
    SAFEARRAY* reply = SafeArrayCreateVector(VT_I1, 0, 4);
    for (const auto& row : cases) {
        auto made = model(*row.model);
        EXPECT_EQ(made->PhoneResponse(phone(), &reply, 0), S_OK) << row.model->name;
        for (const int code : row.own) {
            EXPECT_EQ(made->PhoneResponse(phone(), &reply, code), static_cast<HRESULT>(0x80040100 + code))
                << row.model->name << " " << code;
        }
        for (const int code : row.lacking) {
            EXPECT_EQ(made->PhoneResponse(phone(), &reply, code), E_NOINTERFACE) << row.model->name << " " << code;
        }
        EXPECT_EQ(made->PhoneResponse(phone(), &reply, 26), E_NOINTERFACE) << row.model->name;
    }
    SafeArrayDestroy(reply);
}

// The translator and the groups each class creates, in member order,
// aggregated; the class ids where the classes choose differently.
TEST_F(ModelClassesTest, EachClassCreatesItsGroupsInMemberOrderFromItsClassIds)
{
    const struct {
        const ModelClass* model;
        std::vector<int> kinds;
        std::vector<std::pair<int, const char*>> chosen;
    } cases[] = {
        {&kMendleOlva, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2, 14, 13},
            {{3, "57378322-F37D"}, {4, "62E36B25-EE0A"}, {5, "62E36B28-EE0A"}, {6, "62E36B30-EE0A"},
                {11, "62E36B37-EE0A"}, {14, "5737833C-F37D"}}},
        {&kMendleRuvo, {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 2, 14, 13},
            {{3, "57378322-F37D"}, {7, "57378326-F37D"}, {8, "5737832E-F37D"}, {9, "57378337-F37D"},
                {2, "62E36B21-EE0A"}, {14, "5737833C-F37D"}}},
        {&kMendleDovel, {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16},
            {{3, "57378321-F37D"}, {7, "57378325-F37D"}, {8, "5737832D-F37D"}, {9, "57378336-F37D"},
                {2, "62E36B21-EE0A"}, {14, "5737833B-F37D"}}},
        {&kMendleEskar, {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16},
            {{3, "57378324-F37D"}, {7, "57378327-F37D"}, {8, "5737832F-F37D"}, {9, "57378338-F37D"},
                {2, "62E36B21-EE0A"}, {14, "5737833C-F37D"}}},
        {&kMendleGarvo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16},
            {{3, "57378321-F37D"}, {5, "62E36B29-EE0A"}, {2, "62E36B22-EE0A"}, {14, "5737833B-F37D"},
                {16, "62E36B33-EE0A"}}},
        {&kGeneric, {18}, {{18, "62E36B1E-EE0A"}}},
        {&kRfItems, {17, 20}, {{17, "62E36B1B-EE0A"}, {20, "62E36B1C-EE0A"}}},
        {&kVolbyRuvo, {1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 2, 14, 16, 13},
            {{3, "57378323-F37D"}, {7, "57378328-F37D"}, {8, "57378331-F37D"}, {9, "57378339-F37D"}}},
        // Group 15, the last member, is created sixth.
        {&kVolbyOlva, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13},
            {{4, "62E36B25-EE0A"}, {5, "62E36B28-EE0A"}, {6, "62E36B30-EE0A"}, {15, "62E36B32-EE0A"},
                {8, "57378330-F37D"}, {11, "62E36B37-EE0A"}}},
        {&kHalvoOlva, {1, 3, 4, 5, 6, 15, 7, 8, 9, 26, 10, 11, 12, 2, 14, 13, 16},
            {{26, "57378341-F37D"}, {3, "57378324-F37D"}, {5, "62E36B2A-EE0A"}, {7, "57378327-F37D"}}},
        {&kMendleCimmer, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16, 18, 17},
            {{18, "62E36B1E-EE0A"}, {17, "62E36B1B-EE0A"}, {5, "62E36B2A-EE0A"}, {2, "62E36B21-EE0A"}}},
        {&kMendleFenno, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16, 17, 18},
            {{3, "57378322-F37D"}, {5, "62E36B2E-EE0A"}, {7, "5737832C-F37D"}, {2, "62E36B22-EE0A"}}},
        {&kMendleHulvo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16, 17},
            {{3, "57378324-F37D"}, {5, "62E36B2B-EE0A"}, {2, "62E36B22-EE0A"}}},
        {&kMendleJorvi, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16, 18},
            {{5, "62E36B2A-EE0A"}, {2, "62E36B21-EE0A"}, {18, "62E36B1E-EE0A"}}},
        // The ZRT handsets differ in groups 5 (list or not) and 8 (Pomel, Sefti).
        {&kZrtNerro, {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13},
            {{2, "62E36B23-EE0A"}, {4, "62E36B26-EE0A"}, {5, "62E36B2D-EE0A"}, {7, "5737832B-F37D"},
                {8, "57378333-F37D"}, {14, "5737833D-F37D"}, {10, "5737833F-F37D"}}},
        {&kZrtKembo, {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13}, {{5, "62E36B2C-EE0A"}, {8, "57378333-F37D"}}},
        {&kZrtLissel, {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13}, {{5, "62E36B2D-EE0A"}, {8, "57378333-F37D"}}},
        {&kZrtMoska, {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13}, {{5, "62E36B2C-EE0A"}, {8, "57378333-F37D"}}},
        {&kZrtPomel, {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13}, {{5, "62E36B2C-EE0A"}, {8, "57378334-F37D"}}},
        {&kZrtSefti, {1, 2, 4, 5, 7, 8, 14, 16, 10, 11, 12, 13}, {{5, "62E36B2D-EE0A"}, {8, "57378334-F37D"}}},
        {&kOstrinOlva, {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2, 14, 16, 13},
            {{4, "62E36B25-EE0A"}, {5, "62E36B28-EE0A"}, {7, "5737832A-F37D"}, {8, "57378332-F37D"},
                {10, "57378340-F37D"}, {11, "62E36B37-EE0A"}}},
        {&kOstrinRuvo, {1, 4, 5, 7, 8, 9, 10, 11, 12, 2, 14, 16, 13},
            {{4, "62E36B24-EE0A"}, {5, "62E36B29-EE0A"}, {11, "62E36B36-EE0A"}}},
        // The boards never create their declared-only groups 11 to 13.
        {&kTolvaneOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21},
            {{5, "62E36B27-EE0A"}, {8, "5737832E-F37D"}, {9, "57378337-F37D"}, {21, "21679745-16D1"}}},
        {&kTolvaneRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 21},
            {{5, "62E36B29-EE0A"}, {8, "57378335-F37D"}, {17, "62E36B1B-EE0A"}}},
        {&kAndelOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21},
            {{9, "57378339-F37D"}, {19, "62E36B38-EE0A"}, {20, "62E36B1C-EE0A"}}},
        // Group 19 right after 17, before 20 (its member comes after 20's).
        {&kAndelRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21},
            {{5, "62E36B29-EE0A"}, {8, "57378335-F37D"}, {19, "62E36B38-EE0A"}}},
        {&kAndelWendo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16, 17, 20, 19, 21},
            {{5, "62E36B2E-EE0A"}, {8, "5737832F-F37D"}, {9, "57378338-F37D"}, {11, "62E36B36-EE0A"}}},
        // Group 5 after 6 and 15.
        {&kGildoRuvo, {1, 2, 14, 4, 6, 15, 5, 3, 7, 8, 10, 9, 16, 17, 20, 19, 21},
            {{5, "62E36B29-EE0A"}, {7, "57378328-F37D"}, {8, "57378335-F37D"}, {9, "57378338-F37D"}}},
        {&kGildoOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 19},
            {{5, "62E36B27-EE0A"}, {7, "57378326-F37D"}, {9, "E0C35FA8-1AF3"}}},
        {&kBriscoOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 22, 23, 24},
            {{22, "40D3D362-2C53"}, {23, "40D3D366-2C53"}, {24, "40D3D364-2C53"}, {9, "57378339-F37D"}}},
        {&kBriscoRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 22, 23, 24},
            {{5, "62E36B29-EE0A"}, {8, "57378335-F37D"}, {21, "21679745-16D1"}}},
        {&kFerrantRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 22, 25},
            {{25, "D4FC4633-42FB"}, {22, "40D3D362-2C53"}}},
        {&kBriscoWendo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 2, 14, 13, 16, 17, 20, 19, 21, 22, 23, 24},
            {{5, "62E36B2E-EE0A"}, {13, "62E36B34-EE0A"}, {23, "40D3D366-2C53"}}},
    };
    for (const auto& row : cases) {
        const auto log = callLog();
        std::filesystem::remove(log);
        auto made = model(*row.model);
        ASSERT_TRUE(made) << row.model->name;
        std::vector<int> kinds;
        std::map<int, std::string> clsids;
        auto created = lines(log);
        ASSERT_FALSE(created.empty());
        EXPECT_EQ(created.front(), "0 create translator") << row.model->name;
        created.erase(created.begin());
        for (const auto& line : created) {
            const auto space = line.find(' ');
            ASSERT_EQ(line.substr(space + 1, 7), "create ") << line;
            EXPECT_NE(line.find(" aggregated"), std::string::npos) << line;
            kinds.push_back(std::stoi(line.substr(0, space)));
            clsids[kinds.back()] = line.substr(space + 9, 13);
        }
        EXPECT_EQ(kinds, row.kinds) << row.model->name;
        for (const auto& [kind, clsid] : row.chosen) {
            EXPECT_EQ(clsids[kind], clsid) << row.model->name << " kind " << kind;
        }
    }
}

TEST_F(ModelClassesTest, TheRfItemsModelAnswersItsFirstGroupForKind17AndNothingForKind4)
{
    auto made = model(kRfItems);
    com::ComPtr<IUnknown> group;
    ASSERT_EQ(made->QueryInterface(IID_IOrvelNvGroup17, group.ReleaseAndGetVoidAddressOf()), S_OK);
    com::ComPtr<IUnknown> first;
    static_cast<COrvelModel*>(made.Get())
        ->groupOf(17)
        ->QueryInterface(IID_IOrvelNvGroup17, first.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(group.Get(), first.Get());
    EXPECT_TRUE(IsEqualGUID(kRfItems.groups[0].clsid, com::makeGuid("62E36B1B-EE0A-11D3-BF96-0008C78F17BD")));
    EXPECT_EQ(made->QueryInterface(IID_IOrvelNvGroup20, group.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(made->QueryInterface(IID_IOrvelNvGroup4, group.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
    EXPECT_EQ(made->QueryInterface(IID_IOrvelModelIntfLdSv, group.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
}

// Create, FeatureQueryMask, LoadPRL and the methods without a transfer.
TEST_F(ModelClassesTest, TheOtherMethodsFollowEachClasssPolicy)
{
    const std::vector<std::string> group10 = {"10 Slot6 109", "10 Slot8 99"};
    const std::vector<std::string> garvo = {"10 Slot6 109", "10 Slot8 99", "15 Slot24 1"};
    const struct {
        const ModelClass* model;
        std::vector<std::string> create;
        const char* failing; // the test control that fails the last call of `create`
        HRESULT prlOutOfRange; // LoadPRL(2, null)
        HRESULT prl; // LoadPRL(0, a stream)
        HRESULT others; // Feature, LoadDialingPlan, LoadCarrierBrandingInfo
    } cases[] = {
        {&kMendleOlva, group10, "FailCall10.108", S_OK, S_OK, S_OK},
        {&kMendleRuvo, group10, "FailCall10.108", E_POINTER, S_OK, S_OK},
        {&kMendleDovel, group10, "FailCall10.108", E_POINTER, S_OK, S_OK},
        {&kMendleEskar, group10, "FailCall10.108", E_POINTER, S_OK, S_OK},
        {&kMendleGarvo, garvo, "FailCall15.124", E_POINTER, S_OK, S_OK},
        {&kGeneric, {}, nullptr, S_OK, S_OK, S_OK},
        {&kRfItems, {}, nullptr, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {&kTolvaneRuvo, group10, "FailCall10.108", E_POINTER, S_OK, E_NOTIMPL},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->Create(), S_OK);
        EXPECT_EQ(lines(log), row.create);
        // No class here keeps a feature bit: any mask, or none, is S_OK and
        // changes nothing.
        SAFEARRAY* mask = SafeArrayCreateVector(VT_I1, 0, 54);
        EXPECT_EQ(made->put_FeatureQueryMask(&mask), S_OK);
        SafeArrayDestroy(mask);
        SAFEARRAY* none = nullptr;
        EXPECT_EQ(made->put_FeatureQueryMask(&none), S_OK);
        EXPECT_EQ(made->put_FeatureQueryMask(nullptr), S_OK);
        EXPECT_EQ(made->put_SwVersion(5), S_OK);
        std::filesystem::remove(log);
        if (row.failing != nullptr) {
            // The first failure is Create's result.
            setTestValue(row.failing, static_cast<DWORD>(E_ACCESSDENIED));
            EXPECT_EQ(made->Create(), E_ACCESSDENIED);
            setTestValue(row.failing, 0);
        } else {
            EXPECT_EQ(made->Create(), S_OK);
        }
        EXPECT_EQ(lines(log), row.create);

        EXPECT_EQ(made->LoadPRL(2, nullptr), row.prlOutOfRange);
        EXPECT_EQ(made->LoadPRL(0, streamOf({1, 2}).Get()), row.prl);
        EXPECT_EQ(made->put_Feature(1, 1), row.others);
        EXPECT_EQ(made->LoadDialingPlan(0, streamOf({1}).Get()), row.others);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf({1}).Get()), row.others);
    }
    // The RF-items model looks at the out pointer before the type.
    auto rf = model(kRfItems);
    EXPECT_EQ(rf->get_LoadInterfaceCount(0, nullptr), E_POINTER);
    EXPECT_EQ(rf->get_SaveInterfaceCount(3, nullptr), E_POINTER);
}

// The groups each class moves to and from a storage or an NV image, in
// order; the generic model moves nothing and takes no lock.
TEST_F(ModelClassesTest, StreamsMoveEachClasssGroupsInItsOrder)
{
    const struct {
        const ModelClass* model;
        std::vector<int> kinds;
    } cases[] = {
        {&kMendleOlva, {1, 3, 4, 5, 6, 7, 8, 9, 10, 2, 14}},
        {&kMendleRuvo, {1, 3, 4, 5, 7, 8, 9, 10, 2, 14}},
        {&kMendleDovel, {1, 3, 4, 5, 7, 8, 9, 10, 2, 14}},
        {&kMendleEskar, {1, 3, 4, 5, 7, 8, 9, 10, 2, 14, 16}},
        {&kMendleGarvo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16}},
        {&kRfItems, {17, 20}},
        {&kGeneric, {}},
        {&kVolbyRuvo, {1, 3, 4, 5, 7, 8, 9, 10, 2, 14, 16}},
        {&kVolbyOlva, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14}},
        {&kHalvoOlva, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16}},
        // Groups 11, 12, 13 and 18 never go to a storage; 17 does.
        {&kMendleCimmer, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17}},
        {&kMendleFenno, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17}},
        {&kMendleHulvo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17}},
        {&kMendleJorvi, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16}},
        {&kOstrinOlva, {1, 4, 5, 6, 7, 8, 9, 10, 2, 14, 16}},
        {&kOstrinRuvo, {1, 4, 5, 7, 8, 9, 10, 2, 14, 16}},
        // Every created group, group 1 and 17 included.
        {&kTolvaneOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21}},
        {&kTolvaneRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 21}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        const auto file = storageFile(row.model->name);
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        const auto log = callLog();
        for (const auto& [call, type] : {std::pair{"SaveToStorage", 0}, {"SaveToStorage", 1}, {"LoadFromStorage", 0}}) {
            std::filesystem::remove(log);
            const auto image = streamOf({});
            IUnknown* medium = type == 1 ? static_cast<IUnknown*>(image.Get()) : storage.Get();
            const HRESULT result = std::string(call) == "SaveToStorage"
                ? made->SaveToStream(nullptr, spc_.get(), medium, type, 0)
                : made->LoadFromStream(nullptr, spc_.get(), medium, type, 0);
            EXPECT_EQ(result, S_OK) << call << " " << type;
            std::vector<std::string> expected;
            for (const int kind : row.kinds) {
                expected.push_back(std::to_string(kind) + " " + call + " type=" + std::to_string(type));
            }
            EXPECT_EQ(storageCalls(lines(log)), expected) << call << " " << type;
        }
    }
}

TEST_F(ModelClassesTest, TheGenericModelsStreamsReturnAtOnceWithoutTheLock)
{
    platform::setTimeScale(0.1);
    auto made = model(kGeneric);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    state_->onSpc = [&] {
        entered.set_value();
        released.wait();
    };
    auto holder = std::async(std::launch::async, [&] { return made->LoadFromPhone(phone(), spc_.get(), 1, 0); });
    entered.get_future().wait();
    const auto log = callLog();
    std::filesystem::remove(log);
    // The lock is held; a wait for it would last 12 s on this scale.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(made->LoadFromStream(nullptr, nullptr, nullptr, 0, 0), S_OK);
    EXPECT_EQ(made->SaveToStream(nullptr, nullptr, nullptr, 1, 0), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_TRUE(lines(log).empty());
    release.set_value();
    EXPECT_EQ(holder.get(), S_OK);
}

// The refusal of another type comes before the lock: it does not wait for
// a transfer that holds it.
TEST_F(ModelClassesTest, TheRfItemsModelRefusesOtherTypesBeforeTheLock)
{
    platform::setTimeScale(0.1);
    auto made = model(kRfItems);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    state_->onNvRequest = [&, once = true]() mutable {
        if (std::exchange(once, false)) {
            entered.set_value();
            released.wait();
        }
    };
    auto holder = std::async(std::launch::async, [&] { return made->LoadFromPhone(phone(), spc_.get(), 1, 3); });
    entered.get_future().wait();
    sink_->take();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 2, 1), E_FAIL);
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 2, 0), E_FAIL);
    // A wait for the lock would last 12 s on this scale.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_TRUE(sink_->take().empty());
    release.set_value();
    EXPECT_EQ(holder.get(), S_OK);
}

// A save whose offline switch the phone refuses saves nothing: the generic
// model's group 18 is not called, the final event carries 32767 and the
// refusal is the result.
TEST_F(ModelClassesTest, TheGenericModelSavesNothingWhenThePhoneStaysOnline)
{
    auto made = model(kGeneric);
    state_->modeResult[4] = static_cast<HRESULT>(0x80040155);
    const auto log = callLog();
    std::filesystem::remove(log);
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 3), static_cast<HRESULT>(0x80040155));
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 32767 1"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"mode 4"}));
    EXPECT_TRUE(lines(log).empty());
}

// The strict send rule of the handsets with roaming lists: any positive
// SendPRL result stops the save after the SPC (no group saved, no reset);
// the result rule on load accepts code 55.
TEST_F(ModelClassesTest, TheHandsetsSendRuleStopsTheSaveAtAnyPositiveResult)
{
    const struct {
        HRESULT sent;
        HRESULT expected;
    } cases[] = {
        {0x00042037, static_cast<HRESULT>(0x80042037)},
        // Passed through, S_FALSE (1) would report a stopped save (groups
        // unsaved, phone offline) as a success: it fails with E_FAIL.
        {S_FALSE, E_FAIL},
    };
    // (Model 12's counts differ from its events; its steps are in the
    // table above. So do the reference boards' counts, which are only
    // checked there.)
    const ModelClass* boards[] = {&kTolvaneOlva, &kTolvaneRuvo, &kAndelOlva, &kAndelRuvo, &kAndelWendo, &kGildoRuvo,
        &kGildoOlva, &kBriscoOlva, &kBriscoRuvo, &kBriscoWendo, &kFerrantRuvo};
    std::vector<const ModelClass*> strictClasses = {&kMendleRuvo, &kMendleDovel, &kMendleEskar, &kMendleGarvo,
        &kVolbyRuvo, &kVolbyOlva, &kHalvoOlva, &kMendleCimmer, &kMendleFenno, &kMendleJorvi};
    strictClasses.insert(strictClasses.end(), std::begin(boards), std::end(boards));
    for (const ModelClass* strict : strictClasses) {
        SCOPED_TRACE(strict->name);
        const bool countsFollowEvents = std::find(std::begin(boards), std::end(boards), strict) == std::end(boards);
        for (const auto& row : cases) {
            auto made = model(*strict);
            ASSERT_EQ(made->LoadPRL(0, streamOf({1, 2, 3}).Get()), S_OK);
            state_->sendResult[0] = row.sent;
            const auto log = callLog();
            std::filesystem::remove(log);
            EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 1), row.expected);
            EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 32767 1"}));
            EXPECT_EQ(calls(), (std::vector<std::string>{"mode 4", "spc 246813", "send-prl 0 3"}));
            EXPECT_TRUE(lines(log).empty());
        }
        state_->sendResult.clear();
        // Without lists nothing is sent; both list events still fire.
        auto made = model(*strict);
        SHORT count = 0;
        made->get_SaveInterfaceCount(1, &count);
        EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 1), S_OK);
        const auto events = sink_->take();
        if (countsFollowEvents) {
            EXPECT_EQ(events.size(), static_cast<std::size_t>(count) + 1);
        }
        const auto made_calls = calls();
        EXPECT_EQ(std::count_if(made_calls.begin(), made_calls.end(),
                      [](const std::string& call) { return call.rfind("send-prl", 0) == 0; }),
            0);
        // Code 55 on load leaves that NAM without a list and goes on.
        state_->prl[1] = {5, 5};
        state_->requestResult[1] = 0x00042037;
        EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, 1), S_OK);
        EXPECT_FALSE(static_cast<COrvelModel*>(made.Get())->roamingList(1));
        EXPECT_TRUE(static_cast<COrvelModel*>(made.Get())->roamingList(0));
        state_->requestResult.clear();
        state_->prl.clear();
        sink_->take();
        calls();
    }
}

// The Create calls of the classes with feature bits, and Create's answer to
// a failing call of group 10's slot 6: "A" and "B" in a call list stand for
// the flags the row expects; a mask of "none" is never put.
TEST_F(ModelClassesTest, CreateHandsEachClasssFlagsToItsGroupsAndStopsAtTheFirstFailure)
{
    const std::string featureA = "6 Slot18 A|5 Slot34 A|15 Slot18 A|";
    const std::string volbyB = "7 Slot28 B|9 Slot17 B|8 Slot55 B|";
    const std::string group10 = "10 Slot6 109|10 Slot8 99";
    const std::string fenno = featureA + "15 Slot24 1|10 Slot6 209|10 Slot8 199";
    const std::string hulvo = "10 Slot6 209|10 Slot8 199|15 Slot24 1";
    enum Mask { None, Zero, ByteA, ByteB, Both, ShortA };
    const struct {
        const ModelClass* model;
        std::string calls;
        Mask mask;
        int a;
        int b;
    } cases[] = {
        {&kMendleCimmer, featureA + group10, None, 0, 0},
        {&kMendleCimmer, featureA + group10, ByteA, 1, 0},
        {&kMendleJorvi, featureA + group10, Both, 1, 0},
        {&kHalvoOlva, featureA + group10, ByteA, 1, 0},
        {&kHalvoOlva, featureA + group10, ByteB, 0, 0},
        {&kMendleFenno, fenno, None, 0, 0},
        {&kMendleFenno, fenno, ByteA, 1, 0},
        // A 22-byte mask: byte 21 is read, byte 23 reads as 0.
        {&kMendleFenno, fenno, ShortA, 1, 0},
        // No flag: the mask is never read.
        {&kMendleHulvo, hulvo, Both, 0, 0},
        // Feature B starts at 1.
        {&kVolbyRuvo, volbyB + group10, None, 0, 1},
        {&kVolbyRuvo, volbyB + group10, Zero, 0, 0},
        {&kVolbyRuvo, volbyB + group10, ByteA, 0, 0},
        {&kVolbyRuvo, volbyB + group10, ByteB, 0, 1},
        {&kVolbyOlva, featureA + volbyB + group10, None, 0, 1},
        {&kVolbyOlva, featureA + volbyB + group10, ByteA, 1, 0},
        {&kVolbyOlva, featureA + volbyB + group10, Both, 1, 1},
        {&kVolbyOlva, featureA + volbyB + group10, ShortA, 1, 0},
        {&kTolvaneOlva, featureA + group10, None, 0, 0},
        {&kTolvaneOlva, featureA + group10, Both, 1, 0},
        {&kTolvaneRuvo, group10, Both, 0, 0},
        // Feature B goes to group 9 on the Andel boards.
        {&kAndelOlva, featureA + "9 Slot17 B|" + group10, None, 0, 0},
        {&kAndelOlva, featureA + "9 Slot17 B|" + group10, ByteB, 0, 1},
        {&kAndelOlva, featureA + "9 Slot17 B|" + group10, Both, 1, 1},
        {&kAndelOlva, featureA + "9 Slot17 B|" + group10, ShortA, 1, 0},
        {&kAndelRuvo, "9 Slot17 B|" + group10, ByteA, 0, 0},
        {&kAndelRuvo, "9 Slot17 B|" + group10, ByteB, 0, 1},
        {&kAndelWendo, fenno, ByteA, 1, 0},
        {&kAndelWendo, fenno, Both, 1, 0},
        // Feature B as a 32-bit value into groups 23 and 24.
        {&kBriscoWendo, fenno + "|23 Slot14 B|24 Slot10 B", None, 0, 0},
        {&kBriscoWendo, fenno + "|23 Slot14 B|24 Slot10 B", ByteB, 0, 1},
        {&kBriscoWendo, fenno + "|23 Slot14 B|24 Slot10 B", Both, 1, 1},
        {&kBriscoWendo, fenno + "|23 Slot14 B|24 Slot10 B", ShortA, 1, 0},
        {&kGildoRuvo, group10 + "|15 Slot24 1|7 Slot28 B", ByteA, 0, 0},
        {&kGildoRuvo, group10 + "|15 Slot24 1|7 Slot28 B", ByteB, 0, 1},
        {&kGildoOlva, featureA + group10, ByteA, 1, 0},
        {&kGildoOlva, featureA + group10, ByteB, 0, 0},
        {&kBriscoOlva, featureA + "9 Slot17 B|" + group10 + "|23 Slot14 B|24 Slot10 B", Both, 1, 1},
        {&kBriscoOlva, featureA + "9 Slot17 B|" + group10 + "|23 Slot14 B|24 Slot10 B", ByteB, 0, 1},
        {&kBriscoOlva, featureA + "9 Slot17 B|" + group10 + "|23 Slot14 B|24 Slot10 B", ShortA, 1, 0},
        {&kBriscoRuvo, "9 Slot17 B|" + group10 + "|23 Slot14 B|24 Slot10 B", ByteA, 0, 0},
        {&kBriscoRuvo, "9 Slot17 B|" + group10 + "|23 Slot14 B|24 Slot10 B", ByteB, 0, 1},
        {&kFerrantRuvo, "9 Slot17 B|" + group10, Both, 0, 1},
    };
    const auto expand = [](std::string calls, int a, int b) {
        std::vector<std::string> out;
        std::istringstream in(calls);
        for (std::string call; std::getline(in, call, '|');) {
            if (call.back() == 'A') {
                call.back() = static_cast<char>('0' + a);
            } else if (call.back() == 'B') {
                call.back() = static_cast<char>('0' + b);
            }
            out.push_back(call);
        }
        return out;
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.model->name) + " mask " + std::to_string(row.mask));
        auto made = model(*row.model);
        if (row.mask != None) {
            const std::size_t size = row.mask == ShortA ? 22 : 54;
            SAFEARRAY* mask = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(size));
            auto* bytes = static_cast<BYTE*>(mask->pvData);
            if (row.mask == ByteA || row.mask == Both || row.mask == ShortA) {
                bytes[21] = 0x04;
            }
            if (row.mask == ByteB || row.mask == Both) {
                bytes[23] = 0x10;
            }
            EXPECT_EQ(made->put_FeatureQueryMask(&mask), S_OK);
            SafeArrayDestroy(mask);
        }
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->Create(), S_OK);
        EXPECT_EQ(lines(log), expand(row.calls, row.a, row.b));
    }

    // Group 10's slot 6 fails: nothing is called after it; only model 12
    // reports the failure.
    setTestValue("FailCall10.106", static_cast<DWORD>(E_ACCESSDENIED));
    const struct {
        const ModelClass* model;
        std::string calls;
        HRESULT result;
    } failing[] = {
        {&kMendleHulvo, "10 Slot6 209", E_ACCESSDENIED},
        {&kMendleFenno, "6 Slot18 0|5 Slot34 0|15 Slot18 0|15 Slot24 1|10 Slot6 209", S_OK},
        {&kVolbyRuvo, "7 Slot28 1|9 Slot17 1|8 Slot55 1|10 Slot6 109", S_OK},
        {&kMendleCimmer, "6 Slot18 0|5 Slot34 0|15 Slot18 0|10 Slot6 109", S_OK},
        // The boards report the failure.
        {&kTolvaneOlva, "6 Slot18 0|5 Slot34 0|15 Slot18 0|10 Slot6 109", E_ACCESSDENIED},
        {&kTolvaneRuvo, "10 Slot6 109", E_ACCESSDENIED},
        {&kAndelOlva, "6 Slot18 0|5 Slot34 0|15 Slot18 0|9 Slot17 0|10 Slot6 109", E_ACCESSDENIED},
        {&kAndelRuvo, "9 Slot17 0|10 Slot6 109", E_ACCESSDENIED},
        // The tri-mode boards swallow it.
        {&kAndelWendo, "6 Slot18 0|5 Slot34 0|15 Slot18 0|15 Slot24 1|10 Slot6 209", S_OK},
        {&kBriscoWendo, "6 Slot18 0|5 Slot34 0|15 Slot18 0|15 Slot24 1|10 Slot6 209", S_OK},
        {&kGildoRuvo, "10 Slot6 109", E_ACCESSDENIED},
        {&kGildoOlva, "6 Slot18 0|5 Slot34 0|15 Slot18 0|10 Slot6 109", E_ACCESSDENIED},
        {&kBriscoOlva, "6 Slot18 0|5 Slot34 0|15 Slot18 0|9 Slot17 0|10 Slot6 109", E_ACCESSDENIED},
        {&kBriscoRuvo, "9 Slot17 0|10 Slot6 109", E_ACCESSDENIED},
        {&kFerrantRuvo, "9 Slot17 0|10 Slot6 109", E_ACCESSDENIED},
    };
    for (const auto& row : failing) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->Create(), row.result);
        EXPECT_EQ(lines(log), expand(row.calls, 0, 0));
    }
    setTestValue("FailCall10.106", 0);

    // Model 12 takes any mask, or none, without looking at it.
    auto hulvoModel = model(kMendleHulvo);
    EXPECT_EQ(hulvoModel->put_FeatureQueryMask(nullptr), S_OK);
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(hulvoModel->put_FeatureQueryMask(&none), S_OK);
}

// LoadPRL takes the NAMs a class keeps: 0 to 3 for model 07, 0 and 1 for
// the others.
TEST_F(ModelClassesTest, LoadPrlTakesEachNamTheClassKeeps)
{
    const struct {
        const ModelClass* model;
        int lastNam;
    } cases[] = {{&kVolbyOlva, 3}, {&kVolbyRuvo, 1}, {&kHalvoOlva, 1}, {&kMendleCimmer, 1}, {&kMendleHulvo, 1},
        {&kOstrinRuvo, 1}, {&kZrtNerro, 0}, {&kZrtLissel, 0}, {&kZrtSefti, 0}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model->name);
        auto made = model(*row.model);
        for (int nam = -1; nam <= 4; ++nam) {
            const bool kept = nam >= 0 && nam <= row.lastNam;
            EXPECT_EQ(made->LoadPRL(static_cast<SHORT>(nam), streamOf({1, 2, BYTE(nam)}).Get()), kept ? S_OK : E_FAIL)
                << nam;
            const auto list = static_cast<COrvelModel*>(made.Get())->roamingList(nam);
            EXPECT_EQ(static_cast<bool>(list), kept) << nam;
        }
    }
}

// Model 23's group of kind 26: created, aggregated and answered by
// QueryInterface, but no load, save, stream transfer or PhoneResponse ever
// calls it.
TEST_F(ModelClassesTest, TheSecureHandsetNeverDrivesItsGroupOfKind26)
{
    auto made = model(kHalvoOlva);
    com::ComPtr<IUnknown> answered;
    ASSERT_EQ(made->QueryInterface(IID_IOrvelNvGroup26, answered.ReleaseAndGetVoidAddressOf()), S_OK);
    com::ComPtr<IUnknown> inner;
    auto* inside = static_cast<COrvelModel*>(made.Get())->groupOf(26);
    ASSERT_NE(inside, nullptr);
    inside->QueryInterface(IID_IOrvelNvGroup26, inner.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(answered.Get(), inner.Get());
    // Aggregated: its interfaces lead back to the model.
    com::ComPtr<IOrvelModel> back;
    ASSERT_EQ(answered->QueryInterface(IID_IOrvelModel, back.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(back.Get(), made.Get());

    const auto log = callLog();
    std::filesystem::remove(log);
    ASSERT_EQ(made->Create(), S_OK);
    ASSERT_EQ(made->LoadPRL(0, streamOf({1, 2}).Get()), S_OK);
    for (const long type : {0L, 1L, 2L, 3L}) {
        EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, type), S_OK);
        EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, type), S_OK);
    }
    const auto file = storageFile("secure");
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
    EXPECT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
    // Replies reach group 16 (its failure comes back) but never group 26.
    setTestValue("FailCall16.5", 0x80040116);
    setTestValue("FailCall26.5", 0x80040126);
    SAFEARRAY* reply = SafeArrayCreateVector(VT_I1, 0, 4);
    EXPECT_EQ(made->PhoneResponse(phone(), &reply, 26), E_NOINTERFACE);
    EXPECT_EQ(made->PhoneResponse(phone(), &reply, 16), static_cast<HRESULT>(0x80040116));
    SafeArrayDestroy(reply);
    const auto all = lines(log);
    EXPECT_GT(all.size(), 100u); // the other groups were driven
    EXPECT_TRUE(
        std::none_of(all.begin(), all.end(), [](const std::string& line) { return line.rfind("26 ", 0) == 0; }));
}

// The reference boards declare groups 11 to 13 without making them: a query
// for their interfaces is refused and no transfer, stream or reply reaches
// them; Feature, LoadDialingPlan and LoadCarrierBrandingInfo are not
// implemented. (The tri-mode boards make and drive groups 11 to 13.)
TEST_F(ModelClassesTest, TheBoardsNeverMakeOrDriveTheirDeclaredOnlyGroups)
{
    const struct {
        const ModelClass* model;
        std::vector<int> own; // among 16 and 19 to 25
        std::vector<int> lacking;
    } cases[] = {
        {&kTolvaneOlva, {16, 21}, {19, 20, 22}},
        {&kTolvaneRuvo, {16, 21}, {19, 20, 22}},
        {&kAndelOlva, {16, 19, 20, 21}, {22}},
        {&kAndelRuvo, {16, 19, 20, 21}, {22}},
        {&kGildoRuvo, {16, 19, 20, 21}, {22}},
        {&kGildoOlva, {16, 19, 21}, {20, 22}},
        {&kBriscoOlva, {16, 19, 20, 22, 23, 24}, {21, 25}},
        {&kBriscoRuvo, {16, 19, 20, 21, 22, 23, 24}, {25}},
        {&kFerrantRuvo, {16, 19, 20, 21, 22, 25}, {23, 24}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model->name);
        const auto log = callLog();
        std::filesystem::remove(log);
        auto made = model(*row.model);
        com::ComPtr<IUnknown> answered;
        for (const int kind : {11, 12, 13}) {
            EXPECT_EQ(made->QueryInterface(groupKindInterface(kind), answered.ReleaseAndGetVoidAddressOf()),
                E_NOINTERFACE)
                << kind;
        }
        EXPECT_EQ(made->QueryInterface(IID_IOrvelModelIntfLdSv, answered.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
        for (const int kind : row.own) {
            EXPECT_EQ(made->QueryInterface(groupKindInterface(kind), answered.ReleaseAndGetVoidAddressOf()), S_OK)
                << kind;
        }
        for (const int kind : row.lacking) {
            EXPECT_EQ(made->QueryInterface(groupKindInterface(kind), answered.ReleaseAndGetVoidAddressOf()),
                E_NOINTERFACE)
                << kind;
        }
        EXPECT_EQ(made->put_Feature(1, 1), E_NOTIMPL);
        EXPECT_EQ(made->LoadDialingPlan(0, streamOf({1}).Get()), E_NOTIMPL);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf({1}).Get()), E_NOTIMPL);
        for (const long type : {0L, 1L, 2L, 3L, 7L}) {
            EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, type), S_OK);
            EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, type), S_OK);
        }
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(storageFile(row.model->name).c_str(),
                      STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.ReleaseAndGetAddressOf()),
            S_OK);
        EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
        EXPECT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
        SAFEARRAY* reply = SafeArrayCreateVector(VT_I1, 0, 4);
        EXPECT_EQ(made->PhoneResponse(phone(), &reply, 12), E_NOINTERFACE);
        SafeArrayDestroy(reply);
        const auto all = lines(log);
        EXPECT_GT(all.size(), 100u);
        EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string& line) {
            return line.rfind("11 ", 0) == 0 || line.rfind("12 ", 0) == 0 || line.rfind("13 ", 0) == 0;
        }));
        sink_->take();
        calls();
    }
    // The tri-mode boards accept a dialing plan and carrier branding without
    // effect; Feature is not implemented.
    for (const ModelClass* triMode : {&kAndelWendo, &kBriscoWendo}) {
        auto made = model(*triMode);
        EXPECT_EQ(made->put_Feature(1, 1), E_NOTIMPL);
        EXPECT_EQ(made->LoadDialingPlan(0, streamOf({1}).Get()), S_OK);
        EXPECT_EQ(made->LoadCarrierBrandingInfo(streamOf({1}).Get()), S_OK);
        com::ComPtr<IUnknown> answered;
        EXPECT_EQ(made->QueryInterface(IID_IOrvelNvGroup12, answered.ReleaseAndGetVoidAddressOf()), S_OK);
    }
}

// The lines of the call log of one group kind, its failed-command reads left out.
std::vector<std::string> linesOfKind(const std::vector<std::string>& log, int kind)
{
    const std::string prefix = std::to_string(kind) + " ";
    std::vector<std::string> found;
    for (const auto& line : log) {
        if (line.rfind(prefix, 0) == 0 && line.find("CmdFailCount") == std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// NV item 372 from the phone reaches group 19's slot 4 before group 19
// loads: VT_I2 of data bytes 0 and 1 (little-endian, signed) when the NV
// status is 0, VT_EMPTY for a status the phone reports with S_FALSE; a
// failing read (the phone gone) or a refused slot 4 fails the load. The
// events around it: after group 16's (Andel, Brisco, Ferrant, tri-mode) or
// group 21's (Gildo), and group 19's right after it.
TEST_F(ModelClassesTest, Item372FromThePhoneReachesGroup19BeforeItLoads)
{
    const std::string load19 = "19 LoadFromPhone instance=1 callback=19";
    const std::vector<std::string> andel = {"L 16 0", "L 0 0", "L 19 0", "L 21 0", "L 10 0"};
    const std::vector<std::string> gildo = {"L 21 0", "L 0 0", "L 19 0", "L 10 0"};
    const std::vector<std::string> brisco = {"L 16 0", "L 0 0", "L 19 0", "L 22 0", "L 23 0", "L 24 0", "L 10 0"};
    const std::vector<std::string> briscoRuvo = {"L 16 0", "L 0 0", "L 19 0", "L 21 0", "L 22 0", "L 23 0", "L 24 0",
        "L 10 0"};
    const std::vector<std::string> ferrant = {"L 16 0", "L 0 0", "L 19 0", "L 21 0", "L 22 0", "L 25 0", "L 10 0"};
    const struct {
        const ModelClass* model;
        HRESULT read;
        SHORT status;
        std::vector<BYTE> data;
        const char* slot4; // null: the load fails with `read`
        const std::vector<std::string>& around; // the last progress events
    } cases[] = {
        {&kAndelOlva, S_OK, 0, {12, 0}, "19 Slot4 I2:12", andel},
        {&kAndelOlva, S_OK, 0, {0x05, 0x01, 0x77}, "19 Slot4 I2:261", andel},
        {&kAndelOlva, S_OK, 0, {0x00, 0x80}, "19 Slot4 I2:-32768", andel},
        {&kAndelOlva, S_FALSE, 5, {12, 0}, "19 Slot4 vt0", andel},
        {&kAndelRuvo, S_FALSE, 8, {12, 0}, "19 Slot4 vt0", andel},
        {&kAndelRuvo, S_OK, 0, {12, 0}, "19 Slot4 I2:12", andel},
        {&kAndelOlva, E_FAIL, 0, {12, 0}, nullptr, andel},
        {&kAndelRuvo, static_cast<HRESULT>(0x80042044), 0, {12, 0}, nullptr, andel},
        {&kGildoRuvo, S_OK, 0, {0x34, 0x12}, "19 Slot4 I2:4660", gildo},
        {&kGildoOlva, S_FALSE, 6, {12, 0}, "19 Slot4 vt0", gildo},
        {&kGildoOlva, E_FAIL, 0, {12, 0}, nullptr, gildo},
        {&kBriscoOlva, S_OK, 0, {12, 0}, "19 Slot4 I2:12", brisco},
        {&kBriscoRuvo, S_FALSE, 5, {12, 0}, "19 Slot4 vt0", briscoRuvo},
        {&kFerrantRuvo, S_OK, 0, {7, 0}, "19 Slot4 I2:7", ferrant},
        {&kAndelWendo, S_OK, 0, {12, 0}, "19 Slot4 I2:12", andel},
        {&kBriscoWendo, E_FAIL, 0, {12, 0}, nullptr, andel},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.model->name) + " status " + std::to_string(row.status) + " result "
            + std::to_string(row.read));
        auto made = model(*row.model);
        state_->nvItems[372] = {row.read, row.status, row.data};
        const auto log = callLog();
        std::filesystem::remove(log);
        const HRESULT result = made->LoadFromPhone(phone(), spc_.get(), 1, 1);
        const auto events = sink_->take();
        const auto phoneCalls = calls();
        ASSERT_FALSE(phoneCalls.empty());
        EXPECT_EQ(phoneCalls.back(), "get-nv 372");
        if (row.slot4 == nullptr) {
            EXPECT_EQ(result, row.read);
            EXPECT_EQ(events.back(), "L 32767 1");
            EXPECT_TRUE(linesOfKind(lines(log), 19).empty());
            EXPECT_TRUE(linesOfKind(lines(log), 10).empty());
            continue;
        }
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(linesOfKind(lines(log), 19), (std::vector<std::string>{row.slot4, load19}));
        ASSERT_GT(events.size(), row.around.size());
        EXPECT_EQ(std::vector<std::string>(events.end() - 1 - static_cast<long>(row.around.size()), events.end() - 1),
            row.around);
    }
    // Group 19 refusing the value fails the load before it loads.
    state_->nvItems[372] = {S_OK, 0, {12, 0}};
    setTestValue("FailCall19.104", static_cast<DWORD>(E_ACCESSDENIED));
    auto made = model(kAndelOlva);
    const auto log = callLog();
    std::filesystem::remove(log);
    EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, 0), E_ACCESSDENIED);
    EXPECT_EQ(sink_->take().back(), "L 32767 1");
    EXPECT_EQ(linesOfKind(lines(log), 19), (std::vector<std::string>{"19 Slot4 I2:12"}));
    // A save reads no item.
    std::filesystem::remove(log);
    calls();
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 1), S_OK);
    const auto saved = calls();
    EXPECT_TRUE(std::find(saved.begin(), saved.end(), "get-nv 372") == saved.end());
    EXPECT_EQ(linesOfKind(lines(log), 19), (std::vector<std::string>{"19 SaveToPhone instance=1 callback=19"}));
}

// The Ruvo boards with a counted-only group 8 (models 22, 31 and 33): the
// load asks group 8 for its failed commands (its event carries them) but
// never loads it; the save does save group 8.
TEST_F(ModelClassesTest, TheRuvoBoardsCountGroup8WithoutLoadingIt)
{
    for (const ModelClass* described : {&kAndelRuvo, &kBriscoRuvo, &kFerrantRuvo}) {
        SCOPED_TRACE(described->name);
        auto made = model(*described);
        const auto log = callLog();
        std::filesystem::remove(log);
        ASSERT_EQ(made->LoadFromPhone(phone(), spc_.get(), 1, 0), S_OK);
        EXPECT_TRUE(linesOfKind(lines(log), 8).empty());
        const auto all = lines(log);
        EXPECT_EQ(std::count(all.begin(), all.end(), "8 CmdFailCount"), 1);
        const auto events = sink_->take();
        ASSERT_GE(events.size(), 11u);
        // spc, the two lists, 1, 2, 14, 4, 5, 3, 7, then 8.
        EXPECT_EQ(events[10], "L 8 0");
        std::filesystem::remove(log);
        ASSERT_EQ(made->SaveToPhone(phone(), spc_.get(), 1, 0), S_OK);
        EXPECT_EQ(linesOfKind(lines(log), 8), (std::vector<std::string>{"8 SaveToPhone instance=1 callback=8"}));
        sink_->take();
        calls();
    }
}

// A creation that fails reports the group created first: on the Ruvo boards
// that create group 19 right after 17, group 19's failure when both 19 and
// 20 fail; group 20's when it alone fails. The Olva board creates 19 before
// 20 in member order.
TEST_F(ModelClassesTest, AFailedCreationReportsTheGroupCreatedFirst)
{
    const HRESULT fail19 = static_cast<HRESULT>(0x80040319);
    const HRESULT fail20 = static_cast<HRESULT>(0x80040320);
    for (const ModelClass* described : {&kAndelRuvo, &kBriscoRuvo, &kFerrantRuvo, &kAndelOlva}) {
        SCOPED_TRACE(described->name);
        com::ComPtr<IOrvelModel> made;
        setTestValue("FailCreate19", static_cast<DWORD>(fail19));
        setTestValue("FailCreate20", static_cast<DWORD>(fail20));
        EXPECT_EQ(create(*described, made), fail19);
        EXPECT_FALSE(made);
        clearTestValue("FailCreate19");
        EXPECT_EQ(create(*described, made), fail20);
        clearTestValue("FailCreate20");
        EXPECT_EQ(create(*described, made), S_OK);
    }
    // The tri-mode board creates 20 before 19.
    com::ComPtr<IOrvelModel> made;
    setTestValue("FailCreate19", static_cast<DWORD>(fail19));
    setTestValue("FailCreate20", static_cast<DWORD>(fail20));
    EXPECT_EQ(create(kAndelWendo, made), fail20);
    clearTestValue("FailCreate19");
    clearTestValue("FailCreate20");
}

// The boards' streams for stream types 0 and 1: every group but 19 loads
// from the storage, then, for type 0 only, item 372 from the ZRN
// configuration storage goes to group 19's slot 4 (VT_I2 from a whole record
// of item 372; VT_EMPTY without one, or for a record of another item or cut
// short) and group 19 loads with type 0; other types leave group 19 alone.
// The save writes group 19 in its place and, for type 0, the roaming lists
// and item 231 per NAM with a list, with item 217 beside it on the tri-mode
// and Gildo boards only.
TEST_F(ModelClassesTest, TheBoardsImportItem372AndWriteTheirZrnExtras)
{
    const auto record = [](WORD item, std::size_t size, BYTE first) {
        std::vector<BYTE> bytes(134);
        bytes[0] = static_cast<BYTE>(item);
        bytes[1] = static_cast<BYTE>(item >> 8);
        bytes[6] = first;
        bytes.resize(size);
        return bytes;
    };
    const struct {
        const char* what;
        std::vector<BYTE> stored; // the record under 00000372/00000000; empty: none
        const char* slot4;
    } records[] = {
        {"record", record(372, 134, 12), "19 Slot4 I2:12"},
        {"none", {}, "19 Slot4 vt0"},
        {"another item's record", record(373, 134, 12), "19 Slot4 vt0"},
        {"a record cut short", record(372, 100, 12), "19 Slot4 vt0"},
    };
    const struct {
        const ModelClass* model;
        std::vector<int> saved; // the SaveToStream order
        bool item217;
    } cases[] = {
        {&kAndelOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21}, false},
        {&kAndelRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21}, false},
        {&kAndelWendo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17, 20, 19, 21}, true},
        {&kGildoRuvo, {1, 2, 14, 4, 5, 6, 15, 3, 7, 8, 10, 9, 16, 17, 20, 19, 21}, true},
        {&kGildoOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 21, 19}, true},
        {&kBriscoOlva, {1, 2, 14, 4, 5, 6, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 22, 23, 24}, false},
        {&kBriscoRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 22, 23, 24}, false},
        {&kFerrantRuvo, {1, 2, 14, 4, 5, 3, 7, 8, 10, 9, 15, 16, 17, 19, 20, 21, 22, 25}, false},
        {&kBriscoWendo, {1, 3, 4, 5, 6, 15, 7, 8, 9, 10, 2, 14, 16, 17, 20, 19, 21, 22, 23, 24}, true},
    };
    const auto order = [](const std::vector<int>& kinds, const char* call, int type) {
        std::vector<std::string> lines;
        for (const int kind : kinds) {
            lines.push_back(std::to_string(kind) + " " + call + " type=" + std::to_string(type));
        }
        return lines;
    };
    for (const auto& row : cases) {
        std::vector<int> loaded = row.saved;
        std::erase(loaded, 19);
        for (const auto& stored : records) {
            SCOPED_TRACE(std::string(row.model->name) + " " + stored.what);
            auto made = model(*row.model);
            const auto file = storageFile(row.model->name);
            com::ComPtr<IStorage> storage;
            ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                          storage.ReleaseAndGetAddressOf()),
                S_OK);
            if (!stored.stored.empty()) {
                com::ComPtr<IStorage> item;
                ASSERT_EQ(storage->CreateStorage("00000372", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                              item.ReleaseAndGetAddressOf()),
                    S_OK);
                com::ComPtr<IStream> stream;
                ASSERT_EQ(item->CreateStream("00000000", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                              stream.ReleaseAndGetAddressOf()),
                    S_OK);
                ULONG written = 0;
                ASSERT_EQ(stream->Write(stored.stored.data(), static_cast<ULONG>(stored.stored.size()), &written),
                    S_OK);
                stream.Reset();
                ASSERT_EQ(item->Commit(STGC_DEFAULT), S_OK);
            }
            const auto log = callLog();
            std::filesystem::remove(log);
            ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
            auto expected = order(loaded, "LoadFromStorage", 0);
            expected.push_back(stored.slot4);
            expected.push_back("19 LoadFromStorage type=0");
            std::vector<std::string> seen;
            for (const auto& line : lines(log)) {
                if (line.find("Storage type=") != std::string::npos || line.find("Slot4") != std::string::npos) {
                    seen.push_back(line);
                }
            }
            EXPECT_EQ(seen, expected);
        }
        SCOPED_TRACE(row.model->name);

        // Type 1: group 19 is not called at all (the other groups answer
        // at once).
        auto made = model(*row.model);
        for (int kind = 1; kind <= 25; ++kind) {
            setTestValue("FailCall" + std::to_string(kind) + ".7", 0);
        }
        const auto log = callLog();
        std::filesystem::remove(log);
        EXPECT_EQ(made->LoadFromStream(nullptr, spc_.get(), streamOf({1, 2, 3}).Get(), 1, 0), S_OK);
        EXPECT_EQ(storageCalls(lines(log)), order(loaded, "LoadFromStorage", 1));
        EXPECT_TRUE(linesOfKind(lines(log), 19).empty());
        for (int kind = 1; kind <= 25; ++kind) {
            clearTestValue("FailCall" + std::to_string(kind) + ".7");
        }

        // The save: group 19 in its place; the extras for each NAM with a list.
        ASSERT_EQ(made->LoadPRL(0, streamOf({0xA0, 0xA1}).Get()), S_OK);
        ASSERT_EQ(made->LoadPRL(1, streamOf({0xB0}).Get()), S_OK);
        const auto file = storageFile(std::string(row.model->name) + "-saved");
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        std::filesystem::remove(log);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, 0), S_OK);
        EXPECT_EQ(storageCalls(lines(log)), order(row.saved, "SaveToStorage", 0));
        for (const char* itemName : {"00000217", "00000231"}) {
            const bool written = std::string(itemName) == "00000231" || row.item217;
            com::ComPtr<IStorage> item;
            const HRESULT opened = storage->OpenStorage(itemName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                item.ReleaseAndGetAddressOf());
            EXPECT_EQ(opened, written ? S_OK : STG_E_FILENOTFOUND) << itemName;
            for (const char* index : {"00000000", "00000001"}) {
                com::ComPtr<IStream> stream;
                if (written) {
                    EXPECT_EQ(item->OpenStream(index, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                  stream.ReleaseAndGetAddressOf()),
                        S_OK)
                        << itemName << "/" << index;
                }
            }
        }
        com::ComPtr<IStream> list;
        EXPECT_EQ(storage->OpenStream("Roaming_List_00000001", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                      list.ReleaseAndGetAddressOf()),
            S_OK);
    }
}

} // namespace
} // namespace vemo::models::test
