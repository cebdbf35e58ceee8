// Writes the engine's tree as a compound file: version 3 (512-byte sectors)
// by default, the version the system's files have; version 4 on request.
// Streams under 4096 bytes go to the mini stream; the directory of each
// storage is written as a balanced red-black tree; the allocation table
// grows a DIFAT chain when it needs more than 109 sectors. Output is
// sequential, so a file is written front to back in large blocks. Pure
// function of the tree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "com/storage/storage_content.h"

namespace vemo::storage {

// Where the writer's bytes go, in order. Throws StorageError on failure.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

// Throws StorageError: MediumFull for a stream that version 3 cannot hold.
void writeCompoundFile(const StorageContent& root, ByteSink& sink, int version = 3);
std::vector<std::uint8_t> compoundFileBytes(const StorageContent& root, int version = 3);

} // namespace vemo::storage
