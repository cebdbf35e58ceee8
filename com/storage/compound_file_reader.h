// Reads a whole compound file (version 3 with 512-byte sectors, version 4
// with 4096-byte sectors) into the engine's tree. Every length, sector chain
// and directory link is checked before it is used: a damaged or hostile file
// gives a StorageError (NotCompoundFile, UnsupportedFormat or Corrupt), never
// a crash, a hang on a cycle, or an allocation beyond the size of the input.
// Tolerant where the format leaves room: any directory tree shape and colour,
// a short last sector, unused sectors and entries. Pure function.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "com/storage/storage_content.h"

namespace vemo::storage {

std::shared_ptr<StorageContent> readCompoundFile(std::span<const std::uint8_t> file);

// True when the bytes begin with the compound-file signature.
bool hasCompoundFileSignature(std::span<const std::uint8_t> file);

} // namespace vemo::storage
