/*
 * Unmaps on reset and before a move-assignment takes the other range; release only forgets the
 * range.
 */
#include "platform/unique_mapping.h"

#include <sys/mman.h>

namespace vemo::platform {

UniqueMapping& UniqueMapping::operator=(UniqueMapping&& other) noexcept
{
    if (this != &other) {
        reset();
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

void UniqueMapping::reset()
{
    // A range of length zero owns nothing and is not unmapped.
    if (address_ != nullptr && length_ != 0) {
        ::munmap(address_, length_);
    }
    release();
}

void UniqueMapping::release()
{
    address_ = nullptr;
    length_ = 0;
}

} // namespace vemo::platform
