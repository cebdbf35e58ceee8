/*
 * Tests three IStream-style backings: a memory stream over an HGLOBAL, ILockBytes on memory, and
 * file streams from SHCreateStreamOnFile(Ex). Helpers build a memory stream, seek, report the
 * position and read the whole content while keeping the position. The step table runs each case on
 * a fresh ten-digit stream and checks the result, the byte count, the new position and the full
 * content. The remaining tests cover clones sharing one block, streams over a caller's block, bad
 * arguments, offset-based lock bytes, and file open rules and access modes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "com/file_stream.h"
#include "com/lock_bytes.h"
#include "com/memory_stream.h"
#include "com/object.h"
#include "com/task_memory.h"
#include "com/tests/temporary_folder.h"

namespace vemo::com {
namespace {

using namespace std::string_literals;

// The stream owns its block (delete-on-release TRUE) and is left positioned at the end of
// `content`. EXPECT is used rather than ASSERT because gtest's ASSERT needs a void function.
ComPtr<IStream> memoryStream(std::string_view content)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
    EXPECT_EQ(written, content.size());
    return stream;
}

ULONGLONG seek(IStream* stream, LONGLONG move, DWORD origin = STREAM_SEEK_SET)
{
    // The position starts zeroed, so a seek that writes nothing back returns 0.
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(largeInteger(move), origin, &position), S_OK);
    return position.QuadPart;
}

ULONGLONG positionOf(IStream* stream)
{
    // A zero move from the current position reports the position without changing it.
    return seek(stream, 0, STREAM_SEEK_CUR);
}

std::string contentOf(IStream* stream)
{
    // The caller's position is saved and restored, so content checks never disturb the step under
    // test.
    const ULONGLONG saved = positionOf(stream);
    STATSTG stat{};
    // STATFLAG_NONAME asks for no name, so nothing is allocated that would need freeing.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // The buffer is filled with '?' so any byte not read stays visible in a mismatch.
    std::string content(stat.cbSize.QuadPart, '?');
    seek(stream, 0);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(content.data(), static_cast<ULONG>(content.size()), &read), S_OK);
    EXPECT_EQ(read, content.size());
    seek(stream, static_cast<LONGLONG>(saved));
    return content;
}

// ReadNull reads with a null buffer to check the pointer test.
enum class Op { Read, Write, Seek, SetSize, CopyTo, ReadNull };

struct StreamCase {
    const char* name;
    ULONGLONG start; // position before the step (may lie past the end)
    Op op;
    // Seek takes a signed move here; SetSize and CopyTo cast it to unsigned.
    LONGLONG amount; // bytes to read or copy, seek move, new size
    DWORD origin; // for Seek
    std::string data; // written, or expected read or copied
    HRESULT hr;
    ULONGLONG count; // bytes read, written or copied
    ULONGLONG position; // after the step
    // Expected content of the whole stream after the step.
    std::string content;
};

TEST(MemoryStreamTest, StepTable)
{
    const std::string digits = "0123456789";
    // Example: "write past the end fills zeros" starts at 12 on 10 bytes; writing "Q" leaves bytes
    // 10 and 11 as zeros, giving size and position 13. "write beyond 4 GiB" would pass the 32-bit
    // size limit, so nothing is written and the position stays at 0xFFFFFFFF.
    const StreamCase cases[] = {
        {"read inside", 2, Op::Read, 3, 0, "234", S_OK, 3, 5, digits},
        {"read across the end", 8, Op::Read, 5, 0, "89", S_OK, 2, 10, digits},
        {"read at the end", 10, Op::Read, 4, 0, "", S_OK, 0, 10, digits},
        {"read past the end", 15, Op::Read, 1, 0, "", S_OK, 0, 15, digits},
        {"read without a buffer", 0, Op::ReadNull, 1, 0, "", STG_E_INVALIDPOINTER, 0, 0, digits},
        {"write inside", 3, Op::Write, 0, 0, "ab", S_OK, 2, 5, "012ab56789"},
        {"write across the end", 8, Op::Write, 0, 0, "xyz", S_OK, 3, 11, "01234567xyz"},
        {"write past the end fills zeros", 12, Op::Write, 0, 0, "Q", S_OK, 1, 13, digits + "\0\0Q"s},
        {"write beyond 4 GiB", 0xFFFFFFFFull, Op::Write, 0, 0, "a", STG_E_MEDIUMFULL, 0, 0xFFFFFFFFull, digits},
        {"seek from the start", 7, Op::Seek, 4, STREAM_SEEK_SET, "", S_OK, 0, 4, digits},
        {"seek before the start", 7, Op::Seek, -1, STREAM_SEEK_SET, "", STG_E_INVALIDFUNCTION, 0, 7, digits},
        {"seek back from here", 5, Op::Seek, -2, STREAM_SEEK_CUR, "", S_OK, 0, 3, digits},
        {"seek back too far", 2, Op::Seek, -3, STREAM_SEEK_CUR, "", STG_E_INVALIDFUNCTION, 0, 2, digits},
        {"seek from the end", 0, Op::Seek, -3, STREAM_SEEK_END, "", S_OK, 0, 7, digits},
        {"seek past the end", 0, Op::Seek, 5, STREAM_SEEK_END, "", S_OK, 0, 15, digits},
        {"seek with a bad origin", 4, Op::Seek, 0, 3, "", STG_E_INVALIDFUNCTION, 0, 4, digits},
        {"shrink keeps the position", 6, Op::SetSize, 4, 0, "", S_OK, 0, 6, "0123"},
        {"grow adds zeros", 1, Op::SetSize, 12, 0, "", S_OK, 0, 1, digits + "\0\0"s},
        {"size beyond 4 GiB", 1, Op::SetSize, 0x100000000ll, 0, "", STG_E_INVALIDFUNCTION, 0, 1, digits},
        {"copy a part", 2, Op::CopyTo, 4, 0, "2345", S_OK, 4, 6, digits},
        {"copy more than is left", 7, Op::CopyTo, 100, 0, "789", S_OK, 3, 10, digits},
        {"copy at the end", 10, Op::CopyTo, 5, 0, "", S_OK, 0, 10, digits},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto stream = memoryStream(digits);
        // Seeking past the end is allowed, so starts such as 15 are reached directly.
        ASSERT_EQ(seek(stream.Get(), static_cast<LONGLONG>(test.start)), test.start);
        ULONGLONG count = 0;
        HRESULT hr = E_UNEXPECTED;
        std::string got;
        switch (test.op) {
        case Op::Read:
        case Op::ReadNull: {
            // The buffer is trimmed to the count reported, so only bytes actually read are
            // compared.
            got.assign(static_cast<std::size_t>(test.amount), '?');
            // 99 is a sentinel: cases expecting count 0, including the failing null-buffer read,
            // prove the stream always writes the count back.
            ULONG read = 99;
            hr = stream->Read(test.op == Op::Read ? got.data() : nullptr, static_cast<ULONG>(test.amount), &read);
            got.resize(read);
            count = read;
            break;
        }
        case Op::Write: {
            ULONG written = 99;
            hr = stream->Write(test.data.data(), static_cast<ULONG>(test.data.size()), &written);
            count = written;
            break;
        }
        case Op::Seek: {
            // The position Seek reports is not used; the common check below reads it again through
            // positionOf.
            ULARGE_INTEGER position{};
            hr = stream->Seek(largeInteger(test.amount), test.origin, &position);
            break;
        }
        case Op::SetSize: hr = stream->SetSize(ulargeInteger(static_cast<ULONGLONG>(test.amount))); break;
        case Op::CopyTo: {
            ComPtr<IStream> target;
            // Copying into a fresh memory stream lets the copied bytes be read back as `got`.
            ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, target.GetAddressOf()), S_OK);
            ULARGE_INTEGER read{};
            ULARGE_INTEGER written{};
            hr = stream->CopyTo(target.Get(), ulargeInteger(static_cast<ULONGLONG>(test.amount)), &read, &written);
            // Both copy counters must agree for every copy.
            EXPECT_EQ(read.QuadPart, written.QuadPart);
            count = written.QuadPart;
            got = contentOf(target.Get());
            break;
        }
        }
        EXPECT_EQ(hr, test.hr);
        EXPECT_EQ(count, test.count);
        // Only Read and CopyTo produce bytes; for Write, `data` is the input.
        if (test.op == Op::Read || test.op == Op::CopyTo) {
            EXPECT_EQ(got, test.data);
        }
        EXPECT_EQ(positionOf(stream.Get()), test.position);
        EXPECT_EQ(contentOf(stream.Get()), test.content);
    }
}

TEST(MemoryStreamTest, ShrinkingThenGrowingNeverShowsOldBytes)
{
    auto stream = memoryStream("secret-pin");
    ASSERT_EQ(stream->SetSize(ulargeInteger(2)), S_OK);
    // Shrinking to 2 and growing to 6 must zero bytes 2 to 5, not bring back "cret".
    ASSERT_EQ(stream->SetSize(ulargeInteger(6)), S_OK);
    EXPECT_EQ(contentOf(stream.Get()), "se\0\0\0\0"s);
}

TEST(MemoryStreamTest, ClonesShareTheBytesAndKeepTheirOwnPosition)
{
    auto stream = memoryStream("abcdef");
    seek(stream.Get(), 2);
    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
    // The clone starts at its source's position but moves on its own: writing "XY" through it
    // leaves `stream` at 2.
    EXPECT_EQ(positionOf(clone.Get()), 2u);
    ASSERT_EQ(clone->Write("XY", 2, nullptr), S_OK);
    EXPECT_EQ(positionOf(stream.Get()), 2u);
    EXPECT_EQ(contentOf(stream.Get()), "abXYef");

    HGLOBAL fromStream = nullptr;
    HGLOBAL fromClone = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(stream.Get(), &fromStream), S_OK);
    ASSERT_EQ(GetHGlobalFromStream(clone.Get(), &fromClone), S_OK);
    // Both streams report the same HGLOBAL, which is how the write through the clone shows up in
    // `stream`.
    EXPECT_EQ(fromStream, fromClone);
    // The block outlives the first stream released; the last one frees it
    // (the leak checker watches).
    stream.Reset();
    // The clone still reads the shared block after the first stream is released.
    EXPECT_EQ(contentOf(clone.Get()), "abXYef");
}

TEST(MemoryStreamTest, StreamOnACallersBlock)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, 4);
    ASSERT_NE(block, nullptr);
    std::memcpy(GlobalLock(block), "PRL!", 4);
    // FALSE means the lock count is back to zero after the copy.
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    {
        ComPtr<IStream> stream;
        // FALSE for delete-on-release leaves freeing the block to the caller.
        ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.GetAddressOf()), S_OK);
        EXPECT_EQ(contentOf(stream.Get()), "PRL!");
        seek(stream.Get(), 0, STREAM_SEEK_END);
        // Writing at the end grows the caller's block from 4 to 6 bytes.
        ASSERT_EQ(stream->Write("++", 2, nullptr), S_OK);

        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
        EXPECT_EQ(stat.type, STGTY_STREAM);
        EXPECT_EQ(stat.cbSize.QuadPart, 6u);
        // A memory stream reports no name even when the name is requested.
        EXPECT_EQ(stat.pwcsName, nullptr);
        // 7 is not a valid Stat flag.
        EXPECT_EQ(stream->Stat(&stat, 7), STG_E_INVALIDFLAG);
    }
    // Without delete-on-release the block stays the caller's, grown.
    ASSERT_EQ(GlobalSize(block), 6u);
    EXPECT_EQ(std::memcmp(GlobalLock(block), "PRL!++", 6), 0);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(MemoryStreamTest, RefusesBadArguments)
{
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    auto stream = memoryStream("x");
    EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    // A null buffer is accepted when the byte count is zero.
    EXPECT_EQ(stream->Write(nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(stream->CopyTo(nullptr, ulargeInteger(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    // Region locking is not supported on memory streams.
    EXPECT_EQ(stream->LockRegion(ulargeInteger(0), ulargeInteger(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    HGLOBAL block = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &block), E_INVALIDARG);
}

TEST(LockBytesTest, OffsetReadsAndWritesOnMemory)
{
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.GetAddressOf()), S_OK);
    ULONG done = 0;
    // Writing at offset 512 grows the block to 518 bytes and zero-fills 0 to 511, so reading 8
    // bytes from 508 yields four zeros and then "sect".
    ASSERT_EQ(bytes->WriteAt(ulargeInteger(512), "sector", 6, &done), S_OK);
    EXPECT_EQ(done, 6u);
    STATSTG stat{};
    ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_LOCKBYTES);
    EXPECT_EQ(stat.cbSize.QuadPart, 518u);

    char buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(bytes->ReadAt(ulargeInteger(508), buffer, 8, &done), S_OK);
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(std::string(buffer, 8), "\0\0\0\0sect"s);
    // Reads at or beyond the end succeed with 0 bytes, even at 2^40.
    EXPECT_EQ(bytes->ReadAt(ulargeInteger(518), buffer, 8, &done), S_OK);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(bytes->ReadAt(ulargeInteger(1ull << 40), buffer, 8, &done), S_OK);
    EXPECT_EQ(done, 0u);
    // 0xFFFFFFFE plus 8 bytes would cross the 4 GiB limit, so nothing is written.
    EXPECT_EQ(bytes->WriteAt(ulargeInteger(0xFFFFFFFEull), buffer, 8, &done), STG_E_MEDIUMFULL);
    EXPECT_EQ(done, 0u);

    ASSERT_EQ(bytes->SetSize(ulargeInteger(4)), S_OK);
    ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    EXPECT_EQ(bytes->Flush(), S_OK);

    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromILockBytes(bytes.Get(), &block), S_OK);
    EXPECT_EQ(GlobalSize(block), 4u);
    auto stream = memoryStream("");
    // A stream passed as ILockBytes is refused rather than having its block returned.
    EXPECT_EQ(GetHGlobalFromILockBytes(reinterpret_cast<ILockBytes*>(stream.Get()), &block), E_INVALIDARG);
}

class FileStreamTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (folder_.path() / name).string(); }

    // A non-static member, so each test gets its own folder.
    test::TemporaryFolder folder_{"vemo-stream"};
};

TEST_F(FileStreamTest, WritesSeeksReadsAndStats)
{
    const auto file = path("Dload_COM4.dbg");
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFile(file.c_str(), STGM_CREATE | STGM_READWRITE, stream.GetAddressOf()), S_OK);
    // "hello world" is overwritten at 6 with "there"; writing "!" at 13 leaves bytes 11 and 12 as
    // zeros, giving 14 bytes.
    ASSERT_EQ(stream->Write("hello world", 11, nullptr), S_OK);
    seek(stream.Get(), 6);
    ASSERT_EQ(stream->Write("there", 5, nullptr), S_OK);
    seek(stream.Get(), 13);
    ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // The name is the file's name, not the full path, and it is freed with CoTaskMemFree.
    EXPECT_STREQ(stat.pwcsName, "Dload_COM4.dbg");
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(stat.cbSize.QuadPart, 14u);
    EXPECT_NE(stat.mtime.dwHighDateTime, 0u);

    // Read back by other means than the stream.
    std::ifstream check(file, std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, "hello there\0\0!"s);

    auto copy = memoryStream("");
    seek(stream.Get(), 0);
    ULARGE_INTEGER read{};
    // ~0 asks to copy everything, and the count shows all 14 bytes from position 0.
    ASSERT_EQ(stream->CopyTo(copy.Get(), ulargeInteger(~0ull), &read, nullptr), S_OK);
    EXPECT_EQ(read.QuadPart, 14u);
    EXPECT_EQ(contentOf(copy.Get()), onDisk);

    ComPtr<IStream> clone;
    // File streams support neither Clone nor GetHGlobalFromStream.
    EXPECT_EQ(stream->Clone(clone.GetAddressOf()), E_NOTIMPL);
    HGLOBAL block = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(stream.Get(), &block), E_INVALIDARG);
}

TEST_F(FileStreamTest, OpenRulesAndAccess)
{
    const auto file = path("nv.bin");
    ComPtr<IStream> stream;
    EXPECT_EQ(SHCreateStreamOnFile(file.c_str(), STGM_READ, stream.GetAddressOf()), VEMO_HRESULT(0x80070002u));
    EXPECT_EQ(SHCreateStreamOnFile(path("no/such/folder").c_str(), STGM_CREATE | STGM_WRITE, stream.GetAddressOf()),
        VEMO_HRESULT(0x80070002u));
    // The Ex variant with create TRUE makes the missing file, opened write-only, so Read is
    // denied.
    ASSERT_EQ(SHCreateStreamOnFileEx(file.c_str(), STGM_WRITE, 0, TRUE, nullptr, stream.GetAddressOf()), S_OK);
    ASSERT_EQ(stream->Write("abc", 3, nullptr), S_OK);
    char byte;
    EXPECT_EQ(stream->Read(&byte, 1, nullptr), STG_E_ACCESSDENIED);
    stream.Reset();

    // The same call fails once the file exists.
    EXPECT_EQ(SHCreateStreamOnFileEx(file.c_str(), STGM_WRITE, 0, TRUE, nullptr, stream.GetAddressOf()),
        VEMO_HRESULT(0x80070050u));
    // A read-only stream refuses Write and SetSize and leaves the file's "abc" intact.
    ASSERT_EQ(SHCreateStreamOnFile(file.c_str(), STGM_READ, stream.GetAddressOf()), S_OK);
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    EXPECT_EQ(stream->SetSize(ulargeInteger(0)), STG_E_ACCESSDENIED);
    EXPECT_EQ(contentOf(stream.Get()), "abc");
    stream.Reset();

    // STGM_CREATE truncates the existing file to empty.
    ASSERT_EQ(SHCreateStreamOnFile(file.c_str(), STGM_CREATE | STGM_READWRITE, stream.GetAddressOf()), S_OK);
    EXPECT_EQ(contentOf(stream.Get()), "");
    // ReleaseAndGetAddressOf releases the open stream first; opening the folder itself is denied.
    EXPECT_EQ(SHCreateStreamOnFile(folder_.path().c_str(), STGM_READ, stream.ReleaseAndGetAddressOf()), E_ACCESSDENIED);
    EXPECT_EQ(SHCreateStreamOnFile(file.c_str(), STGM_READ, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vemo::com
