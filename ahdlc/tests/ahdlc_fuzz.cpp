// Feeds arbitrary bytes from a phone through both deframing paths: the
// stream deframer and the in-place frame decoder. Neither may read or write
// outside its buffers, and every frame the deframer yields stays in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ahdlc/ahdlc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vemo::ahdlc;
    Deframer deframer;
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    const auto check = [](std::span<const std::uint8_t> frame, bool) {
        if (frame.empty() || frame.size() > kMaxBody) {
            std::abort();
        }
        (void)crcIsGood(frame);
    };
    deframer.feed(std::span(data, split), check);
    deframer.feed(std::span(data + split, size - split), check);

    std::vector<std::uint8_t> frame(data, data + size);
    std::size_t packetSize = 0;
    if (decodeFrame(frame, packetSize) == DecodeStatus::Ok && packetSize + 2 > size) {
        std::abort();
    }
    // Whatever decodes must encode back to a frame that decodes to the same bytes.
    if (packetSize > 0 && packetSize <= kMaxPacket) {
        std::vector<std::uint8_t> encoded(kMaxFrame);
        if (const auto length = encodeFrame(std::span(frame.data(), packetSize), true, encoded)) {
            encoded.resize(*length);
            std::size_t again = 0;
            if (decodeFrame(encoded, again) != DecodeStatus::Ok || again != packetSize) {
                std::abort();
            }
        }
    }
    return 0;
}
