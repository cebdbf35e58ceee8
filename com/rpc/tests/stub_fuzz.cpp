// The object's side of a call fed with what a hostile peer could send: the
// generated stubs decode the arguments of every test interface (and the
// class factory's), check them and free what they made. An input is
//   byte 0   which interface (see kTargets)
//   byte 1   the method's slot
//   byte 2   how many interface pointers travel beside the bytes (0 to 3)
//   the rest the argument bytes
#include <cstddef>
#include <cstdint>

#include "com/class_factory.h"
#include "com/rpc/proxy.h"
#include "com/rpc/tests/rpc_test_objects.h"

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_rpc_test[];

namespace {

using namespace vemo::com;

struct Targets {
    ComPtr<IUnknown> arguments;
    ComPtr<IUnknown> items;
    ComPtr<IUnknown> sink;
    ComPtr<IUnknown> item;
    ComPtr<IUnknown> factory;
};

Targets& targets()
{
    static Targets* const made = [] {
        rpc::registerMarshallers(vemoMarshallers_rpc_test);
        auto* t = new Targets;
        createInstance<rpc::test::TestArguments>(nullptr, IID_IUnknown, t->arguments.ReleaseAndGetVoidAddressOf());
        ComPtr<ITestServer> server;
        createInstance<rpc::test::TestServer>(nullptr, IID_ITestServer, server.ReleaseAndGetVoidAddressOf());
        ComPtr<IEnumTestItems> items;
        server->GetItems(4, items.GetAddressOf());
        t->items = ComPtr<IUnknown>(items.Get());
        createInstance<rpc::test::TestSink>(nullptr, IID_IUnknown, t->sink.ReleaseAndGetVoidAddressOf());
        ComPtr<ITestItem> item;
        rpc::test::makeItem(1, "fuzz", item.GetAddressOf());
        t->item = ComPtr<IUnknown>(item.Get());
        t->factory = ComPtr<IUnknown>(&classFactory<rpc::test::TestArguments>);
        return t;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    Targets& t = targets();
    const struct {
        const IID* iid;
        IUnknown* object;
    } kTargets[] = {
        {&IID_ITestArguments2, t.arguments.Get()},
        {&IID_IEnumTestItems, t.items.Get()},
        {&IID_ITestSink, t.sink.Get()},
        {&IID_ITestItem, t.item.Get()},
        {&IID_IClassFactory, t.factory.Get()},
    };
    const auto& target = kTargets[data[0] % std::size(kTargets)];
    const rpc::InterfaceMarshaller* marshaller = rpc::findMarshaller(*target.iid);
    ComPtr<IUnknown> pointer;
    if (marshaller == nullptr
        || FAILED(target.object->QueryInterface(*target.iid, pointer.ReleaseAndGetVoidAddressOf()))) {
        return 0;
    }
    std::vector<ComPtr<IUnknown>> interfaces;
    for (int i = 0; i < data[2] % 4; ++i) {
        interfaces.push_back(t.item);
    }
    rpc::Reader reader(std::span<const BYTE>(data + 3, size - 3), interfaces);
    rpc::StubResult result;
    rpc::runStub(*marshaller, pointer.Get(), data[1], reader, result);
    return 0;
}
