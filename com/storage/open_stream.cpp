/*
 * Implements an open stream on top of its parent storage. Each call takes the document's recursive
 * mutex, checks the invalidation flag, then looks up the stream's bytes again by key in the
 * parent's current version, because commits, reverts and copy on write can replace that version.
 * Reads go through view(). Writes and resizes go through mutableView() and unshare(), so the
 * parent's node and the byte vector are copied first when another version still shares them. The
 * stream registers with its parent when constructed and unregisters when destroyed, so the parent
 * can mark it stale through invalidate().
 */
#include "com/storage/open_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "com/storage/document.h"
#include "com/storage/storage_error.h"

namespace vemo::storage {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

OpenStream::OpenStream(std::shared_ptr<OpenStorage> parent, NameKey key, std::string name, OpenMode mode)
    : parent_(std::move(parent))
    , key_(std::move(key))
    , name_(std::move(name))
    , mode_(mode)
{
    // No lock is taken here because the constructor runs with the file's lock already held.
    // Registering lets the parent find and invalidate this stream when it is reverted or the
    // element is destroyed.
    parent_->attach(key_, this);
}

OpenStream::~OpenStream()
{
    // The lock is needed because detach changes the parent's table of open elements. parent_ still
    // holds the parent alive at this point, so the call is valid.
    Lock lock(mutex());
    parent_->detach(key_, this);
}

std::recursive_mutex& OpenStream::mutex() const
{
    // Every stream and storage of one file shares the document's mutex. Because it is recursive, a
    // thread that already holds it can re-enter.
    return parent_->document_->mutex();
}

void OpenStream::invalidate()
{
    // Only a flag is set; the bytes stay in whatever version holds them. Every later call except
    // destruction then throws Reverted.
    reverted_ = true;
}

void OpenStream::checkUsable() const
{
    if (reverted_) {
        throwStorageError(StorageErrc::Reverted, "the stream \"" + name_ + "\" was reverted or destroyed");
    }
}

void OpenStream::checkWritable() const
{
    checkUsable();
    if (!mode_.write) {
        throwStorageError(StorageErrc::AccessDenied, "the stream \"" + name_ + "\" is open for reading only");
    }
}

const StreamBytes& OpenStream::bytes() const
{
    // The element is found by key on each call, not kept as a pointer. A missing entry, or a
    // storage now under the same key, means the stream is gone.
    const auto& elements = parent_->view().elements;
    const auto found = elements.find(key_);
    if (found == elements.end() || found->second.isStorage()) {
        throwStorageError(StorageErrc::Reverted, "the stream \"" + name_ + "\" no longer exists");
    }
    return *found->second.stream;
}

StreamBytes& OpenStream::mutableBytes()
{
    // mutableView copies the parent's contents when they are shared. unshare then copies the byte
    // vector itself, so other versions, such as a transaction's base, keep the old bytes.
    auto& elements = parent_->mutableView().elements;
    const auto found = elements.find(key_);
    if (found == elements.end() || found->second.isStorage()) {
        throwStorageError(StorageErrc::Reverted, "the stream \"" + name_ + "\" no longer exists");
    }
    return unshare(found->second.stream);
}

std::size_t OpenStream::read(std::span<std::uint8_t> into)
{
    Lock lock(mutex());
    checkUsable();
    const StreamBytes& data = bytes();
    // A position at or past the end, which seek allows, reads nothing instead of failing.
    if (position_ >= data.size()) {
        return 0;
    }
    // For example, with size 10, position 7 and an 8-byte buffer, count is min(8, 3) = 3 and the
    // position moves to 10.
    const std::size_t count = std::min<std::uint64_t>(into.size(), data.size() - position_);
    std::memcpy(into.data(), data.data() + position_, count);
    position_ += count;
    return count;
}

void OpenStream::write(std::span<const std::uint8_t> bytes)
{
    Lock lock(mutex());
    checkWritable();
    if (bytes.empty()) {
        return;
    }
    // The test is ordered so the subtraction cannot wrap. With position 0x7FFFFFF0 and 32 bytes,
    // only 16 bytes of room remain, so the write fails with MediumFull.
    if (position_ > kMaxStreamSize || bytes.size() > kMaxStreamSize - position_) {
        throwStorageError(StorageErrc::MediumFull, "the stream \"" + name_ + "\" would outgrow the file format");
    }
    const std::uint64_t end = position_ + bytes.size();
    try {
        StreamBytes& data = mutableBytes();
        if (data.size() < end) {
            // resize fills new bytes with zeros, so any gap left by seeking past the end reads as
            // zeros.
            data.resize(static_cast<std::size_t>(end));
        }
        std::memcpy(data.data() + position_, bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        throwStorageError(StorageErrc::InsufficientMemory, "not enough memory to grow the stream \"" + name_ + "\"");
    }
    position_ = end;
}

std::uint64_t OpenStream::seek(std::int64_t offset, SeekOrigin origin)
{
    Lock lock(mutex());
    checkUsable();
    std::int64_t from = 0;
    if (origin == SeekOrigin::Current) {
        from = static_cast<std::int64_t>(position_);
    } else if (origin == SeekOrigin::End) {
        from = static_cast<std::int64_t>(bytes().size());
    }
    // A negative result, or a positive sum past the int64 range, is refused. For example, End on a
    // 100-byte stream with offset -150 gives -50 and fails. Positions past the end are allowed.
    if ((offset < 0 && from + offset < 0) || (offset > 0 && from > std::numeric_limits<std::int64_t>::max() - offset)) {
        throwStorageError(StorageErrc::InvalidFunction, "a seek before the start of the stream \"" + name_ + "\"");
    }
    position_ = static_cast<std::uint64_t>(from + offset);
    return position_;
}

void OpenStream::setSize(std::uint64_t size)
{
    Lock lock(mutex());
    checkWritable();
    if (size > kMaxStreamSize) {
        throwStorageError(StorageErrc::MediumFull, "the stream \"" + name_ + "\" would outgrow the file format");
    }
    // Returning early on an unchanged size avoids a copy on write for a change that does nothing.
    if (bytes().size() == size) {
        return;
    }
    try {
        // Shrinking drops the bytes at the tail and growing adds zeros. position_ is not clamped
        // and may end up past the new end.
        mutableBytes().resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        throwStorageError(StorageErrc::InsufficientMemory, "not enough memory to grow the stream \"" + name_ + "\"");
    }
}

std::uint64_t OpenStream::size() const
{
    Lock lock(mutex());
    checkUsable();
    return bytes().size();
}

ElementInfo OpenStream::stat() const
{
    Lock lock(mutex());
    checkUsable();
    // Only the name, type, size and caller's flags are filled in. Class id, state bits and times
    // stay zero, since streams keep none of them.
    ElementInfo info;
    info.name = name_;
    info.type = ElementType::Stream;
    info.size = bytes().size();
    info.flags = mode_.flags;
    return info;
}

std::shared_ptr<OpenStream> OpenStream::clone() const
{
    Lock lock(mutex());
    checkUsable();
    // The constructor registers the copy with the parent under the same key as this stream. The
    // copy keeps the same mode and starts at the same position, but moves its position
    // independently.
    auto copy = std::make_shared<OpenStream>(parent_, key_, name_, mode_);
    copy->position_ = position_;
    return copy;
}

} // namespace vemo::storage
