// Little-endian fields of the phone's packets, read and written with every
// access checked against the buffer: a read past the end yields 0 (or an
// empty span or text) and marks the reader failed; a write that does not
// fit writes nothing and marks the writer failed. Plain values over bytes
// someone else owns; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vemo::protocol {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }
    // A null pointer reads as an empty buffer.
    ByteReader(const std::uint8_t* data, std::size_t size)
        : bytes_(data, data != nullptr ? size : 0)
    {
    }

    std::size_t size() const { return bytes_.size(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // Whether `width` bytes from `offset` lie inside the buffer.
    bool has(std::size_t offset, std::size_t width) const
    {
        return offset <= bytes_.size() && width <= bytes_.size() - offset;
    }
    // False once any read reached past the end.
    bool ok() const { return !failed_; }

    // Fields at fixed offsets: 0 when the buffer does not hold them.
    std::uint8_t u8(std::size_t offset) const;
    std::uint16_t u16(std::size_t offset) const;
    std::uint32_t u32(std::size_t offset) const;
    // `count` bytes from `offset`; empty when the buffer does not hold them.
    std::span<const std::uint8_t> span(std::size_t offset, std::size_t count) const;
    // The bytes from `offset` to the end (empty past the end, not a failure).
    std::span<const std::uint8_t> rest(std::size_t offset) const;
    // At most `count` bytes from `offset`, cut at the end (not a failure).
    std::span<const std::uint8_t> upTo(std::size_t offset, std::size_t count) const;
    // The text from `offset`: up to its terminator, the end of the buffer or
    // `limit` characters, whichever comes first (empty past the end).
    std::string_view text(std::size_t offset, std::size_t limit = static_cast<std::size_t>(-1)) const;

    // Fields in order from the read position, which moves past each field
    // read; a field the buffer does not hold reads 0 and moves nothing.
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    void seek(std::size_t offset);
    std::uint8_t readU8();
    std::uint16_t readU16();
    std::uint32_t readU32();
    std::span<const std::uint8_t> read(std::size_t count);
    void skip(std::size_t count) { read(count); }

private:
    bool check(std::size_t offset, std::size_t width) const;

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    // A reader is a value on the stack of one thread; the failure mark is
    // set by the const field reads too.
    mutable bool failed_ = false;
};

// Appends to a caller's growing vector, or fills a caller's fixed buffer.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out)
        : vector_(&out)
        , used_(out.size())
    {
    }
    explicit ByteWriter(std::span<std::uint8_t> buffer)
        : buffer_(buffer)
    {
    }
    ByteWriter(std::uint8_t* buffer, std::size_t size)
        : buffer_(buffer, buffer != nullptr ? size : 0)
    {
    }

    ByteWriter& u8(std::uint32_t value);
    ByteWriter& u16(std::uint32_t value);
    ByteWriter& u32(std::uint32_t value);
    ByteWriter& bytes(std::span<const std::uint8_t> data);
    ByteWriter& bytes(const void* data, std::size_t size);
    // `count` bytes of `value`.
    ByteWriter& fill(std::uint8_t value, std::size_t count);
    // The characters of `text`, without a terminator.
    ByteWriter& chars(std::string_view text) { return bytes(text.data(), text.size()); }

    // Overwrites a field already written (a length known only at the end).
    ByteWriter& u16At(std::size_t offset, std::uint32_t value);
    ByteWriter& u32At(std::size_t offset, std::uint32_t value);

    // Bytes written so far (into a vector: its whole size).
    std::size_t size() const { return used_; }
    // False once a write did not fit.
    bool ok() const { return !failed_; }
    std::span<const std::uint8_t> written() const;

private:
    std::uint8_t* room(std::size_t width);
    std::uint8_t* at(std::size_t offset, std::size_t width);

    std::vector<std::uint8_t>* vector_ = nullptr;
    std::span<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Single fields for callers that hold a fixed record of known size.
std::uint16_t loadU16(const std::uint8_t* at);
std::uint32_t loadU32(const std::uint8_t* at);
void storeU16(std::uint8_t* at, std::uint32_t value);
void storeU32(std::uint8_t* at, std::uint32_t value);
// The few big-endian fields of files from elsewhere (a roaming list's
// length and CRC, a dialing plan's sum, an Intel hex record's address).
std::uint16_t loadU16Be(const std::uint8_t* at);
std::uint32_t loadU32Be(const std::uint8_t* at);

} // namespace vemo::protocol
