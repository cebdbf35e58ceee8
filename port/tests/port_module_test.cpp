// Cresh as the server finds it: registered in the settings store by its
// own DllRegisterServer, created by its ProgID, answering the component
// contract, and carried across a process boundary by OrvelMarshal.
#include <gtest/gtest.h>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_store.h"
#include "com/connection_point.h"
#include "com/rpc/proxy.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_shared.h"
#include "platform/shared_library.h"

namespace vemo::com {
namespace {

// Loads the shared library at path and calls its DllRegisterServer export. It returns E_FAIL if
// the library does not open or the export is absent, and otherwise returns whatever the export
// returns.
HRESULT registerModule(const char* path)
{
    auto module = platform::SharedLibrary::open(path);
    if (!module.ok()) {
        return E_FAIL;
    }
    // The export is called as a function that takes no arguments and returns an HRESULT.
    auto entry = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    return entry != nullptr ? entry() : E_FAIL;
}

TEST(PortModuleTest, TheRegisteredClassAnswersTheContract)
{
    test::TemporaryFolder folder("vemo-cresh");
    // Points the settings store at the fresh folder before either module registers, so the keys
    // read below come only from these two registrations.
    test::useStoreIn(folder.path());
    ASSERT_EQ(registerModule(CRESH_PATH), S_OK);
    // The marshaller is registered too, because the loopback proxy further down carries
    // IOrvelPort2 calls through it.
    ASSERT_EQ(registerModule(ORVELMARSHAL_PATH), S_OK);
    const std::string key = "CLSID\\{73E704B0-EED3-11D3-A096-00805F9B0C38}";
    EXPECT_EQ(class_store::readDefault(key), "OrvelSerialPort Class");
    EXPECT_EQ(class_store::readDefault(key + "\\ProgID"), "Tessovar.OrvelSerialPort.1");
    EXPECT_EQ(class_store::readDefault(key + "\\VersionIndependentProgID"), "Tessovar.OrvelSerialPort");
    // CurVer links the version-independent ProgID to the versioned one that createInstanceByProgId
    // is given below.
    EXPECT_EQ(class_store::readDefault("Tessovar.OrvelSerialPort\\CurVer"), "Tessovar.OrvelSerialPort.1");

    // Every ComPtr lives in the inner block, so all of them are released before CoUninitialize
    // runs.
    ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    {
        ComPtr<IOrvelComponent> component;
        ASSERT_EQ(createInstanceByProgId("Tessovar.OrvelSerialPort.1", nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelComponent, component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        Bstr className;
        ASSERT_EQ(component->get_ClassName(className.put()), S_OK);
        EXPECT_EQ(className.view(), "Tessovar.OrvelSerialPort.1");
        // Seeded with accNone so the check can only pass if get_ComponentCat wrote the value.
        enComponentCat category = accNone;
        component->get_ComponentCat(&category);
        EXPECT_EQ(category, accPort);
        SHORT v[4] = {};
        component->GetVersion(&v[0], &v[1], &v[2], &v[3]);
        EXPECT_EQ((std::vector<SHORT>{v[0], v[1], v[2], v[3]}), (std::vector<SHORT>{2, 7, 0, 231}));
        Bstr name;
        // A null out pointer is refused with E_POINTER before the valid call that follows.
        EXPECT_EQ(component->get_Name(nullptr), E_POINTER);
        ASSERT_EQ(component->get_Name(name.put()), S_OK);
        EXPECT_EQ(name.view(), "");
        EXPECT_EQ(component->Start(), S_OK);
        EXPECT_EQ(component->Stop(), S_OK);
        // Every listed interface must be reachable from the one object by QueryInterface.
        for (const IID* iid : {&IID_IOrvelPort, &IID_IOrvelPort2, &IID_IOrvelConnection, &IID_IThreadDebug,
                 &IID_IConnectionPointContainer}) {
            ComPtr<IUnknown> other;
            EXPECT_EQ(component->QueryInterface(*iid, other.ReleaseAndGetVoidAddressOf()), S_OK);
        }
        ComPtr<IConnectionPointContainer> container;
        component.As(&container);
        ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOrvelConnectionEvents, point.ReleaseAndGetAddressOf()), S_OK);

        // Through the marshaller: a failed call leaves its [out] values
        // zeroed, a successful one hands them back.
        ComPtr<IOrvelPort2> remote;
        ASSERT_EQ(rpc::makeLoopbackProxy(component.Get(), IID_IOrvelPort2).As(&remote), S_OK);
        // Seeded with an out-of-range value, so the check on the next lines proves the failed call
        // overwrote its [out] value.
        mobileDetect detect = static_cast<mobileDetect>(77);
        EXPECT_EQ(remote->get_MobileDetection(&detect), E_NOTIMPL);
        EXPECT_EQ(detect, mobileDetectPoll);
        // An out-of-range option is refused with E_FAIL, while a listed option is stored and read
        // back.
        EXPECT_EQ(remote->put_PortShutdownOption(static_cast<portShutdown>(5)), E_FAIL);
        ASSERT_EQ(remote->put_PortShutdownOption(portShutdownRelease), S_OK);
        portShutdown option = portShutdownNothing;
        ASSERT_EQ(remote->get_PortShutdownOption(&option), S_OK);
        EXPECT_EQ(option, portShutdownRelease);
        LONG rate = 0;
        ASSERT_EQ(remote->get_PortRate(&rate), S_OK);
        // A port that was never opened reports a rate of -1.
        EXPECT_EQ(rate, -1);
        enModeStateChange state = modeStateChangePause;
        ASSERT_EQ(remote->get_ModeStateChange(&state), S_OK);
        EXPECT_EQ(state, modeStateChangeNormal);
        EXPECT_EQ(remote->put_ModeStateChange(static_cast<enModeStateChange>(2)), E_FAIL);
        // An empty port name is refused.
        EXPECT_EQ(remote->PortOpen(Bstr("").get()), E_FAIL);
    }
    CoUninitialize();
}

} // namespace
} // namespace vemo::com
