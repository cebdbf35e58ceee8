// Bit fields of a roaming list: the list is a string of bits numbered from
// the most significant bit of its first byte, and every field is stored most
// significant bit first. Plain functions for fields at a known place, and a
// bounded reader and writer that walk a list field by field. Caller-owned
// buffers only; each object belongs to the one thread using it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vemo::prl {

inline constexpr unsigned kMaxFieldBits = 16;

// The field of `width` (0 to 16) bits that starts `bitOffset` bits into
// `bytes`. The caller makes sure the field lies inside `bytes`.
std::uint16_t readBits(std::span<const std::uint8_t> bytes, std::size_t bitOffset, unsigned width);

// Writes the low `width` bits of `value` at `bitOffset`, leaving every other
// bit of `bytes` as it was. The caller makes sure the field lies inside.
void writeBits(std::span<std::uint8_t> bytes, std::size_t bitOffset, unsigned width, std::uint16_t value);

// Reads fields one after the other from the first `bitLength` bits of a
// list. A field that would run past that end reads as 0 and marks the reader
// failed for good, so a decoder checks once after a record instead of after
// every field.
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> bytes, std::size_t bitLength);

    std::uint16_t take(unsigned width);

    // The same, in the shape the record layouts share with BitWriter.
    template <typename T> void field(unsigned width, T& value) { value = static_cast<T>(take(width)); }

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return failed_ ? 0 : bitLength_ - position_; }
    bool failed() const { return failed_; }
    static constexpr bool kReading = true;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t bitLength_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Appends fields to a byte vector that grows as needed, up to `maxBytes`.
// A value that does not fit its width, or a list that would grow past
// `maxBytes`, marks the writer failed for good and writes nothing more.
class BitWriter {
public:
    BitWriter(std::vector<std::uint8_t>& out, std::size_t maxBytes);

    void put(unsigned width, unsigned value);

    template <typename T> void field(unsigned width, const T& value) { put(width, static_cast<unsigned>(value)); }

    std::size_t position() const { return position_; }
    bool failed() const { return failed_; }
    // Failed because the list would have grown past `maxBytes`.
    bool tooLong() const { return tooLong_; }
    static constexpr bool kReading = false;

private:
    std::vector<std::uint8_t>& out_;
    std::size_t maxBytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
    bool tooLong_ = false;
};

} // namespace vemo::prl
