// The models end to end in one process: the real port and phone components,
// simulated phones over pseudo-terminals with up to four NAMs, the stand-in groups,
// and a client of the phone that hands each reply with the model's instance
// id to the model's PhoneResponse, as the agent does. The phones' request
// records and NV reads are the oracle.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "com/class_factory.h"
#include "models/framework/OrvelModelBase.h"
#include "models/framework/newer_models.h"
#include "models/set2/tests/model_phone_fixture.h"
#include "phone/efs/COrvelModEfs.h"

namespace vemo::models::test {
namespace {

using set2::kMendleBisko;

class MendleBiskoPhoneTest : public ModelPhoneTest { };

TEST_F(MendleBiskoPhoneTest, EachOperationTypeFiresItsCountOfEventsAndRequestsInOrder)
{
    startPhone(source_, 1, 10001, {0, 1});
    auto made = model(source_);
    // The counts as the handset's description gives them, not as the model reports.
    const struct {
        LONG type;
        std::size_t loads;
        std::size_t saves;
    } cases[] = {{0, 18, 19}, {1, 15, 16}, {2, 1, 3}, {3, 0, 2}};
    const std::vector<std::string> loadOrder = {"spc", "prl-read 0", "prl-read 1", "nv-read 1", "nv-read 3",
        "nv-read 4", "nv-read 5", "nv-read 6", "nv-read 15", "nv-read 7", "nv-read 8", "nv-read 9", "nv-read 2",
        "nv-read 14", "nv-read 10", "nv-read 11", "nv-read 12", "nv-read 13"};
    for (const auto& row : cases) {
        SHORT count = 0;
        made->get_LoadInterfaceCount(row.type, &count);
        EXPECT_EQ(static_cast<std::size_t>(count), row.loads);
        made->get_SaveInterfaceCount(row.type, &count);
        EXPECT_EQ(static_cast<std::size_t>(count), row.saves);

        auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, row.type), S_OK) << row.type;
        auto events = sink_->take();
        ASSERT_EQ(events.size(), row.loads + 1) << row.type;
        EXPECT_EQ(events.back(), "L 0 1");
        const auto loaded = transferRecord(source_, after);
        if (row.type == 0) {
            EXPECT_EQ(loaded, loadOrder);
        }
        after = lastRequest(source_);
        const HRESULT savedResult = made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, row.type);
        events = sink_->take();
        ASSERT_EQ(savedResult, S_OK) << row.type;
        waitUntilReady(source_);
        ASSERT_EQ(events.size(), row.saves + 1) << row.type;
        EXPECT_EQ(events.back(), "S 0 1");
        const auto saved = transferRecord(source_, after);
        ASSERT_GE(saved.size(), 2u);
        EXPECT_EQ(saved.front(), "mode 1") << row.type; // offline
        EXPECT_EQ(saved.back(), "mode 2") << row.type; // reset
        if (row.type == 0) {
            const std::vector<std::string> saveOrder = {"mode 1", "spc", "prl-write", "nv-write 3", "nv-write 4",
                "nv-write 5", "nv-write 6", "nv-write 15", "nv-write 7", "nv-write 8", "nv-write 9", "nv-write 2",
                "nv-write 14", "nv-write 10", "nv-write 11", "nv-write 12", "nv-write 13", "mode 2"};
            EXPECT_EQ(saved, saveOrder);
        }
        if (row.type == 2) {
            EXPECT_EQ(loaded, (std::vector<std::string>{"nv-read 10"}));
        }
        if (row.type == 3) {
            EXPECT_TRUE(loaded.empty());
            EXPECT_EQ(saved, (std::vector<std::string>{"mode 1", "mode 2"}));
        }
    }
}

// A backup of one phone into a compound file (checked with python3-olefile)
// restored onto another phone made with other values; the first phone has
// no roaming list for NAM 1, so neither the model nor the file has one.
TEST_F(MendleBiskoPhoneTest, ABackupFileCarriesOnePhonesDataOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    startPhone(source_, 1, 10001, {0});
    startPhone(target_, 2, 10002, {0, 1});
    const auto file = root_ / "backup.zrn";
    {
        auto made = model(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        EXPECT_EQ(sink_->take().back(), "L 0 1");
        EXPECT_FALSE(static_cast<COrvelModel*>(made.Get())->roamingList(1));
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        source_.router->model = nullptr;
    }
    const auto source0 = prl(source_, 0);
    ASSERT_TRUE(source0);
    std::size_t groupRecords = 0;
    bool list0 = false;
    for (const auto& line : groups::test::oleRecords(file)) {
        if (line.rfind("Roaming_List_", 0) == 0) {
            std::string hex;
            for (const auto byte : *source0) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", byte);
                hex += two;
            }
            EXPECT_EQ(line, "Roaming_List_00000000 " + std::to_string(source0->size()) + " " + hex + "\n");
            list0 = true;
        } else if (line.rfind("00000217/", 0) == 0 || line.rfind("00000231/", 0) == 0) {
            // Only NAM 0: data byte 0 is the NAM.
            EXPECT_EQ(line.substr(9, 9), "00000000 ") << line;
        } else {
            ++groupRecords;
        }
    }
    EXPECT_TRUE(list0);
    // Groups 11, 12 and 13 take no part in stream transfers.
    std::vector<CLSID> streamed;
    for (const auto& member : kMendleBisko.groups) {
        if (std::find(kMendleBisko.streamOrder.begin(), kMendleBisko.streamOrder.end(), member.kind)
            != kMendleBisko.streamOrder.end()) {
            streamed.push_back(member.clsid);
        }
    }
    EXPECT_EQ(groupRecords, groups::test::itemsOf(streamed).size());

    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    auto made = model(target_);
    ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
    com::ComPtr<IStream> list;
    ASSERT_EQ(storage->OpenStream("Roaming_List_00000000", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                  list.ReleaseAndGetAddressOf()),
        S_OK);
    ASSERT_EQ(made->LoadPRL(0, list.Get()), S_OK);
    const auto target1 = prl(target_, 1);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    EXPECT_EQ(prl(target_, 0), source0);
    // The model held no list for NAM 1: the phone keeps its own.
    EXPECT_EQ(prl(target_, 1), target1);
    waitUntilReady(target_);
    // What the file carried and the save wrote: the streamed groups but group 1.
    for (const auto& [item, index, indexed] : groups::test::itemsOf(streamed)) {
        if (kindOf(item) == 1) {
            continue;
        }
        EXPECT_EQ(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed))
            << "item " << item << "[" << unsigned{index} << "]";
    }
}

// The RF-items model moves a phone's RF calibration (groups 17 and 20)
// through a backup file onto another phone with operation type 3: no SPC,
// the second phone offline before and reset after; python3-olefile shows
// the file's records equal to the first phone's items.
TEST_F(ModelPhoneTest, TheRfItemsModelCarriesOnePhonesCalibrationOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    model_ = &set1::kRfItems;
    startPhone(source_, 1, 10001, {});
    startPhone(target_, 2, 10002, {});
    std::vector<CLSID> clsids;
    for (const auto& member : model_->groups) {
        clsids.push_back(member.clsid);
    }
    const auto items = groups::test::itemsOf(clsids);
    ASSERT_EQ(items.size(), 5u); // 62, 63, 64 and 68, 69: plain items
    for (const auto& [item, index, indexed] : items) {
        ASSERT_NE(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed)) << item;
    }
    const auto file = root_ / "calibration.zrn";
    {
        auto made = model(source_);
        auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
        EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 0", "L 0 1"}));
        EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"nv-read 17", "nv-read 20"}));
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        source_.router->model = nullptr;
    }
    // Each item's record: item, index 0, status 134, the phone's 128 bytes.
    std::vector<std::string> expected;
    for (const auto& [item, index, indexed] : items) {
        char head[40];
        std::snprintf(head, sizeof head, "%08u/%08u 134 %02x%02x00008600", unsigned{item}, 0u, item & 0xFF, item >> 8);
        const auto [status, data] = source_.nvRead(item, index, indexed);
        ASSERT_EQ(status, 0);
        expected.push_back(head + hexOf(data.data(), data.size()) + "\n");
    }
    auto records = groups::test::oleRecords(file);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, expected);

    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    auto made = model(target_);
    ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
    const auto after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 0 0", "S 0 0", "S 0 1"}));
    EXPECT_EQ(transferRecord(target_, after),
        (std::vector<std::string>{"mode 1", "nv-write 17", "nv-write 20", "mode 2"}));
    waitUntilReady(target_);
    for (const auto& [item, index, indexed] : items) {
        EXPECT_EQ(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed)) << item;
    }
    // Any other type is refused before anything reaches the phone.
    const auto before = lastRequest(target_);
    EXPECT_EQ(made->LoadFromPhone(phoneOf(target_), spc_.get(), kInstance, 0), E_FAIL);
    EXPECT_TRUE(sink_->take().empty());
    EXPECT_TRUE(transferRecord(target_, before).empty());
}

// A handset with the strict send rule whose phone refuses the roaming list:
// busy beyond the phone component's tries (a failure), or without list
// support (code 55, which the strict rule does not accept): the save fails,
// its final event carries 32767, no group is saved and the phone stays
// offline (no reset).
TEST_F(ModelPhoneTest, AHandsetSaveStopsWhenThePhoneRefusesTheRoamingList)
{
    model_ = &set2::kMendleRuvo;
    const struct {
        const char* refusal;
        std::function<void(sim::PhoneState&)> refuse;
        HRESULT expected; // S_OK: any failure
    } cases[] = {
        {"busy", [](sim::PhoneState& state) { state.prl.busyChunks = 1000; }, S_OK},
        {"no list support", [](sim::PhoneState& state) { state.config.prlFormat = sim::PrlKind::None; },
            static_cast<HRESULT>(0x80042037)},
    };
    LONG port = 10001;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.refusal);
        startPhone(source_, 1, port++, {0, 1});
        auto made = model(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 1), S_OK);
        ASSERT_EQ(sink_->take().back(), "L 0 1");
        source_.simulated->engine().withPhone(row.refuse);
        const auto after = lastRequest(source_);
        const HRESULT result = made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, 1);
        EXPECT_TRUE(FAILED(result)) << std::hex << result;
        if (row.expected != S_OK) {
            EXPECT_EQ(result, row.expected);
        }
        EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 32767 1"}));
        EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"mode 1", "spc", "prl-write"}));
        const bool online = source_.simulated->engine().withPhone([](sim::PhoneState& state) { return state.online; });
        EXPECT_FALSE(online);
        EXPECT_EQ(source_.simulated->engine().mode(), sim::PhoneMode::Diagnostic);
        source_.router->model = nullptr;
        made.Reset();
        source_.stop();
    }
}

// The classes without roaming-list steps or blocks on a phone: the
// handset without lists sends no list request, the generic model runs its
// one group whatever the type; events and requests in the class's order.
TEST_F(ModelPhoneTest, ClassesWithoutListsOrBlocksRunTheirStepsOnAPhone)
{
    const struct {
        const ModelClass* model;
        LONG type;
        std::size_t loads; // progress events, as the class's counts give them
        std::vector<std::string> loadRecord;
        std::size_t saves;
        std::vector<std::string> saveRecord;
    } cases[] = {
        {&set2::kMendleOlva, 1, 12,
            {"spc", "nv-read 1", "nv-read 3", "nv-read 4", "nv-read 5", "nv-read 6", "nv-read 7", "nv-read 8",
                "nv-read 9", "nv-read 2", "nv-read 14", "nv-read 10"},
            13,
            {"mode 1", "spc", "nv-write 3", "nv-write 4", "nv-write 5", "nv-write 6", "nv-write 7", "nv-write 8",
                "nv-write 9", "nv-write 2", "nv-write 14", "nv-write 10", "mode 2"}},
        {&set2::kGeneric, 3, 2, {"spc", "nv-read 18"}, 3, {"mode 1", "nv-write 18", "mode 2"}},
    };
    LONG port = 10001;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.model->name);
        model_ = row.model;
        startPhone(source_, 1, port++, {0, 1});
        auto made = model(source_);
        auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, row.type), S_OK);
        auto events = sink_->take();
        EXPECT_EQ(events.size(), row.loads + 1);
        EXPECT_EQ(events.back(), "L 0 1");
        EXPECT_EQ(transferRecord(source_, after), row.loadRecord);
        after = lastRequest(source_);
        ASSERT_EQ(made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, row.type), S_OK);
        events = sink_->take();
        EXPECT_EQ(events.size(), row.saves + 1);
        EXPECT_EQ(events.back(), "S 0 1");
        waitUntilReady(source_);
        EXPECT_EQ(transferRecord(source_, after), row.saveRecord);
        source_.router->model = nullptr;
        made.Reset();
        source_.stop();
    }
}

// The handset with four NAMs on a phone that holds lists for NAM 0 and 2
// only: the load keeps those two; SaveToStream type 0 writes exactly their
// "Roaming_List_" streams and item 217 and 231 records (python3-olefile);
// LoadPRL takes NAM 3 and refuses 4; a save onto a phone without lists
// writes NAM 0, 2 and 3 there.
TEST_F(ModelPhoneTest, FourNamsTravelFromAPhoneThroughAFileAndOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    model_ = &set2::kVolbyOlva;
    startPhone(source_, 1, 10001, {0, 2});
    startPhone(target_, 2, 10002, {});
    auto made = model(source_);
    auto* object = static_cast<COrvelModel*>(made.Get());
    auto after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 1), S_OK);
    const auto events = sink_->take();
    EXPECT_EQ(events.size(), 18u); // its load count for type 1, and the final event
    EXPECT_EQ(events.back(), "L 0 1");
    const auto loaded = transferRecord(source_, after);
    ASSERT_GE(loaded.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(loaded.begin(), loaded.begin() + 5),
        (std::vector<std::string>{"spc", "prl-read 0", "prl-read 1", "prl-read 2", "prl-read 3"}));
    const auto source0 = prl(source_, 0);
    const auto source2 = prl(source_, 2);
    ASSERT_TRUE(source0 && source2);
    for (const int nam : {0, 2}) {
        auto list = object->roamingList(nam);
        ASSERT_TRUE(list) << nam;
        EXPECT_EQ(streamBytes(list.Get()), nam == 0 ? *source0 : *source2);
    }
    EXPECT_FALSE(object->roamingList(1));
    EXPECT_FALSE(object->roamingList(3));

    const auto file = root_ / "four.zrn";
    {
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }
    // Item, index and the length word 134, then 128 data bytes (byte 0 the NAM).
    const auto item = [](const char* itemHex, int nam) {
        const std::string namHex = nam == 0 ? "00" : "02";
        return std::string(itemHex) + namHex + "00" + "8600" + namHex + std::string(254, '0');
    };
    const std::vector<std::string> expected = {
        "00000217/00000000 134 " + item("d900", 0) + "\n",
        "00000217/00000002 134 " + item("d900", 2) + "\n",
        "00000231/00000000 134 " + item("e700", 0) + "\n",
        "00000231/00000002 134 " + item("e700", 2) + "\n",
        "Roaming_List_00000000 " + std::to_string(source0->size()) + " " + hexOf(source0->data(), source0->size())
            + "\n",
        "Roaming_List_00000002 " + std::to_string(source2->size()) + " " + hexOf(source2->data(), source2->size())
            + "\n",
    };
    std::vector<std::string> extras;
    for (const auto& line : groups::test::oleRecords(file)) {
        if (line.rfind("Roaming_List_", 0) == 0 || line.rfind("00000217/", 0) == 0 || line.rfind("00000231/", 0) == 0) {
            extras.push_back(line);
        }
    }
    std::sort(extras.begin(), extras.end());
    EXPECT_EQ(extras, expected);

    const auto list3 = roamingList(52, 3);
    com::ComPtr<IStream> given;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, given.ReleaseAndGetAddressOf()), S_OK);
    ULONG written = 0;
    ASSERT_EQ(given->Write(list3.data(), static_cast<ULONG>(list3.size()), &written), S_OK);
    LARGE_INTEGER start{};
    given->Seek(start, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(made->LoadPRL(3, given.Get()), S_OK);
    EXPECT_EQ(made->LoadPRL(4, given.Get()), E_FAIL);

    // The same object saves onto the second phone.
    source_.router->model = nullptr;
    target_.router->model = made.Get();
    after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 1), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    const auto saved = transferRecord(target_, after);
    ASSERT_GE(saved.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(saved.begin(), saved.begin() + 3),
        (std::vector<std::string>{"mode 1", "spc", "prl-write"}));
    waitUntilReady(target_);
    EXPECT_EQ(prl(target_, 0), source0);
    EXPECT_FALSE(prl(target_, 1));
    EXPECT_EQ(prl(target_, 2), source2);
    EXPECT_EQ(prl(target_, 3), std::optional(list3));
    target_.router->model = nullptr;
}

// The RF-calibration block inside a handset: operation type 3 reads and
// writes only group 17's items (no SPC, no roaming list; the save between
// the mode switches); type 0 reads every other group, 16 and 18 after 14,
// and no RF item.
TEST_F(ModelPhoneTest, AHandsetsRfBlockAloneRunsForOperationType3)
{
    model_ = &set2::kMendleCimmer;
    startPhone(source_, 1, 10001, {0, 1});
    auto made = model(source_);
    auto after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 1"}));
    EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"nv-read 17"}));

    after = lastRequest(source_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 0 0", "S 0 1"}));
    EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"mode 1", "nv-write 17", "mode 2"}));
    waitUntilReady(source_);

    after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().size(), 21u);
    EXPECT_EQ(transferRecord(source_, after),
        (std::vector<std::string>{"spc", "prl-read 0", "prl-read 1", "nv-read 1", "nv-read 3", "nv-read 4", "nv-read 5",
            "nv-read 6", "nv-read 15", "nv-read 7", "nv-read 8", "nv-read 9", "nv-read 2", "nv-read 14", "nv-read 16",
            "nv-read 18", "nv-read 10", "nv-read 11", "nv-read 12", "nv-read 13"}));
    source_.router->model = nullptr;
}

class ReferenceBoardPhoneTest : public ModelPhoneTest {
protected:
    // The stand-in groups' call log: what group 19's slot 4 was given.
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
    static void setTestValue(const std::string& name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
        RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    static std::vector<std::string> slot4Calls(const std::filesystem::path& log)
    {
        std::ifstream in(log);
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("19 Slot4", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
};

// An Andel board (item 372 at 12 on the first phone) read with operation
// type 0, in the board's order with item 372 after group 16, and type 3
// (groups 17 and 20 alone, no SPC); the backup file (python3-olefile) holds
// every group's items, the roaming list and item 231 for NAM 0 (the only
// list) and no item 217; loaded back and saved onto a second board with
// types 0 and 3, whose items then equal the first's. Type 2 sends the SPC,
// then group 10.
TEST_F(ReferenceBoardPhoneTest, AnAndelBoardCarriesItsDataThroughABackupFileOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    model_ = &set1::kAndelOlva;
    startPhone(source_, 1, 10001, {0}, "item 372: 0C 00\n");
    startPhone(target_, 2, 10002, {0, 1}, "item 372: 0D 00\n");
    const auto log = callLog();
    const auto file = root_ / "andel.zrn";
    {
        auto made = model(source_);
        const auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        const auto events = sink_->take();
        EXPECT_EQ(events.size(), 20u); // its load count for type 0, the last one final
        EXPECT_EQ(events.back(), "L 0 1");
        EXPECT_EQ(transferRecord(source_, after),
            (std::vector<std::string>{"spc", "prl-read 0", "prl-read 1", "nv-read 1", "nv-read 2", "nv-read 14",
                "nv-read 4", "nv-read 5", "nv-read 6", "nv-read 3", "nv-read 7", "nv-read 8", "nv-read 9", "nv-read 15",
                "nv-read 16", "nv-read 372", "nv-read 19", "nv-read 21", "nv-read 10"}));
        EXPECT_EQ(slot4Calls(log), (std::vector<std::string>{"19 Slot4 I2:12"}));
        const auto rfAfter = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
        EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 0", "L 0 1"}));
        EXPECT_EQ(transferRecord(source_, rfAfter), (std::vector<std::string>{"nv-read 17", "nv-read 20"}));
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        source_.router->model = nullptr;
    }
    const auto source0 = prl(source_, 0);
    ASSERT_TRUE(source0);
    std::vector<CLSID> clsids;
    for (const auto& member : model_->groups) {
        clsids.push_back(member.clsid);
    }
    const auto items = groups::test::itemsOf(clsids);
    std::vector<std::string> extras;
    std::size_t groupRecords = 0;
    for (const auto& line : groups::test::oleRecords(file)) {
        if (line.rfind("Roaming_List_", 0) == 0 || line.rfind("00000231/", 0) == 0 || line.rfind("00000217/", 0) == 0) {
            extras.push_back(line);
        } else {
            ++groupRecords;
        }
    }
    std::sort(extras.begin(), extras.end());
    EXPECT_EQ(extras,
        (std::vector<std::string>{"00000231/00000000 134 e70000008600" + std::string(256, '0') + "\n",
            "Roaming_List_00000000 " + std::to_string(source0->size()) + " " + hexOf(source0->data(), source0->size())
                + "\n"}));
    // Every group goes to the file, 19 included.
    EXPECT_EQ(groupRecords, items.size());

    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    std::filesystem::remove(log);
    auto made = model(target_);
    ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
    // The file holds no item 372: group 19 gets an empty value, then loads.
    EXPECT_EQ(slot4Calls(log), (std::vector<std::string>{"19 Slot4 vt0"}));
    com::ComPtr<IStream> list;
    ASSERT_EQ(storage->OpenStream("Roaming_List_00000000", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                  list.ReleaseAndGetAddressOf()),
        S_OK);
    ASSERT_EQ(made->LoadPRL(0, list.Get()), S_OK);
    auto after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    waitUntilReady(target_);
    EXPECT_EQ(transferRecord(target_, after),
        (std::vector<std::string>{"mode 1", "spc", "prl-write", "nv-write 2", "nv-write 14", "nv-write 4", "nv-write 5",
            "nv-write 6", "nv-write 3", "nv-write 7", "nv-write 8", "nv-write 9", "nv-write 15", "nv-write 16",
            "nv-write 19", "nv-write 21", "nv-write 10", "mode 2"}));
    after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 0 0", "S 0 0", "S 0 1"}));
    waitUntilReady(target_);
    EXPECT_EQ(transferRecord(target_, after),
        (std::vector<std::string>{"mode 1", "nv-write 17", "nv-write 20", "mode 2"}));
    EXPECT_EQ(prl(target_, 0), source0);
    for (const auto& [item, index, indexed] : items) {
        if (kindOf(item) == 1) {
            continue; // loaded, never saved
        }
        EXPECT_EQ(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed))
            << "item " << item << "[" << unsigned{index} << "]";
    }

    // Type 2: the SPC, then group 10.
    after = lastRequest(target_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(target_), spc_.get(), kInstance, 2), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 0", "L 0 1"}));
    EXPECT_EQ(transferRecord(target_, after), (std::vector<std::string>{"spc", "nv-read 10"}));
    after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 2), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    waitUntilReady(target_);
    EXPECT_EQ(transferRecord(target_, after), (std::vector<std::string>{"mode 1", "spc", "nv-write 10", "mode 2"}));
    target_.router->model = nullptr;
}

// The Andel Ruvo board on a phone whose item 372 is inactive: group 19 gets
// an empty value; group 8's step fires its event with 0 failed commands but
// reads none of its items, and the save that follows writes none.
TEST_F(ReferenceBoardPhoneTest, TheAndelRuvoBoardNeitherReadsNorWritesGroup8)
{
    model_ = &set1::kAndelRuvo;
    startPhone(source_, 1, 10001, {0, 1}, "inactive 372\n");
    const auto log = callLog();
    auto made = model(source_);
    auto after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    const auto events = sink_->take();
    ASSERT_EQ(events.size(), 19u);
    // spc, the two lists, 1, 2, 14, 4, 5, 3, 7, then group 8's step.
    EXPECT_EQ(events[10], "L 0 0");
    EXPECT_EQ(events.back(), "L 0 1");
    EXPECT_EQ(transferRecord(source_, after),
        (std::vector<std::string>{"spc", "prl-read 0", "prl-read 1", "nv-read 1", "nv-read 2", "nv-read 14",
            "nv-read 4", "nv-read 5", "nv-read 3", "nv-read 7", "nv-read 9", "nv-read 15", "nv-read 16", "nv-read 372",
            "nv-read 19", "nv-read 21", "nv-read 10"}));
    EXPECT_EQ(slot4Calls(log), (std::vector<std::string>{"19 Slot4 vt0"}));
    after = lastRequest(source_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    waitUntilReady(source_);
    EXPECT_EQ(transferRecord(source_, after),
        (std::vector<std::string>{"mode 1", "spc", "prl-write", "nv-write 2", "nv-write 14", "nv-write 4", "nv-write 5",
            "nv-write 3", "nv-write 7", "nv-write 9", "nv-write 15", "nv-write 16", "nv-write 19", "nv-write 21",
            "nv-write 10", "mode 2"}));
    source_.router->model = nullptr;
}

// A Tolvane board: type 0 reads its groups in the board's order (group 21
// last in the main block, group 10 after it, no item 372, nothing of groups
// 11 to 13 or 17); type 3 reads and writes group 17 alone, without the SPC.
TEST_F(ReferenceBoardPhoneTest, ATolvaneBoardRunsTheBoardsOrderAndItsRfBlock)
{
    model_ = &set1::kTolvaneOlva;
    startPhone(source_, 1, 10001, {0, 1});
    auto made = model(source_);
    auto after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    auto events = sink_->take();
    EXPECT_EQ(events.size(), 18u); // 17 progress events; the class counts 18
    EXPECT_EQ(events.back(), "L 0 1");
    EXPECT_EQ(transferRecord(source_, after),
        (std::vector<std::string>{"spc", "prl-read 0", "prl-read 1", "nv-read 1", "nv-read 2", "nv-read 14",
            "nv-read 4", "nv-read 5", "nv-read 6", "nv-read 3", "nv-read 7", "nv-read 8", "nv-read 9", "nv-read 15",
            "nv-read 16", "nv-read 21", "nv-read 10"}));
    after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 1"}));
    EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"nv-read 17"}));
    after = lastRequest(source_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 0 0", "S 0 1"}));
    waitUntilReady(source_);
    EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"mode 1", "nv-write 17", "mode 2"}));
    source_.router->model = nullptr;
}

// The tri-mode board with groups 22 to 24: type 0 reads every group, item
// 372 after group 16 and the extended block last; type 3 reads groups 17
// and 20 alone, without the SPC. Its backup file (python3-olefile) holds
// every streamed group's items (not groups 11 to 13), both roaming lists
// and items 217 and 231 for both NAMs; loaded back and saved onto a second
// board with types 0 and 3, whose items then equal the first's.
TEST_F(ReferenceBoardPhoneTest, ABriscoWendoBoardCarriesItsDataThroughABackupFileOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    model_ = &set1::kBriscoWendo;
    startPhone(source_, 1, 10001, {0, 1}, "item 372: 0C 00\n");
    startPhone(target_, 2, 10002, {}, "inactive 372\n");
    const auto log = callLog();
    const auto file = root_ / "briscowendo.zrn";
    {
        auto made = model(source_);
        auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        auto events = sink_->take();
        EXPECT_EQ(events.size(), 26u); // 25 progress events, as the class counts them
        EXPECT_EQ(events.back(), "L 0 1");
        EXPECT_EQ(transferRecord(source_, after),
            (std::vector<std::string>{"spc", "prl-read 0", "prl-read 1", "nv-read 1", "nv-read 3", "nv-read 4",
                "nv-read 5", "nv-read 6", "nv-read 15", "nv-read 7", "nv-read 8", "nv-read 9", "nv-read 2",
                "nv-read 14", "nv-read 16", "nv-read 372", "nv-read 19", "nv-read 21", "nv-read 22", "nv-read 23",
                "nv-read 24", "nv-read 10", "nv-read 11", "nv-read 12", "nv-read 13"}));
        EXPECT_EQ(slot4Calls(log), (std::vector<std::string>{"19 Slot4 I2:12"}));
        after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 3), S_OK);
        EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 0", "L 0 1"}));
        EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"nv-read 17", "nv-read 20"}));
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        source_.router->model = nullptr;
    }
    const auto source0 = prl(source_, 0);
    const auto source1 = prl(source_, 1);
    ASSERT_TRUE(source0 && source1);
    // The streamed groups: all but 11, 12 and 13.
    std::vector<CLSID> streamed;
    for (const auto& member : model_->groups) {
        if (member.kind < 11 || member.kind > 13) {
            streamed.push_back(member.clsid);
        }
    }
    const auto items = groups::test::itemsOf(streamed);
    const auto extra = [](const char* itemHex, int nam) {
        const std::string namHex = nam == 0 ? "00" : "01";
        return std::string(itemHex) + namHex + "00" + "8600" + namHex + std::string(254, '0');
    };
    std::vector<std::string> extras;
    std::size_t groupRecords = 0;
    for (const auto& line : groups::test::oleRecords(file)) {
        if (line.rfind("Roaming_List_", 0) == 0 || line.rfind("00000231/", 0) == 0 || line.rfind("00000217/", 0) == 0) {
            extras.push_back(line);
        } else {
            ++groupRecords;
        }
    }
    std::sort(extras.begin(), extras.end());
    EXPECT_EQ(extras,
        (std::vector<std::string>{"00000217/00000000 134 " + extra("d900", 0) + "\n",
            "00000217/00000001 134 " + extra("d900", 1) + "\n", "00000231/00000000 134 " + extra("e700", 0) + "\n",
            "00000231/00000001 134 " + extra("e700", 1) + "\n",
            "Roaming_List_00000000 " + std::to_string(source0->size()) + " " + hexOf(source0->data(), source0->size())
                + "\n",
            "Roaming_List_00000001 " + std::to_string(source1->size()) + " " + hexOf(source1->data(), source1->size())
                + "\n"}));
    EXPECT_EQ(groupRecords, items.size());

    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    std::filesystem::remove(log);
    auto made = model(target_);
    ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
    EXPECT_EQ(slot4Calls(log), (std::vector<std::string>{"19 Slot4 vt0"}));
    for (const int nam : {0, 1}) {
        com::ComPtr<IStream> list;
        ASSERT_EQ(storage->OpenStream(nam == 0 ? "Roaming_List_00000000" : "Roaming_List_00000001", nullptr,
                      STGM_READ | STGM_SHARE_EXCLUSIVE, 0, list.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->LoadPRL(static_cast<SHORT>(nam), list.Get()), S_OK);
    }
    auto after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 0), S_OK);
    auto events = sink_->take();
    EXPECT_EQ(events.size(), 26u); // 25 progress events; the class counts 26
    EXPECT_EQ(events.back(), "S 0 1");
    waitUntilReady(target_);
    // Groups 11 to 13 hold nothing (the file has none of their items) and
    // write nothing.
    EXPECT_EQ(transferRecord(target_, after),
        (std::vector<std::string>{"mode 1", "spc", "prl-write", "nv-write 3", "nv-write 4", "nv-write 5", "nv-write 6",
            "nv-write 15", "nv-write 7", "nv-write 8", "nv-write 9", "nv-write 2", "nv-write 14", "nv-write 16",
            "nv-write 19", "nv-write 21", "nv-write 22", "nv-write 23", "nv-write 24", "nv-write 10", "mode 2"}));
    after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 3), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 0 0", "S 0 0", "S 0 1"}));
    waitUntilReady(target_);
    EXPECT_EQ(transferRecord(target_, after),
        (std::vector<std::string>{"mode 1", "nv-write 17", "nv-write 20", "mode 2"}));
    EXPECT_EQ(prl(target_, 0), source0);
    EXPECT_EQ(prl(target_, 1), source1);
    for (const auto& [item, index, indexed] : items) {
        if (kindOf(item) == 1) {
            continue; // loaded, never saved
        }
        EXPECT_EQ(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed))
            << "item " << item << "[" << unsigned{index} << "]";
    }
    target_.router->model = nullptr;
}

// Group 10 refusing its slot 6 on a board whose Create reports failures
// (GildoRuvo) fails Create with that refusal, and the model then runs on
// the phone all the same; the tri-mode board (AndelWendo) swallows the same
// refusal.
TEST_F(ReferenceBoardPhoneTest, AGildoBoardReportsAFailedConfigurationWhereATriModeBoardDoesNot)
{
    startPhone(source_, 1, 10001, {0}, "item 372: 0C 00\n");
    const auto log = callLog();
    setTestValue("FailCall10.106", static_cast<DWORD>(E_ACCESSDENIED));
    for (const auto& [described, expected] :
        {std::pair{&set1::kGildoRuvo, E_ACCESSDENIED}, std::pair{&set1::kAndelWendo, S_OK}}) {
        SCOPED_TRACE(described->name);
        model_ = described;
        auto made = model(source_);
        std::filesystem::remove(log);
        EXPECT_EQ(made->Create(), expected);
        std::ifstream in(log);
        std::string last;
        for (std::string line; std::getline(in, line);) {
            last = line;
        }
        EXPECT_EQ(last, described == &set1::kGildoRuvo ? "10 Slot6 109" : "10 Slot6 209");
        const auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 2), S_OK);
        EXPECT_EQ(sink_->take().back(), "L 0 1");
        EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"spc", "nv-read 10"}));
        source_.router->model = nullptr;
    }
    setTestValue("FailCall10.106", 0);
}

// Model 38 end to end: with both voice flags a load of type 0 and a save to
// a backup file carry the phone's voice data, roaming lists and item-231
// records (python3-olefile reads them); a second phone with other voice
// data, whose marked files go first, gets the first phone's. Without the
// flags no EFS request is made.
TEST_F(ModelPhoneTest, Model38CarriesVoiceDataThroughABackupFileOntoAnotherPhone)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    model_ = &kLorvinWendo;
    // The phone component's EFS module, served in this process.
    DWORD efsCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(phone::efs::CLSID_OrvelModEfs, &com::classFactory<phone::efs::COrvelModEfs>,
                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &efsCookie),
        S_OK);
    struct Revoke {
        DWORD cookie;
        ~Revoke() { CoRevokeClassObject(cookie); }
    } revoke{efsCookie};
    startPhone(source_, 1, 10001, {0, 1});
    startPhone(target_, 2, 10002, {0}, {}, sim::EfsProtocol::Old);
    const std::map<std::string, sim::Bytes> voice{{"/uivrState.dat", sim::Bytes{0x51, 0x52}},
        {"/VoiceDB/a", sim::Bytes(400, 0xA5)}, {"/VoiceDB/sub/b", sim::Bytes{0xB6, 0xB7}}};
    source_.simulated->engine().withPhone([&](sim::PhoneState& state) {
        state.efs.makeFolder("/VoiceDB", 0777);
        state.efs.makeFolder("/VoiceDB/sub", 0777);
        for (const auto& [path, content] : voice) {
            state.efs.putFile(path, content);
        }
        state.nv.setItem(372, sim::Bytes{12, 0});
        state.nv.setInactive(1015);
        return 0;
    });
    target_.simulated->engine().withPhone([&](sim::PhoneState& state) {
        state.efs.makeFolder("/VoiceDB", 0777);
        state.efs.putFile("/VoiceDB/stale", sim::Bytes{1});
        state.efs.putFile("/VoiceDB/kept", sim::Bytes{2});
        state.oldAttributes["VoiceDB/stale"].mask = 0x00FF;
        return 0;
    });
    const auto efsRequests = [](Rig& rig, std::uint64_t after) {
        std::size_t count = 0;
        for (const auto& request : rig.simulated->engine().requests(after)) {
            const auto& bytes = request.bytes;
            count += (bytes.size() > 1 && bytes[0] == 0x4B && bytes[1] == 0x13) || (!bytes.empty() && bytes[0] == 0x59);
        }
        return count;
    };

    const auto file = root_ / "voice.zrn";
    {
        auto made = model(source_);
        auto after = lastRequest(source_);
        // Item 1015 inactive: kind 28 gets an empty value and loads.
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        const auto events = sink_->take();
        EXPECT_EQ(events.size(), 27u); // 26 progress events, count 25
        EXPECT_EQ(efsRequests(source_, after), 0u);
        ASSERT_EQ(made->put_Feature(0x10001, 1), S_OK);
        ASSERT_EQ(made->put_Feature(0x10002, 1), S_OK);
        after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        EXPECT_EQ(sink_->take().size(), 27u);
        EXPECT_GT(efsRequests(source_, after), 0u);
        com::ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        source_.router->model = nullptr;
    }
    // The file: the voice files under "VR_Backup" (record path, data), both
    // roaming lists and an item-231 record per NAM.
    std::map<std::string, std::string> records;
    std::map<std::string, std::string> data;
    std::set<std::string> lists;
    std::set<std::string> item231;
    for (const auto& line : groups::test::oleRecords(file)) {
        const auto name = line.substr(0, line.find(' '));
        const auto bytes = line.substr(line.rfind(' ') + 1, line.size() - line.rfind(' ') - 2);
        if (name.rfind("VR_Backup/EFS_Dir/", 0) == 0) {
            records[name.substr(18)] = bytes.substr(16); // the path after attributes and date
        } else if (name.rfind("VR_Backup/EFS_Data/", 0) == 0) {
            data[name.substr(19)] = bytes;
        } else if (name.rfind("Roaming_List_", 0) == 0) {
            lists.insert(name);
        } else if (name.rfind("00000231/", 0) == 0) {
            item231.insert(name);
        }
    }
    ASSERT_EQ(records.size(), voice.size());
    for (const auto& [stream, pathHex] : records) {
        std::string path;
        for (std::size_t i = 0; i + 1 < pathHex.size(); i += 2) {
            path += static_cast<char>(std::stoi(pathHex.substr(i, 2), nullptr, 16));
        }
        const auto found = voice.find(path.front() == '/' ? path : "/" + path);
        ASSERT_NE(found, voice.end()) << path;
        EXPECT_EQ(data[stream], hexOf(found->second.data(), found->second.size())) << path;
    }
    EXPECT_EQ(lists, (std::set<std::string>{"Roaming_List_00000000", "Roaming_List_00000001"}));
    EXPECT_EQ(item231.size(), 2u);

    // The backup opened for reading only, as a restore opens it.
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    auto made = model(target_);
    ASSERT_EQ(made->put_Feature(0x10002, 1), S_OK);
    ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
    // The lists written to the file are not read back by the stream load.
    EXPECT_FALSE(static_cast<COrvelModel*>(made.Get())->base()->prlStream(0));
    com::ComPtr<IStream> list;
    ASSERT_EQ(storage->OpenStream("Roaming_List_00000000", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                  list.ReleaseAndGetAddressOf()),
        S_OK);
    ASSERT_EQ(made->LoadPRL(0, list.Get()), S_OK);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().back().substr(0, 2), "S ");
    waitUntilReady(target_);
    EXPECT_EQ(prl(target_, 0), prl(source_, 0));
    target_.simulated->engine().withPhone([&](sim::PhoneState& state) {
        for (const auto& [path, content] : voice) {
            EXPECT_EQ(state.efs.fileContent(path), content) << path;
        }
        EXPECT_FALSE(state.efs.fileContent("/VoiceDB/stale"));
        EXPECT_EQ(state.efs.fileContent("/VoiceDB/kept"), sim::Bytes{2});
        return 0;
    });
}

} // namespace
} // namespace vemo::models::test
