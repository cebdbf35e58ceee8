// Reads arbitrary bytes as a hello reply: the parser never reads past the
// packet, and whatever it accepts fits the packet it came from.
#include <cstdint>
#include <cstdlib>

#include "agents/download/agent/CStreamingProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace streaming = vemo::protocol::streaming;
    streaming::Hello hello;
    if (streaming::parseHello({data, size}, hello) == streaming::HelloParse::ok) {
        const std::size_t used = 44 + hello.deviceName.size() + 4 + 4 * hello.sectorSizes.size();
        if (used > size || (hello.featureMask && used >= size)) {
            std::abort();
        }
    }
    // The same bytes as the phone's reply to a protocol that sent no hello.
    vemo::download::CStreamingProtocol protocol;
    protocol.PhoneResponse(static_cast<LONG>(size), data, eventStreamDownload, 0, -1, 0);
    return 0;
}
