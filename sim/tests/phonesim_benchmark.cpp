// Round trips of loopback requests to a running simulated phone: each
// iteration frames an 11-byte loopback, writes it, and reads until the
// echoed frame has come back.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/local_socket.h"
#include "sim/hdlc_decoder.h"
#include "sim/hdlc_encoder.h"
#include "sim/phone_runner.h"
#include "sim/socket_link.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;

void loopbacks(benchmark::State& state, const std::function<bool(ByteView)>& write,
               const std::function<std::size_t(std::span<std::uint8_t>)>& read)
{
    const Bytes request{0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes frame = encodeFrame(request);
    HdlcDecoder decoder;
    std::uint8_t buffer[4096];
    for (auto _ : state) {
        if (!write(frame)) {
            state.SkipWithError("write failed");
            return;
        }
        bool answered = false;
        while (!answered) {
            const std::size_t count = read(buffer);
            if (count == 0) {
                state.SkipWithError("the phone did not answer");
                return;
            }
            decoder.push(ByteView(buffer, count), [&](const DecodedFrame& reply) {
                answered = reply.crcOk && reply.packet.size() == request.size();
                return true;
            });
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackOverSocketPair(benchmark::State& state)
{
    auto pair = platform::LocalSocket::pair();
    SteadyClock clock;
    PhoneEngine engine(PhoneConfig{}, NvStore::defaults(), clock);
    SocketLink link(std::move(pair->second));
    PhoneRunner runner(engine, link);
    platform::LocalSocket& host = pair->first;
    loopbacks(
        state, [&](ByteView bytes) { return host.writeAll(bytes, 1000ms).status == platform::SocketStatus::Ok; },
        [&](std::span<std::uint8_t> buffer) { return host.read(buffer, 1000ms).count; });
}
BENCHMARK(BM_LoopbackOverSocketPair)->Iterations(10000)->Unit(benchmark::kMillisecond);

// The same exchange with a thread that only echoes bytes: what the
// transport and the thread hand-over cost without the phone.
void BM_RawEchoOverSocketPair(benchmark::State& state)
{
    auto pair = platform::LocalSocket::pair();
    platform::LocalSocket& host = pair->first;
    platform::LocalSocket& echo = pair->second;
    std::thread echoer([&] {
        std::uint8_t buffer[4096];
        for (;;) {
            const auto io = echo.read(buffer, platform::kInfinite);
            if (io.status != platform::SocketStatus::Ok ||
                echo.writeAll(ByteView(buffer, io.count), 1000ms).status != platform::SocketStatus::Ok) {
                return;
            }
        }
    });
    loopbacks(
        state, [&](ByteView bytes) { return host.writeAll(bytes, 1000ms).status == platform::SocketStatus::Ok; },
        [&](std::span<std::uint8_t> buffer) { return host.read(buffer, 1000ms).count; });
    echo.cancel();
    echoer.join();
}
BENCHMARK(BM_RawEchoOverSocketPair)->Iterations(10000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vemo::sim
