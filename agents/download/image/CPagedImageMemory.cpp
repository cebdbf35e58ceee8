/*
 * Keeps an image's bytes in address space reserved once by Reserve and committed from offset 0
 * upward, so the committed part is always the prefix [0, committed_). Write and GetPointer grow
 * that prefix through CommitFor, while Read never commits and supplies 0xFF for every byte past
 * it. The fill flag decides whether CommitFor sets new pages to 0xFF; when it is clear, GetPointer
 * erases only the requested bytes it newly exposes. Decommit empties the prefix but keeps the
 * reservation; Release drops the reservation too, so Reserve may run again.
 */
#include "agents/download/image/CPagedImageMemory.h"

#include <algorithm>
#include <cstring>

#include "agents/download/image/PhoneImageException.h"

namespace {

constexpr DWORD kPagedAllocationCode = 108;
constexpr DWORD kWriteCode = 145;

} // namespace

CPagedImageMemory::CPagedImageMemory()
    : pageSize_(vemo::platform::VirtualMemory::pageSize())
{
}

CPagedImageMemory::~CPagedImageMemory()
{
    Release();
}

void CPagedImageMemory::Reserve(std::uint64_t bytes)
{
    // A reservation is never regrown: after the first call, a request within it returns at once
    // and a larger one throws.
    if (reservedOnce_) {
        if (bytes > reserved_) {
            throw PhoneImageException("Paged Allocation", 0, static_cast<DWORD>(bytes), kPagedAllocationCode,
                PhoneImageException::kWrite);
        }
        return;
    }
    // A zero-byte request reserves nothing yet still counts as the one reservation, so any later
    // nonzero Reserve throws until Release.
    if (bytes != 0) {
        auto memory = vemo::platform::VirtualMemory::reserve(bytes);
        if (!memory) {
            throw PhoneImageException("Paged Allocation", 0, static_cast<DWORD>(bytes), kPagedAllocationCode,
                PhoneImageException::kWrite);
        }
        memory_ = std::move(*memory);
    }
    reserved_ = bytes;
    reservedOnce_ = true;
}

void CPagedImageMemory::CommitFor(std::uint64_t offset, std::uint64_t length)
{
    const std::uint64_t end = offset + length;
    // Bytes below the mark are already usable, so a range ending at or before it needs nothing.
    if (end <= committed_) {
        return;
    }
    // Commits from the mark, not from offset, to keep the prefix contiguous, taking what the range
    // needs or kCommitStep, whichever is more, but no more step than the reservation has left.
    // Example: committed 0, reserved 0x200000, range [0x100, 0x200): max(0x200, min(0x200000,
    // 0x80000)) = 0x80000.
    const std::uint64_t size = std::max(end - committed_, std::min(reserved_ - committed_, kCommitStep));
    // The first two tests are written by subtraction so offset plus length cannot wrap; the third
    // catches a step that would pass the reservation's end.
    if (offset > reserved_ || length > reserved_ - offset || committed_ + size > reserved_) {
        throw PhoneImageException("Write", static_cast<DWORD>(offset), static_cast<DWORD>(length), kWriteCode,
            PhoneImageException::kWrite);
    }
    if (!memory_.commit(committed_, size).ok()) {
        throw PhoneImageException("Write", static_cast<DWORD>(offset), static_cast<DWORD>(length), kWriteCode,
            PhoneImageException::kWrite);
    }
    // Fresh pages read as zero; an image wants erased flash.
    if (fill_) {
        std::memset(memory_.base() + committed_, 0xFF, size);
    }
    // The mark rises only after a successful commit, so a throw leaves it unchanged.
    committed_ += size;
}

void CPagedImageMemory::Write(std::uint64_t offset, const void* source, DWORD length)
{
    // An empty write returns before CommitFor, so it neither commits nor throws, whatever the
    // offset.
    if (length == 0) {
        return;
    }
    CommitFor(offset, length);
    std::memcpy(memory_.base() + offset, source, length);
}

void CPagedImageMemory::Read(std::uint64_t offset, void* destination, DWORD length) const
{
    if (offset > reserved_ || length > reserved_ - offset) {
        throw PhoneImageException::ReadFailure(static_cast<DWORD>(offset), length);
    }
    auto* out = static_cast<BYTE*>(destination);
    // Example: committed 0x80000, offset 0x7FFF0, length 0x20: 0x10 bytes are copied and the last
    // 0x10 become 0xFF. An offset at or past the mark copies nothing.
    const std::uint64_t available = offset < committed_ ? std::min<std::uint64_t>(committed_ - offset, length) : 0;
    if (available != 0) {
        std::memcpy(out, memory_.base() + offset, available);
    }
    std::memset(out + available, 0xFF, length - available);
}

BYTE* CPagedImageMemory::GetPointer(std::uint64_t offset, DWORD length)
{
    // A zero length still commits one byte so the returned address points at usable memory.
    const std::uint64_t wanted = std::max<DWORD>(length, 1);
    const std::uint64_t before = committed_;
    CommitFor(offset, wanted);
    if (!fill_) {
        // Bytes that were not there before read as erased, as they did.
        for (std::uint64_t i = std::max(offset, before); i < offset + wanted; ++i) {
            memory_.base()[i] = 0xFF;
        }
    }
    return memory_.base() + offset;
}

void CPagedImageMemory::Fill()
{
    fill_ = true;
    // With nothing committed there is nothing to overwrite; later commits are filled through the
    // flag.
    if (committed_ != 0) {
        std::memset(memory_.base(), 0xFF, committed_);
    }
}

void CPagedImageMemory::Decommit()
{
    // The decommit result is ignored; the mark is reset either way, so the next write commits
    // again from offset 0 without filling.
    if (committed_ != 0) {
        (void)memory_.decommit();
    }
    committed_ = 0;
    fill_ = false;
}

void CPagedImageMemory::Release()
{
    // Replacing memory_ with an empty object drops the reservation; clearing reservedOnce_ lets
    // the next Reserve reserve afresh.
    memory_ = vemo::platform::VirtualMemory();
    committed_ = 0;
    reserved_ = 0;
    reservedOnce_ = false;
    fill_ = false;
}
