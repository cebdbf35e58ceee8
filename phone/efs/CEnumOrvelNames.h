// The list of names (EFS paths) handed to a client as IEnumOrvelNames: the
// generic snapshot enumerator over BSTR copies. Unlike the server's lists,
// an empty list is a real, empty snapshot (Next gives S_FALSE). Clones
// share the snapshot, which lives while any of them does; each live
// enumerator holds the module. Members may be called on any thread.
#pragma once

#include <string>
#include <vector>

#include "interfaces/orvel_shared.h"

namespace vemo::phone::efs {

class CEnumOrvelNames {
public:
    // A new enumerator over copies of `names`, at the first.
    static HRESULT Create(const std::vector<std::string>& names, IEnumOrvelNames** out) noexcept;
};

} // namespace vemo::phone::efs
