// Bounded reads of a received packet at fixed offsets: a field the packet
// does not hold reads as its fallback (0, or an empty text) instead of
// reaching past the packet. The EFS2 replies, the phone's messages in the
// asynchronous dump and the log masks are read through it. A view of bytes
// someone else owns; plain functions, safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vemo::client {

class PacketView {
public:
    PacketView(const unsigned char* data, std::size_t size)
        : data_(data)
        , size_(data != nullptr ? size : 0)
    {
    }

    std::size_t size() const { return size_; }
    const unsigned char* data() const { return data_; }
    // Whether `width` bytes from `offset` lie inside the packet.
    bool has(std::size_t offset, std::size_t width) const { return offset <= size_ && width <= size_ - offset; }

    std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? data_[offset] : 0; }
    std::uint16_t u16(std::size_t offset) const
    {
        return has(offset, 2) ? static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8) : 0;
    }
    std::uint32_t u32(std::size_t offset) const
    {
        if (!has(offset, 4)) {
            return 0;
        }
        return static_cast<std::uint32_t>(data_[offset]) | static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(data_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(data_[offset + 3]) << 24;
    }
    // The text that starts at `offset`: up to its terminator, the packet's
    // end or `limit` characters, whichever comes first.
    std::string_view text(std::size_t offset, std::size_t limit = static_cast<std::size_t>(-1)) const
    {
        if (offset >= size_) {
            return {};
        }
        const std::size_t room = std::min(limit, size_ - offset);
        const auto* start = reinterpret_cast<const char*>(data_ + offset);
        const void* end = std::memchr(start, 0, room);
        return {start, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : room};
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// Writes a 32-bit value little-endian at `at` (four bytes the caller has).
inline void storeU32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Copies a text into a caller's buffer of `size` bytes, cut to fit and always
// terminated; nothing for a null buffer or a size of 0.
inline void copyTerminated(std::string_view text, char* out, std::size_t size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    const std::size_t kept = std::min(text.size(), size - 1);
    if (kept > 0) {
        std::memcpy(out, text.data(), kept);
    }
    out[kept] = '\0';
}

} // namespace vemo::client
