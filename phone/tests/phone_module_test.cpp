// Ketran as the server finds it: registered by its own DllRegisterServer,
// the phone created by its ProgID, its modules created by class id when it
// binds, and the phone's and the modules' interfaces carried across a
// process boundary by OrvelMarshal and Jassik.
#include <gtest/gtest.h>

#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_store.h"
#include "com/rpc/proxy.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_phone.h"
#include "platform/shared_library.h"

namespace vemo::com {
namespace {

// Registers a module; the module stays loaded for the test (a module's
// process-lifetime objects then stay reachable, as in the server).
HRESULT registerModule(const char* path)
{
    // Function-local static, so every library opened here stays loaded until the test process
    // ends; a library is kept even when its registration failed.
    static std::vector<platform::SharedLibrary> loaded;
    auto module = platform::SharedLibrary::open(path);
    if (!module.ok()) {
        return E_FAIL;
    }
    // DllRegisterServer takes no arguments and returns an HRESULT; a library without that export
    // yields E_FAIL instead of a call through a null pointer.
    auto entry = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
    loaded.push_back(std::move(*module));
    return hr;
}

TEST(PhoneModuleTest, TheRegisteredPhoneAndItsModules)
{
    // The folder and useStoreIn point the class store at a fresh location, so the registrations
    // below start from an empty store and leave any store shared with other tests alone.
    test::TemporaryFolder folder("vemo-ketran");
    test::useStoreIn(folder.path());
    ASSERT_EQ(registerModule(KETRAN_PATH), S_OK);
    ASSERT_EQ(registerModule(ORVELMARSHAL_PATH), S_OK);
    ASSERT_EQ(registerModule(JASSIK_PATH), S_OK);
    const struct {
        const char* clsid;
        const char* progId;
    } classes[] = {
        {"{73E704A5-EED3-11D3-A096-00805F9B0C38}", "Tessovar.OrvelPhone.1"},
        {"{73E704AB-EED3-11D3-A096-00805F9B0C38}", "Tessovar.OrvelPhoneModDiag.1"},
        {"{73E704AA-EED3-11D3-A096-00805F9B0C38}", "Tessovar.OrvelPhoneModDisplay.1"},
        {"{73E704AC-EED3-11D3-A096-00805F9B0C38}", "Tessovar.OrvelPhoneModKeys.1"},
        {"{73E704A9-EED3-11D3-A096-00805F9B0C38}", "Tessovar.OrvelPhoneModPhoneInfo.1"},
        {"{73E704AD-EED3-11D3-A096-00805F9B0C38}", "Tessovar.OrvelModStats.1"},
        {"{73E704AE-EED3-11D3-A096-00805F9B0C38}", "Ketran.OrvelModServiceProgramming.1"},
    };
    // Each class id must map back to its ProgID in the store, which shows every class was written
    // by its own library's registration.
    for (const auto& c : classes) {
        EXPECT_EQ(class_store::readDefault(std::string("CLSID\\") + c.clsid + "\\ProgID"), c.progId);
    }

    // COM is initialised before any object exists; the inner block releases every ComPtr before
    // CoUninitialize runs.
    ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    {
        ComPtr<IOrvelComponent> component;
        ASSERT_EQ(createInstanceByProgId("Tessovar.OrvelPhone.1", nullptr, CLSCTX_INPROC_SERVER, IID_IOrvelComponent,
                      component.ReleaseAndGetVoidAddressOf()),
            S_OK);
        Bstr text;
        ASSERT_EQ(component->get_Name(text.put()), S_OK);
        EXPECT_EQ(text.view(), "Phone");
        enComponentCat category = accNone;
        component->get_ComponentCat(&category);
        EXPECT_EQ(category, accPhone);
        // The phone object must answer for all seven interfaces, the connection-point container
        // among them.
        for (const IID* iid : {&IID_IOrvelPhone, &IID_IOrvelPhone2, &IID_IOrvelPhone3, &IID_IOrvelConnection,
                 &IID_IOrvelConnectionEvents, &IID_IThreadDebug, &IID_IConnectionPointContainer}) {
            ComPtr<IUnknown> other;
            EXPECT_EQ(component->QueryInterface(*iid, other.ReleaseAndGetVoidAddressOf()), S_OK);
        }
        // Across a process boundary: the phone's keyed lock and a module.
        ComPtr<IOrvelPhone3> remote;
        // The loopback proxy carries each call over the marshalling path as a caller in another
        // process would; As then asks that proxy for IOrvelPhone3.
        ASSERT_EQ(rpc::makeLoopbackProxy(component.Get(), IID_IOrvelPhone3).As(&remote), S_OK);
        // Lock and unlock use the same key, and get_IsPhoneLocked reports 1 in between.
        ASSERT_EQ(remote->LockPhoneWithKey(Bstr("Agent").get()), S_OK);
        LONG locked = 0;
        ASSERT_EQ(remote->get_IsPhoneLocked(&locked), S_OK);
        EXPECT_EQ(locked, 1);
        EXPECT_EQ(remote->UnlockPhoneWithKey(Bstr("Agent").get()), S_OK);
        // The phone has no port, so the call fails and must leave the caller's buffer as it was:
        // bits[0] keeps 0x11.
        CHAR bits[2] = {0x11, 0x22};
        EXPECT_EQ(remote->GetDipSwitches(bits), E_FAIL); // unbound
        EXPECT_EQ(bits[0], 0x11);

        ComPtr<IOrvelModPhoneInfo> info;
        // A module created on its own, without the phone, has no port; Start is called on the
        // local pointer before the remote getters are read.
        ASSERT_EQ(CoCreateInstance(makeGuid("73E704A9-EED3-11D3-A096-00805F9B0C38"), nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelModPhoneInfo, info.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ComPtr<IOrvelModPhoneInfo> remoteInfo;
        ASSERT_EQ(rpc::makeLoopbackProxy(info.Get(), IID_IOrvelModPhoneInfo).As(&remoteInfo), S_OK);
        ComPtr<IOrvelPhoneModule> module;
        info.As(&module);
        module->Start();
        // With no reply received yet, the module reports its start values: model "Unrecognized",
        // ESN 0xFFFFFFFF and zero good frames.
        ASSERT_EQ(remoteInfo->get_MobileModelAsString(text.put()), S_OK);
        EXPECT_EQ(text.view(), "Unrecognized");
        ULONG esn = 0;
        ASSERT_EQ(remoteInfo->get_Esn(&esn), S_OK);
        EXPECT_EQ(esn, 0xFFFFFFFFu);
        CHAR frames = 1;
        ASSERT_EQ(remoteInfo->get_DigitalGoodFrames(&frames), S_OK);
        EXPECT_EQ(frames, 0);

        // The service-programming module across the boundary: without a
        // port every member fails, and the output stays untouched.
        ComPtr<IOrvelModServiceProgramming> programming;
        ASSERT_EQ(CoCreateInstance(makeGuid("73E704AE-EED3-11D3-A096-00805F9B0C38"), nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelModServiceProgramming, programming.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ComPtr<IOrvelModServiceProgramming> remoteProgramming;
        ASSERT_EQ(rpc::makeLoopbackProxy(programming.Get(), IID_IOrvelModServiceProgramming).As(&remoteProgramming),
            S_OK);
        // Only item[0] is set; the check is that a failed call writes nothing into the 128-byte
        // buffer.
        BYTE item[128] = {0x5A};
        SHORT status = 77;
        EXPECT_EQ(remoteProgramming->GetNVItem(32, 1, item, &status), E_FAIL);
        EXPECT_EQ(item[0], 0x5A);
        EXPECT_EQ(remoteProgramming->SendSPC(nullptr, Bstr("123456").get(), 0), E_FAIL);
        ComPtr<IOrvelPhoneModule> programmingModule;
        ASSERT_EQ(programming.As(&programmingModule), S_OK);
        // Starts from another value, so a getter that wrote nothing would show as pmDiag.
        enPhoneModule type = pmDiag;
        ASSERT_EQ(programmingModule->get_ModuleType(&type), S_OK);
        EXPECT_EQ(type, pmServiceProgramming);
        // The phone is stopped inside the block, while COM is still initialised.
        component->Stop();
    }
    CoUninitialize();
}

} // namespace
} // namespace vemo::com
