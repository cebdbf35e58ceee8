// The streams the roaming-list tests hand to the service-programming module
// and read back, and a well-formed IS-683-A list to put in them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "com/memory_stream.h"
#include "phone/prl/prl_crc.h"

namespace vemo::phone::test {

// A memory stream holding `bytes`, positioned at its start.
inline com::ComPtr<IStream> streamWith(const std::vector<std::uint8_t>& bytes)
{
    com::ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    ULONG written = 0;
    if (!bytes.empty()) {
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    }
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// All a stream holds.
inline std::vector<std::uint8_t> contents(IStream* stream)
{
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<std::uint8_t> bytes(stat.cbSize.QuadPart);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    bytes.resize(got);
    return bytes;
}

// A bare IS-683-A list of `size` bytes: its size first, its CRC last.
inline std::vector<std::uint8_t> is683AList(std::size_t size)
{
    std::vector<std::uint8_t> list(size);
    for (std::size_t i = 0; i < size; ++i) {
        list[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    list[0] = static_cast<std::uint8_t>(size >> 8);
    list[1] = static_cast<std::uint8_t>(size);
    const std::uint16_t crc = prl::crc16(std::span<const std::uint8_t>(list).first(size - 2));
    list[size - 2] = static_cast<std::uint8_t>(crc >> 8);
    list[size - 1] = static_cast<std::uint8_t>(crc);
    return list;
}

} // namespace vemo::phone::test
