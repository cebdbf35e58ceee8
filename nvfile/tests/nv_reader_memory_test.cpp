// The heap the BRT and pm readers take for a file of many small records,
// measured by this program's own operator new and delete: every block
// counts as the C library's allocator lays it out (the size and an 8-byte
// header, rounded up to 16 bytes, at least 32), so a heap block per record
// shows in the figure as it does in the process's memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "nvfile/BrtFile.h"
#include "nvfile/PimoFile.h"

namespace {

std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

constexpr std::size_t kHeader = 16;

std::size_t blockCost(std::size_t size)
{
    const std::size_t chunk = (size + 8 + 15) & ~std::size_t(15);
    return chunk < 32 ? 32 : chunk;
}

void* countedAlloc(std::size_t size)
{
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t cost = blockCost(size);
    *reinterpret_cast<std::size_t*>(raw) = cost;
    const std::size_t now = heapInUse.fetch_add(cost) + cost;
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) { }
    return raw + kHeader;
}

void countedFree(void* pointer)
{
    if (pointer == nullptr) {
        return;
    }
    auto* raw = static_cast<unsigned char*>(pointer) - kHeader;
    heapInUse.fetch_sub(*reinterpret_cast<std::size_t*>(raw));
    std::free(raw);
}

// The most heap in use while `work` runs, beyond what was in use before.
template <class Work> std::size_t peakHeapOf(Work work)
{
    const std::size_t before = heapInUse.load();
    heapPeak.store(before);
    work();
    return heapPeak.load() - before;
}

} // namespace

void* operator new(std::size_t size)
{
    return countedAlloc(size);
}
void* operator new[](std::size_t size)
{
    return countedAlloc(size);
}
void operator delete(void* pointer) noexcept
{
    countedFree(pointer);
}
void operator delete[](void* pointer) noexcept
{
    countedFree(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
    countedFree(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
    countedFree(pointer);
}

namespace vemo::pimo {
namespace {

using Bytes = std::vector<std::uint8_t>;

void putWord(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A BRT file of `count` records of `length` bytes each.
Bytes brtFile(std::uint32_t count, std::uint32_t length)
{
    Bytes file;
    file.reserve(4 + count * (8 + length));
    putWord(file, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        putWord(file, i % 4000);
        putWord(file, length);
        file.insert(file.end(), length, static_cast<std::uint8_t>(i));
    }
    return file;
}

// A pm file of `count` records: NV items of no data, or array elements of
// one byte.
Bytes pmFile(std::size_t count, bool named)
{
    Bytes file;
    for (std::size_t i = 0; i < count; ++i) {
        if (!named) {
            putWord(file, static_cast<std::uint32_t>(i % 4000));
            putWord(file, 0);
            continue;
        }
        const std::string name = "ARRAY#" + std::to_string(i % 4000) + "#" + std::to_string(i % 256) + "#";
        putWord(file, pmfile::kNamedMarker);
        putWord(file, static_cast<std::uint32_t>(name.size()));
        file.insert(file.end(), name.begin(), name.end());
        putWord(file, 1);
        file.push_back(static_cast<std::uint8_t>(i));
    }
    return file;
}

struct ReaderCase {
    const char* name;
    Bytes file;
    // Fills the lists from the file; the bytes they write again.
    std::function<bool(const Bytes&, CNvItemList&, CNvItemList&)> decode;
    std::function<Bytes(const CNvItemList&, const CNvItemList&)> encode;
};

ReaderCase brtCase(const char* name, Bytes file, brt::Checks checks)
{
    return {name, std::move(file),
        [checks](const Bytes& bytes, CNvItemList& items, CNvItemList&) {
            std::string error;
            return brt::decode(bytes, items, error, checks);
        },
        [](const CNvItemList& items, const CNvItemList&) { return brt::encode(items); }};
}

ReaderCase pmCase(const char* name, Bytes file)
{
    return {name, std::move(file),
        [](const Bytes& bytes, CNvItemList& items, CNvItemList& named) {
            return pmfile::Decode(bytes.data(), bytes.size(), items, named);
        },
        [](const CNvItemList& items, const CNvItemList& named) {
            const std::string written = pmfile::Encode(items, named);
            return Bytes(written.begin(), written.end());
        }};
}

// Files of the smallest records each reader takes: the readers keep them in
// a few times the file's size (a heap block per record took fifteen times
// it), and give back the very bytes they read.
TEST(NvReaderMemory, ManySmallRecordsTakeAFewTimesTheFilesSize)
{
    constexpr std::uint32_t kRecords = 300000;
    const std::vector<ReaderCase> cases = {
        brtCase("BRT, one byte each", brtFile(kRecords, 1), brt::Checks::Strict),
        brtCase("BRT of the front ends, empty records", brtFile(kRecords, 0), brt::Checks::Bounds),
        pmCase("pm, NV items without data", pmFile(kRecords, false)),
        pmCase("pm, array elements", pmFile(kRecords, true)),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNvItemList items;
        CNvItemList named;
        bool read = false;
        const std::size_t peak = peakHeapOf([&] { read = c.decode(c.file, items, named); });
        ASSERT_TRUE(read);
        EXPECT_EQ(items.GetCount() + named.GetCount(), static_cast<int>(kRecords));
        EXPECT_LT(peak, 5 * c.file.size()) << "peak " << peak << " for a file of " << c.file.size();
        EXPECT_TRUE(c.encode(items, named) == c.file) << "the records are not written back as read";
    }
}

// A file that holds more records than any backup or NV array is refused
// from its count, before a record is kept.
TEST(NvReaderMemory, MoreRecordsThanAnyFileHoldsAreRefusedBeforeAnyIsKept)
{
    {
        const Bytes file = brtFile(brt::kMaxRecords + 1, 0);
        CNvItemList items;
        std::string error;
        bool read = true;
        const std::size_t peak = peakHeapOf([&] { read = brt::decode(file, items, error, brt::Checks::Bounds); });
        EXPECT_FALSE(read);
        EXPECT_EQ(error,
            "NV file format error: the item count 1048577 is more than the 1048576 records a backup holds");
        EXPECT_EQ(items.GetCount(), 0);
        EXPECT_LT(peak, 4096u);
    }
    {
        const Bytes file = pmFile(pmfile::kMaxRecords + 1, false);
        CNvItemList items;
        CNvItemList named;
        bool read = true;
        const std::size_t peak = peakHeapOf([&] { read = pmfile::Decode(file.data(), file.size(), items, named); });
        EXPECT_FALSE(read);
        EXPECT_EQ(items.GetCount() + named.GetCount(), 0);
        EXPECT_LT(peak, 4096u);
        // One record fewer is a file like any other.
        const Bytes fewer(file.begin(), file.end() - 8);
        EXPECT_TRUE(pmfile::Decode(fewer.data(), fewer.size(), items, named));
        EXPECT_EQ(static_cast<std::size_t>(items.GetCount()), pmfile::kMaxRecords);
    }
}

} // namespace
} // namespace vemo::pimo
