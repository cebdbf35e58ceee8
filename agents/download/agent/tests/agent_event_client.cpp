// A client in a process of its own: creates a download agent in the
// process at SOCKET, advises one sink on each of its three event
// interfaces, runs operations 1, 4 and 5 (each reports its failure) and
// prints every event it hears as "<interface> <status> <detail>", then
// "done". With "boot NAME..." it runs a boot-loader-only request for each
// NAME instead, printing "run NAME" before its events.
#include <cstdio>
#include <cstring>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_download[];

namespace {

using namespace vemo;

class PrintingSink : public com::ComObjectRoot,
                     public IOrvelDownloadEvents,
                     public IOrvelDownloadEvents2,
                     public IOrvelDownloadEvents3 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>, com::Entry<IOrvelDownloadEvents2>,
        com::Entry<IOrvelDownloadEvents3>>;
    static void print(int events, ULONG status, ULONG detail, BSTR text = nullptr)
    {
        std::printf("%d %lu %lu%s%s\n", events, static_cast<unsigned long>(status), static_cast<unsigned long>(detail),
            text != nullptr && SysStringLen(text) > 0 ? " " : "", text != nullptr ? text : "");
        std::fflush(stdout);
    }
    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT, USHORT, ULONG, BSTR text) override
    {
        print(1, status, error, text);
        return S_OK;
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT, USHORT, BSTR text) override
    {
        print(1, status, error, text);
        return S_OK;
    }
    HRESULT DoAutoRestore() override { return S_OK; }
    HRESULT ReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT BootDownloadStart(BSTR, ULONG) override { return S_OK; }
    HRESULT BootDownloadStatus(ULONG status, ULONG detail) override
    {
        print(2, status, detail);
        return S_OK;
    }
    HRESULT BootReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT BootDownloadProgress(ULONG) override { return S_OK; }
    HRESULT BootDownloadComplete() override { return S_OK; }
    HRESULT MIReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT MIReportFlashStatus(BSTR) override { return S_OK; }
    HRESULT MIStartDownload(ULONG, ULONG) override { return S_OK; }
    HRESULT MIDownloadProgress(ULONG) override { return S_OK; }
    HRESULT MIDownloadComplete() override { return S_OK; }
    HRESULT MIDownloadStatus(ULONG status, ULONG detail) override
    {
        print(3, status, detail);
        return S_OK;
    }
};

int fail(const char* step, HRESULT hr)
{
    std::printf("failed %s %08X\n", step, static_cast<unsigned>(hr));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "boot") != 0)) {
        std::fprintf(stderr, "usage: agent-event-client SOCKET [boot NAME...]\n");
        return 1;
    }
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_download);
    com::rpc::ServerAddress address;
    address.socket = argv[1];
    com::ComPtr<IClassFactory> factory;
    HRESULT hr = com::rpc::getRemoteClassObject(address, download::CLSID_OrvelDownloadAgent, IID_IClassFactory,
        factory.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return fail("reach", hr);
    }
    com::ComPtr<IOrvelComponent> agent;
    if (FAILED(hr = factory->CreateInstance(nullptr, IID_IOrvelComponent, agent.ReleaseAndGetVoidAddressOf()))) {
        return fail("create", hr);
    }
    com::ComPtr<IConnectionPointContainer> container;
    if (FAILED(hr = agent.As(&container))) {
        return fail("container", hr);
    }
    com::ComPtr<IUnknown> sink;
    if (FAILED(hr = com::createInstance<PrintingSink>(nullptr, IID_IUnknown, sink.ReleaseAndGetVoidAddressOf()))) {
        return fail("sink", hr);
    }
    const IID* iids[] = {&IID_IOrvelDownloadEvents, &IID_IOrvelDownloadEvents2, &IID_IOrvelDownloadEvents3};
    for (const IID* iid : iids) {
        com::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (FAILED(hr = container->FindConnectionPoint(*iid, point.ReleaseAndGetAddressOf()))
            || FAILED(hr = point->Advise(sink.Get(), &cookie))) {
            return fail("advise", hr);
        }
    }
    // A local download of a bundle that is not there: its request is stored
    // although no server lends the thread, which the loop below stands in for.
    com::ComPtr<IOrvelDownloadAgent> requests;
    if (FAILED(hr = agent.As(&requests))) {
        return fail("requests", hr);
    }
    if (argc > 2) {
        com::ComPtr<IOrvelDownloadAgent2> bootRequests;
        if (FAILED(hr = agent.As(&bootRequests))) {
            return fail("requests", hr);
        }
        for (int i = 3; i < argc; ++i) {
            std::printf("run %s\n", argv[i]);
            std::fflush(stdout);
            // Stored although no server lends the thread (the call says so):
            // the run below stands in for it.
            bootRequests->DownloadBootLoaderOnly(com::Bstr(argv[i]).get(), com::Bstr("000000").get(), 0, 0);
            if (FAILED(hr = agent->ThreadProcedure(4))) {
                return fail("boot", hr);
            }
        }
        std::printf("done\n");
        std::fflush(stdout);
        return 0;
    }
    requests->StartLocalDownload(com::Bstr("missing.hxb").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0);
    for (const SHORT index : {1, 4, 5}) {
        if (FAILED(hr = agent->ThreadProcedure(index))) {
            return fail("run", hr);
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
