// Hands arbitrary replies to the streaming protocol's dispatcher: the input
// is a run of packets, each a length byte and that many bytes (cut at the
// end). Every handler must stay inside its packet.
#include <cstdint>

#include "agents/download/agent/CStreamingProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vemo::download::CStreamingProtocol protocol;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        protocol.PhoneResponse(static_cast<LONG>(take), data + at, eventStreamDownload, 0, -1, 0);
        at += take;
    }
    return 0;
}
