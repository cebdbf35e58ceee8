// The shared state of one open compound file: where its bytes live (a file
// on disk, memory, lock-bytes), the tree it last wrote there, and the lock
// that every open storage and stream of the file takes for each call, which
// makes them safe to call from any thread. Owned jointly by the open
// elements of the file.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/storage/storage_content.h"

namespace vemo::storage {

// Where a compound file's bytes live. store() replaces the whole content or
// throws StorageError leaving the old content as it was (files are replaced
// by rename; memory is replaced in one step).
class Backing {
public:
    virtual ~Backing() = default;
    virtual void store(const StorageContent& root) = 0;
    // The file's path for Stat; empty for memory.
    virtual std::string name() const = 0;
};

// A compound file held in a byte vector shared with the caller.
class MemoryBacking final : public Backing {
public:
    explicit MemoryBacking(std::shared_ptr<std::vector<std::uint8_t>> bytes);
    void store(const StorageContent& root) override;
    std::string name() const override { return {}; }

private:
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

class Document {
public:
    Document(std::unique_ptr<Backing> backing, std::shared_ptr<StorageContent> written);

    std::recursive_mutex& mutex() { return mutex_; }
    const Backing& backing() const { return *backing_; }
    // Writes `root` unless it is what the backing holds already.
    void store(const std::shared_ptr<StorageContent>& root);
    bool holds(const std::shared_ptr<StorageContent>& root) const { return written_ == root; }

private:
    std::recursive_mutex mutex_;
    std::unique_ptr<Backing> backing_;
    std::shared_ptr<StorageContent> written_;
};

} // namespace vemo::storage
