// Reading a 64 MiB image from Intel HEX text (16-byte records, the common
// layout): the file is written once by our writer, then read repeatedly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"

namespace {

// Image size in KiB: 64 × 1024 KiB is 64 MiB.
constexpr DWORD kImageKiB = 64 * 1024;

// Builds the HEX file once in a fresh temporary folder, keeps its path and byte size for the
// throughput counter, and deletes the folder when destroyed.
struct HexFile {
    std::filesystem::path folder;
    std::filesystem::path path;
    size_t size = 0;

    HexFile()
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vemo-hexbench-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder / "image.hex";
        CMemoryPhoneImage image(kImageKiB, std::make_unique<CIntelHexFormat>());
        // A fixed seed means every run reads the same file.
        std::mt19937 generator(7);
        std::vector<BYTE> block(1 << 20);
        // 64 writes of 1 MiB blocks fill the whole image from address 0.
        for (DWORD at = 0; at < kImageKiB * 1024u; at += static_cast<DWORD>(block.size())) {
            for (auto& byte : block) {
                byte = static_cast<BYTE>(generator());
            }
            image.Write(at, block.data(), static_cast<DWORD>(block.size()), 0);
        }
        std::FILE* file = std::fopen(path.c_str(), "w");
        image.GetFormat()->Write(image, file);
        std::fclose(file);
        size = std::filesystem::file_size(path);
    }
    ~HexFile() { std::filesystem::remove_all(folder); }
};

void ReadHexImage64MiB(benchmark::State& state)
{
    // Static, so the file is written on the first call only and outside the timed loop; it is
    // removed at program exit.
    static HexFile hex;
    for (auto _ : state) {
        CMemoryPhoneImage image(kImageKiB, std::make_unique<CIntelHexFormat>());
        std::FILE* file = std::fopen(hex.path.c_str(), "r");
        const bool ok = image.GetFormat()->Read(image, file);
        std::fclose(file);
        // A failed read, or any size other than 64 MiB, stops the run with an error instead of
        // reporting a time.
        if (!ok || image.GetSize(0) != kImageKiB * 1024u) {
            state.SkipWithError("the image did not read back");
            break;
        }
        // Keeps the read from being dropped as unused work.
        benchmark::DoNotOptimize(image.GetSize(0));
    }
    // Throughput in bytes of image; the text is about 2.8 times larger.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageKiB * 1024);
    // A second rate, in MB of HEX text per second, using the file size measured when the file was
    // made.
    state.counters["hex_MB/s"] = benchmark::Counter(static_cast<double>(hex.size)
            * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
}
// Reported in milliseconds of wall-clock time.
BENCHMARK(ReadHexImage64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
