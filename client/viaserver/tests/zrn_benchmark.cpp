// What the backup-file classes add to the engine for a backup-sized file:
// 5,000 NV items of one record each written through the frame and the
// configuration accessor to a file (the backup's road), and the restore's
// road back: the file opened read-only and every record read by position.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "client/viaserver/PhoneStorage.h"
#include "com/storage/tests/test_support.h"

namespace {

// Items are numbered 0 through 4999, each with a single record at index 0, so the counts below
// must all come to this value.
constexpr int kItems = 5000;

// Throws instead of asserting, so a failed step stops the benchmark with the name of that step.
void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(what);
    }
}

void writeBackup(const std::string& path)
{
    PhoneStorage file;
    check(file.CreateFile(path.c_str()) && file.Close(true), "create");
    // The file must already exist and be closed, so it is created and closed first; 5 is the model
    // number that the restore selects again.
    check(file.OpenForWrite(path.c_str(), 5, "default"), "open for write");
    CZrnPhoneStorage zrn;
    check(zrn.Attach(file.GetConfigurationStorage().Get(), false), "attach");
    const auto data = vemo::storage::testing::pattern(128, 1);
    for (int item = 0; item < kItems; ++item) {
        WORD status = 0;
        // Every item gets the same 128-byte pattern at record index 0.
        check(zrn.WriteItem(static_cast<WORD>(item), data.data(), &status, 0), "write");
    }
    // The accessor is detached before the file it was attached to is closed.
    zrn.Detach(true);
    check(file.Close(true), "close");
}

void BM_BackupToFile(benchmark::State& state)
{
    vemo::storage::testing::TemporaryFolder folder;
    const std::string path = (folder / "backup.zrn").string();
    for (auto _ : state) {
        writeBackup(path);
    }
    // Throughput is reported in items, 5000 per iteration.
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BackupToFile)->Unit(benchmark::kMillisecond);

void BM_RestoreFromFile(benchmark::State& state)
{
    vemo::storage::testing::TemporaryFolder folder;
    const std::string path = (folder / "backup.zrn").string();
    // Written once, outside the timed loop, so only the restore is measured.
    writeBackup(path);
    for (auto _ : state) {
        PhoneStorage file;
        WORD model = 0;
        // Reads the model of configuration 0, which is 5 here, and selects its "default"
        // configuration.
        check(file.OpenFileReadOnly(path.c_str()) && file.GetConfiguration(0, &model, nullptr)
                && file.SelectConfiguration(model, "default"),
            "open");
        CZrnPhoneStorage zrn;
        check(zrn.Attach(file.GetConfigurationStorage().Get(), true), "attach");
        int records = 0;
        const int items = zrn.CountItems();
        for (int position = 0; position < items; ++position) {
            WORD item = 0;
            zrn.GetItemNumber(static_cast<DWORD>(position), &item);
            BYTE data[128];
            WORD status = 0;
            WORD index = 0;
            // ReadItemAt walks the item's records until it fails; with one record per item, the
            // total must equal kItems.
            for (DWORD at = 0; zrn.ReadItemAt(at, item, data, &status, &index); ++at) {
                ++records;
            }
        }
        check(records == kItems, "records");
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RestoreFromFile)->Unit(benchmark::kMillisecond);

} // namespace
