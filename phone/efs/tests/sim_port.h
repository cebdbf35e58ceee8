// A port object over the simulated phone's engine, in-process and on a
// manual clock: each SendSync frames the request, feeds it to the phone and
// hands back the first packet it answers (silence is the port's time-out).
#pragma once

#include <memory>

#include "com/object.h"
#include "interfaces/orvel_shared.h"
#include "phone/efs/tests/port_stub.h"
#include "sim/hdlc_decoder.h"
#include "sim/hdlc_encoder.h"
#include "sim/phone_engine.h"

namespace vemo::phone::efs::test {

class SimPort : public com::ComObjectRoot, public PortStub, public IOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPort>, com::Entry<IOrvelConnection>>;

    void start(sim::PhoneConfig config)
    {
        engine = std::make_unique<sim::PhoneEngine>(std::move(config), sim::NvStore::defaults(), clock);
    }

    // IOrvelConnection
    HRESULT SendSync(LONG requestSize, BYTE* request, enEventCat, LONG, ULONG, SHORT* responseSize,
        BYTE* response) override
    {
        engine->receive(sim::encodeFrame(sim::ByteView(request, static_cast<std::size_t>(requestSize))));
        sim::Bytes reply;
        bool found = false;
        for (auto& output : engine->takeDue()) {
            decoder.push(output.bytes, [&](const sim::DecodedFrame& frame) {
                if (!found && frame.crcOk) {
                    reply.assign(frame.packet.begin(), frame.packet.end());
                    found = true;
                }
                return true;
            });
        }
        if (!found) {
            return VEMO_HRESULT(0x80042005u);
        }
        const auto size = std::min<std::size_t>(reply.size(), static_cast<std::size_t>(*responseSize));
        std::copy_n(reply.begin(), size, response);
        *responseSize = static_cast<SHORT>(size);
        return S_OK;
    }
    HRESULT Connect(IUnknown*, LONG*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IUnknown*, LONG) override { return E_NOTIMPL; }
    HRESULT Send(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT TestConnection(LONG) override { return S_OK; }

    // The requests the phone received, as bytes.
    std::vector<sim::Bytes> requests() const
    {
        std::vector<sim::Bytes> result;
        for (const auto& request : engine->requests()) {
            result.push_back(request.bytes);
        }
        return result;
    }

    sim::ManualClock clock;
    std::unique_ptr<sim::PhoneEngine> engine;
    sim::HdlcDecoder decoder;
};

} // namespace vemo::phone::efs::test
