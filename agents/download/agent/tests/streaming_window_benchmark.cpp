// The streaming protocol's window writer against the simulated phone's
// flash programmer paced to the line rate (--pace): 256 KiB in 1024-byte
// stream writes with a window of 50, from the first write to the last
// acknowledgement, against the line's payload ceiling (payload bytes × 10
// bits / rate). "ceiling" is that share: 1.0 would be the payload alone
// filling the line.
//
// The protocol object is the product's; its streaming module here frames
// each request with the product's framing straight onto the pseudo-terminal
// and a reader thread hands every reply to PhoneResponse, as the port and
// phone do. (The port itself runs stream packets at 115200 bits/s, so the
// faster rate is only reachable around it.)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "agents/download/agent/CStreamingProtocol.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "ahdlc/ahdlc.h"
#include "platform/serial/serial_device.h"
#include "sim/simulated_phone.h"

namespace vemo::download {
namespace {

using namespace std::chrono_literals;

class PtyStreamingModule : public IOrvelModStreamingDownload {
public:
    explicit PtyStreamingModule(platform::SerialDevice& device)
        : device_(device)
    {
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT Hello(BYTE features, BYTE minVersion, BYTE maxVersion) override
    {
        std::uint8_t packet[36] = {0x01};
        std::memcpy(packet + 1, "DREL fast download protocol host", 32);
        packet[33] = maxVersion;
        packet[34] = minVersion;
        packet[35] = static_cast<std::uint8_t>(features | 1);
        return send(packet, sizeof packet);
    }
    HRESULT StreamWrite(ULONG address, USHORT length, BYTE* data) override
    {
        return write(0x07, address, length, data);
    }
    HRESULT SimpleWrite(ULONG address, USHORT length, BYTE* data) override
    {
        return write(0x05, address, length, data);
    }
    HRESULT DownloaderClose() override
    {
        const std::uint8_t code = 0x15;
        return send(&code, 1);
    }
    HRESULT Read(ULONG, USHORT) override { return E_NOTIMPL; }
    HRESULT Nop() override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT UnlockSecurity(BYTE*) override { return E_NOTIMPL; }
    HRESULT PowerOff() override { return E_NOTIMPL; }
    HRESULT DownloaderOpen(BYTE) override { return E_NOTIMPL; }
    HRESULT MISecurityMode(BYTE) override { return E_NOTIMPL; }
    HRESULT MIPartition(BYTE, USHORT, BYTE*) override { return E_NOTIMPL; }
    HRESULT MIOpen(BYTE, USHORT, BYTE*) override { return E_NOTIMPL; }
    HRESULT EraseFlash() override { return E_NOTIMPL; }
    HRESULT GetSHA1HashCode(BYTE) override { return E_NOTIMPL; }

private:
    HRESULT write(std::uint8_t code, ULONG address, USHORT length, const BYTE* data)
    {
        protocol::ByteWriter out(packet_);
        protocol::streaming::write(out, static_cast<protocol::streaming::Code>(code), address, std::span(data, length));
        return send(packet_.data(), out.size());
    }
    HRESULT send(const std::uint8_t* packet, std::size_t size)
    {
        const auto framed = ahdlc::encodeFrame(std::span(packet, size), false, frame_);
        if (!framed) {
            return E_FAIL;
        }
        return device_.writeAll(std::span<const std::uint8_t>(frame_, *framed), 10000ms).ok() ? S_OK : E_FAIL;
    }

    platform::SerialDevice& device_;
    protocol::streaming::Packet packet_{};
    std::uint8_t frame_[ahdlc::kMaxFrame] = {};
};

void BM_StreamingWindowWriter(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    constexpr std::size_t kImage = 256 * 1024;
    sim::SimulatedPhoneOptions options;
    options.registerPort = false;
    options.control = false;
    options.config.flashable = true;
    options.config.pace = true;
    auto phone = sim::SimulatedPhone::start(std::move(options));
    platform::SerialDevice host;
    if (!phone || !host.open((*phone)->devicePath()).ok() || !host.setBaudRate(rate).ok()) {
        state.SkipWithError("no phone");
        return;
    }
    (*phone)->engine().setMode(sim::PhoneMode::Programmer);
    // The programmer announces that it needs no zero-out: the image goes
    // straight through from address 0.
    (*phone)->engine().withPhone([](sim::PhoneState& state) {
        state.flash.knobs.featureByte = true;
        state.flash.knobs.features = 0x02;
    });

    CMemoryPhoneImage image(512);
    std::vector<std::uint8_t> bytes(kImage);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) * 13);
    }
    image.Write(0, bytes.data(), static_cast<DWORD>(bytes.size()), 0);

    CStreamingProtocol protocol;
    PtyStreamingModule module(host);
    protocol.UseModule(&module);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        ahdlc::Deframer deframer;
        std::uint8_t buffer[4096];
        while (!stop.load()) {
            const auto io = host.read(buffer, 50ms);
            if (io.count == 0) {
                continue;
            }
            deframer.feed(std::span<const std::uint8_t>(buffer, io.count),
                [&](std::span<const std::uint8_t> frame, bool cut) {
                    if (!cut && frame.size() > 2 && ahdlc::crcIsGood(frame)) {
                        protocol.PhoneResponse(static_cast<LONG>(frame.size() - 2), frame.data(), eventStreamDownload,
                            0, -1, 0);
                    }
                });
        }
    });
    if (!protocol.Handshake(0, 2, 3) || protocol.blockSize() != 1024 || protocol.windowSize() != 50
        || !protocol.noZeroOutFeature()) {
        stop = true;
        reader.join();
        protocol.UseModule(nullptr);
        state.SkipWithError("no hello");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const bool written = protocol.DownloadImage(0, kImage, image);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        if (!written) {
            state.SkipWithError("write failed");
            break;
        }
        share = (kImage * 10.0 / rate) / elapsed.count();
        state.SetIterationTime(elapsed.count());
    }
    stop = true;
    reader.join();
    protocol.UseModule(nullptr);
    state.counters["ceiling"] = share;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImage));
}
BENCHMARK(BM_StreamingWindowWriter)
    ->Arg(115200)
    ->Arg(921600)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vemo::download
