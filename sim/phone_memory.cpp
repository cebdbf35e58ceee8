/*
 * Implements the sparse page store: a read fills a zeroed buffer byte by byte from whichever pages
 * exist, and a write first counts the pages it would add, so it stores either all bytes or none.
 */
#include "sim/phone_memory.h"

#include <set>

namespace vemo::sim {

Bytes PhoneMemory::read(std::uint32_t address, std::size_t count) const
{
    Bytes out(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // The cast wraps the address, so reading 2 bytes at 0xFFFFFFFF reads that byte and then
        // address 0.
        const auto at = static_cast<std::uint32_t>(address + i);
        const auto page = pages_.find(pageOf(at));
        if (page != pages_.end()) {
            out[i] = page->second[at % kPageSize];
        }
    }
    return out;
}

bool PhoneMemory::write(std::uint32_t address, ByteView bytes)
{
    // A set counts each new page once; 300 bytes written at 200 span addresses 200 to 499 and add
    // pages 0 and 1.
    std::set<std::uint32_t> added;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t page = pageOf(static_cast<std::uint32_t>(address + i));
        if (!pages_.contains(page)) {
            added.insert(page);
        }
    }
    if (pages_.size() + added.size() > maxPages_) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(address + i);
        pages_.try_emplace(pageOf(at), Page{}).first->second[at % kPageSize] = bytes[i];
    }
    return true;
}

} // namespace vemo::sim
