// Feeds arbitrary phone replies to the EFS module: the input is a run of
// replies, each a length byte and that many bytes (a first byte 0xFF stands
// for the request's own four header bytes, so the replies can pass the
// header check). The module probes, lists, reads, asks for free space,
// attributes and flash parameters; none of it may read outside a reply or
// hand out more than the phone's reply held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "com/bstr.h"
#include "com/memory_stream.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/tests/port_stub.h"
#include "platform/time_scale.h"

namespace {

using namespace vemo;

class ScriptPort : public com::ComObjectRoot, public phone::efs::test::PortStub, public IOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPort>, com::Entry<IOrvelConnection>>;
    std::deque<std::vector<BYTE>> replies;

    HRESULT SendSync(LONG requestSize, BYTE* request, enEventCat, LONG, ULONG, SHORT* responseSize,
        BYTE* response) override
    {
        if (replies.empty()) {
            return VEMO_HRESULT(0x80042005u);
        }
        std::vector<BYTE> reply = std::move(replies.front());
        replies.pop_front();
        if (!reply.empty() && reply[0] == 0xFF) {
            reply.erase(reply.begin());
            reply.insert(reply.begin(), request, request + std::min<LONG>(requestSize, 4));
        }
        // An empty reply has no data pointer: copy_n of nothing reads none.
        const auto size = std::min<std::size_t>(reply.size(),
            static_cast<std::size_t>(std::max<SHORT>(*responseSize, 0)));
        std::copy_n(reply.data(), size, response);
        *responseSize = static_cast<SHORT>(size);
        return S_OK;
    }
    HRESULT Connect(IUnknown*, LONG*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IUnknown*, LONG) override { return E_NOTIMPL; }
    HRESULT Send(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT TestConnection(LONG) override { return S_OK; }
};

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void freeAll(IEnumOrvelNames* names)
{
    BSTR name = nullptr;
    while (names != nullptr && names->Next(1, &name, nullptr) == S_OK) {
        require(SysStringLen(name) < 267);
        SysFreeString(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::setTimeScale(0.0001);
    com::ComPtr<com::ComObject<ScriptPort>> port;
    if (FAILED(com::makeObject(&port))) {
        return 0;
    }
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        port->replies.emplace_back(data + at + 1, data + at + 1 + length);
        at += 1 + length;
    }
    com::ComPtr<com::ComObject<phone::efs::COrvelModEfs>> module;
    if (FAILED(com::makeObject(&module))) {
        return 0;
    }
    module->put_Port(port.Get());
    com::Bstr folder("/d");
    com::ComPtr<IEnumOrvelNames> names;
    ULONG count = 0;
    if (SUCCEEDED(module->EnumFiles(folder.get(), names.GetAddressOf(), &count))) {
        freeAll(names.Get());
    }
    if (SUCCEEDED(module->EnumDirs(folder.get(), names.ReleaseAndGetAddressOf(), &count))) {
        freeAll(names.Get());
    }
    com::ComPtr<IStream> stream;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()))) {
        ULONG fileSize = 0;
        module->ReadFile(com::Bstr("/d/f").get(), &fileSize, stream.Get());
    }
    ULONG space = 0;
    module->GetFreeDiskSpace(&space);
    EfsFileAttributes attributes{};
    ULONG date = 0;
    ULONG fileSize = 0;
    module->GetFileAttributes(com::Bstr("/d/f").get(), &attributes, &date, &fileSize);
    ULONG values[7] = {};
    BSTR name = nullptr;
    if (SUCCEEDED(module->GetFlashParameters(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
            &values[6], &name))) {
        require(SysStringLen(name) < 289);
        SysFreeString(name);
    }
    LONG blocks = 0;
    INT pages = 0;
    INT pageSize = 0;
    INT maker = 0;
    INT device = 0;
    name = nullptr;
    if (SUCCEEDED(module->EFS2GetNandDeviceSpecs(&blocks, &pages, &pageSize, &maker, &device, &name))) {
        require(SysStringLen(name) < 256);
        SysFreeString(name);
    }
    return 0;
}
