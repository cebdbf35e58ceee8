// Round trips of loopback requests to a running simulated phone: each
// iteration frames an 11-byte loopback, writes it, and reads until the
// echoed frame has come back.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/local_socket.h"
#include "sim/hdlc_decoder.h"
#include "sim/hdlc_encoder.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial_device.h"
#include "sim/phone_runner.h"
#include "sim/simulated_phone.h"
#include "sim/socket_link.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;

// Runs the timed loop over any transport through the write and read callbacks. Each iteration
// sends the framed loopback, then reads until the decoder yields a frame with a good CRC whose
// packet is as long as the request. A read that returns 0 bytes ends the benchmark with an error.
void loopbacks(benchmark::State& state, const std::function<bool(ByteView)>& write,
    const std::function<std::size_t(std::span<std::uint8_t>)>& read)
{
    // Command 0x7B followed by ten bytes, 11 bytes in all.
    const Bytes request{0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The request is framed once, outside the timed loop, so framing cost is not measured.
    const Bytes frame = encodeFrame(request);
    // One decoder serves all iterations, which keeps a frame that is split across reads whole.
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
                // A frame with a bad CRC or another length leaves answered false, and the loop
                // reads on.
                answered = reply.crcOk && reply.packet.size() == request.size();
                return true;
            });
        }
    }
    // One item per iteration, that is, one round trip.
    state.SetItemsProcessed(state.iterations());
}

void BM_LoopbackOverSocketPair(benchmark::State& state)
{
    // The phone's engine runs behind a PhoneRunner on one end of a connected socket pair; the
    // benchmark writes and reads the other end as the host.
    auto pair = platform::LocalSocket::pair();
    SteadyClock clock;
    PhoneEngine engine(PhoneConfig{}, NvStore::defaults(), clock);
    SocketLink link(std::move(pair->second));
    PhoneRunner runner(engine, link);
    platform::LocalSocket& host = pair->first;
    loopbacks(
        state, [&](ByteView bytes) { return host.writeAll(bytes, 1000ms).status == platform::IoStatus::Ok; },
        [&](std::span<std::uint8_t> buffer) { return host.read(buffer, 1000ms).count; });
}
// A fixed 10,000 round trips per run.
BENCHMARK(BM_LoopbackOverSocketPair)->Iterations(10000)->Unit(benchmark::kMillisecond);

// The same exchange with a thread that only echoes bytes: what the
// transport and the thread hand-over cost without the phone.
void BM_RawEchoOverSocketPair(benchmark::State& state)
{
    auto pair = platform::LocalSocket::pair();
    platform::LocalSocket& host = pair->first;
    platform::LocalSocket& echo = pair->second;
    // Echoes each read back in full until a read or a write fails.
    std::thread echoer([&] {
        std::uint8_t buffer[4096];
        for (;;) {
            const auto io = echo.read(buffer, platform::kInfinite);
            if (io.status != platform::IoStatus::Ok
                || echo.writeAll(ByteView(buffer, io.count), 1000ms).status != platform::IoStatus::Ok) {
                return;
            }
        }
    });
    loopbacks(
        state, [&](ByteView bytes) { return host.writeAll(bytes, 1000ms).status == platform::IoStatus::Ok; },
        [&](std::span<std::uint8_t> buffer) { return host.read(buffer, 1000ms).count; });
    // The echoer blocks in a read with no timeout. Cancelling first lets that read fail, so the
    // thread returns and join can finish.
    echo.cancel();
    echoer.join();
}
BENCHMARK(BM_RawEchoOverSocketPair)->Iterations(10000)->Unit(benchmark::kMillisecond);

// The phone on a pseudo-terminal, as the product meets it (no port map
// entry, no control channel: only the line is measured).
void BM_LoopbackOverPty(benchmark::State& state)
{
    // Only the line is measured, so there is no port map entry and no control socket.
    SimulatedPhoneOptions options;
    options.registerPort = false;
    options.control = false;
    auto phone = SimulatedPhone::start(std::move(options));
    // A phone that fails to start skips the benchmark and reports its error text.
    if (!phone) {
        state.SkipWithError(phone.error().message().c_str());
        return;
    }
    platform::SerialDevice host;
    if (!host.open((*phone)->devicePath())) {
        state.SkipWithError("cannot open the phone's port");
        return;
    }
    loopbacks(
        state, [&](ByteView bytes) { return host.writeAll(bytes, 1000ms).ok(); },
        [&](std::span<std::uint8_t> buffer) { return host.read(buffer, 1000ms).count; });
}
BENCHMARK(BM_LoopbackOverPty)->Iterations(10000)->Unit(benchmark::kMillisecond);

// 10,000 loopbacks written back to back (by another thread) while the
// replies are read: how fast the phone answers when the line is kept busy.
void BM_PipelinedLoopbacksOverPty(benchmark::State& state)
{
    constexpr int kRequests = 10000;
    SimulatedPhoneOptions options;
    options.registerPort = false;
    options.control = false;
    auto phone = SimulatedPhone::start(std::move(options));
    platform::SerialDevice host;
    if (!phone || !host.open((*phone)->devicePath())) {
        state.SkipWithError("no phone");
        return;
    }
    Bytes frames;
    for (int i = 0; i < kRequests; ++i) {
        // The frames differ only in the last byte, i modulo 256. All of them go into one buffer,
        // so the writer sends them in a single writeAll.
        appendFrame(frames, Bytes{0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, static_cast<std::uint8_t>(i)});
    }
    HdlcDecoder decoder;
    std::uint8_t buffer[16384];
    for (auto _ : state) {
        // A separate writer lets the replies be read while requests are still being written.
        std::thread writer([&] { (void)host.writeAll(frames, 10000ms); });
        int answered = 0;
        while (answered < kRequests) {
            const auto io = host.read(buffer, 2000ms);
            // Two seconds without data end the reading early; the shortfall is then reported
            // below.
            if (io.count == 0) {
                break;
            }
            decoder.push(ByteView(buffer, io.count), [&](const DecodedFrame& reply) {
                // Every frame with a good CRC counts as an answer; its contents are not checked.
                answered += reply.crcOk ? 1 : 0;
                return true;
            });
        }
        // The writer is joined before the check, so no thread outlives the iteration.
        writer.join();
        if (answered < kRequests) {
            state.SkipWithError("replies missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
// Real time is used because the work is spread over the writer thread, the phone and this thread.
BENCHMARK(BM_PipelinedLoopbacksOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// A thread that only echoes on the master of a pseudo-terminal.
void BM_RawEchoOverPty(benchmark::State& state)
{
    // The echoer works on the master, while the host opens the slave path as a serial device.
    auto terminal = platform::PseudoTerminal::open();
    platform::SerialDevice host;
    if (!terminal || !host.open(terminal->slavePath())) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    platform::SerialDevice& master = terminal->master();
    std::thread echoer([&] {
        std::uint8_t buffer[4096];
        for (;;) {
            const auto io = master.read(buffer, platform::kInfinite);
            if (!io.ok() || !master.writeAll(ByteView(buffer, io.count), 1000ms).ok()) {
                return;
            }
        }
    });
    loopbacks(
        state, [&](ByteView bytes) { return host.writeAll(bytes, 1000ms).ok(); },
        [&](std::span<std::uint8_t> buffer) { return host.read(buffer, 1000ms).count; });
    // As above, cancel must come before join to end the echoer's read, which has no timeout.
    master.cancel();
    echoer.join();
}
BENCHMARK(BM_RawEchoOverPty)->Iterations(10000)->Unit(benchmark::kMillisecond);

// A 256 KiB image through a 50-write window of 1024-byte stream writes to
// the flash programmer of a paced phone, from the first write to the last
// acknowledgement, against the line's payload ceiling (payload bytes × 10
// bits / rate): "ceiling" is that share (1.0 = the payload alone filled the
// line). The host is the benchmark's own, so it measures the phone's side.
void BM_PacedStreamWindow(benchmark::State& state)
{
    // The line rate in bits per second, taken from Arg and also set on the host's side below.
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    constexpr std::size_t kImage = 256 * 1024;
    constexpr std::size_t kBlock = 1024;
    constexpr std::size_t kWindow = 50;
    SimulatedPhoneOptions options;
    options.registerPort = false;
    options.control = false;
    options.config.flashable = true;
    options.config.pace = true;
    auto phone = SimulatedPhone::start(std::move(options));
    platform::SerialDevice host;
    if (!phone || !host.open((*phone)->devicePath()) || !host.setBaudRate(rate)) {
        state.SkipWithError("no phone");
        return;
    }
    (*phone)->engine().setMode(PhoneMode::Programmer);
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < kImage; at += kBlock) {
        // Command 0x07, then the 32-bit image offset low byte first, then 1024 data bytes. This
        // makes 256 frames for the 256 KiB image.
        Bytes request{0x07, std::uint8_t(at), std::uint8_t(at >> 8), std::uint8_t(at >> 16), std::uint8_t(at >> 24)};
        for (std::size_t i = 0; i < kBlock; ++i) {
            // A byte pattern that varies with the offset, truncated to 8 bits.
            request.push_back(static_cast<std::uint8_t>(at * 7 + i * 13));
        }
        frames.push_back(encodeFrame(request));
    }
    HdlcDecoder decoder;
    std::uint8_t buffer[4096];
    double ceilingShare = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        std::size_t sent = 0;
        std::size_t acknowledged = 0;
        while (acknowledged < frames.size()) {
            // At most 50 writes are in flight: a new one is sent only while fewer than 50 are
            // unacknowledged.
            while (sent < frames.size() && sent - acknowledged < kWindow) {
                if (!host.writeAll(frames[sent], 10000ms).ok()) {
                    state.SkipWithError("write failed");
                    return;
                }
                ++sent;
            }
            const auto io = host.read(buffer, 5000ms);
            if (io.count == 0) {
                state.SkipWithError("acknowledgements missing");
                return;
            }
            decoder.push(ByteView(buffer, io.count), [&](const DecodedFrame& reply) {
                // Only frames with a good CRC that start with 0x08 count as acknowledgements.
                acknowledged += reply.crcOk && !reply.packet.empty() && reply.packet[0] == 0x08 ? 1 : 0;
                return true;
            });
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        // At 115200 bits/s the payload alone needs 262144 × 10 / 115200 ≈ 22.8 s. If the window
        // took 25 s, the share is about 0.91.
        ceilingShare = (kImage * 10.0 / rate) / elapsed.count();
        // The span measured here, not the benchmark's own timer, becomes the iteration's time.
        state.SetIterationTime(elapsed.count());
    }
    // Reports the last iteration's share; with one iteration per rate, that is the only one.
    state.counters["ceiling"] = ceilingShare;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImage));
}
// One run at each of two line rates.
BENCHMARK(BM_PacedStreamWindow)
    ->Arg(115200)
    ->Arg(921600)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vemo::sim
