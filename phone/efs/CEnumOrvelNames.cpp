#include "phone/efs/CEnumOrvelNames.h"

#include "com/bstr.h"
#include "com/enumerator.h"

namespace vemo::phone::efs {

namespace {

struct BstrCopy {
    static HRESULT copy(BSTR* to, const std::string& from)
    {
        *to = com::allocBstr(from);
        return *to != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static void release(BSTR* item)
    {
        SysFreeString(*item);
        *item = nullptr;
    }
};

} // namespace

HRESULT CEnumOrvelNames::Create(const std::vector<std::string>& names, IEnumOrvelNames** out) noexcept
{
    std::shared_ptr<const std::vector<std::string>> snapshot;
    try {
        snapshot = std::make_shared<const std::vector<std::string>>(names);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return com::makeEnumerator<IEnumOrvelNames, BSTR, BstrCopy>(std::move(snapshot), out);
}

} // namespace vemo::phone::efs
