// Cost of the settings store's calls: 10,000 value reads and 1,000 value
// writes on a hive in a temporary folder.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"

namespace {

using vemo::platform::UniqueHKey;

// Kept so the exit handler can delete the temporary folder that the lazily built store lives in.
std::filesystem::path benchmarkRoot;
vemo::platform::ScopedRegistryStore* benchmarkStore = nullptr;

void removeBenchmarkRoot()
{
    // The store is destroyed before its folder is removed, so its hives and runtime files are
    // closed when remove_all deletes them.
    delete std::exchange(benchmarkStore, nullptr);
    std::filesystem::remove_all(benchmarkRoot);
}

// One private store for the whole run, removed at exit.
HKEY benchmarkKey()
{
    // The lambda runs once, on the first call from any benchmark, so all three benchmarks share
    // one store and one open key that live until exit.
    static UniqueHKey key = [] {
        char pattern[] = "/tmp/vemo-registry-bench-XXXXXX";
        const std::filesystem::path root = mkdtemp(pattern);
        benchmarkRoot = root;
        std::atexit(removeBenchmarkRoot);
        // The runtime folder is set before the store is built, so the store and anything it starts
        // use the temporary tree.
        setenv("VEMO_RUNTIME_DIR", (root / "run").c_str(), 1);
        benchmarkStore = new vemo::platform::ScopedRegistryStore(
            vemo::platform::StoreLocation{root / "hives", root / "run"});
        UniqueHKey made;
        RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER", made.put());
        // Seeds 100 values, trace_level_COM1 through trace_level_COM100, each holding its own port
        // number (trace_level_COM42 holds 42), so reads find a key with many values.
        for (int port = 1; port <= 100; ++port) {
            const std::string name = "trace_level_COM" + std::to_string(port);
            vemo::platform::regSetDword(made.get(), name.c_str(), static_cast<DWORD>(port));
        }
        return made;
    }();
    return key.get();
}

void QueryDwordValue(benchmark::State& state)
{
    HKEY key = benchmarkKey();
    DWORD value = 0;
    for (auto _ : state) {
        // The size is reset on every pass because RegQueryValueEx writes back the number of bytes
        // it stored.
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueEx(key, "trace_level_COM42", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size)
            != ERROR_SUCCESS) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(QueryDwordValue)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void OpenQueryClose(benchmark::State& state)
{
    // Called only so the store and the key exist before timing starts; each pass opens its own
    // handle.
    benchmarkKey();
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD value = 0;
        DWORD size = sizeof value;
        // The path differs in case from the one created, so each pass also times a
        // case-insensitive lookup. read_limit_COM5 is never written, so ERROR_FILE_NOT_FOUND is
        // the expected result, and any other result is a failure.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO\\PARAMS\\PORT_SERVER", 0, KEY_READ, &key)
                != ERROR_SUCCESS
            || RegQueryValueEx(key, "read_limit_COM5", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size)
                != ERROR_FILE_NOT_FOUND) {
            state.SkipWithError("open or read failed");
        }
        RegCloseKey(key);
    }
}
BENCHMARK(OpenQueryClose)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void SetDwordValue(benchmark::State& state)
{
    HKEY key = benchmarkKey();
    DWORD number = 0;
    for (auto _ : state) {
        // The pre-increment gives each of the 1,000 writes a new value, 1 through 1000.
        if (vemo::platform::regSetDword(key, "shdwn_option_COM5", ++number) != ERROR_SUCCESS) {
            state.SkipWithError("write failed");
        }
    }
}
BENCHMARK(SetDwordValue)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace
