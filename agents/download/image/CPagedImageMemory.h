// The byte store of a memory phone image: address space reserved once for
// the image's capacity, made usable from its start in steps of at least
// 512 KiB as writes need it. Bytes beyond the committed part cost nothing
// and read as 0xFF, the value of erased flash. Owned by one image and used
// by that image's operation thread only.
#pragma once

#include <cstdint>

#include "platform/virtual_memory.h"
#include "platform/win32_types.h"

class CPagedImageMemory {
public:
    // The smallest step in which memory is committed.
    static constexpr std::uint64_t kCommitStep = 0x80000;

    CPagedImageMemory();
    ~CPagedImageMemory();
    CPagedImageMemory(const CPagedImageMemory&) = delete;
    CPagedImageMemory& operator=(const CPagedImageMemory&) = delete;

    // The first call reserves `bytes`; later calls with no more bytes do
    // nothing. Throws "Paged Allocation" for a larger size or when the
    // system refuses the reservation.
    void Reserve(std::uint64_t bytes);
    // Copies in, committing what the write needs first; throws "Write" when
    // the range does not fit the reservation.
    void Write(std::uint64_t offset, const void* source, DWORD length);
    // Copies out; bytes beyond the committed part read as 0xFF and nothing
    // is committed. Throws "Read Failure" beyond the reservation.
    void Read(std::uint64_t offset, void* destination, DWORD length) const;
    // The address of the byte at `offset`, with `length` bytes from it
    // committed (an uncommitted byte is written 0xFF first).
    BYTE* GetPointer(std::uint64_t offset, DWORD length = 1);
    // Sets the fill flag and fills the committed bytes with 0xFF.
    void Fill();
    // Gives all committed memory back; committed 0, fill flag cleared.
    void Decommit();
    // Frees the reservation (the destructor does this).
    void Release();

    std::uint64_t GetReserved() const { return reserved_; }
    std::uint64_t GetCommitted() const { return committed_; }
    bool IsFilled() const { return fill_; }
    std::size_t GetPageSize() const { return pageSize_; }

private:
    // Commits from the committed mark on so that [offset, offset + length)
    // is usable.
    void CommitFor(std::uint64_t offset, std::uint64_t length);

    std::size_t pageSize_;
    std::uint64_t committed_ = 0;
    bool fill_ = false;
    std::uint64_t reserved_ = 0;
    bool reservedOnce_ = false;
    vemo::platform::VirtualMemory memory_;
};
