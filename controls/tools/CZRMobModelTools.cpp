/*
 * Answers the model tools' three lookups from the chip family table, which is copied into
 * CChipFamily objects at construction. Each family binary-searches its own rows by model id, and
 * the object keeps a pointer index sorted by generic name for exact-name lookup. Every lookup ends
 * in handOut, which allocates the name (empty when nothing matched), sets the found flag, and
 * reports only allocation failure.
 */
#include "controls/tools/CZRMobModelTools.h"

#include <algorithm>

#include "com/bstr.h"

namespace vemo::controls::tools {

namespace {

// Hands out `text` with pOK 1, or an empty string with pOK 0 when there is none.
HRESULT handOut(const char* text, BSTR* out, LONG* ok)
{
    *out = com::allocBstr(text != nullptr ? text : "");
    *ok = *out != nullptr && text != nullptr ? 1 : 0;
    // Only a failed allocation gives E_OUTOFMEMORY; a miss is still S_OK with pOK 0.
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

CChipFamily::CChipFamily(const ChipFamily& family)
    : genericName_(family.genericName)
    , models_(family.models)
{
}

const ChipModel* CChipFamily::find(LONG modelId) const
{
    // lower_bound needs the rows to be ascending by modelId; the equality check rejects the next
    // larger id.
    const auto row = std::ranges::lower_bound(models_, modelId, std::ranges::less(), &ChipModel::modelId);
    return row != models_.end() && row->modelId == modelId ? &*row : nullptr;
}

CZRMobModelTools::CZRMobModelTools()
{
    families_.reserve(ChipFamilyModelTable.size());
    for (const ChipFamily& family : ChipFamilyModelTable) {
        families_.emplace_back(family);
    }
    // The index is filled only after families_ is complete, so no later growth can move the
    // objects it points to.
    index_.reserve(families_.size());
    for (const CChipFamily& family : families_) {
        index_.push_back(&family);
    }
    // std::string compares its bytes as unsigned char: the byte-wise order.
    std::ranges::sort(index_, std::ranges::less(), &CChipFamily::genericName);
}

const CChipFamily* CZRMobModelTools::family(std::string_view name) const
{
    // The projection uses the same byte order as the sort, which keeps the binary search valid.
    const auto found = std::ranges::lower_bound(index_, name, std::ranges::less(),
        [](const CChipFamily* family) { return std::string_view(family->genericName()); });
    return found != index_.end() && (*found)->genericName() == name ? *found : nullptr;
}

HRESULT CZRMobModelTools::GetGenericName(LONG modelId, BSTR* pGenName, LONG* pOK)
{
    if (pGenName == nullptr || pOK == nullptr) {
        return E_POINTER;
    }
    // Families are searched in index order, so if two families held the same id, the first by
    // generic name would win.
    const auto holder = std::ranges::find_if(index_, [&](const CChipFamily* family) { return family->find(modelId); });
    return handOut(holder != index_.end() ? (*holder)->genericName().c_str() : nullptr, pGenName, pOK);
}

HRESULT CZRMobModelTools::IterateGenericList(BSTR genName, LONG index, LONG* pModelId, BSTR* pSpcfcName, LONG* pOK)
{
    if (pModelId == nullptr || pSpcfcName == nullptr || pOK == nullptr) {
        return E_POINTER;
    }
    const CChipFamily* found = family(com::bstrView(genName));
    // A negative index or one past the end yields no row: model id 0, an empty name, and pOK 0.
    const ChipModel* row = found != nullptr && index >= 0 && std::size_t(index) < found->rowCount()
        ? &found->row(std::size_t(index))
        : nullptr;
    *pModelId = row != nullptr ? row->modelId : 0;
    return handOut(row != nullptr ? row->specificName : nullptr, pSpcfcName, pOK);
}

HRESULT CZRMobModelTools::GetSpecificName(BSTR genName, LONG modelId, BSTR* pSpcfName, LONG* pOK)
{
    if (pSpcfName == nullptr || pOK == nullptr) {
        return E_POINTER;
    }
    const CChipFamily* found = family(com::bstrView(genName));
    const ChipModel* row = found != nullptr ? found->find(modelId) : nullptr;
    return handOut(row != nullptr ? row->specificName : nullptr, pSpcfName, pOK);
}

} // namespace vemo::controls::tools
