/*
 * Reads and writes bit fields stored most significant bit first. readBits and writeBits work at a
 * given bit offset. BitReader and BitWriter call them at a running position, and first check each
 * field against a bit length or a byte cap. Once either class fails it stays failed, so later
 * calls do nothing and the caller checks only at the end.
 */
#include "phone/prl/bit_field.h"

namespace vemo::prl {

std::uint16_t readBits(std::span<const std::uint8_t> bytes, std::size_t bitOffset, unsigned width)
{
    // A zero-width field touches no byte, so an offset at the very end of `bytes` still works.
    if (width == 0) {
        return 0;
    }
    // A field of up to 16 bits spans at most three bytes: gather them into
    // one word, most significant first, and cut the field out of it.
    const std::size_t first = bitOffset / 8;
    const unsigned skip = static_cast<unsigned>(bitOffset % 8);
    const std::size_t last = (bitOffset + width + 7) / 8;
    std::uint32_t word = 0;
    unsigned gathered = 0;
    for (std::size_t index = first; index < last; ++index) {
        word = (word << 8) | bytes[index];
        gathered += 8;
    }
    // For offset 13 and width 5, bytes 1 and 2 are gathered into 16 bits and skip is 5. The field
    // therefore sits 16 - 5 - 5 = 6 bits above the bottom of the word.
    const unsigned shift = gathered - skip - width;
    return static_cast<std::uint16_t>((word >> shift) & ((1U << width) - 1));
}

void writeBits(std::span<std::uint8_t> bytes, std::size_t bitOffset, unsigned width, std::uint16_t value)
{
    std::size_t position = bitOffset;
    unsigned left = width;
    while (left > 0) {
        const unsigned skip = static_cast<unsigned>(position % 8);
        // Each pass fills what remains of one byte. For offset 6 and width 5, the first pass
        // writes 2 bits at the bottom of byte 0 and the second pass writes 3 bits at the top of
        // byte 1.
        const unsigned here = left < 8 - skip ? left : 8 - skip;
        // The next `here` bits of the value, placed below the byte's `skip` bits.
        const unsigned part = (value >> (left - here)) & ((1U << here) - 1);
        const unsigned shift = 8 - skip - here;
        const unsigned mask = ((1U << here) - 1) << shift;
        std::uint8_t& byte = bytes[position / 8];
        byte = static_cast<std::uint8_t>((byte & ~mask) | (part << shift));
        position += here;
        left -= here;
    }
}

BitReader::BitReader(std::span<const std::uint8_t> bytes, std::size_t bitLength)
    : bytes_(bytes)
    , bitLength_(bitLength < bytes.size() * 8 ? bitLength : bytes.size() * 8)
{
}

std::uint16_t BitReader::take(unsigned width)
{
    // position_ never passes bitLength_, so the subtraction cannot wrap.
    if (failed_ || width > kMaxFieldBits || width > bitLength_ - position_) {
        failed_ = true;
        return 0;
    }
    const std::uint16_t value = readBits(bytes_, position_, width);
    position_ += width;
    return value;
}

BitWriter::BitWriter(std::vector<std::uint8_t>& out, std::size_t maxBytes)
    : out_(out)
    , maxBytes_(maxBytes)
{
    out_.clear();
}

void BitWriter::put(unsigned width, unsigned value)
{
    if (failed_ || width > kMaxFieldBits || (width < 32 && (value >> width) != 0)) {
        failed_ = true;
        return;
    }
    // Zero-filled bytes are added only after the whole field is known to fit, so out_ never grows
    // past maxBytes_.
    const std::size_t bytesNeeded = (position_ + width + 7) / 8;
    if (bytesNeeded > maxBytes_) {
        failed_ = true;
        tooLong_ = true;
        return;
    }
    if (bytesNeeded > out_.size()) {
        out_.resize(bytesNeeded, 0);
    }
    writeBits(out_, position_, width, static_cast<std::uint16_t>(value));
    position_ += width;
}

} // namespace vemo::prl
