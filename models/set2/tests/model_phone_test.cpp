// The models end to end in one process: the real port and phone components,
// simulated phones over pseudo-terminals with up to four NAMs, the stand-in groups,
// and a client of the phone that hands each reply with the model's instance
// id to the model's PhoneResponse, as the agent does. The phones' request
// records and NV reads are the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <functional>
#include <thread>

#include "com/storage/structured_storage.h"
#include "models/framework/COrvelModel.h"
#include "com/class_factory.h"
#include "models/framework/OrvelModelBase.h"
#include "phone/efs/COrvelModEfs.h"
#include "models/framework/model_factory.h"
#include "models/framework/newer_models.h"
#include "models/groups/nv_group_table.h"
#include "models/groups/tests/nv_store_file.h"
#include "models/groups/tests/ole_records.h"
#include "models/groups/tests/phone_rig.h"
#include "models/set1/set1_classes.h"
#include "models/set2/set2_classes.h"
#include "models/set2/tests/model_fakes.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"
#include "sim/prl_store.h"

namespace vemo::models::test {
namespace {

using namespace std::chrono_literals;
using groups::test::kInstance;
using groups::test::Rig;
using set2::kMendleBisko;

// A whole IS-683-A list of `size` bytes: its size first, its CRC last.
sim::Bytes roamingList(std::size_t size, std::uint8_t seed)
{
    sim::Bytes list(size);
    list[0] = static_cast<std::uint8_t>(size >> 8);
    list[1] = static_cast<std::uint8_t>(size);
    for (std::size_t i = 2; i + 2 < size; ++i) {
        list[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    const auto crc = sim::prlCrc(sim::ByteView(list.data(), size - 2));
    list[size - 2] = static_cast<std::uint8_t>(crc >> 8);
    list[size - 1] = static_cast<std::uint8_t>(crc);
    return list;
}

// ThreadSanitizer slows the code about five times; the waits are scaled in
// the same proportion there.
#if defined(__SANITIZE_THREAD__)
constexpr double kTimeScale = 0.05;
#else
constexpr double kTimeScale = 0.01;
#endif

class ModelPhoneTest : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        logDir_ = root_ / "log";
        std::filesystem::create_directories(logDir_);
        ::setenv("VEMO_LOG_DIR", logDir_.c_str(), 1);
        platform::setTimeScale(kTimeScale);
        phone::test::registerModuleClasses();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key), ERROR_SUCCESS);
        const DWORD wait = 200000;
        RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), sizeof wait);
        RegCloseKey(key);
        groups_ = std::make_unique<InProcessGroups>();
    }
    void TearDown() override
    {
        source_.stop();
        target_.stop();
        groups_.reset();
        ::unsetenv("VEMO_LOG_DIR");
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }
    // A phone whose store holds every item of the class's groups, with
    // roaming lists for `listNams` among the class's NAMs.
    void startPhone(Rig& rig, unsigned seed, LONG portId, std::initializer_list<int> listNams,
        sim::EfsProtocol efs = sim::EfsProtocol::Efs2)
    {
        std::vector<CLSID> clsids;
        for (const auto& member : model_->groups) {
            clsids.push_back(member.clsid);
        }
        auto store = sim::NvStore::parse(groups::test::nvStoreText(clsids, seed));
        ASSERT_TRUE(store.ok());
        sim::SimulatedPhoneOptions options;
        options.config.rebootTime = 20ms;
        // As many NAMs as the class keeps roaming lists for, two at least.
        options.config.namCount = static_cast<std::uint8_t>(std::max(2, model_->roamingLists));
        options.config.efsProtocol = efs;
        rig.start(std::move(*store), portId, std::move(options));
        rig.simulated->engine().withPhone([&](sim::PhoneState& state) {
            for (std::uint8_t nam = 0; nam < 4; ++nam) {
                state.prl.eraseList(nam);
            }
            for (const int nam : listNams) {
                state.prl.setList(static_cast<std::uint8_t>(nam), roamingList(40 + 9 * nam + seed, seed));
            }
        });
    }
    com::ComPtr<IOrvelModel> model(Rig& rig)
    {
        const ModelClass* classes[] = {model_};
        com::ComPtr<IClassFactory> factory;
        EXPECT_EQ(getModelClassObject(classes, model_->clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()),
            S_OK);
        com::ComPtr<IOrvelModel> made;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOrvelModel, made.ReleaseAndGetVoidAddressOf()), S_OK);
        com::ComPtr<IConnectionPointContainer> container;
        made.As(&container);
        com::ComPtr<IConnectionPoint> point;
        container->FindConnectionPoint(IID_IOrvelPhoneModelEvents, point.ReleaseAndGetAddressOf());
        DWORD cookie = 0;
        point->Advise(static_cast<IOrvelPhoneModelEvents*>(sink_.Get()), &cookie);
        rig.router->model = made.Get();
        return made;
    }
    static IUnknown* phoneOf(Rig& rig) { return static_cast<IOrvelPhone3*>(rig.phoneObject.Get()); }
    static std::optional<sim::Bytes> prl(Rig& rig, int nam)
    {
        return rig.simulated->engine().withPhone([&](sim::PhoneState& state) -> std::optional<sim::Bytes> {
            const auto* list = state.prl.list(static_cast<std::uint8_t>(nam));
            return list != nullptr ? std::optional(*list) : std::nullopt;
        });
    }
    // The requests the model's transfer made, in order: "spc", "prl-read N",
    // "mode M", "prl-write N", and "nv-read K" / "nv-write K" per run of
    // NV requests for the items of group kind K.
    std::vector<std::string> transferRecord(Rig& rig, std::uint64_t after) const
    {
        std::vector<std::string> record;
        for (const auto& request : rig.simulated->engine().requests(after)) {
            const auto& bytes = request.bytes;
            if (bytes.empty()) {
                continue;
            }
            std::string entry;
            switch (bytes[0]) {
            case 0x41: entry = "spc"; break;
            case 0x49: entry = "prl-read " + std::to_string(bytes.size() > 2 ? bytes[2] : -1); break;
            case 0x48: entry = "prl-write"; break;
            case 0x29: entry = "mode " + std::to_string(bytes.size() > 1 ? bytes[1] : -1); break;
            case 0x26:
            case 0x27: {
                const int item = bytes[1] | (bytes[2] << 8);
                if (kindOf(item) < 0) {
                    continue; // the phone component's own reads
                }
                entry = std::string(bytes[0] == 0x26 ? "nv-read " : "nv-write ") + std::to_string(kindOf(item));
                break;
            }
            default: continue;
            }
            if (record.empty() || record.back() != entry) {
                record.push_back(entry);
            }
        }
        return record;
    }
    int kindOf(int item) const
    {
        for (const auto& member : model_->groups) {
            const auto& kind = groups::groupKind(member.kind);
            if (std::find(kind.plain.begin(), kind.plain.end(), item) != kind.plain.end()
                || std::any_of(kind.indexed.begin(), kind.indexed.end(),
                    [&](const groups::IndexedItem& indexed) { return indexed.item == item; })) {
                return member.kind;
            }
        }
        return -1;
    }
    // A save ends with a reset: the phone is back once it booted and the
    // phone component sees it ready in diagnostic mode again (until then it
    // refuses a mode switch), as an agent waits for it.
    static void waitUntilReady(Rig& rig)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            enPhoneStatus status = phoneStatusNone;
            enPhoneMode mode = modeNone;
            auto* phone = static_cast<IOrvelPhone3*>(rig.phoneObject.Get());
            phone->get_PhoneStatus(&status);
            phone->get_PhoneMode(&mode);
            if (rig.simulated->engine().mode() == sim::PhoneMode::Diagnostic && status == phoneStatusReady
                && mode == modeDiagnostic) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the phone did not come back after its reset";
    }
    static std::uint64_t lastRequest(Rig& rig)
    {
        const auto all = rig.simulated->engine().requests();
        return all.empty() ? 0 : all.back().sequence;
    }

    std::filesystem::path logDir_;
    std::unique_ptr<InProcessGroups> groups_;
    const ModelClass* model_ = &kMendleBisko;
    Rig source_;
    Rig target_;
    com::ComPtr<com::ComObject<EventSink>> sink_ = [] {
        com::ComPtr<com::ComObject<EventSink>> sink;
        com::makeObject<EventSink>(&sink);
        return sink;
    }();
    com::Bstr spc_{"000000"};
};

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

std::string hexOf(const std::uint8_t* bytes, std::size_t size)
{
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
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
    startPhone(target_, 2, 10002, {0}, sim::EfsProtocol::Old);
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

    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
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
