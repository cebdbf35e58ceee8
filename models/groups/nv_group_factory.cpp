/*
 * Hands out class objects by class id: the translation object's shared factory, and one
 * GroupFactory per row of the group table, built once on first use. Each GroupFactory builds a
 * COrvelNvGroup bound to its row, either standalone or aggregated. classInfos lists the same class
 * ids for registration, with the translation class first and then every row in table order.
 */
#include "models/groups/nv_group_factory.h"

#include <vector>

#include "com/class_factory.h"
#include "com/guid.h"
#include "models/groups/COrvelNvGroup.h"
#include "models/groups/COrvelNvTranslate.h"
#include "models/groups/group_controls.h"

namespace vemo::models::groups {
namespace {

// The factory of one row: every object it makes serves that row.
class GroupFactory final : public com::ModuleClassFactory {
public:
    // Points into the static class table and is set once, when factories() builds the vector.
    // CreateInstance dereferences it without a check, so it must be set before the factory is
    // handed out.
    const GroupClass* row = nullptr;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // The creation is logged before the failCreate hook is consulted, so a creation forced to
        // fail still leaves its "create" line.
        logCall(row->kind, "create " + com::formatGuid(row->clsid) + (outer != nullptr ? " aggregated" : ""));
        // Returns the HRESULT the hook supplies for this kind, before anything is constructed, so
        // *out stays null.
        if (const auto fail = failCreate(row->kind)) {
            return *fail;
        }
        if (outer != nullptr) {
            // Under COM aggregation rules an outer object may ask only for IUnknown; any other id
            // is refused.
            if (!IsEqualGUID(iid, IID_IUnknown)) {
                return CLASS_E_NOAGGREGATION;
            }
            return com::detail::construct<com::ComAggObject<COrvelNvGroup>>(iid, out, outer, *row);
        }
        return com::detail::construct<com::ComObject<COrvelNvGroup>>(iid, out, *row);
    }
};

std::vector<GroupFactory>& factories()
{
    // This function-local static is built on the first call only, with one factory per table row
    // in the same order. The vector is never resized afterwards, so the factory addresses handed
    // out by QueryInterface stay valid.
    static std::vector<GroupFactory> all = [] {
        std::vector<GroupFactory> made(groupClasses().size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i].row = &groupClasses()[i];
        }
        return made;
    }();
    return all;
}

} // namespace

std::vector<com::ClassInfo> classInfos()
{
    std::vector<com::ClassInfo> infos{COrvelNvTranslate::classInfo};
    for (const auto& row : groupClasses()) {
        // Every group row is registered under the same name and the "Free" model, with no further
        // fields.
        infos.push_back({&row.clsid, nullptr, nullptr, "OrvelNvGroup Class", "Free"});
    }
    return infos;
}

HRESULT getGroupClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // The translation class is matched before the table is scanned.
    if (IsEqualGUID(clsid, CLSID_OrvelNvTranslate)) {
        return com::classFactory<COrvelNvTranslate>.QueryInterface(iid, out);
    }
    for (auto& factory : factories()) {
        if (IsEqualGUID(factory.row->clsid, clsid)) {
            return factory.QueryInterface(iid, out);
        }
    }
    // Reached for any id that is neither the translation class nor a table row; *out is already
    // null here.
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace vemo::models::groups
