// The mobile model tools object: every model id of the eleven chip families
// found by id and listed once by its family, lookups by generic name exact
// to the byte, unknown ids, names and indexes answered with pOK 0, null
// outputs refused, and the object as the inner part of an aggregate.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "com/object.h"
#include "controls/tools/CZRMobModelTools.h"
#include "controls/tools/CZRNvTools.h"

namespace vemo::controls::tools {
namespace {

// The model ids of `first` to `last` and then `more`.
std::vector<LONG> models(LONG first, LONG last, std::initializer_list<LONG> more = {})
{
    std::vector<LONG> ids;
    for (LONG id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    ids.insert(ids.end(), more);
    return ids;
}
std::vector<LONG> join(std::vector<LONG> a, const std::vector<LONG>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Family {
    const char* genericName;
    std::vector<LONG> modelIds; // ascending
};

// The families in their build order, with their model ids as the chip
// family list gives them (86 in all).
const std::vector<Family>& families()
{
    static const std::vector<Family> table = {
        {"Osprey*", join(models(138, 140, {147, 148, 149, 150}), models(152, 165, {195, 196, 197}))},
        {"Heron*", models(172, 180, {182, 183, 186, 187, 198, 218, 219, 220, 247})},
        {"Finch*", models(188, 192, {194, 199})},
        {"Wren*", {203, 204, 205, 207, 211, 212, 213, 221, 230, 231, 251}},
        {"Avocet*", {206, 210, 215}},
        {"Plover*", models(222, 227, {248, 249, 250})},
        {"Dunlin*", {232, 238, 239, 240}},
        {"Kestrel*", {254}},
        {"Curlew*", {253}},
        {"Bittern*", {208, 209}},
        {"Gannet*", models(233, 237, {241})},
    };
    return table;
}

struct Found {
    HRESULT hr;
    LONG ok;
    std::string name;
    LONG modelId = 0;
    bool operator==(const Found&) const = default;
};

class MobModelTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(com::createInstance<CZRMobModelTools>(nullptr, IID_IZRMobModelTools,
                      tools_.ReleaseAndGetVoidAddressOf()),
            S_OK);
    }
    Found genericName(LONG modelId)
    {
        BSTR name = nullptr;
        LONG ok = -1;
        const HRESULT hr = tools_->GetGenericName(modelId, &name, &ok);
        EXPECT_NE(name, nullptr);
        return {hr, ok, com::Bstr::adopt(name).str()};
    }
    Found iterate(BSTR genericName, LONG index)
    {
        BSTR name = nullptr;
        LONG ok = -1;
        LONG modelId = -1;
        const HRESULT hr = tools_->IterateGenericList(genericName, index, &modelId, &name, &ok);
        EXPECT_NE(name, nullptr);
        return {hr, ok, com::Bstr::adopt(name).str(), modelId};
    }
    Found specificName(BSTR genericName, LONG modelId)
    {
        BSTR name = nullptr;
        LONG ok = -1;
        const HRESULT hr = tools_->GetSpecificName(genericName, modelId, &name, &ok);
        EXPECT_NE(name, nullptr);
        return {hr, ok, com::Bstr::adopt(name).str()};
    }

    com::ComPtr<IZRMobModelTools> tools_;
    const Found notFound_{S_OK, 0, ""};
};

TEST_F(MobModelTools, EachModelIsFoundByIdAndListedOnceByItsFamily)
{
    std::size_t rows = 0;
    for (const Family& family : families()) {
        SCOPED_TRACE(family.genericName);
        const com::Bstr name(family.genericName);
        std::vector<LONG> listed;
        LONG index = 0;
        for (Found row = iterate(name.get(), index); row.ok == 1; row = iterate(name.get(), ++index)) {
            ASSERT_EQ(row.hr, S_OK);
            ASSERT_FALSE(row.name.empty());
            listed.push_back(row.modelId);
            // The name the family lists is the model's own name in that family.
            EXPECT_EQ(specificName(name.get(), row.modelId), (Found{S_OK, 1, row.name}));
            ASSERT_LT(index, 100);
        }
        EXPECT_EQ(listed, family.modelIds);
        // Past the last row: nothing, and the model id cleared.
        EXPECT_EQ(iterate(name.get(), LONG(family.modelIds.size())), (Found{S_OK, 0, "", 0}));
        for (const LONG id : family.modelIds) {
            EXPECT_EQ(genericName(id), (Found{S_OK, 1, family.genericName})) << id;
        }
        rows += listed.size();
    }
    EXPECT_EQ(rows, 86u);
}

TEST_F(MobModelTools, UnknownModelIdsHaveNoFamily)
{
    // Below, between and above the families' ids, and far outside them.
    for (const LONG id : {137, 141, 151, 166, 181, 255, 0, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(genericName(id), notFound_) << id;
    }
}

TEST_F(MobModelTools, GenericNamesMatchExactlyAndIndexesStayInTheFamily)
{
    const com::Bstr osprey("Osprey*");
    const char withZero[] = "Osprey*\0x";
    const com::Bstr misses[] = {com::Bstr("Osprey"), com::Bstr("osprey*"), com::Bstr("OSPREY*"), com::Bstr("Osprey* "),
        com::Bstr(" Osprey*"), com::Bstr("Osprey**"), com::Bstr(""),
        com::Bstr(std::string_view(withZero, sizeof withZero - 1)), com::Bstr()};
    for (const auto& name : misses) {
        SCOPED_TRACE(std::string(name.view()));
        EXPECT_EQ(iterate(name.get(), 0), (Found{S_OK, 0, "", 0}));
        EXPECT_EQ(specificName(name.get(), 138), notFound_);
    }
    for (const LONG index : {-1, 24, 25, INT_MAX, INT_MIN}) {
        EXPECT_EQ(iterate(osprey.get(), index), (Found{S_OK, 0, "", 0})) << index;
    }
    // A gap in the family's ids, an id of another family, an unknown id.
    for (const LONG id : {151, 172, 137, -1}) {
        EXPECT_EQ(specificName(osprey.get(), id), notFound_) << id;
    }
    EXPECT_EQ(specificName(com::Bstr("Heron*").get(), 138), notFound_);
    EXPECT_EQ(iterate(com::Bstr("Kestrel*").get(), 0).modelId, 254);
    EXPECT_EQ(iterate(com::Bstr("Kestrel*").get(), 1), (Found{S_OK, 0, "", 0}));
}

TEST_F(MobModelTools, RefusesNullOutputs)
{
    const com::Bstr osprey("Osprey*");
    BSTR name = nullptr;
    LONG ok = -1;
    LONG modelId = -1;
    EXPECT_EQ(tools_->GetGenericName(138, nullptr, &ok), E_POINTER);
    EXPECT_EQ(tools_->GetGenericName(138, &name, nullptr), E_POINTER);
    EXPECT_EQ(tools_->IterateGenericList(osprey.get(), 0, nullptr, &name, &ok), E_POINTER);
    EXPECT_EQ(tools_->IterateGenericList(osprey.get(), 0, &modelId, nullptr, &ok), E_POINTER);
    EXPECT_EQ(tools_->IterateGenericList(osprey.get(), 0, &modelId, &name, nullptr), E_POINTER);
    EXPECT_EQ(tools_->GetSpecificName(osprey.get(), 138, nullptr, &ok), E_POINTER);
    EXPECT_EQ(tools_->GetSpecificName(osprey.get(), 138, &name, nullptr), E_POINTER);
    // Refused before anything was handed out.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(ok, -1);
    EXPECT_EQ(modelId, -1);
}

// An outer object of a script host: the NV tools of its own, the model
// tools as its inner part, made by the model tools' class factory.
class BothTools : public CZRNvTools {
public:
    static inline int alive = 0;
    com::ComPtr<IUnknown> models;
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IZRNvTools>, com::Aggregate<IID_IZRMobModelTools, &BothTools::models>>;

    BothTools() { ++alive; }
    ~BothTools() { --alive; }
    HRESULT FinalConstruct()
    {
        return com::classFactory<CZRMobModelTools>.CreateInstance(GetControllingUnknown(), IID_IUnknown,
            models.ReleaseAndGetVoidAddressOf());
    }
    void FinalRelease() { models.Reset(); }
};

TEST(MobModelToolsAggregate, AnswersWithTheOuterIdentityAndCount)
{
    // An aggregate's inner part is asked for its unknown only.
    com::ComPtr<com::ComObject<BothTools>> outer;
    ASSERT_EQ(com::makeObject(&outer), S_OK);
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(com::classFactory<CZRMobModelTools>.CreateInstance(outer->unknown(), IID_IZRMobModelTools, &refused),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);

    com::ComPtr<IZRMobModelTools> models;
    ASSERT_EQ(outer->unknown()->QueryInterface(IID_IZRMobModelTools, models.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(outer->referenceCount(), 2u);
    com::ComPtr<IUnknown> identity;
    ASSERT_EQ(models.As(&identity), S_OK);
    EXPECT_EQ(identity.Get(), outer->unknown());
    identity.Reset();
    com::ComPtr<IZRNvTools> names;
    ASSERT_EQ(models.As(&names), S_OK);
    EXPECT_EQ(names.Get(), static_cast<IZRNvTools*>(outer.Get()));
    names.Reset();

    BSTR name = nullptr;
    LONG ok = 0;
    ASSERT_EQ(models->GetGenericName(253, &name, &ok), S_OK);
    EXPECT_EQ(com::Bstr::adopt(name), "Curlew*");
    EXPECT_EQ(ok, 1);

    // The inner part's references are the outer object's: the last one ends both.
    outer.Reset();
    EXPECT_EQ(BothTools::alive, 1);
    models.Reset();
    EXPECT_EQ(BothTools::alive, 0);
}

} // namespace
} // namespace vemo::controls::tools
