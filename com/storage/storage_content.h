// What the engine holds of a compound file in memory: a tree of storages and
// streams that versions share. A transaction keeps the version it started
// from and works on its own; a node shared with another version is copied
// before it changes (unshare), so opening, committing and reverting cost a
// pointer, not a copy of the tree. Plain data; the caller serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/storage/element_name.h"

namespace vemo::storage {

// How deep storages may nest below the root. Deeper trees are refused when
// read and when built, so no walk of the tree can exhaust the stack.
inline constexpr int kMaxNesting = 256;

// The largest stream a version 3 file may hold.
inline constexpr std::uint64_t kMaxStreamSize = 0x80000000u;

// A class id as the file stores it (the GUID's fields little-endian).
using ClassId = std::array<std::uint8_t, 16>;
// 100-nanosecond intervals since 1601-01-01 UTC, the format's timestamps.
using FileTime = std::uint64_t;

FileTime fileTimeNow();

using StreamBytes = std::vector<std::uint8_t>;
struct StorageContent;

struct Element {
    std::string name; // UTF-8, as created or read
    std::shared_ptr<StorageContent> storage; // set for a storage
    std::shared_ptr<StreamBytes> stream; // set for a stream

    bool isStorage() const { return storage != nullptr; }
};

struct StorageContent {
    std::map<NameKey, Element, NameOrder> elements;
    ClassId clsid{};
    std::uint32_t stateBits = 0;
    FileTime created = 0;
    FileTime modified = 0;
};

// The node itself when nothing else shares it, else a private copy put in
// its place.
template <typename Node> Node& unshare(std::shared_ptr<Node>& node)
{
    if (node.use_count() > 1) {
        node = std::make_shared<Node>(*node);
    }
    return *node;
}

} // namespace vemo::storage
