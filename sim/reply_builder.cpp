/*
 * Implements ReplyBuilder's positional writes. Each writer first calls ensure() to grow the buffer
 * with zero bytes up to the end of its field, then stores the field at its offset. A write past
 * the end therefore lengthens the reply, and a write inside it overwrites echoed request bytes.
 * The append forms are the same writes made at the current size.
 */
#include "sim/reply_builder.h"

#include <algorithm>

namespace vemo::sim {

ReplyBuilder ReplyBuilder::header(ByteView request, std::size_t count)
{
    ReplyBuilder builder;
    // A count larger than the request keeps the whole request.
    const auto kept = request.first(std::min(count, request.size()));
    builder.bytes_.assign(kept.begin(), kept.end());
    return builder;
}

void ReplyBuilder::ensure(std::size_t end)
{
    // Only grows the buffer; resize() is the only way to shorten it.
    if (bytes_.size() < end) {
        bytes_.resize(end, 0);
    }
}

ReplyBuilder& ReplyBuilder::u8(std::size_t offset, std::uint8_t value)
{
    ensure(offset + 1);
    bytes_[offset] = value;
    return *this;
}

ReplyBuilder& ReplyBuilder::u16(std::size_t offset, std::uint16_t value)
{
    ensure(offset + 2);
    putU16(bytes_, offset, value);
    return *this;
}

ReplyBuilder& ReplyBuilder::u32(std::size_t offset, std::uint32_t value)
{
    // The low half goes at offset and the high half at offset + 2, each in putU16's byte order.
    u16(offset, static_cast<std::uint16_t>(value));
    return u16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

ReplyBuilder& ReplyBuilder::bytes(std::size_t offset, ByteView data)
{
    ensure(offset + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

ReplyBuilder& ReplyBuilder::text(std::size_t offset, std::string_view value, std::size_t width)
{
    ensure(offset + width);
    const std::size_t kept = std::min(value.size(), width);
    std::copy_n(value.begin(), kept, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    // For example, "ab" written with width 4 gives 'a', 'b', 0, 0.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset + kept), width - kept, 0);
    return *this;
}

ReplyBuilder& ReplyBuilder::resize(std::size_t size)
{
    bytes_.resize(size, 0);
    return *this;
}

ReplyBuilder& ReplyBuilder::appendCString(std::string_view value)
{
    appendBytes(vemo::sim::view(value));
    return appendU8(0);
}

} // namespace vemo::sim
