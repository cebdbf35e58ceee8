// What the object model costs per call: reference counting, interface
// queries, and creating an in-process object by ProgID and by class id
// from a module registered in a temporary settings store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/activation.h"
#include "com/class_factory.h"
#include "com/tests/test_interfaces.h"
#include "com/tests/temporary_folder.h"
#include "com/tests/temporary_store.h"
#include "com/tests/test_module_ids.h"
#include "platform/shared_library.h"

namespace vemo::com {
namespace {

// Both interfaces do nothing, so the runs below time only the object model's own work.
class WidgetGadget : public ComObjectRoot, public IWidget, public IGadget {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>, Entry<IGadget>>;
    HRESULT Spin(LONG) override { return S_OK; }
    HRESULT Turns(LONG*) override { return S_OK; }
    HRESULT Name(BSTR*) override { return S_OK; }
};

void AddRefRelease(benchmark::State& state)
{
    ComPtr<IWidget> widget;
    // Made once before the loop; the ComPtr's own reference keeps the count at one or more, so the
    // Release in the loop never ends the object.
    createInstance<WidgetGadget>(nullptr, IID_IWidget, widget.ReleaseAndGetVoidAddressOf());
    IWidget* raw = widget.Get();
    for (auto _ : state) {
        raw->AddRef();
        // DoNotOptimize on the returned count keeps the pair from being dropped as unused.
        benchmark::DoNotOptimize(raw->Release());
    }
}
BENCHMARK(AddRefRelease);

void QueryInterfaceAndRelease(benchmark::State& state)
{
    ComPtr<IWidget> widget;
    createInstance<WidgetGadget>(nullptr, IID_IWidget, widget.ReleaseAndGetVoidAddressOf());
    IWidget* raw = widget.Get();
    for (auto _ : state) {
        void* gadget = nullptr;
        raw->QueryInterface(IID_IGadget, &gadget);
        benchmark::DoNotOptimize(gadget);
        static_cast<IGadget*>(gadget)->Release();
    }
}
BENCHMARK(QueryInterfaceAndRelease);

void CreateInProcessHelper(benchmark::State& state)
{
    for (auto _ : state) {
        void* widget = nullptr;
        // Each iteration creates and ends an object directly, with no registry lookup, as a
        // baseline for the two creation runs below.
        createInstance<WidgetGadget>(nullptr, IID_IWidget, &widget);
        static_cast<IWidget*>(widget)->Release();
    }
}
BENCHMARK(CreateInProcessHelper);

// Registers the test module into a temporary store once.
class RegisteredModule {
public:
    // Aborts when the module cannot be opened, lacks the export or fails to register, since the
    // creation runs would then only time failures.
    RegisteredModule()
    {
        auto library = platform::SharedLibrary::open(VEMO_TEST_MODULE_PATH);
        const auto entry = library ? reinterpret_cast<HRESULT (*)()>(library->symbol("DllRegisterServer")) : nullptr;
        if (entry == nullptr || FAILED(entry())) {
            std::abort();
        }
    }

private:
    // Declared before store_, so the folder exists when the store is built in it; both are built
    // before the constructor body registers the module.
    test::TemporaryFolder folder_{"vemo-com-bench"};
    test::TemporaryStore store_{folder_.path()};
};

RegisteredModule& registeredModule()
{
    // A function-local static, built once on the first call even when several benchmark threads
    // reach it together.
    static RegisteredModule module;
    return module;
}

void CreateByProgId(benchmark::State& state)
{
    // Called before the timed loop, so registration is never timed.
    registeredModule();
    for (auto _ : state) {
        void* widget = nullptr;
        if (FAILED(createInstanceByProgId("Vemo.TestWidget.1", nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, &widget))) {
            state.SkipWithError("creation failed");
            break;
        }
        static_cast<IWidget*>(widget)->Release();
    }
}
// Runs with one, two and four threads to time creations made at the same time.
BENCHMARK(CreateByProgId)->ThreadRange(1, 4);

void CreateByClassId(benchmark::State& state)
{
    registeredModule();
    for (auto _ : state) {
        void* widget = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, &widget))) {
            state.SkipWithError("creation failed");
            break;
        }
        static_cast<IWidget*>(widget)->Release();
    }
}
BENCHMARK(CreateByClassId);

} // namespace
} // namespace vemo::com
