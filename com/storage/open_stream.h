// An open stream inside an open storage. Streams are always direct: a write
// changes the version of the storage that holds the stream, and reaches the
// file when that storage and those above it commit. Each open stream has its
// own seek position (clone makes a second one on the same stream). Owned by
// shared_ptr; keeps its storage alive. Every call takes the file's lock, so
// any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "com/storage/open_storage.h"

namespace vemo::storage {

enum class SeekOrigin { Begin, Current, End };

class OpenStream final : public OpenElement {
public:
    // Made by OpenStorage with the file's lock held.
    OpenStream(std::shared_ptr<OpenStorage> parent, NameKey key, std::string name, OpenMode mode);
    ~OpenStream() override;
    OpenStream(const OpenStream&) = delete;
    OpenStream& operator=(const OpenStream&) = delete;

    // Reads from the position on; fewer bytes than asked at the end.
    std::size_t read(std::span<std::uint8_t> into);
    // Writes at the position, growing the stream (a gap reads as zeros).
    void write(std::span<const std::uint8_t> bytes);
    // The new position; a position before the start is InvalidFunction.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin);
    void setSize(std::uint64_t size);
    std::uint64_t size() const;
    ElementInfo stat() const;
    std::shared_ptr<OpenStream> clone() const;

    void invalidate() override;

private:
    const StreamBytes& bytes() const;
    StreamBytes& mutableBytes();
    void checkUsable() const;
    void checkWritable() const;
    std::recursive_mutex& mutex() const;

    std::shared_ptr<OpenStorage> parent_;
    NameKey key_;
    std::string name_;
    OpenMode mode_;
    std::uint64_t position_ = 0;
    bool reverted_ = false;
};

} // namespace vemo::storage
