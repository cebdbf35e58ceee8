// Opening and creating compound files: on disk (the file is locked while it
// is open and replaced by rename on each write of the root) or over any
// other backing (memory, lock-bytes). A new file or backing gets a valid
// empty compound file at once, except that a transacted create over an
// existing file leaves that file untouched until the root's first commit.
// Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "com/storage/document.h"
#include "com/storage/open_storage.h"
#include "platform/document_file.h"

namespace vemo::storage {

struct DocfileMode {
    OpenMode open;
    platform::FileLock lock = platform::FileLock::Exclusive;
    bool deleteOnRelease = false; // a scratch file, removed with its last open element
};

// Throws StorageError: AlreadyExists (failIfExists and the file exists),
// FileNotFound/PathNotFound, AccessDenied, ShareViolation, MediumFull.
std::shared_ptr<OpenStorage> createDocfile(const std::filesystem::path& path, const DocfileMode& mode,
    bool failIfExists);
// Also NotCompoundFile, UnsupportedFormat and Corrupt for what is in it.
std::shared_ptr<OpenStorage> openDocfile(const std::filesystem::path& path, const DocfileMode& mode);

// An empty compound file, written to the backing at once.
std::shared_ptr<OpenStorage> createDocument(std::unique_ptr<Backing> backing, const OpenMode& mode);
// The compound file in `bytes`, whose later versions go to the backing.
std::shared_ptr<OpenStorage> openDocument(std::unique_ptr<Backing> backing, std::span<const std::uint8_t> bytes,
    const OpenMode& mode);

} // namespace vemo::storage
