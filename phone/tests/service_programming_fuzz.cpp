// The service-programming module fed with arbitrary phone replies: the
// input is a run of replies, each a length byte and that many bytes (cut at
// the end); a reply whose first byte is 0xFF starts with the request's own
// first four bytes instead, one whose first byte is 0xFE is the whole
// request with the rest written over its end (an NV reply's status). The
// module probes the roaming-list format, reads the roaming list (chunk
// counts and sequence numbers as the phone gives them) and sends it back,
// reads and writes the dialing plan, reads an NV item and sends the
// service programming code. No reply may make it read outside the reply,
// loop without end or keep more of a list than any roaming list holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "com/memory_stream.h"
#include "phone/prl/prl_file.h"
#include "phone/tests/phone_test_support.h"

namespace vemo::phone::test {
namespace {

ULONGLONG streamSize(IStream* stream)
{
    STATSTG stat{};
    return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
}

com::ComPtr<IStream> newStream()
{
    com::ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
    return stream;
}

void run(const std::uint8_t* data, std::size_t size)
{
    std::deque<Bytes> replies;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        replies.emplace_back(data + at + 1, data + at + 1 + length);
        at += 1 + length;
    }
    com::ComObject<CScriptedPort>* made = nullptr;
    if (FAILED(com::detail::constructObject(&made))) {
        return;
    }
    auto port = com::ComPtr<com::ComObject<CScriptedPort>>::adopt(made);
    port->script = [&replies](const Bytes& request, enEventCat) -> Reply {
        if (replies.empty()) {
            return Reply{}; // the phone fell silent: the port's time-out
        }
        Bytes reply = std::move(replies.front());
        replies.pop_front();
        if (!reply.empty() && reply[0] == 0xFF) {
            reply.erase(reply.begin());
            reply.insert(reply.begin(), request.begin(), request.begin() + std::min<std::size_t>(request.size(), 4));
        } else if (!reply.empty() && reply[0] == 0xFE) {
            Bytes whole = request;
            const std::size_t tail = std::min(reply.size() - 1, whole.size());
            std::copy(reply.end() - static_cast<std::ptrdiff_t>(tail), reply.end(),
                whole.end() - static_cast<std::ptrdiff_t>(tail));
            reply = std::move(whole);
        }
        return answer(std::move(reply));
    };
    com::ComObject<COrvelModServiceProgramming>* module = nullptr;
    if (FAILED(com::detail::constructObject(&module))) {
        return;
    }
    auto owned = com::ComPtr<com::ComObject<COrvelModServiceProgramming>>::adopt(module);
    static_cast<IOrvelPhoneModule*>(module)->put_Port(static_cast<IOrvelPort*>(port.Get()));

    PhonePrlFormat format{};
    module->ProbePrlFormat(format);
    const auto list = newStream();
    if (module->RequestPRL(0, list.Get()) == S_OK) {
        // A roaming list is kept only when all of it came, and never longer
        // than the longest list a file may hold.
        if (streamSize(list.Get()) > prl::kMaxPrlFile) {
            std::abort();
        }
        module->SendPRL(0, list.Get());
    }
    const auto plan = newStream();
    if (SUCCEEDED(module->RequestDialingPlan(plan.Get()))) {
        module->SendDialingPlan(plan.Get());
    }
    BYTE item[128] = {};
    SHORT status = 0;
    module->GetNVItem(71, 0, item, &status);
    module->SendSPC(nullptr, com::Bstr("000000").get(), static_cast<LONG>(size & 1));
}

} // namespace
} // namespace vemo::phone::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vemo::platform::setTimeScale(0.0001);
    vemo::phone::test::run(data, size);
    return 0;
}
