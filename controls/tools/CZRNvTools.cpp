#include "controls/tools/CZRNvTools.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "com/bstr.h"
#include "com/out_value.h"
#include "controls/tools/NvItemNameTable.h"

namespace vemo::controls::tools {

namespace {

// By status code: the status word that ends every NV read and write reply.
constexpr const char* NvStatusNameTable[] = {"NV_DONE_S", "NV_BUSY_S", "NV_BADCMD_S", "NV_FULL_S", "NV_FAIL_S",
    "NV_NOTACTIVE_S", "NV_BADPARM_S", "NV_READONLY_S", "NV_BADTG_S", "NV_NOMEM_S", "NV_NOTALLOC_S"};
static_assert(std::size(NvStatusNameTable) == 11);

// The items whose NV requests carry an index, ascending.
constexpr std::array<LONG, 92> IndexedNvItemSet = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 41, 43, 51, 52, 53, 54, 55, 57, 58, 61, 87, 168, 169, 176, 177,
    178, 209, 210, 211, 212, 213, 215, 217, 231, 236, 242, 255, 256, 258, 259, 260, 261, 262, 263, 264, 265, 266, 282,
    285, 303, 373, 441, 442, 451, 465, 466, 494, 847, 854, 889, 921, 922, 945, 946, 1014, 1206, 1806, 1958, 2000, 2003,
    2825, 2954};
static_assert(
    std::ranges::is_sorted(IndexedNvItemSet) && std::ranges::adjacent_find(IndexedNvItemSet) == IndexedNvItemSet.end());

// Hands out `name`, or an empty string with S_FALSE when there is none.
HRESULT handOutName(const char* name, BSTR* out)
{
    *out = com::allocBstr(name != nullptr ? name : "");
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    return name != nullptr ? S_OK : S_FALSE;
}

} // namespace

const char* nvStatusName(LONG status)
{
    return status >= 0 && status < LONG(std::size(NvStatusNameTable)) ? NvStatusNameTable[status] : nullptr;
}

bool nvItemIndexed(LONG item)
{
    return std::ranges::binary_search(IndexedNvItemSet, item);
}

HRESULT CZRNvTools::GetItemName(LONG item, BSTR* pName)
{
    if (pName == nullptr) {
        return E_POINTER;
    }
    // The closing row is the table's end, not a name for callers.
    return handOutName(item >= 0 && item < kNvItemCount ? NvItemNameTable[item].name : nullptr, pName);
}

HRESULT CZRNvTools::IsIndexed(LONG item, LONG* pIndexed)
{
    return com::copyOut(nvItemIndexed(item) ? 1 : 0, pIndexed);
}

HRESULT CZRNvTools::GetStatusName(LONG status, BSTR* pName)
{
    if (pName == nullptr) {
        return E_POINTER;
    }
    return handOutName(nvStatusName(status), pName);
}

} // namespace vemo::controls::tools
