/*
 * Implements the checked little-endian reader and writer declared in byte_io.h, plus unchecked
 * single-field helpers. Every ByteReader access goes through check(), which asks has() and sets
 * the sticky failure mark on a miss. ByteWriter appends go through room(), which either grows the
 * caller's vector or claims space in the fixed buffer. Overwrites go through at(), which only
 * reaches bytes already written. Once set, failed_ is never cleared, so a caller can chain many
 * writes and test ok() once at the end. The load/store helpers check no bounds at all.
 */
#include "protocol/byte_io.h"

#include <algorithm>
#include <cstring>

namespace vemo::protocol {

std::uint16_t loadU16(const std::uint8_t* at)
{
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t loadU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8
        | static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t loadU16Be(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t loadU32Be(const std::uint8_t* at)
{
    // High half first: bytes 12 34 56 78 give 0x12345678.
    return std::uint32_t{loadU16Be(at)} << 16 | loadU16Be(at + 2);
}

// Only the low 16 bits of `value` are stored; any higher bits are dropped silently.
void storeU16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void storeU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Sets the failure mark on a miss and never clears it, so a later in-range read does not make ok()
// true again.
bool ByteReader::check(std::size_t offset, std::size_t width) const
{
    if (has(offset, width)) {
        return true;
    }
    failed_ = true;
    return false;
}

std::uint8_t ByteReader::u8(std::size_t offset) const
{
    // A missing field and a stored 0 both return 0; only ok() tells them apart.
    return check(offset, 1) ? bytes_[offset] : 0;
}

std::uint16_t ByteReader::u16(std::size_t offset) const
{
    return check(offset, 2) ? loadU16(bytes_.data() + offset) : 0;
}

std::uint32_t ByteReader::u32(std::size_t offset) const
{
    return check(offset, 4) ? loadU32(bytes_.data() + offset) : 0;
}

std::span<const std::uint8_t> ByteReader::span(std::size_t offset, std::size_t count) const
{
    return check(offset, count) ? bytes_.subspan(offset, count) : std::span<const std::uint8_t>{};
}

std::span<const std::uint8_t> ByteReader::rest(std::size_t offset) const
{
    // This does not go through check(): an offset at or past the end yields an empty span without
    // marking the reader failed.
    return offset < bytes_.size() ? bytes_.subspan(offset) : std::span<const std::uint8_t>{};
}

std::span<const std::uint8_t> ByteReader::upTo(std::size_t offset, std::size_t count) const
{
    const auto tail = rest(offset);
    // Example: a 10-byte buffer with offset 8 and count 5 gives the last 2 bytes.
    return tail.first(std::min(count, tail.size()));
}

std::string_view ByteReader::text(std::size_t offset, std::size_t limit) const
{
    if (offset >= bytes_.size()) {
        return {};
    }
    // The search for the terminator is bounded by `room`, so it never reads past the buffer even
    // when no zero byte is present.
    const std::size_t room = std::min(limit, bytes_.size() - offset);
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + offset);
    const void* end = std::memchr(start, 0, room);
    // With bytes "AB\0C" and offset 0 the result is "AB"; with limit 1 it is "A"; with no zero
    // byte in range the whole range is returned.
    return {start, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - start) : room};
}

void ByteReader::seek(std::size_t offset)
{
    // A width of 0 allows offset == size(), which is the end position. Anything beyond that marks
    // the reader failed and leaves the position where it was.
    if (check(offset, 0)) {
        position_ = offset;
    }
}

std::uint8_t ByteReader::readU8()
{
    if (!check(position_, 1)) {
        return 0;
    }
    return bytes_[position_++];
}

std::uint16_t ByteReader::readU16()
{
    if (!check(position_, 2)) {
        return 0;
    }
    // The position moves first, and the field is then loaded from the two bytes just passed.
    position_ += 2;
    return loadU16(bytes_.data() + position_ - 2);
}

std::uint32_t ByteReader::readU32()
{
    if (!check(position_, 4)) {
        return 0;
    }
    position_ += 4;
    return loadU32(bytes_.data() + position_ - 4);
}

// A count of 0 succeeds even at the end and returns an empty span.
std::span<const std::uint8_t> ByteReader::read(std::size_t count)
{
    if (!check(position_, count)) {
        return {};
    }
    position_ += count;
    return bytes_.subspan(position_ - count, count);
}

// The pointer returned points into the vector or buffer and is valid only until the next append,
// because a vector resize may move its storage.
std::uint8_t* ByteWriter::room(std::size_t width)
{
    if (failed_) {
        return nullptr;
    }
    if (vector_ != nullptr) {
        vector_->resize(vector_->size() + width);
        // used_ is resynced to the vector's size, so bytes the caller appended directly between
        // writes are counted too.
        used_ = vector_->size();
        return vector_->data() + used_ - width;
    }
    // used_ never exceeds buffer_.size(), so this subtraction cannot wrap.
    if (width > buffer_.size() - used_) {
        failed_ = true;
        return nullptr;
    }
    used_ += width;
    return buffer_.data() + used_ - width;
}

std::uint8_t* ByteWriter::at(std::size_t offset, std::size_t width)
{
    // The offset is tested first so that used_ - offset cannot wrap. With used_ = 6, at(4, 2)
    // succeeds but at(5, 2) fails and marks the whole writer failed.
    if (offset > used_ || width > used_ - offset) {
        failed_ = true;
        return nullptr;
    }
    return (vector_ != nullptr ? vector_->data() : buffer_.data()) + offset;
}

ByteWriter& ByteWriter::u8(std::uint32_t value)
{
    if (std::uint8_t* out = room(1)) {
        *out = static_cast<std::uint8_t>(value);
    }
    return *this;
}

ByteWriter& ByteWriter::u16(std::uint32_t value)
{
    if (std::uint8_t* out = room(2)) {
        storeU16(out, value);
    }
    return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t value)
{
    if (std::uint8_t* out = room(4)) {
        storeU32(out, value);
    }
    return *this;
}

ByteWriter& ByteWriter::bytes(std::span<const std::uint8_t> data)
{
    return bytes(data.data(), data.size());
}

ByteWriter& ByteWriter::bytes(const void* data, std::size_t size)
{
    // An empty write returns before the null test, so (nullptr, 0) is accepted and does not fail.
    if (size == 0) {
        return *this;
    }
    if (data == nullptr) {
        failed_ = true;
        return *this;
    }
    if (std::uint8_t* out = room(size)) {
        std::memcpy(out, data, size);
    }
    return *this;
}

ByteWriter& ByteWriter::fill(std::uint8_t value, std::size_t count)
{
    // A count of 0 still calls room(0), which returns null once the writer has failed; the count
    // test keeps memset from running for zero bytes.
    if (std::uint8_t* out = room(count); out != nullptr && count != 0) {
        std::memset(out, value, count);
    }
    return *this;
}

ByteWriter& ByteWriter::u16At(std::size_t offset, std::uint32_t value)
{
    if (std::uint8_t* out = at(offset, 2)) {
        storeU16(out, value);
    }
    return *this;
}

ByteWriter& ByteWriter::u32At(std::size_t offset, std::uint32_t value)
{
    if (std::uint8_t* out = at(offset, 4)) {
        storeU32(out, value);
    }
    return *this;
}

std::span<const std::uint8_t> ByteWriter::written() const
{
    // In vector mode this includes any bytes the vector held before the writer was made, matching
    // size().
    if (vector_ != nullptr) {
        return *vector_;
    }
    return buffer_.first(used_);
}

} // namespace vemo::protocol
