// The port's receive path fed with what a phone (or line noise) could send:
// the bytes arrive in reads of a chosen size and go through reassembly
// within the read limit, AHDLC decoding, routing by packet kind and the
// matching against the request in flight; a matched reply is then copied
// out as a synchronous sender's wait would. An input is
//   byte 0   the packet kind the line is set for (diagnostic 38400/115200,
//            download, streaming)
//   byte 1   bit 0: a request is in flight; bit 1: its sender waits for it;
//            bit 2: the port already reports streaming mode
//   byte 2   the request's command byte
//   byte 3   the size of each read (0: one read of everything)
//   byte 4   the sender's reply buffer, in units of 17 bytes
//   the rest the received bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "port/COrvelSerialPort.h"

namespace vemo::port::test {

class ReceivePathProbe : public COrvelSerialPort {
public:
    std::size_t broadcasts = 0;

    HRESULT BroadcastPacket(component::EventPacket packet) override
    {
        // Nothing the port hands on is larger than a frame may be.
        if (packet.data.size() > kMaxEncoded) {
            std::abort();
        }
        ++broadcasts;
        return S_OK;
    }

    void run(const std::uint8_t* data, std::size_t size)
    {
        static constexpr int kKinds[] = {kindDiag38400, kindDiag115200, kindDownload, kindStreamDownload};
        const int kind = kKinds[data[0] % 4];
        const bool inFlight = (data[1] & 1) != 0;
        {
            com::ObjectLock guard(*this);
            appliedKind_ = kind;
            mode_ = (data[1] & 4) != 0 ? modeStreamDownload : modeDiagnostic;
        }
        PacketPtr packet;
        if (inFlight) {
            packet = std::make_shared<CDiagPacket>();
            const std::uint8_t request[] = {data[2], 0x00};
            if (!packet->encode(request, kind, false)) {
                std::abort();
            }
            packet->synchronous = (data[1] & 2) != 0;
            setInFlight(packet);
        }
        const std::size_t chunk = data[3] == 0 ? size : data[3];
        const std::size_t room = static_cast<std::size_t>(data[4]) * 17;
        fragments_.clear();
        fragmentSizes_.clear();
        for (std::size_t at = 5; at < size; at += chunk) {
            receiveBytes(data + at, std::min(chunk, size - at), 4096);
            if (fragments_.size() > 4096 + chunk) {
                std::abort(); // the read limit keeps what waits for its flag bounded
            }
        }
        if (!packet) {
            return;
        }
        if (clearInFlight() != nullptr) {
            return; // no reply matched: the request is still out
        }
        if (packet->payload.size() > kMaxEncoded) {
            std::abort();
        }
        // The sender's copy: exactly the reply, nothing past its buffer.
        constexpr std::uint8_t kGuard = 0xA5;
        std::vector<std::uint8_t> buffer(room + 16, kGuard);
        SHORT responseSize = static_cast<SHORT>(room);
        const HRESULT result = finishWait(packet, CDiagPacket::State::Completed, &responseSize, buffer.data());
        if (room < packet->payload.size()) {
            if (result != ORVEL_E_BUFFER_TOO_SMALL) {
                std::abort();
            }
        } else if (result != S_OK || static_cast<std::size_t>(responseSize) != packet->payload.size()
            || !std::equal(packet->payload.begin(), packet->payload.end(), buffer.begin())) {
            std::abort();
        }
        if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(room), buffer.end(),
                [](std::uint8_t b) { return b != kGuard; })) {
            std::abort();
        }
    }
};

} // namespace vemo::port::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vemo;
    if (size < 5) {
        return 0;
    }
    com::ComPtr<com::ComObject<port::test::ReceivePathProbe>> port;
    if (FAILED(com::makeObject(&port))) {
        return 0;
    }
    port->run(data, size);
    return 0;
}
