// Model 01 carries one simulated phone's NV items onto another through an
// NV image (stream type 1): read_nv_image.py (Python's struct, the CRC
// worked out bit by bit from the layout's parameters) and the product's
// reader both find the first phone's items in it, and a second model that
// loads it writes them onto the second phone. A save that cannot write the
// whole image fails.
#include <gtest/gtest.h>

#include "com/memory_stream.h"
#include "models/framework/NvImageReader.h"
#include "models/groups/tests/faulty_stream.h"
#include "models/groups/tests/nv_image_python.h"
#include "models/set2/tests/model_phone_fixture.h"

namespace vemo::models::test {
namespace {

class NvImagePhoneTest : public ModelPhoneTest {
protected:
    void SetUp() override
    {
        if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
            GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
        }
        ModelPhoneTest::SetUp();
    }
    // The class id of the model's group of `kind`.
    static CLSID groupOf(int kind)
    {
        for (const auto& member : kMendleBisko.groups) {
            if (member.kind == kind) {
                return member.clsid;
            }
        }
        ADD_FAILURE() << "no group of kind " << kind;
        return {};
    }
};

TEST_F(NvImagePhoneTest, AnImageCarriesOnePhonesItemsOntoAnother)
{
    startPhone(source_, 1, 10001, {0, 1});
    startPhone(target_, 2, 10002, {0, 1});
    auto image = com::NewMemoryStream();
    {
        auto made = model(source_);
        ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
        ASSERT_EQ(sink_->take().back(), "L 0 1");
        ASSERT_EQ(made->SaveToStream(nullptr, spc_.get(), image.Get(), 1, kInstance), S_OK);
        // A stream that takes part of the image fails the save.
        com::ComPtr<com::ComObject<groups::test::FaultyStream>> faulty;
        ASSERT_EQ(com::makeObject<groups::test::FaultyStream>(&faulty), S_OK);
        faulty->writable = 1000;
        EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), static_cast<IStream*>(faulty.Get()), 1, kInstance),
            STG_E_WRITEFAULT);
        source_.router->model = nullptr;
    }

    // The records in the save's order (its groups in turn, each its items
    // by item and index), as the phone holds them.
    std::vector<std::string> expected = {"version 0 2"};
    std::vector<std::tuple<std::uint16_t, std::uint8_t, bool>> items;
    for (const int kind : kMendleBisko.streamOrder) {
        const CLSID group[] = {groupOf(kind)};
        for (const auto& key : groups::test::itemsOf(group)) {
            const auto& [item, index, indexed] = key;
            const auto [status, data] = source_.nvRead(item, index, indexed);
            ASSERT_EQ(status, 0) << item;
            expected.push_back(groups::test::imageRecordLine(item, data.data()));
            items.push_back(key);
        }
    }
    ASSERT_EQ(items.size(), 41u);
    const auto bytes = groups::test::imageBytes(image.Get());
    EXPECT_EQ(groups::test::pythonImageLines(bytes, root_ / "phone.nvi"), expected);

    NvImageReader reader;
    image->AddRef();
    ASSERT_EQ(reader.Open(image.Get()), S_OK);
    std::array<std::uint8_t, 300> carrier{};
    ASSERT_EQ(reader.GetCarrierInfo(carrier.data()), S_OK);
    for (const auto& [item, index, indexed] : items) {
        const auto data = source_.nvRead(item, index, indexed).second;
        if (item == 282) {
            EXPECT_TRUE(std::equal(data.begin() + 1, data.begin() + 101, carrier.begin() + 100 * index)) << index;
            continue;
        }
        std::array<std::uint8_t, 128> read{};
        ASSERT_EQ(reader.ReadItem(item, read.data(), index), S_OK) << item << "[" << unsigned{index} << "]";
        EXPECT_EQ(read, data) << item << "[" << unsigned{index} << "]";
    }

    auto made = model(target_);
    ASSERT_EQ(made->LoadFromStream(nullptr, spc_.get(), image.Get(), 1, kInstance), S_OK);
    ASSERT_EQ(made->SaveToPhone(phoneOf(target_), spc_.get(), kInstance, 0), S_OK);
    EXPECT_EQ(sink_->take().back(), "S 0 1");
    waitUntilReady(target_);
    for (const auto& [item, index, indexed] : items) {
        const auto source = source_.nvRead(item, index, indexed);
        const auto target = target_.nvRead(item, index, indexed);
        // Group 1 is never saved to a phone.
        if (kindOf(item) == 1) {
            EXPECT_NE(target, source) << item;
        } else {
            EXPECT_EQ(target, source) << "item " << item << "[" << unsigned{index} << "]";
        }
    }
}

// The image takes the carrier records by their order: a phone without the
// first cannot be imaged with the other two in its place. The save fails
// with the group's refusal rather than write them one place early.
TEST_F(NvImagePhoneTest, ASaveFailsForACarrierRecordTheImageCannotPlace)
{
    startPhone(source_, 1, 10001, {0});
    source_.simulated->engine().forceNvStatus(282, 5, 1); // never written: index 0
    auto made = model(source_);
    ASSERT_EQ(made->LoadFromPhone(phoneOf(source_), spc_.get(), kInstance, 0), S_OK);
    ASSERT_EQ(sink_->take().back(), "L 0 1");
    auto image = com::NewMemoryStream();
    EXPECT_EQ(made->SaveToStream(nullptr, spc_.get(), image.Get(), 1, kInstance), STG_E_CANTSAVE);
    source_.router->model = nullptr;
}

} // namespace
} // namespace vemo::models::test
