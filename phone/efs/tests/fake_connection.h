// A scripted IOrvelConnection for the EFS requests: each SendSync takes the
// next scripted answer (reply bytes or a failure), or a responder function
// when the script is empty, and records the request.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "com/object.h"
#include "interfaces/orvel_shared.h"

namespace vemo::phone::efs::test {

// The failure a connection returns when nothing answers. FakeConnection gives it when both the
// script and the responder are empty.
constexpr HRESULT kTimeout = VEMO_HRESULT(0x80042005u);

struct Answer {
    HRESULT hr = S_OK;
    std::vector<BYTE> reply;
};

class FakeConnection : public com::ComObjectRoot, public IOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelConnection>>;
    using Responder = std::function<Answer(const std::vector<BYTE>& request)>;

    std::deque<Answer> script;
    Responder responder;
    std::vector<std::vector<BYTE>> requests;
    // The reply buffer size the caller offered on each SendSync, in call order, so tests can check
    // the capacity a request asks for.
    std::vector<SHORT> capacities;

    // Queues the same answer `times` times, for example to fill all five tries of an EFS2 request.
    void repeat(const Answer& answer, int times)
    {
        for (int i = 0; i < times; ++i) {
            script.push_back(answer);
        }
    }

    HRESULT Connect(IUnknown*, LONG* cookie) override
    {
        *cookie = 1;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown*, LONG) override { return S_OK; }
    HRESULT Send(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return S_OK; }
    // The request and capacity are recorded before the answer is chosen, so failed tries also
    // count. A scripted answer comes before the responder, and the responder sees the request just
    // recorded.
    HRESULT SendSync(LONG requestSize, BYTE* request, enEventCat, LONG, ULONG, SHORT* responseSize,
        BYTE* response) override
    {
        requests.emplace_back(request, request + requestSize);
        capacities.push_back(*responseSize);
        Answer answer{kTimeout, {}};
        if (!script.empty()) {
            answer = script.front();
            script.pop_front();
        } else if (responder) {
            answer = responder(requests.back());
        }
        // A failing answer leaves the response buffer and *responseSize untouched.
        if (FAILED(answer.hr)) {
            return answer.hr;
        }
        // Replies longer than the offered capacity are cut to it, and *responseSize reports the
        // bytes actually copied.
        const std::size_t size = std::min<std::size_t>(answer.reply.size(), static_cast<std::size_t>(*responseSize));
        std::memcpy(response, answer.reply.data(), size);
        *responseSize = static_cast<SHORT>(size);
        return S_OK;
    }
    HRESULT TestConnection(LONG) override { return S_OK; }
};

// An EFS2 reply: the header of `command`, then little-endian u32 fields.
inline std::vector<BYTE> efs2Reply(std::uint16_t command, std::initializer_list<std::uint32_t> fields)
{
    // Two fixed leading bytes, then the command as a little-endian 16-bit value. For example,
    // command 19 gives 0x4B 0x13 0x13 0x00.
    std::vector<BYTE> reply{0x4B, 0x13, static_cast<BYTE>(command), static_cast<BYTE>(command >> 8)};
    for (std::uint32_t field : fields) {
        // Each field goes low byte first, so 512 gives 0x00 0x02 0x00 0x00.
        for (int shift = 0; shift < 32; shift += 8) {
            reply.push_back(static_cast<BYTE>(field >> shift));
        }
    }
    return reply;
}

} // namespace vemo::phone::efs::test
