// One block of reserved address space whose pages become usable (committed)
// only when asked for: the stand-in for VirtualAlloc's reserve and commit.
// Reserved pages cost no memory and fault on access until committed. The
// owner (one thread at a time) commits and decommits; moving hands the
// reservation on, destruction releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/result.h"
#include "platform/unique_mapping.h"

namespace vemo::platform {

class VirtualMemory {
public:
    // Reserves whole pages covering `bytes` (at least one page). Nothing is
    // committed. Fails when the address space cannot be had.
    static Result<VirtualMemory> reserve(std::size_t bytes);
    static std::size_t pageSize();

    VirtualMemory() = default;

    std::uint8_t* base() const { return reservation_.data(); }
    // The reserved length, a whole number of pages.
    std::size_t size() const { return reservation_.size(); }

    // Makes the pages covering [offset, offset + bytes) readable and
    // writable. Newly committed pages read as zero.
    Status commit(std::size_t offset, std::size_t bytes);
    // Gives every page back to the system and makes them inaccessible again;
    // the reservation stays.
    Status decommit();

private:
    explicit VirtualMemory(UniqueMapping reservation)
        : reservation_(std::move(reservation))
    {
    }

    UniqueMapping reservation_;
};

} // namespace vemo::platform
