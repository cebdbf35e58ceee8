// Lurrel as the server finds it: registered by its own DllRegisterServer
// with the server-component mark, and the agent created by its ProgID.
#include <gtest/gtest.h>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_store.h"
#include "com/registration.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_download.h"
#include "platform/shared_library.h"

namespace vemo::com {
namespace {

TEST(LurrelModuleTest, RegistersTheAgentAsAServerComponent)
{
    test::TemporaryFolder folder("vemo-lurrel");
    test::useStoreIn(folder.path());
    auto module = platform::SharedLibrary::open(LURREL_PATH);
    ASSERT_TRUE(module.ok());
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    const std::string key = "CLSID\\{73E704FF-EED3-11D3-A096-00805F9B0C38}";
    EXPECT_EQ(class_store::readDefault(key + "\\ProgID"), "Tessovar.OrvelDownloadAgent.1");
    EXPECT_TRUE(classImplementsCategory(makeGuid("73E704FF-EED3-11D3-A096-00805F9B0C38"),
        makeGuid("E7527DC2-DCD4-471B-9DD3-B511DA299F31")));

    ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    {
        ComPtr<IOrvelComponent> component;
        ASSERT_EQ(createInstanceByProgId("Tessovar.OrvelDownloadAgent.1", nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelComponent, component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        Bstr text;
        ASSERT_EQ(component->get_ClassName(text.put()), S_OK);
        EXPECT_EQ(text.view(), "Tessovar.OrvelDownloadAgent.1");
        ComPtr<IOrvelDownloadAgent3> agent;
        EXPECT_EQ(component.As(&agent), S_OK);
    }
    CoUninitialize();
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(module->symbol("DllUnregisterServer"));
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(class_store::readDefault(key + "\\ProgID"));
}

} // namespace
} // namespace vemo::com
