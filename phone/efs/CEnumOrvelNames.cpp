/*
 * Builds the name enumerator by copying the list into one shared, immutable snapshot and handing
 * it to the generic BSTR-copying enumerator; since Create may not throw, a failed copy becomes
 * E_OUTOFMEMORY.
 */
#include "phone/efs/CEnumOrvelNames.h"

#include "com/enumerator.h"

namespace vemo::phone::efs {

HRESULT CEnumOrvelNames::Create(const std::vector<std::string>& names, IEnumOrvelNames** out) noexcept
{
    std::shared_ptr<const std::vector<std::string>> snapshot;
    try {
        snapshot = std::make_shared<const std::vector<std::string>>(names);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return com::makeEnumerator<IEnumOrvelNames, BSTR, com::BstrCopy>(std::move(snapshot), out);
}

} // namespace vemo::phone::efs
