// "Echo and fill": the client reads most reply fields backwards from the
// reply's end, so a phone's default reply is the request itself with its
// out-fields written in place and nothing appended after the last field.
// A ReplyBuilder starts as a copy of the request (or of a few header bytes)
// and writes fields at fixed offsets, growing with zeros where a reply is
// longer than its request. Value type, one user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/bytes.h"

namespace vemo::sim {

class ReplyBuilder {
public:
    // An empty packet, built by appending.
    ReplyBuilder() = default;
    // The request echoed.
    explicit ReplyBuilder(ByteView request)
        : bytes_(request.begin(), request.end())
    {
    }
    // The request's first `count` bytes (fewer when it is shorter).
    static ReplyBuilder header(ByteView request, std::size_t count);

    ReplyBuilder& u8(std::size_t offset, std::uint8_t value);
    ReplyBuilder& u16(std::size_t offset, std::uint16_t value);
    ReplyBuilder& u32(std::size_t offset, std::uint32_t value);
    ReplyBuilder& bytes(std::size_t offset, ByteView data);
    // Characters without terminator, cut or zero-padded to `width`.
    ReplyBuilder& text(std::size_t offset, std::string_view value, std::size_t width);
    ReplyBuilder& resize(std::size_t size);

    ReplyBuilder& appendU8(std::uint8_t value) { return u8(bytes_.size(), value); }
    ReplyBuilder& appendU16(std::uint16_t value) { return u16(bytes_.size(), value); }
    ReplyBuilder& appendU32(std::uint32_t value) { return u32(bytes_.size(), value); }
    ReplyBuilder& appendBytes(ByteView data) { return bytes(bytes_.size(), data); }
    // Characters and a terminating zero.
    ReplyBuilder& appendCString(std::string_view value);

    std::size_t size() const { return bytes_.size(); }
    Bytes take() { return std::move(bytes_); }

private:
    void ensure(std::size_t end);

    Bytes bytes_;
};

} // namespace vemo::sim
