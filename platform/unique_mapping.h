// The one owner of a range mapped into memory (mmap): unmapped when its
// owner ends, moved and never copied, like UniqueFd for a descriptor. A
// range of length zero owns nothing (the view of an empty file keeps a
// valid address that was never mapped). Not thread-safe; the owner
// decides who may touch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vemo::platform {

class UniqueMapping {
public:
    UniqueMapping() = default;
    UniqueMapping(void* address, std::size_t length)
        : address_(static_cast<std::uint8_t*>(address))
        , length_(length)
    {
    }
    UniqueMapping(UniqueMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr))
        , length_(std::exchange(other.length_, 0))
    {
    }
    UniqueMapping& operator=(UniqueMapping&& other) noexcept;
    UniqueMapping(const UniqueMapping&) = delete;
    UniqueMapping& operator=(const UniqueMapping&) = delete;
    ~UniqueMapping() { reset(); }

    std::uint8_t* data() const { return address_; }
    std::size_t size() const { return length_; }
    // Unmaps what is held; the owner holds nothing afterwards.
    void reset();
    // Gives the range up without unmapping it: it stays mapped for the
    // rest of the process.
    void release();

private:
    std::uint8_t* address_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace vemo::platform
