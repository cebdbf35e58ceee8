// The NV tools object: names NV items and NV status codes and tells which
// items are indexed (their requests carry an index in the first data
// byte), for programs and scripts in the container's process. It holds no
// state and answers every call from constant tables, on any thread.
#pragma once

#include "com/object.h"
#include "com/registration.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls::tools {

// The name of an NV status code (0 to 10); null for any other code.
const char* nvStatusName(LONG status);
// Whether NV item `item` is one of the indexed items.
bool nvItemIndexed(LONG item);

class CZRNvTools : public com::ComObjectRoot, public IZRNvTools {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_ZRNvTools, "OrvelUITools.ZRNvTools.1", "OrvelUITools.ZRNvTools",
        "ZRNvTools Class", "Apartment", "{73E704DE-EED3-11D3-A096-00805F9B0C38}"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IZRNvTools>>;

    // A name for every item from 0 to 3639 (S_OK); any other item gets an
    // empty name and S_FALSE.
    HRESULT GetItemName(LONG item, BSTR* pName) override;
    // S_OK whatever the item; *pIndexed is 1 for an indexed item, else 0.
    HRESULT IsIndexed(LONG item, LONG* pIndexed) override;
    // As GetItemName, over the status codes 0 to 10.
    HRESULT GetStatusName(LONG status, BSTR* pName) override;
};

} // namespace vemo::controls::tools
