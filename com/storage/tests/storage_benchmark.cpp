// How long the engine needs for a backup-sized file (5,000 item storages of
// one 134-byte record each, written the way a backup writes them, committed
// level by level, then reopened and read back), against the time the phone
// link needs for as many NV reads: a request and a reply of about 140 bytes
// each over a pseudo-terminal, the simulated phone's link.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "com/storage/docfile.h"
#include "com/storage/open_stream.h"
#include "com/storage/tests/test_support.h"

namespace vemo::storage {
namespace {

constexpr int kItems = 5000;
constexpr std::size_t kFrame = 140; // an NV read request or reply, framed

const OpenMode kRead{false, false, 0};
const OpenMode kReadTransacted{false, true, 0};
const OpenMode kTransacted{true, true, 0};
const OpenMode kDirect{true, false, 0};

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
        const std::uint16_t fields[3] = {static_cast<std::uint16_t>(item), 0, 134};
        for (auto field : fields) {
            stream->write({reinterpret_cast<const std::uint8_t*>(&field), 2});
        }
        stream->write(data);
        items.push_back(std::move(storage));
    }
    for (auto& storage : items) {
        storage->commit();
    }
    items.clear();
    config->commit();
    model->commit();
    root->commit();
}

std::size_t readBackup(const std::filesystem::path& path)
{
    auto root = openDocfile(path, {kReadTransacted, platform::FileLock::Shared});
    auto config = root->openStorage("00000005", kRead)->openStorage("default", kRead);
    std::size_t total = 0;
    std::uint8_t record[134];
    for (const auto& info : config->elements()) {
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
    state.counters["items/s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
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

bool transfer(int descriptor, std::uint8_t* bytes, std::size_t size, bool reading)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t moved = reading ? ::read(descriptor, bytes + done, size - done)
                                      : ::write(descriptor, bytes + done, size - done);
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

// One NV read's worth of link traffic over a raw pseudo-terminal, with the
// other end answering at once: the least the phone's link can cost.
void BM_PtyRoundTrip(benchmark::State& state)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    for (int descriptor : {master, slave}) {
        termios raw{};
        ::tcgetattr(descriptor, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(descriptor, TCSANOW, &raw);
    }
    std::thread phone([master] {
        std::uint8_t frame[kFrame];
        while (transfer(master, frame, kFrame, true) && transfer(master, frame, kFrame, false)) {
        }
    });
    std::uint8_t frame[kFrame] = {0x26};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!transfer(slave, frame, kFrame, false) || !transfer(slave, frame, kFrame, true)) {
            state.SkipWithError("the link broke");
            break;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    ::close(slave);
    phone.join();
    ::close(master);
    if (state.iterations() > 0) {
        state.counters["ms for 5000 reads"] = elapsed.count() / static_cast<double>(state.iterations()) * kItems;
    }
}
BENCHMARK(BM_PtyRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace vemo::storage
