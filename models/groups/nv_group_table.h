// The table the NV-group stand-ins are made from: one row per class id a
// model creates a group by, naming the group's kind (its callback code) and
// the NV items it holds. Plain items are read and written with data byte 0
// as data; NAM-indexed items once per index, data byte 0 the index. The
// choice of items is ours; NAM-indexed ones come only from the items the
// phone component's service-programming module indexes, plain ones only
// from items it does not, so the requests it builds and a phone's store
// agree. Constant data; thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "com/guid.h"

namespace vemo::models::groups {

struct IndexedItem {
    std::uint16_t item;
    // How many indexes (0 to count - 1) the group holds.
    std::uint8_t count;
};

struct GroupKind {
    int kind;
    std::span<const std::uint16_t> plain;
    std::span<const IndexedItem> indexed;
};

struct GroupClass {
    CLSID clsid;
    int kind;
    // NAMs of the group's NAM-indexed items (2, or 4 for the class with
    // four roaming lists).
    std::uint8_t nams;
};

// The kind 26 interface has no callback code; its group is kind 26 here.
inline constexpr int kUncodedKind = 26;
inline constexpr int kKinds = 30;

std::span<const GroupClass> groupClasses();
const GroupClass* findGroupClass(REFCLSID clsid);
// Kinds 1 to 30.
const GroupKind& groupKind(int kind);
// The interface id of a kind.
const IID& groupInterface(int kind);

} // namespace vemo::models::groups
