// The generated proxies and stubs of every interface the suite carries
// across processes (OrvelMarshal, Jassik, Yorlem), fed with what a hostile
// peer could send in either direction. The stub decodes a call's arguments
// and calls the object; here the object is a proxy whose endpoint answers
// with a scripted reply, so the same input also drives the proxy's decoding
// of a reply and the stub's encoding of the results. Every method of every
// interface is reachable; what either side made is freed (the leak checker
// of the fuzzing build watches). An input is
//   byte 0     which interface (in the order of the tables below)
//   byte 1     the method's slot (up to one past the last)
//   byte 2     bits 0-1: interface pointers beside the arguments;
//              bits 2-3: interface pointers beside the reply;
//              bit 4: the call failed with an error object;
//              bit 5: the reply never came (the peer went away)
//   bytes 3-4  how many of the rest are the arguments (little-endian)
//   the arguments, then the reply's bytes
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "com/error_info.h"
#include "com/rpc/proxy.h"

using vemo::com::rpc::InterfaceMarshaller;

extern const InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const InterfaceMarshaller vemoMarshallers_orvel_server[];
extern const InterfaceMarshaller vemoMarshallers_orvel_phone[];
extern const InterfaceMarshaller vemoMarshallers_orvel_download[];
extern const InterfaceMarshaller vemoMarshallers_orvel_modules[];
extern const InterfaceMarshaller vemoMarshallers_orvel_efs[];
extern const InterfaceMarshaller vemoMarshallers_orvel_streaming[];
extern const InterfaceMarshaller vemoMarshallers_orvel_gostel[];
extern const InterfaceMarshaller vemoMarshallers_orvel_fendra[];

namespace {

using namespace vemo::com;

// What the peer answers to the proxy's call.
struct Script {
    std::span<const BYTE> reply;
    std::size_t replyInterfaces = 0;
    bool failed = false;
    bool gone = false;
};

const Script* current = nullptr;

ComPtr<IUnknown> makeRemote();

// Stands for the object in the other process: it offers every interface
// and answers each call from the current script.
class ScriptedEndpoint final : public rpc::Endpoint {
public:
    void call(const IID&, std::uint16_t, rpc::Writer& in, rpc::Reply& reply) override
    {
        // The proxy wrote its arguments from values the stub decoded: the
        // writer took them or said why not.
        (void)in.status();
        if (current == nullptr || current->gone) {
            reply.transport = RPC_E_DISCONNECTED;
            return;
        }
        reply.transport = S_OK;
        if (current->failed) {
            reply.result = E_FAIL;
            reply.error = rpc::ErrorRecord{{}, "peer", "scripted failure", "", 0};
            return;
        }
        reply.result = S_OK;
        reply.data.assign(current->reply.begin(), current->reply.end());
        for (std::size_t i = 0; i < current->replyInterfaces; ++i) {
            reply.interfaces.push_back(makeRemote());
        }
    }

    HRESULT queryInterface(const IID&) override { return S_OK; }
};

ComPtr<IUnknown> makeRemote()
{
    auto manager = rpc::ProxyManager::create(std::make_unique<ScriptedEndpoint>(), {});
    return ComPtr<IUnknown>(manager.Get());
}

std::vector<const InterfaceMarshaller*> collect()
{
    const InterfaceMarshaller* tables[] = {
        vemoMarshallers_orvel_shared,
        vemoMarshallers_orvel_server,
        vemoMarshallers_orvel_phone,
        vemoMarshallers_orvel_download,
        vemoMarshallers_orvel_modules,
        vemoMarshallers_orvel_efs,
        vemoMarshallers_orvel_streaming,
        vemoMarshallers_orvel_gostel,
        vemoMarshallers_orvel_fendra,
    };
    std::vector<const InterfaceMarshaller*> all;
    for (const InterfaceMarshaller* table : tables) {
        rpc::registerMarshallers(table);
        for (const InterfaceMarshaller* m = table; m->iid != nullptr; ++m) {
            all.push_back(m);
        }
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<const InterfaceMarshaller*> marshallers = collect();
    if (size < 5) {
        return 0;
    }
    const InterfaceMarshaller& marshaller = *marshallers[data[0] % marshallers.size()];
    const auto method = static_cast<std::uint16_t>(data[1] % (marshaller.methodCount + 1));
    const std::size_t rest = size - 5;
    const std::size_t argumentSize = std::min<std::size_t>(data[3] | (data[4] << 8), rest);
    Script script;
    script.reply = std::span<const BYTE>(data + 5 + argumentSize, rest - argumentSize);
    script.replyInterfaces = (data[2] >> 2) & 3;
    script.failed = (data[2] & 0x10) != 0;
    script.gone = (data[2] & 0x20) != 0;
    current = &script;

    ComPtr<IUnknown> remote = makeRemote();
    ComPtr<IUnknown> object;
    if (SUCCEEDED(remote->QueryInterface(*marshaller.iid, object.ReleaseAndGetVoidAddressOf()))) {
        std::vector<ComPtr<IUnknown>> interfaces;
        for (int i = 0; i < (data[2] & 3); ++i) {
            interfaces.push_back(makeRemote());
        }
        rpc::Reader reader(std::span<const BYTE>(data + 5, argumentSize), interfaces);
        rpc::StubResult result;
        rpc::runStub(marshaller, object.Get(), method, reader, result);
    }
    current = nullptr;
    SetErrorInfo(0, nullptr);
    return 0;
}
