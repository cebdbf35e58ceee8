// The Kelb protocol fed with arbitrary replies of the phone's boot loader,
// routed back through the agent as the port routes them: the input is a
// run of replies, each a byte saying how it comes (0: a reply; 1: the port
// gave the request up; 2: nothing comes; 3: the send fails), a length byte
// and that many bytes (cut at the end). The protocol pings, takes the
// parameter reply (version, block size, flash layout), writes and erases an
// image, starts it and resets the phone; every reply is read inside itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "agents/download/agent/CKelbProtocol.h"
#include "agents/download/agent/tests/operation_body_agent.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "com/activation.h"
#include "com/class_factory.h"
#include "interfaces/tests/orvel_stubs.h"
#include "platform/time_scale.h"

namespace vemo::download::test {
namespace {

constexpr SHORT kInstance = 9;

struct Step {
    BYTE how = 0;
    std::vector<BYTE> reply;
};

class ScriptedModule : public com::ComObjectRoot, public IOrvelModSoftwareDownload, public stubs::StubOrvelPhoneModule {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelModSoftwareDownload>, com::Entry<IOrvelPhoneModule>>;

    std::deque<Step> steps;
    IOrvelConnectionEvents* agent = nullptr;

    HRESULT SendWriteCmd(ULONG, USHORT, BYTE*, USHORT id) override { return answer(id); }
    HRESULT SendEraseCmd(ULONG, ULONG, USHORT id) override { return answer(id); }
    HRESULT SendParamRequestCmd(USHORT id) override { return answer(id); }
    HRESULT SendPingCmd(USHORT id) override { return answer(id); }
    HRESULT SendGoCmd(USHORT, USHORT, USHORT id) override { return answer(id); }
    HRESULT SendResetCmd(USHORT id) override { return answer(id); }
    HRESULT SendUnlockCmd(BYTE*, USHORT id) override { return answer(id); }
    HRESULT SendVersionRequestCmd(USHORT id) override { return answer(id); }
    HRESULT SendPowerDownCmd(USHORT id) override { return answer(id); }
    HRESULT SendWriteCmd32(ULONG, USHORT, BYTE*, USHORT id) override { return answer(id); }
    HRESULT get_MaxWriteSize(SHORT* size) override
    {
        *size = 1018;
        return S_OK;
    }
    HRESULT get_MaxWrite32Size(SHORT* size) override
    {
        *size = 1017;
        return S_OK;
    }

private:
    // A script that ran out answers nothing more: the sends fail.
    HRESULT answer(USHORT id)
    {
        if (steps.empty()) {
            return E_FAIL;
        }
        Step step = std::move(steps.front());
        steps.pop_front();
        switch (step.how % 4) {
        case 0:
        case 1:
            agent->Event(static_cast<LONG>(step.reply.size()), step.reply.empty() ? nullptr : step.reply.data(),
                eventDownload, step.how % 4 == 1 ? 7 : 0, static_cast<SHORT>(id), 0);
            return S_OK;
        case 2: return S_OK;
        default: return E_FAIL;
        }
    }
};

class ScriptedPhone : public com::ComObjectRoot, public stubs::StubOrvelPhone {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>>;
    com::ComPtr<IOrvelPhoneModule> module;
    HRESULT SetPhoneMode(enPhoneMode, LONG, LONG) override { return S_OK; }
    HRESULT get_PhoneMode(enPhoneMode* out) override
    {
        *out = modeDownload;
        return S_OK;
    }
    HRESULT GetPhoneModule(enPhoneModule which, LONG, IOrvelPhoneModule** out) override
    {
        return which == pmSoftwareDownload && module ? module.CopyTo(out) : E_FAIL;
    }
};

template <class T> com::ComPtr<com::ComObject<T>> make()
{
    com::ComObject<T>* object = nullptr;
    if (FAILED(com::detail::constructObject(&object))) {
        return nullptr;
    }
    return com::ComPtr<com::ComObject<T>>::adopt(object);
}

void run(const std::uint8_t* data, std::size_t size)
{
    com::ComPtr<IOrvelComponent> component;
    if (FAILED(com::createInstance<OperationBodyAgent>(nullptr, IID_IOrvelComponent,
            component.ReleaseAndGetVoidAddressOf()))) {
        return;
    }
    auto* agent = static_cast<OperationBodyAgent*>(component.Get());
    component->put_InstanceId(kInstance);
    auto module = make<ScriptedModule>();
    auto phone = make<ScriptedPhone>();
    if (!module || !phone) {
        return;
    }
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        module->steps.push_back({data[at], std::vector<BYTE>(data + at + 2, data + at + 2 + length)});
        at += 2 + length;
    }
    module->agent = static_cast<IOrvelConnectionEvents*>(agent);
    phone->module = static_cast<IOrvelPhoneModule*>(module.Get());
    CMemoryPhoneImage image(8);
    BYTE pattern[3000];
    for (std::size_t i = 0; i < sizeof pattern; ++i) {
        pattern[i] = static_cast<BYTE>(i * 7);
    }
    image.Write(0x1000, pattern, sizeof pattern, 0);
    agent->body = [&] {
        auto* kelb = static_cast<CKelbProtocol*>(agent->SetActiveProtocol(std::make_unique<CKelbProtocol>()));
        kelb->Bind(agent, &agent->debugLog(), kInstance);
        if (kelb->Attach(static_cast<IOrvelPhone*>(phone.Get()), nullptr)) {
            kelb->Ping();
            WORD model = 0;
            if (kelb->Handshake(0, 2, 4)) {
                kelb->GetFamilyModel(model);
            }
            kelb->DownloadImage(0x1000, sizeof pattern, image);
            kelb->Go(0x1000);
            kelb->Reset();
        }
        agent->ClearActiveProtocol();
    };
    component->ThreadProcedure(opMultiImage);
}

} // namespace
} // namespace vemo::download::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The waits for a reply that never comes last a thousandth of their time.
    vemo::platform::setTimeScale(0.0001);
    vemo::download::test::run(data, size);
    return 0;
}
