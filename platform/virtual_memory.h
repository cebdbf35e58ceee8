// One block of reserved address space whose pages become usable (committed)
// only when asked for: the stand-in for VirtualAlloc's reserve and commit.
// Reserved pages cost no memory and fault on access until committed. The
// owner (one thread at a time) commits and decommits; moving hands the
// reservation on, destruction releases it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/result.h"

namespace vemo::platform {

class VirtualMemory {
public:
    // Reserves whole pages covering `bytes` (at least one page). Nothing is
    // committed. Fails when the address space cannot be had.
    static Result<VirtualMemory> reserve(std::size_t bytes);
    static std::size_t pageSize();

    VirtualMemory() = default;
    VirtualMemory(VirtualMemory&& other) noexcept;
    VirtualMemory& operator=(VirtualMemory&& other) noexcept;
    VirtualMemory(const VirtualMemory&) = delete;
    VirtualMemory& operator=(const VirtualMemory&) = delete;
    ~VirtualMemory();

    std::uint8_t* base() const { return base_; }
    // The reserved length, a whole number of pages.
    std::size_t size() const { return size_; }

    // Makes the pages covering [offset, offset + bytes) readable and
    // writable. Newly committed pages read as zero.
    Status commit(std::size_t offset, std::size_t bytes);
    // Gives every page back to the system and makes them inaccessible again;
    // the reservation stays.
    Status decommit();

private:
    VirtualMemory(std::uint8_t* base, std::size_t size)
        : base_(base)
        , size_(size)
    {
    }
    void release();

    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vemo::platform
