/*
 * Test helpers built on the backup stream routines. They create COM memory streams and in-memory
 * storages, read and write raw elements, and make deterministic byte patterns. Failures are
 * reported through gtest EXPECT and ASSERT, so a broken helper marks the test as failed instead of
 * throwing. MemoryConfiguration builds a root storage in memory with a "default" child storage to
 * attach to.
 */
#include "agents/download/backup/tests/backup_test_support.h"

#include <gtest/gtest.h>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/backup/backup_streams.h"
#include "com/memory_stream.h"
#include "com/task_memory.h"

namespace vemo::backup::testing {

using com::ComPtr;

ComPtr<IStream> memoryStream(const Bytes& bytes)
{
    ComPtr<IStream> stream;
    // A null HGLOBAL with TRUE has the stream allocate its own memory and free it on its last
    // release.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
    ULONG written = 0;
    // The write leaves the position at the end, which is why callers are told not to rely on it.
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    return stream;
}

ULONGLONG streamPosition(IStream* stream)
{
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(com::largeInteger(0), STREAM_SEEK_CUR, &position), S_OK);
    return position.QuadPart;
}

Bytes streamBytes(IStream* stream)
{
    // The position is saved here and restored by the final Seek, so reading the whole stream does
    // not disturb a caller that checks the position afterwards.
    const ULONGLONG position = streamPosition(stream);
    ULONGLONG size = 0;
    EXPECT_EQ(streamSize(stream, &size), S_OK);
    Bytes bytes(static_cast<std::size_t>(size));
    EXPECT_EQ(rewind(stream), S_OK);
    EXPECT_EQ(readExactly(stream, bytes.data(), static_cast<ULONG>(size)), S_OK);
    EXPECT_EQ(stream->Seek(com::largeInteger(static_cast<LONGLONG>(position)), STREAM_SEEK_SET, nullptr), S_OK);
    return bytes;
}

void putStream(IStorage* storage, const std::string& name, const Bytes& bytes)
{
    ASSERT_EQ(writeWholeStream(storage, name.c_str(), bytes), S_OK) << name;
}

Bytes getStream(IStorage* storage, const std::string& name)
{
    Bytes bytes;
    // 1 << 24 caps the read at 16 MiB, which is far above any stream these tests plant.
    EXPECT_EQ(readWholeStream(storage, name.c_str(), 1u << 24, bytes), S_OK) << name;
    return bytes;
}

bool hasElement(IStorage* storage, const std::string& name)
{
    for (const auto& listed : names(storage)) {
        if (listed == name) {
            return true;
        }
    }
    return false;
}

ComPtr<IStorage> openStorage(IStorage* parent, const std::string& name)
{
    ComPtr<IStorage> storage;
    EXPECT_EQ(parent->OpenStorage(name.c_str(), nullptr, kOpenTransacted, nullptr, 0, storage.GetAddressOf()), S_OK)
        << name;
    return storage;
}

ComPtr<IStorage> createStorage(IStorage* parent, const std::string& name)
{
    ComPtr<IStorage> storage;
    EXPECT_EQ(parent->CreateStorage(name.c_str(), kCreateTransacted, 0, 0, storage.GetAddressOf()), S_OK) << name;
    return storage;
}

std::vector<std::string> names(IStorage* storage)
{
    std::vector<std::string> listed;
    EXPECT_EQ(elementNames(storage, 0, listed), S_OK);
    return listed;
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Example: i = 1, seed = 3 gives 131 + 21 + 0 = 152. The i >> 8 term shifts each 256-byte
        // block, so the pattern does not repeat every 256 bytes.
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

MemoryConfiguration::MemoryConfiguration()
{
    EXPECT_EQ(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, root.GetAddressOf()),
        S_OK);
    configuration = createStorage(root.Get(), "default");
}

} // namespace vemo::backup::testing
