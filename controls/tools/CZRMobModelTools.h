// The mobile model tools object: names the chip family ("generic" name) of
// a phone's model id, lists a family's models one by one and gives a
// model's own ("specific") name within its family. Its families and their
// index by generic name are built at creation and never change, so any
// thread may call it; it may be the inner part of an aggregate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/object.h"
#include "com/registration.h"
#include "controls/tools/ChipFamilyModelTable.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls::tools {

// One chip family as the object holds it: its generic name and its rows.
class CChipFamily {
public:
    explicit CChipFamily(const ChipFamily& family);

    const std::string& genericName() const { return genericName_; }
    std::size_t rowCount() const { return models_.size(); }
    const ChipModel& row(std::size_t index) const { return models_[index]; }
    // The family's row of `modelId` (binary search), or null.
    const ChipModel* find(LONG modelId) const;

private:
    std::string genericName_;
    std::span<const ChipModel> models_;
};

class CZRMobModelTools : public com::ComObjectRoot, public IZRMobModelTools {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_ZRMobModelTools, "OrvelUITools.ZRMobModelTools.1",
        "OrvelUITools.ZRMobModelTools", "ZRMobModelTools Class", "Apartment", "{73E704DE-EED3-11D3-A096-00805F9B0C38}"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IZRMobModelTools>>;

    // Builds the families in table order and indexes them by generic name;
    // running out of memory fails the creation (E_OUTOFMEMORY).
    CZRMobModelTools();

    // *pOK is 1 when something was found, else 0 with an empty name (and
    // model id 0); the result is S_OK either way. Null outputs: E_POINTER.
    HRESULT GetGenericName(LONG modelId, BSTR* pGenName, LONG* pOK) override;
    HRESULT IterateGenericList(BSTR genName, LONG index, LONG* pModelId, BSTR* pSpcfcName, LONG* pOK) override;
    HRESULT GetSpecificName(BSTR genName, LONG modelId, BSTR* pSpcfName, LONG* pOK) override;

private:
    // The family whose generic name is exactly `name`, or null.
    const CChipFamily* family(std::string_view name) const;

    std::vector<CChipFamily> families_; // in build order
    std::vector<const CChipFamily*> index_; // by generic name, byte-wise ascending
};

} // namespace vemo::controls::tools
