// The newer models' shared base, alone and as step kinds of a test model
// description: the roaming-list rules, LoadPRL, item 372 for group 19 from
// the phone and from a ZRN storage, the voice data on a simulated phone's
// file system (through the real EFS module) and through backup files, and
// the temporary file's life. The stand-in groups' call log and the fake
// phone's call record are the oracles.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "models/framework/COrvelModel.h"
#include "models/framework/OrvelModelBase.h"
#include "models/groups/tests/faulty_storage.h"
#include "models/set2/tests/model_fakes.h"
#include "phone/efs/tests/sim_efs_phone.h"

namespace vemo::models::test {
namespace {

using com::makeGuid;
using groups::test::FaultyStorage;
using phone::efs::test::Phone;
using sim::Bytes;

constexpr DWORD kCreateFile = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr SHORT kInstance = 20007;

constexpr GroupMember kMembers[] = {
    {1, makeGuid("62E36B20-EE0A-11D3-BF96-0008C78F17BD")},
    {19, makeGuid("62E36B38-EE0A-11D3-BF96-0008C78F17BD")},
};
constexpr int kOrder[] = {1, 19};
constexpr Step kLoad[] = {basePrlStep(0), basePrlStep(1), groupStep(1), kServiceTableStep, kVoiceDataStep};
constexpr Step kSave[] = {basePrlStep(0), basePrlStep(1), groupStep(1), groupStep(19), kVoiceDataStep};
constexpr Step kSaveAccepting[] = {basePrlStep(0, true), basePrlStep(1, true)};
constexpr Block kBlocks[] = {{operTypes({0}), kLoad, kSave}, {operTypes({1}), {}, kSaveAccepting}};
constexpr BaseUse kBase{};

constinit const ModelClass kBaseModel{
    .number = 99,
    .name = "OrvelModelBaseTest",
    .clsid = makeGuid("7A0D1E55-3C2B-4F10-9E61-0B5D2C4A8F01"),
    .typeLib = "{62E36B56-EE0A-11D3-BF96-0008C78F17BD}",
    .groups = kMembers,
    .creationOrder = {},
    .queryOrder = kOrder,
    .roamingLists = -1,
    .featureA = {},
    .featureB = {},
    .blocks = kBlocks,
    .loadRule = PrlRule::Result,
    .saveRule = PrlRule::Send,
    .loadCount = {{6, 0, 0, 0}, 0},
    .saveCount = {{7, 4, 2, 2}, 2},
    .unroutedCodes = 0,
    .create = {},
    .createReportsErrors = true,
    .swVersion = MethodPolicy::Ignore,
    .feature = MethodPolicy::Perform,
    .loadDialingPlan = MethodPolicy::NotImplemented,
    .loadCarrierBranding = MethodPolicy::NotImplemented,
    .loadPrl = MethodPolicy::Perform,
    .streams = MethodPolicy::Perform,
    .streamOrder = kOrder,
    .sidNidImport = false,
    .zrnExtras = false,
    .base = &kBase,
};

HRESULT thrown(const std::function<void()>& action)
{
    try {
        action();
        return S_OK;
    } catch (const _com_error& error) {
        return error.Error();
    }
}

std::vector<std::string> elementNames(IStorage* storage)
{
    std::vector<std::string> names;
    com::ComPtr<IEnumSTATSTG> elements;
    if (storage == nullptr || FAILED(storage->EnumElements(0, nullptr, 0, elements.GetAddressOf()))) {
        return names;
    }
    STATSTG stat{};
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        names.emplace_back(stat.pwcsName);
        CoTaskMemFree(stat.pwcsName);
    }
    return names;
}

class ModelBaseTest : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        platform::setTimeScale(0.001);
    }
    void TearDown() override
    {
        phone_->efs.Reset();
        efsPhones_.clear();
        ModelFixture::TearDown();
    }
    // A simulated phone's file system behind the fake phone's EFS module.
    Phone& withEfs(sim::EfsProtocol protocol)
    {
        efsPhones_.push_back(std::make_unique<Phone>(protocol));
        phone_->efs = static_cast<IOrvelPhoneModule*>(efsPhones_.back()->module.Get());
        return *efsPhones_.back();
    }
    // The fake service-programming module (the fake phone keeps it alive).
    IOrvelModServiceProgramming* module() const
    {
        com::ComPtr<IOrvelModServiceProgramming> programming;
        EXPECT_EQ(phone_->module.As(&programming), S_OK);
        return programming.Get();
    }
    static OrvelModelBase& baseOf(const com::ComPtr<IOrvelModel>& model)
    {
        return *static_cast<COrvelModel*>(model.Get())->base();
    }
    static com::ComPtr<IStorage> memoryStorage()
    {
        com::ComPtr<ILockBytes> bytes;
        com::ComPtr<IStorage> storage;
        EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.GetAddressOf()), S_OK);
        EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), kCreateFile, 0, storage.GetAddressOf()), S_OK);
        return storage;
    }
    // A storage in memory that refuses the elements named (and its commit).
    static com::ComPtr<com::ComObject<FaultyStorage>> refusing(std::set<std::string> refused,
        std::set<std::string> writeless = {}, bool refuseCommit = false)
    {
        com::ComPtr<com::ComObject<FaultyStorage>> storage;
        EXPECT_EQ(com::makeObject<FaultyStorage>(&storage), S_OK);
        storage->inner = memoryStorage();
        storage->refused = std::move(refused);
        storage->writeless = std::move(writeless);
        storage->refuseCommit = refuseCommit;
        return storage;
    }
    static void fill(Phone& phone, const std::map<std::string, Bytes>& files, const std::vector<std::string>& folders)
    {
        phone.withFiles([&](sim::Efs2FileSystem& efs) {
            for (const auto& folder : folders) {
                EXPECT_EQ(efs.makeFolder(folder, 0777), 0u) << folder;
            }
            for (const auto& [path, content] : files) {
                EXPECT_EQ(efs.putFile(path, content), 0u) << path;
            }
            return 0;
        });
    }
    static std::optional<Bytes> fileOf(Phone& phone, const std::string& path)
    {
        return phone.withFiles([&](sim::Efs2FileSystem& efs) { return efs.fileContent(path); });
    }
    // The lines of the call log about group 19's item-372 slot and loads.
    static std::vector<std::string> group19Lines(const std::filesystem::path& log)
    {
        std::vector<std::string> found;
        for (const auto& line : lines(log)) {
            if (line.rfind("19 Slot4", 0) == 0) {
                found.push_back(line.substr(3));
            } else if (line.rfind("19 LoadFrom", 0) == 0) {
                found.push_back(line.substr(3, line.find(' ', 3) - 3));
            }
        }
        return found;
    }

    std::vector<std::unique_ptr<Phone>> efsPhones_;
};

TEST_F(ModelBaseTest, RoamingListsFollowTheBasesReadAndWriteRules)
{
    OrvelModelBase base;
    auto* sp = module();
    // Code 55 on a read leaves the NAM without a list: nothing is sent for
    // it and nothing stored.
    state_->requestResult[0] = 0x00042037;
    state_->prl[1] = {1, 2, 3};
    EXPECT_EQ(thrown([&] { base.RequestPrlFromPhone(0, sp); }), S_OK);
    EXPECT_EQ(thrown([&] { base.RequestPrlFromPhone(1, sp); }), S_OK);
    EXPECT_FALSE(base.prlStream(0));
    ASSERT_TRUE(base.prlStream(1));
    calls();
    EXPECT_EQ(thrown([&] { base.SendPrlToPhone(0, sp, false); }), S_OK);
    EXPECT_TRUE(calls().empty());
    auto storage = memoryStorage();
    base.SavePrlsToStorage(storage.Get(), 0);
    {
        CZrnPhoneStorage accessor;
        ASSERT_TRUE(accessor.Attach(storage.Get(), true));
        BYTE data[128] = {};
        WORD status = 0;
        EXPECT_FALSE(accessor.ReadItem(231, data, &status, 0));
        EXPECT_TRUE(accessor.ReadItem(231, data, &status, 1));
        EXPECT_EQ(data[0], 1);
        EXPECT_FALSE(accessor.ReadItem(217, data, &status, 1));
    }
    // Stream type 1 stores nothing.
    auto untouched = memoryStorage();
    base.SavePrlsToStorage(untouched.Get(), 1);
    EXPECT_TRUE(elementNames(untouched.Get()).empty());
    // Another code fails the read.
    state_->requestResult[0] = 0x00042010;
    EXPECT_EQ(thrown([&] { base.RequestPrlFromPhone(0, sp); }), static_cast<HRESULT>(0x80042010));

    struct Write {
        HRESULT result;
        bool accept60;
        HRESULT expected;
    };
    const Write writes[] = {
        {static_cast<HRESULT>(0x8004203C), true, S_OK},
        {static_cast<HRESULT>(0x8004203C), false, static_cast<HRESULT>(0x8004203C)},
        {0x00042037, true, static_cast<HRESULT>(0x80042037)},
        {0x00042037, false, static_cast<HRESULT>(0x80042037)},
        {0x0004203C, true, S_OK},
        {S_FALSE, true, S_FALSE}, // thrown as it is; the model's boundary makes it E_FAIL
        {E_OUTOFMEMORY, true, E_OUTOFMEMORY},
    };
    for (const auto& row : writes) {
        state_->sendResult[1] = row.result;
        EXPECT_EQ(thrown([&] { base.SendPrlToPhone(1, sp, row.accept60); }), row.expected)
            << std::hex << row.result << " " << row.accept60;
    }
}

// The base's roaming lists into a ZRN configuration that refuses one of
// their writes or the commit: STG_E_WRITEFAULT, the groups' result for a
// refused write, from the base and from a model's SaveToStream. A NAM
// without a list, item 217 (never the base's) and stream type 1 write
// nothing, so a storage that would refuse them stops nothing.
TEST_F(ModelBaseTest, ARoamingListWriteTheStorageRefusesFailsTheSave)
{
    auto made = model(kBaseModel);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->LoadPRL(1, streamOf({4, 5}).Get()), S_OK);
    auto& base = baseOf(made);
    const struct {
        const char* what;
        std::set<std::string> refused;
        std::set<std::string> writeless;
        bool refuseCommit;
        LONG streamType;
        HRESULT expected;
    } cases[] = {
        {"NAM 1's list", {"Roaming_List_00000001"}, {}, false, 0, STG_E_WRITEFAULT},
        {"NAM 1's list on a full disk", {}, {"Roaming_List_00000001"}, false, 0, STG_E_WRITEFAULT},
        {"item 231", {"00000231"}, {}, false, 0, STG_E_WRITEFAULT},
        {"the commit", {}, {}, true, 0, STG_E_WRITEFAULT},
        {"NAM 0, which holds no list", {"Roaming_List_00000000"}, {}, false, 0, S_OK},
        {"item 217", {"00000217"}, {}, false, 0, S_OK},
        {"stream type 1", {"Roaming_List_00000001", "00000231"}, {}, true, 1, S_OK},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        auto storage = refusing(row.refused, row.writeless, row.refuseCommit);
        EXPECT_EQ(thrown([&] { base.SavePrlsToStorage(static_cast<IStorage*>(storage.Get()), row.streamType); }),
            row.expected);
    }
    auto storage = refusing({"Roaming_List_00000001"});
    EXPECT_EQ(made->SaveToStream(nullptr, nullptr, static_cast<IStorage*>(storage.Get()), 0, 0), STG_E_WRITEFAULT);
    auto taking = memoryStorage();
    EXPECT_EQ(made->SaveToStream(nullptr, nullptr, taking.Get(), 0, 0), S_OK);
    EXPECT_EQ(elementNames(taking.Get()), (std::vector<std::string>{"00000231", "Roaming_List_00000001"}));
}

TEST_F(ModelBaseTest, AStoppedRoamingListWriteNeverEndsTheSaveAsSuccess)
{
    auto made = model(kBaseModel);
    ASSERT_TRUE(made);
    const auto list = streamOf({9, 8, 7});
    ASSERT_EQ(made->LoadPRL(0, list.Get()), S_OK);
    for (const auto& [result, expected] :
        std::vector<std::pair<HRESULT, HRESULT>>{{S_FALSE, E_FAIL}, {0x00042037, static_cast<HRESULT>(0x80042037)}}) {
        state_->sendResult[0] = result;
        EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), kInstance, 0), expected);
        const auto events = sink_->take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "S 32767 1");
        // The phone was taken offline and not reset.
        const auto record = calls();
        EXPECT_EQ(std::count(record.begin(), record.end(), "mode 5"), 0);
    }
    // With the accept-code-60 flag (operType 1 here) a code-60 answer passes.
    state_->sendResult[0] = static_cast<HRESULT>(0x8004203C);
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), kInstance, 1), S_OK);
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), kInstance, 0), static_cast<HRESULT>(0x8004203C));
}

TEST_F(ModelBaseTest, LoadPrlChecksItsArgumentsAndCopiesFromTheStreamsPosition)
{
    auto made = model(kBaseModel);
    ASSERT_TRUE(made);
    const auto list = streamOf({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(made->LoadPRL(2, list.Get()), E_FAIL);
    EXPECT_EQ(made->LoadPRL(-1, list.Get()), E_FAIL);
    EXPECT_EQ(made->LoadPRL(0, nullptr), E_POINTER);
    EXPECT_EQ(made->LoadPRL(0, static_cast<IOrvelPhoneModelEvents*>(sink_.Get())), E_POINTER);
    LARGE_INTEGER middle{};
    middle.QuadPart = 2;
    list->Seek(middle, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(made->LoadPRL(1, list.Get()), S_OK);
    const auto held = baseOf(made).prlStream(1);
    ASSERT_TRUE(held);
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    held->Seek(zero, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position.QuadPart, 0u); // rewound
    EXPECT_EQ(streamBytes(held.Get()), (std::vector<BYTE>{3, 4, 5, 6}));
    EXPECT_EQ(made->LoadDialingPlan(0, list.Get()), E_NOTIMPL);
}

TEST_F(ModelBaseTest, Item372ReachesGroup19FromThePhoneAndFromAZrnStorage)
{
    auto made = model(kBaseModel);
    ASSERT_TRUE(made);
    struct Case {
        const char* what;
        bool fromPhone;
        SHORT status;
        std::vector<BYTE> data; // none: no record in the storage
        std::string expected; // group 19's slot 4
    };
    const Case cases[] = {
        {"phone, status 5", true, 5, {12, 0}, "Slot4 vt0"},
        {"phone, 0x8000", true, 0, {0x00, 0x80}, "Slot4 vt0"},
        {"phone, 12", true, 0, {12, 0}, "Slot4 I2:12"},
        {"storage, 0x8000", false, 0, {0x00, 0x80}, "Slot4 I2:-32768"},
        {"storage, 12", false, 0, {12, 0}, "Slot4 I2:12"},
        {"storage, no record", false, 0, {}, "Slot4 vt0"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const auto log = callLog();
        std::filesystem::remove(log);
        if (row.fromPhone) {
            state_->nvItems[372] = {S_OK, row.status, row.data};
            ASSERT_EQ(made->LoadFromPhone(phone(), spc_.get(), kInstance, 0), S_OK);
            EXPECT_EQ(group19Lines(log), (std::vector<std::string>{row.expected, "LoadFromPhone"}));
        } else {
            auto storage = memoryStorage();
            {
                CZrnPhoneStorage accessor;
                ASSERT_TRUE(accessor.Attach(storage.Get(), false));
                BYTE data[128] = {};
                std::copy(row.data.begin(), row.data.end(), data);
                WORD status = 0;
                if (!row.data.empty()) {
                    ASSERT_TRUE(accessor.WriteItem(372, data, &status, 0));
                }
                ASSERT_TRUE(accessor.WriteItem(1, data, &status, 0)); // the configuration is never empty
                accessor.Detach(true);
            }
            ASSERT_EQ(made->LoadFromStream(nullptr, nullptr, storage.Get(), 0, 0), S_OK);
            EXPECT_EQ(group19Lines(log), (std::vector<std::string>{row.expected, "LoadFromStorage"}));
        }
    }
    // Stream type 1: group 19 is not called at all.
    const auto log = callLog();
    std::filesystem::remove(log);
    auto storage = memoryStorage();
    auto* group19 = static_cast<COrvelModel*>(made.Get())->groupOf(19);
    EXPECT_EQ(thrown([&] { baseOf(made).LoadGroup19FromStorage(storage.Get(), 1, group19, nullptr); }), S_OK);
    EXPECT_TRUE(lines(log).empty());

    // The error count after the item-372 step is group 19's own.
    setTestValue("CmdFailCount19", 3);
    setTestValue("CmdFailCount1", 1);
    state_->nvItems[372] = {S_OK, 0, {12, 0}};
    sink_->take();
    ASSERT_EQ(made->LoadFromPhone(phone(), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"L 0 0", "L 0 0", "L 1 0", "L 0 0", "L 3 0", "L 0 0", "L 4 1"}));
    // A failing read of the item fails the load.
    state_->nvItems[372] = {E_ACCESSDENIED, 0, {}};
    EXPECT_EQ(made->LoadFromPhone(phone(), spc_.get(), kInstance, 0), E_ACCESSDENIED);
    EXPECT_EQ(sink_->take().back(), "L 32767 1");
}

TEST_F(ModelBaseTest, VoiceDataBackupAsThePhoneHasIt)
{
    auto made = model(kBaseModel);
    ASSERT_TRUE(made);
    auto& base = baseOf(made);
    ASSERT_NE(base.tempStorage(), nullptr);
    com::ComPtr<IOrvelPhone> fake;
    ASSERT_EQ(phone()->QueryInterface(IID_IOrvelPhone, fake.ReleaseAndGetVoidAddressOf()), S_OK);

    // No file system: success and nothing made.
    withEfs(sim::EfsProtocol::None);
    EXPECT_EQ(base.BackupVoiceData(fake.Get()), S_OK);
    EXPECT_TRUE(elementNames(base.tempStorage()).empty());

    // Only "uivrState.dat": it is kept, and the missing folder is the
    // result.
    auto& only = withEfs(sim::EfsProtocol::Efs2);
    fill(only, {{"/uivrState.dat", Bytes{4, 2}}}, {});
    EXPECT_TRUE(FAILED(base.BackupVoiceData(fake.Get())));
    EXPECT_EQ(elementNames(base.tempStorage()), std::vector<std::string>{"VR_Backup"});
    auto target = memoryStorage();
    EXPECT_EQ(base.CopyVoiceBackupToStorage(target.Get()), S_OK);
    EXPECT_EQ(elementNames(target.Get()), std::vector<std::string>{"VR_Backup"});

    // An empty "VoiceDB" and no state file: "VR_Backup" goes, and so does
    // the copy in a backup storage at the next save.
    auto& empty = withEfs(sim::EfsProtocol::Efs2);
    fill(empty, {}, {"/VoiceDB"});
    EXPECT_EQ(base.BackupVoiceData(fake.Get()), S_OK);
    EXPECT_TRUE(elementNames(base.tempStorage()).empty());
    EXPECT_EQ(base.CopyVoiceBackupToStorage(target.Get()), S_OK);
    EXPECT_TRUE(elementNames(target.Get()).empty());

    // Nothing came from a backup: the restore touches nothing.
    fill(empty, {{"/VoiceDB/x", Bytes{1}}}, {});
    EXPECT_EQ(base.RestoreVoiceData(fake.Get()), STG_E_FILENOTFOUND);
    EXPECT_EQ(fileOf(empty, "/VoiceDB/x"), Bytes{1});
    // So does a save to the phone after a load from a backup without voice
    // data, with the restore flag set.
    state_->nvItems[372] = {S_OK, 0, {12, 0}};
    ASSERT_EQ(made->put_Feature(0x10002, 1), S_OK);
    auto backup = memoryStorage();
    ASSERT_EQ(made->LoadFromStream(nullptr, nullptr, backup.Get(), 0, 0), S_OK);
    const auto before = empty.port->engine->requests().size();
    EXPECT_EQ(made->SaveToPhone(phone(), spc_.get(), kInstance, 0), S_OK);
    const auto requests = empty.port->engine->requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        const auto& bytes = requests[i].bytes;
        // Nothing but the file-system probe.
        EXPECT_TRUE(bytes.size() >= 4 && bytes[0] == 0x4B && bytes[1] == 0x13 && bytes[2] == 0x00)
            << i << ": " << int{bytes[0]} << " " << int{bytes[1]} << " " << int{bytes[2]};
    }
    EXPECT_EQ(fileOf(empty, "/VoiceDB/x"), Bytes{1});
}

// The voice copies behind the voice flags: a copy into a backup that the
// backup refuses fails the save, and one out of a backup whose "VR_Backup"
// cannot be read fails the load, each with the storage's own result. A model
// without the temporary file, or without the flag, passes over them.
TEST_F(ModelBaseTest, AVoiceCopyThatFailsFailsTheStreamTransfer)
{
    auto made = model(kBaseModel);
    ASSERT_TRUE(made);
    auto& base = baseOf(made);
    com::ComPtr<IStorage> voice;
    ASSERT_EQ(base.tempStorage()->CreateStorage("VR_Backup", kCreateFile, 0, 0, voice.GetAddressOf()), S_OK);
    voice.Reset();
    auto backup = memoryStorage();
    ASSERT_EQ(backup->CreateStorage("VR_Backup", kCreateFile, 0, 0, voice.GetAddressOf()), S_OK);
    voice.Reset();
    const auto save = [&](IStorage* target) { return made->SaveToStream(nullptr, nullptr, target, 0, 0); };
    const auto load = [&](IStorage* source) { return made->LoadFromStream(nullptr, nullptr, source, 0, 0); };

    auto refusingTarget = refusing({"VR_Backup"});
    auto unreadable = refusing({"VR_Backup"});
    unreadable->inner = backup;
    unreadable->refusal = STG_E_READFAULT;
    IStorage* target = static_cast<IStorage*>(refusingTarget.Get());
    IStorage* source = static_cast<IStorage*>(unreadable.Get());
    // Without the flags nothing is copied.
    EXPECT_EQ(save(target), S_OK);
    EXPECT_EQ(load(source), S_OK);
    ASSERT_EQ(made->put_Feature(0x10001, 1), S_OK);
    ASSERT_EQ(made->put_Feature(0x10002, 1), S_OK);
    EXPECT_EQ(save(target), STG_E_MEDIUMFULL);
    EXPECT_EQ(load(source), STG_E_READFAULT);
    auto taking = memoryStorage();
    EXPECT_EQ(save(taking.Get()), S_OK);
    EXPECT_EQ(elementNames(taking.Get()), std::vector<std::string>{"VR_Backup"});
    EXPECT_EQ(load(backup.Get()), S_OK);
    // Without the temporary file the model works on without voice data.
    base.DeleteTempStorage();
    EXPECT_EQ(save(target), S_OK);
    EXPECT_EQ(load(source), S_OK);
}

TEST_F(ModelBaseTest, VoiceDataTravelFromAPhoneThroughABackupFileToAnotherPhone)
{
    const std::map<std::string, Bytes> voice{{"/uivrState.dat", Bytes{1, 2}}, {"/VoiceDB/a", Bytes(700, 0xAA)},
        {"/VoiceDB/sub/b", Bytes{0xBB}}};
    auto& source = withEfs(sim::EfsProtocol::Efs2);
    fill(source, voice, {"/VoiceDB", "/VoiceDB/sub"});
    state_->nvItems[372] = {S_OK, 0, {12, 0}};
    auto first = model(kBaseModel);
    ASSERT_TRUE(first);
    // Without the voice flag the load leaves the file system alone.
    const auto quiet = source.port->engine->requests().size();
    ASSERT_EQ(first->LoadFromPhone(phone(), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(source.port->engine->requests().size(), quiet);
    EXPECT_EQ(first->put_Feature(0x10003, 1), S_OK); // no such feature: nothing changes
    ASSERT_EQ(first->LoadFromPhone(phone(), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(source.port->engine->requests().size(), quiet);

    ASSERT_EQ(first->put_Feature(0x10001, 1), S_OK);
    ASSERT_EQ(first->LoadFromPhone(phone(), spc_.get(), kInstance, 0), S_OK);
    const auto file = root_ / "voice.zrn";
    {
        com::ComPtr<IStorage> backup;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), kCreateFile, 0, backup.GetAddressOf()), S_OK);
        ASSERT_EQ(first->SaveToStream(nullptr, nullptr, backup.Get(), 0, 0), S_OK);
        ASSERT_EQ(backup->Commit(0), S_OK);
    }

    // The second phone holds other voice data; its marked files go first.
    auto& target = withEfs(sim::EfsProtocol::Old);
    fill(target, {{"/VoiceDB/old", Bytes{3}}}, {"/VoiceDB"});
    target.port->engine->withPhone([&](sim::PhoneState& state) {
        state.oldAttributes["VoiceDB/old"].mask = 0x00FF;
        return 0;
    });
    auto second = model(kBaseModel);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->put_Feature(0x10002, 1), S_OK);
    com::ComPtr<IStorage> backup;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  backup.GetAddressOf()),
        S_OK);
    ASSERT_EQ(second->LoadFromStream(nullptr, nullptr, backup.Get(), 0, 0), S_OK);
    // LoadFromStream does not take the roaming lists back.
    EXPECT_FALSE(baseOf(second).prlStream(0));
    ASSERT_EQ(second->SaveToPhone(phone(), spc_.get(), kInstance, 0), S_OK);
    for (const auto& [path, content] : voice) {
        EXPECT_EQ(fileOf(target, path), content) << path;
    }
    EXPECT_FALSE(fileOf(target, "/VoiceDB/old"));
}

TEST_F(ModelBaseTest, TheTemporaryFileLivesWithTheModelInAPrivateFolder)
{
    const auto folder = OrvelModelBase::temporaryFolder();
    ASSERT_FALSE(folder.empty());
    const auto files = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            found.push_back(entry.path());
        }
        return found;
    };
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
    {
        auto made = model(kBaseModel);
        ASSERT_TRUE(made);
        const auto held = files();
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held.front().filename().string().rfind("ZRT", 0), 0u);
        EXPECT_EQ(held.front(), baseOf(made).tempFileName());
    }
    EXPECT_TRUE(files().empty());

    // The compound file cannot be made over the new file: it goes all the same.
    OrvelModelBase base;
    base.setDocfileCreator([](const OLECHAR*, DWORD, DWORD, IStorage**) -> HRESULT { return STG_E_MEDIUMFULL; });
    EXPECT_EQ(base.CreateTempStorage(), STG_E_MEDIUMFULL);
    EXPECT_EQ(files().size(), 1u);
    EXPECT_EQ(base.tempStorage(), nullptr);
    base.DeleteTempStorage();
    EXPECT_TRUE(files().empty());
    // Without the storage every voice operation is E_POINTER.
    EXPECT_EQ(base.CopyVoiceBackupToStorage(nullptr), E_POINTER);
    EXPECT_EQ(base.CopyVoiceBackupFromStorage(memoryStorage().Get()), E_POINTER);
}

} // namespace
} // namespace vemo::models::test
