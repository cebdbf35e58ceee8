// The NV-group stand-ins against the real port and phone components and two
// simulated phones over pseudo-terminals: every group kind loads from one
// phone and saves onto another made with another seed, directly and
// through a ZRN file or an NV image (the phones' own NV reads are the
// oracle, outside tools read the file and the image), replies come back
// through a client of the phone that hands each one with the group's
// instance id to PhoneResponse on the phone's delivery thread, and failed
// and lost replies count.
#include "com/memory_stream.h"
#include "com/storage/structured_storage.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry.h"
#include "models/groups/COrvelNvGroup.h"
#include "models/groups/nv_group_factory.h"
#include "models/groups/tests/nv_image_python.h"
#include "models/groups/tests/nv_store_file.h"
#include "models/groups/tests/ole_records.h"
#include "models/groups/tests/phone_rig.h"
#include "platform/sanitizers.h"

namespace vemo::models::groups::test {
namespace {

// One class id per kind.
std::vector<CLSID> oneRowPerKind()
{
    std::vector<CLSID> rows;
    for (int kind = 1; kind <= kKinds; ++kind) {
        for (const auto& row : groupClasses()) {
            if (row.kind == kind) {
                rows.push_back(row.clsid);
                break;
            }
        }
    }
    return rows;
}

// ThreadSanitizer slows the code about five times; the waits are scaled in
// the same proportion there.
#if defined(VEMO_TSAN)
constexpr double kTimeScale = 0.05;
#else
constexpr double kTimeScale = 0.01;
#endif

class NvGroupPhoneTest : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        logDir_ = root_ / "log";
        std::filesystem::create_directories(logDir_);
        ::setenv("VEMO_LOG_DIR", logDir_.c_str(), 1);
        platform::setTimeScale(kTimeScale);
        phone::test::registerModuleClasses();
        // The time scale shortens the groups' reply wait to 20 ms a request;
        // these tests wait for replies that come (2000 ms a request under the
        // scale), except where a test sets its own.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key), ERROR_SUCCESS);
        const DWORD wait = 200000;
        RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), sizeof wait);
        RegCloseKey(key);
        rows_ = oneRowPerKind();
        auto first = sim::NvStore::parse(nvStoreText(rows_, 1));
        auto second = sim::NvStore::parse(nvStoreText(rows_, 2));
        ASSERT_TRUE(first.ok() && second.ok());
        source_.start(std::move(*first), 10001);
        target_.start(std::move(*second), 10002);
    }
    void TearDown() override
    {
        source_.stop();
        target_.stop();
        ::unsetenv("VEMO_LOG_DIR");
        platform::setTimeScale(1.0);
        RegistryFixture::TearDown();
    }
    com::ComPtr<IOrvelModelIntfLdSv> make(REFCLSID clsid)
    {
        com::ComPtr<IClassFactory> factory;
        EXPECT_EQ(getGroupClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
        com::ComPtr<IOrvelModelIntfLdSv> group;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IOrvelModelIntfLdSv, group.ReleaseAndGetVoidAddressOf()), S_OK);
        return group;
    }
    // A load or save through `rig`; the failed-command count.
    short run(Rig& rig, IOrvelModelIntfLdSv* group, bool load, LONG callback)
    {
        rig.router->group = group;
        auto* module = static_cast<IUnknown*>(rig.programming.Get());
        const HRESULT hr = load ? group->LoadFromPhone(module, nullptr, nullptr, nullptr, kInstance, callback)
                                : group->SaveToPhone(module, nullptr, nullptr, kInstance, callback);
        EXPECT_EQ(hr, S_OK);
        rig.router->group = nullptr;
        SHORT failed = -1;
        group->get_CmdFailCount(&failed);
        return failed;
    }

    std::filesystem::path logDir_;
    std::vector<CLSID> rows_;
    Rig source_;
    Rig target_;
};

TEST_F(NvGroupPhoneTest, EveryKindLoadsFromOnePhoneAndSavesOntoAnother)
{
    for (const auto& clsid : rows_) {
        const int kind = findGroupClass(clsid)->kind;
        auto group = make(clsid);
        const auto before = source_.simulated->engine().requestCount();
        ASSERT_EQ(run(source_, group.Get(), true, kind), 0) << "kind " << kind;
        const CLSID one[] = {clsid};
        const auto items = itemsOf(one);
        // Every request reached the phone, and every reply came back
        // stamped with the instance id and the group's callback code.
        // (The phone component's own polls may come in between.)
        std::size_t reads = 0;
        for (const auto& request : source_.simulated->engine().requests(before)) {
            if (request.bytes.size() >= 4 && request.bytes[0] == 0x26) {
                const auto item = static_cast<std::uint16_t>(request.bytes[1] | (request.bytes[2] << 8));
                const bool indexed = items.count({item, request.bytes[3], true}) != 0;
                EXPECT_TRUE(indexed || items.count({item, 0, false}) != 0) << "kind " << kind << " item " << item;
                ++reads;
            }
        }
        EXPECT_EQ(reads, items.size()) << "kind " << kind;
        const auto callbacks = source_.router->takeCallbacks();
        EXPECT_EQ(callbacks.size(), items.size()) << "kind " << kind;
        for (const auto callback : callbacks) {
            EXPECT_EQ(callback, static_cast<ULONG>(kind));
        }
        ASSERT_EQ(run(target_, group.Get(), false, kind), 0) << "kind " << kind;
        target_.router->takeCallbacks();
        for (const auto& [item, index, indexed] : items) {
            const auto source = source_.nvRead(item, index, indexed);
            const auto target = target_.nvRead(item, index, indexed);
            EXPECT_EQ(source.first, 0);
            EXPECT_EQ(target, source) << "kind " << kind << " item " << item << "[" << unsigned{index} << "]";
        }
    }
}

TEST_F(NvGroupPhoneTest, FailedAndLostRepliesCountAndAGroupNeverLoadedWritesNothing)
{
    const CLSID kind2 = *com::parseGuid("62E36B21-EE0A-11D3-BF96-0008C78F17BD");
    auto idle = make(kind2);
    const auto before = target_.simulated->engine().requestCount();
    EXPECT_EQ(run(target_, idle.Get(), false, 2), 0);
    for (const auto& request : target_.simulated->engine().requests(before)) {
        EXPECT_NE(request.bytes.empty() ? 0 : request.bytes[0], 0x27) << "a group never loaded wrote an item";
    }

    // Items 5 and 6 plain, 32 for NAM 0 and 1.
    source_.simulated->engine().forceNvStatus(5, 8, 1);
    source_.simulated->engine().forceNvStatus(6, 5, 1);
    auto group = make(kind2);
    EXPECT_EQ(run(source_, group.Get(), true, 2), 1) << "missing item";
    auto* object = static_cast<COrvelNvGroup*>(group.Get());
    for (const auto& [key, record] : object->heldItems()) {
        EXPECT_TRUE(key.first == 32) << "held: item " << key.first
                                     << " (neither the missing nor the never-written item)";
    }

    target_.simulated->engine().forceNvStatus(32, 7, 1);
    EXPECT_EQ(run(target_, group.Get(), false, 2), 1) << "read-only item";

    // A reply the phone never sends ends the call within its bound (1000 ms
    // per request at the scale 0.01); the port gives that request up and drops what it
    // still queued, so at least that one counts.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key), ERROR_SUCCESS);
    const DWORD wait = 100000;
    RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), sizeof wait);
    RegCloseKey(key);
    sim::FaultRule drop;
    drop.fault.kind = sim::FaultKind::Drop;
    drop.match = {0x26, 0x05, 0x00};
    drop.times = -1;
    source_.simulated->engine().armFault(drop);
    const auto start = std::chrono::steady_clock::now();
    auto lost = make(kind2);
    EXPECT_GE(run(source_, lost.Get(), true, 2), 1) << "lost reply";
    const auto perRequest = std::chrono::milliseconds(static_cast<long>(wait * kTimeScale));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4 * perRequest + 6s);
    EXPECT_EQ(static_cast<COrvelNvGroup*>(lost.Get())->heldItems().count({5, 0}), 0u);
}

TEST_F(NvGroupPhoneTest, ZrnStorageHoldsWhatThePhoneHeldAndLoadsBackOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    com::test::TemporaryFolder folder("vemo-nvgroups");
    const auto file = folder.path() / "groups.zrn";
    std::vector<com::ComPtr<IOrvelModelIntfLdSv>> loaded;
    {
        com::ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      root.ReleaseAndGetAddressOf()),
            S_OK);
        for (const auto& clsid : rows_) {
            auto group = make(clsid);
            ASSERT_EQ(run(source_, group.Get(), true, findGroupClass(clsid)->kind), 0);
            ASSERT_EQ(group->SaveToStorage(root.Get(), 0, nullptr), S_OK);
            // A storage holds no NV image: type 1 is refused and adds nothing.
            ASSERT_EQ(group->SaveToStorage(root.Get(), 1, nullptr), E_NOINTERFACE);
        }
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    const auto items = itemsOf(rows_);
    const auto lines = oleRecords(file);
    ASSERT_EQ(lines.size(), items.size());
    for (const auto& line : lines) {
        unsigned item = 0;
        unsigned index = 0;
        std::size_t length = 0;
        char hexText[600] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%u/%u %zu %599s", &item, &index, &length, hexText), 4) << line;
        ASSERT_EQ(length, 134u) << line;
        std::vector<std::uint8_t> record(length);
        for (std::size_t i = 0; i < length; ++i) {
            unsigned byte = 0;
            std::sscanf(hexText + 2 * i, "%2x", &byte);
            record[i] = static_cast<std::uint8_t>(byte);
        }
        EXPECT_EQ(record[0] | (record[1] << 8), static_cast<int>(item)) << line;
        EXPECT_EQ(record[2] | (record[3] << 8), static_cast<int>(index)) << line;
        EXPECT_EQ(record[4] | (record[5] << 8), 134) << line;
        const bool indexed = items.count({static_cast<std::uint16_t>(item), static_cast<std::uint8_t>(index), true})
            != 0;
        const auto held = source_.nvRead(static_cast<std::uint16_t>(item), static_cast<std::uint8_t>(index), indexed);
        EXPECT_TRUE(std::equal(held.second.begin(), held.second.end(), record.begin() + 6)) << line;
    }
    // The file loads into new groups that write it onto the second phone.
    com::ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  root.ReleaseAndGetAddressOf()),
        S_OK);
    for (const auto& clsid : rows_) {
        auto group = make(clsid);
        ASSERT_EQ(group->LoadFromStorage(root.Get(), 0, nullptr), S_OK);
        EXPECT_EQ(run(target_, group.Get(), false, findGroupClass(clsid)->kind), 0);
    }
    for (const auto& [item, index, indexed] : items) {
        EXPECT_EQ(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed))
            << "item " << item << "[" << unsigned{index} << "]";
    }
}

// One NV image of every kind's group, each adding its records after the
// last one's: read_nv_image.py (the layout in Python, the CRC worked out
// bit by bit) finds the phone's items in the groups' order, and new groups
// loaded from it write them onto the second phone.
TEST_F(NvGroupPhoneTest, AnNvImageHoldsWhatThePhoneHeldAndLoadsBackOntoAnother)
{
    if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
        GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
    }
    auto image = com::NewMemoryStream();
    std::vector<std::string> expected = {"version 0 2"};
    for (const auto& clsid : rows_) {
        auto group = make(clsid);
        ASSERT_EQ(run(source_, group.Get(), true, findGroupClass(clsid)->kind), 0);
        ASSERT_EQ(group->SaveToStorage(image.Get(), 1, nullptr), S_OK);
        const CLSID one[] = {clsid};
        for (const auto& [item, index, indexed] : itemsOf(one)) {
            expected.push_back(imageRecordLine(item, source_.nvRead(item, index, indexed).second.data()));
        }
    }
    com::test::TemporaryFolder folder("vemo-nvgroups");
    EXPECT_EQ(pythonImageLines(imageBytes(image.Get()), folder.path() / "groups.nvi"), expected);
    for (const auto& clsid : rows_) {
        auto group = make(clsid);
        ASSERT_EQ(group->LoadFromStorage(image.Get(), 1, nullptr), S_OK);
        EXPECT_EQ(run(target_, group.Get(), false, findGroupClass(clsid)->kind), 0);
    }
    for (const auto& [item, index, indexed] : itemsOf(rows_)) {
        EXPECT_EQ(target_.nvRead(item, index, indexed), source_.nvRead(item, index, indexed))
            << "item " << item << "[" << unsigned{index} << "]";
    }
}

} // namespace
} // namespace vemo::models::groups::test
