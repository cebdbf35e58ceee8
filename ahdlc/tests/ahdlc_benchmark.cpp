// Throughput of the AHDLC codec: framing with CRC, and deframing a stream
// in blocks as the receive thread reads it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ahdlc/ahdlc.h"

namespace {

using namespace vemo::ahdlc;

std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// About 4 MiB of framed random packets of 1 to 4000 bytes.
std::vector<std::uint8_t> framedStream(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> frame(kMaxFrame);
    while (stream.size() < (4u << 20)) {
        const auto packet = randomBytes(1 + random() % 4000, static_cast<unsigned>(random()));
        const std::size_t size = *encodeFrame(packet, false, frame);
        stream.insert(stream.end(), frame.begin(), frame.begin() + static_cast<long>(size));
    }
    return stream;
}

void BM_Crc16(benchmark::State& state)
{
    const auto packet = randomBytes(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc16(packet));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(1024)->Arg(4093);

void BM_EncodeFrame(benchmark::State& state)
{
    const auto packet = randomBytes(static_cast<std::size_t>(state.range(0)), 2);
    std::vector<std::uint8_t> out(kMaxFrame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeFrame(packet, false, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeFrame)->Arg(64)->Arg(1024)->Arg(4000);

// A stream of framed random packets of up to 4000 bytes, fed in reads of
// the given size (the direct road reads up to 40960 bytes at a time).
void BM_DeframeStream(benchmark::State& state)
{
    const auto stream = framedStream(3);
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    Deframer deframer;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += block) {
            const std::size_t count = std::min(block, stream.size() - at);
            deframer.feed(std::span(stream).subspan(at, count),
                [&](std::span<const std::uint8_t> body, bool) { frames += body.size() != 0; });
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DeframeStream)->Arg(4096)->Arg(40960);

// Deframing with the CRC check of every frame, as the receive thread does.
void BM_DeframeAndCheck(benchmark::State& state)
{
    const auto stream = framedStream(4);
    Deframer deframer;
    std::size_t good = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += 40960) {
            const std::size_t count = std::min<std::size_t>(40960, stream.size() - at);
            deframer.feed(std::span(stream).subspan(at, count),
                [&](std::span<const std::uint8_t> body, bool) { good += crcIsGood(body); });
        }
    }
    benchmark::DoNotOptimize(good);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DeframeAndCheck);

} // namespace
