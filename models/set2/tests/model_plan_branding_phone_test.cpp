// The ZRT handsets' dialing plan and the Ostrin handsets' carrier branding
// end to end in one process: simulated phones with the real port and phone
// components, files checked with python3-olefile, the dialing plan's bytes
// recomputed in Python from the phone's NV items.
#include <gtest/gtest.h>

#include <cstdio>

#include "models/set2/tests/dialing_plan_items.h"
#include "models/set2/tests/model_phone_fixture.h"

namespace vemo::models::test {
namespace {

// The python3-olefile line of one named stream of a file, or "".
std::string oleStream(const std::filesystem::path& file, const std::string& name)
{
    for (const auto& line : groups::test::oleRecords(file)) {
        if (line.rfind(name + " ", 0) == 0) {
            return line.substr(0, line.size() - 1);
        }
    }
    return {};
}

class PlanBrandingPhoneTest : public ModelPhoneTest {
protected:
    void SetUp() override
    {
        ModelPhoneTest::SetUp();
        if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
            GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
        }
    }
    // The groups' call log (their test control).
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
    static std::vector<std::string> lines(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) {
            all.push_back(line);
        }
        return all;
    }
    com::ComPtr<IStorage> createFile(const std::filesystem::path& file)
    {
        com::ComPtr<IStorage> storage;
        EXPECT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.ReleaseAndGetAddressOf()),
            S_OK);
        return storage;
    }
};

// A ZRT handset reads a phone's dialing plan while it loads (its event
// fired), writes it as the "DialingPlan" stream of a backup file, where
// python3-olefile finds the bytes Python builds from the phone's items; the
// stream handed to a second phone's model goes onto that phone whole.
TEST_F(PlanBrandingPhoneTest, AZrtHandsetCarriesOnePhonesDialingPlanThroughAFileOntoAnother)
{
    model_ = &set2::kZrtNerro;
    startPhone(source_, 1, 10001, {0}, planItems(1, 3));
    startPhone(target_, 2, 10002, {}, planItems(2, 2));
    const auto source = planOf(*source_.simulated);
    ASSERT_EQ(source.count, 3u);
    ASSERT_NE(planOf(*target_.simulated), source);

    const auto file = root_ / "plan.zrn";
    {
        auto made = model(source_);
        const auto after = lastRequest(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 1), S_OK);
        const auto events = sink_->take();
        EXPECT_EQ(events.size(), 13u); // the load count for type 1, and the final event
        EXPECT_EQ(events.back(), "L 0 1");
        const auto loaded = transferRecord(source_, after);
        ASSERT_GE(loaded.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(loaded.begin(), loaded.begin() + 4),
            (std::vector<std::string>{"spc", "prl-read 0", "dp-read", "nv-read 1"}));
        auto storage = createFile(file);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        source_.router->model = nullptr;
    }
    const auto expected = planFileByPython(source);
    EXPECT_EQ(expected.size(), 72u * 2);
    EXPECT_EQ(oleStream(file, "DialingPlan"), "DialingPlan 72 " + expected);

    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                  storage.ReleaseAndGetAddressOf()),
        S_OK);
    com::ComPtr<IStream> plan;
    ASSERT_EQ(storage->OpenStream("DialingPlan", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                  plan.ReleaseAndGetAddressOf()),
        S_OK);
    auto made = model(target_);
    ASSERT_EQ(made->LoadDialingPlan(0, plan.Get()), S_OK);
    const auto after = lastRequest(target_);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 1), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    // The fresh model's groups hold nothing to write.
    EXPECT_EQ(transferRecord(target_, after), (std::vector<std::string>{"mode 1", "spc", "dp-write", "mode 2"}));
    waitUntilReady(target_);
    EXPECT_EQ(planOf(*target_.simulated), source);
    target_.router->model = nullptr;
}

// A phone without a dialing plan: the load goes on (code 67) and the file
// gets no "DialingPlan" stream. A plan of a wrong checksum handed in is
// refused by the phone component before it writes anything: the save fails
// with its invalid-file result and the phone's plan items stay absent.
TEST_F(PlanBrandingPhoneTest, AZrtHandsetWithoutAPlanWritesNoneAndABadPlanNeverReachesThePhone)
{
    model_ = &set2::kZrtKembo;
    startPhone(source_, 1, 10001, {});
    auto made = model(source_);
    auto after = lastRequest(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    auto events = sink_->take();
    EXPECT_EQ(events.size(), 15u); // the load count for type 0, and the final event
    EXPECT_EQ(events.back(), "L 0 1");
    EXPECT_EQ(transferRecord(source_, after).at(1), "dp-read");
    EXPECT_FALSE(static_cast<COrvelModel*>(made.Get())->dialingPlan());
    const auto file = root_ / "noplan.zrn";
    {
        auto storage = createFile(file);
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(oleStream(file, "DialingPlan"), "");
    EXPECT_FALSE(groups::test::oleRecords(file).empty());

    // A three-entry plan (72 bytes) whose checksum is one off.
    std::vector<BYTE> bad = {'D', 'P', ' ', 't', 'a', 'b', 'l', 'e', '\r', '\n', 0x1A, 0x00, 0x01, 0x00};
    bad.resize(bad.size() + 10, 0x11);
    bad.push_back(3);
    bad.resize(bad.size() + 45, 0x22);
    unsigned sum = 0;
    for (const auto byte : bad) {
        sum += byte;
    }
    sum = (sum + 1) & 0xFFFF;
    bad.push_back(static_cast<BYTE>(sum >> 8));
    bad.push_back(static_cast<BYTE>(sum));
    ASSERT_EQ(bad.size(), 72u);
    ASSERT_EQ(made->LoadDialingPlan(0, streamOf(bad).Get()), S_OK);
    after = lastRequest(source_);
    EXPECT_EQ(made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, 1), static_cast<HRESULT>(0x80042045));
    EXPECT_EQ(sink_->take(), (std::vector<std::string>{"S 0 0", "S 0 0", "S 32767 1"}));
    EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"mode 1", "spc"}));
    for (const auto item : kPlanItems) {
        EXPECT_NE(source_.nvRead(item, 0, item == 236).first, 0) << item;
    }
    source_.router->model = nullptr;
}

// An Ostrin handset: the SPC goes before the offline switch; 120 bytes of
// branding handed in reach the phone through group 8, and a fresh model's
// load and backup file give them back as the 300-byte "CarrierBranding"
// stream (python3-olefile), zero-padded. An empty stream reaches no group.
TEST_F(PlanBrandingPhoneTest, AnOstrinHandsetsBrandingReachesThePhoneAndComesBackInAFile)
{
    model_ = &set2::kOstrinOlva;
    startPhone(source_, 1, 10001, {});
    const auto log = callLog();
    std::vector<BYTE> branding(120);
    for (std::size_t i = 0; i < branding.size(); ++i) {
        branding[i] = static_cast<BYTE>(0x30 + i * 3);
    }
    {
        auto made = model(source_);
        std::filesystem::remove(log);
        ASSERT_EQ(made->LoadCarrierBrandingInfo(streamOf({}).Get()), S_OK);
        EXPECT_TRUE(lines(log).empty());
        ASSERT_EQ(made->LoadCarrierBrandingInfo(streamOf(branding).Get()), S_OK);
        EXPECT_EQ(lines(log), (std::vector<std::string>{"8 Slot54"}));
        const auto after = lastRequest(source_);
        ASSERT_EQ(made->SaveToPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        const auto events = sink_->take();
        EXPECT_EQ(events.size(), 17u); // the save count for type 0, and the final event
        EXPECT_EQ(events.back(), "S 0 1");
        // Only group 8 holds anything to write.
        EXPECT_EQ(transferRecord(source_, after), (std::vector<std::string>{"spc", "mode 1", "nv-write 8", "mode 2"}));
        waitUntilReady(source_);
        source_.router->model = nullptr;
    }
    auto fresh = model(source_);
    auto after = lastRequest(source_);
    ASSERT_EQ(fresh->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().back(), "L 0 1");
    const auto loaded = transferRecord(source_, after);
    ASSERT_GE(loaded.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(loaded.begin(), loaded.begin() + 2),
        (std::vector<std::string>{"spc", "nv-read 1"}));
    const auto file = root_ / "branding.zrn";
    {
        auto storage = createFile(file);
        ASSERT_EQ(fresh->SaveToStream(nullptr, spc_.get(), storage.Get(), 0, kInstance), S_OK);
        ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }
    auto padded = branding;
    padded.resize(300, 0);
    EXPECT_EQ(oleStream(file, "CarrierBranding"), "CarrierBranding 300 " + hexOf(padded.data(), padded.size()));
    source_.router->model = nullptr;
}

} // namespace
} // namespace vemo::models::test
