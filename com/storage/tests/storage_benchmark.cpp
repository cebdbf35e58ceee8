// How long the engine needs for a backup-sized file: 5,000 item storages of
// one 134-byte record each, written the way a backup writes them, committed
// level by level, then reopened and read back. pty_round_trip_benchmark.cpp
// measures what as many NV reads cost on the phone's link.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

#include "com/com_ptr.h"
#include "com/storage/docfile.h"
#include "com/storage/open_stream.h"
#include "com/storage/structured_storage.h"
#include "com/storage/tests/test_support.h"

namespace vemo::storage {
namespace {

constexpr int kItems = 5000;

// kRead and kDirect differ from kReadTransacted and kTransacted only in their second field; writes
// use kTransacted for storages and kDirect for the record stream.
const OpenMode kRead{false, false, 0};
const OpenMode kReadTransacted{false, true, 0};
const OpenMode kTransacted{true, true, 0};
const OpenMode kDirect{true, false, 0};

// Eight zero-padded digits: item 42 becomes "00000042". The 16-byte buffer fits any int.
std::string itemName(int item)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08d", item);
    return name;
}

// The backup's road: every item storage stays open until the end, each
// record is written field by field, then everything commits bottom-up.
void writeBackup(const std::filesystem::path& path)
{
    auto root = createDocfile(path, {kTransacted}, false);
    auto model = root->createStorage("00000005", kTransacted, true);
    auto config = model->createStorage("default", kTransacted, true);
    std::vector<std::shared_ptr<OpenStorage>> items;
    items.reserve(kItems);
    const auto data = testing::pattern(128, 1);
    for (int item = 0; item < kItems; ++item) {
        auto storage = config->createStorage(itemName(item), kTransacted, true);
        auto stream = storage->createStream("00000000", kDirect, true);
        // Three 16-bit fields in native byte order: the item number, 0 and 134. Six bytes plus the
        // 128-byte pattern give the 134-byte record readBackup expects.
        const std::uint16_t fields[3] = {static_cast<std::uint16_t>(item), 0, 134};
        for (auto field : fields) {
            stream->write({reinterpret_cast<const std::uint8_t*>(&field), 2});
        }
        stream->write(data);
        // Holding every item storage open until all are written is the load being measured.
        items.push_back(std::move(storage));
    }
    // Item storages are committed, then released by clear, before config commits, so their content
    // reaches config.
    for (auto& storage : items) {
        storage->commit();
    }
    items.clear();
    config->commit();
    model->commit();
    root->commit();
}

// Returns the total bytes read, 5000 × 134 = 670000 for a whole file; DoNotOptimize keeps that
// work from being dropped.
std::size_t readBackup(const std::filesystem::path& path)
{
    auto root = openDocfile(path, {kReadTransacted, platform::FileLock::Shared});
    auto config = root->openStorage("00000005", kRead)->openStorage("default", kRead);
    std::size_t total = 0;
    std::uint8_t record[134];
    for (const auto& info : config->elements()) {
        // Only the first 134 bytes of each item's record stream are read.
        total += config->openStorage(info.name, kRead)->openStream("00000000", kRead)->read(record);
    }
    return total;
}

void BM_BackupWriteCommit(benchmark::State& state)
{
    testing::TemporaryFolder folder;
    for (auto _ : state) {
        writeBackup(folder / "backup.zrn");
    }
    // kIsIterationInvariantRate multiplies kItems by the iteration count and divides by the
    // elapsed time, giving items per second.
    state.counters["items/s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
    // The size of the file from the last iteration, which overwrote each earlier one.
    state.counters["file bytes"] = static_cast<double>(std::filesystem::file_size(folder / "backup.zrn"));
}
BENCHMARK(BM_BackupWriteCommit)->Unit(benchmark::kMillisecond);

void BM_BackupReopenRead(benchmark::State& state)
{
    testing::TemporaryFolder folder;
    writeBackup(folder / "backup.zrn");
    for (auto _ : state) {
        benchmark::DoNotOptimize(readBackup(folder / "backup.zrn"));
    }
    state.counters["items/s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BackupReopenRead)->Unit(benchmark::kMillisecond);

// The same road through IStorage and IStream, as the backup classes take it.
void writeBackupThroughCom(const std::filesystem::path& path)
{
    constexpr DWORD kElement = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
    constexpr DWORD kNewTransacted = STGM_CREATE | STGM_TRANSACTED | kElement;
    com::ComPtr<IStorage> root;
    com::ComPtr<IStorage> model;
    com::ComPtr<IStorage> config;
    StgCreateDocfile(path.c_str(), kNewTransacted, 0, root.GetAddressOf());
    root->CreateStorage("00000005", kNewTransacted, 0, 0, model.GetAddressOf());
    model->CreateStorage("default", kNewTransacted, 0, 0, config.GetAddressOf());
    // Like items in writeBackup, this holds every item storage open until the commits; clear
    // releases them.
    std::vector<com::ComPtr<IStorage>> items(kItems);
    const auto data = testing::pattern(128, 1);
    for (int item = 0; item < kItems; ++item) {
        config->CreateStorage(itemName(item).c_str(), kNewTransacted, 0, 0, items[item].GetAddressOf());
        com::ComPtr<IStream> stream;
        // No STGM_TRANSACTED here: the record stream is direct, matching kDirect.
        items[item]->CreateStream("00000000", STGM_CREATE | kElement, 0, 0, stream.GetAddressOf());
        const std::uint16_t fields[3] = {static_cast<std::uint16_t>(item), 0, 134};
        for (auto field : fields) {
            stream->Write(&field, 2, nullptr);
        }
        stream->Write(data.data(), 128, nullptr);
    }
    for (auto& storage : items) {
        storage->Commit(STGC_DEFAULT);
    }
    items.clear();
    config->Commit(STGC_DEFAULT);
    model->Commit(STGC_DEFAULT);
    // Only the root's Commit result is checked; if it fails, the benchmark ends with an exception.
    if (FAILED(root->Commit(STGC_DEFAULT))) {
        throw std::runtime_error("the backup was not written");
    }
}

void BM_BackupThroughCom(benchmark::State& state)
{
    testing::TemporaryFolder folder;
    for (auto _ : state) {
        writeBackupThroughCom(folder / "backup.zrn");
    }
    state.counters["items/s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BackupThroughCom)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vemo::storage
