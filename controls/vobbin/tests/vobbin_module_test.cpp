// Vobbin as a container meets it: registered from the built module into a
// store of the test's own, its controls created by ProgID (alone and as
// the inner part of an aggregate), the module answering that it can be
// unloaded only when no control and no lock is left, and the phone server
// refusing to create a control.
#include <gtest/gtest.h>

#include <cstring>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_store.h"
#include "com/registration.h"
#include "component/component_category.h"
#include "interfaces/orvel_uitools.h"
#include "platform/registry/registry.h"
#include "platform/shared_library.h"
#include "server/tests/fake_components.h"

namespace vemo::controls {
namespace {

std::string readValue(const std::string& key, const char* name)
{
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return "<no key>";
    }
    char text[512] = {};
    // Goes in as the buffer's capacity in bytes and comes back as the size written.
    DWORD size = sizeof text;
    DWORD type = 0;
    const LONG error = RegQueryValueEx(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    // The key is closed before returning on both outcomes.
    RegCloseKey(handle);
    return error == ERROR_SUCCESS ? std::string(text) : "<none>";
}

// Builds on ServerFixture, whose server_ the tests use, and loads and registers the built module
// before every test.
class VobbinModule : public vemo::server::test::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        auto module = platform::SharedLibrary::open(VOBBIN_PATH);
        ASSERT_TRUE(module.ok());
        module_ = std::move(*module);
        // Registration goes through the module's own export, as a registration tool would call it.
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
    }
    // Looks up an export by name and treats it as a function taking nothing and returning HRESULT,
    // the form of the Dll* entry points used here.
    HRESULT (*entry(const char* name))() { return reinterpret_cast<HRESULT (*)()>(module_.symbol(name)); }
    platform::SharedLibrary module_;
};

TEST_F(VobbinModule, RegistersEachControlAsAControlAndNeverAsAServerComponent)
{
    struct Case {
        const CLSID* clsid;
        const char* progId;
        const char* bitmap;
    };
    // Each control's class, versioned ProgID and the text that follows the module path in its
    // toolbox bitmap value.
    const Case cases[] = {{&CLSID_OrvelClientList, "OrvelUITools.OrvelClientList.1", ", 143"},
        {&CLSID_OrvelObjectList, "OrvelUITools.OrvelObjectList.1", ", 145"},
        {&CLSID_OrvelPhoneList, "OrvelUITools.OrvelPhoneList.1", ", 101"},
        {&CLSID_OrvelPortList, "OrvelUITools.OrvelPortList.1", ", 122"},
        {&CLSID_OrvelPortConfigCtrl, "OrvelUITools.OrvelPortConfigCtrl.1", ", 139"},
        {&CLSID_OrvelServerCombo, "OrvelUITools.OrvelServerCombo.1", ", 120"},
        {&CLSID_OrvelServerButton, "OrvelUITools.OrvelServerButton.1", ", 116"},
        {&CLSID_OrvelPhoneServerCtrl, "OrvelUITools.OrvelPhoneServerCtrl.1", ", 109"},
        {&CLSID_OrvelPortViewCtrl, "OrvelUITools.OrvelPortViewCtrl.1", ", 150"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progId);
        const std::string key = "CLSID\\" + com::formatGuid(*c.clsid);
        EXPECT_EQ(com::class_store::classOfProgId(c.progId), *c.clsid);
        // Dropping the last two characters turns "OrvelUITools.OrvelClientList.1" into
        // "OrvelUITools.OrvelClientList", the version-independent ProgID, which must name the same
        // class.
        EXPECT_EQ(com::class_store::classOfProgId(std::string_view(c.progId).substr(0, std::strlen(c.progId) - 2)),
            *c.clsid);
        EXPECT_EQ(com::class_store::inprocServerOf(*c.clsid), std::string(VOBBIN_PATH));
        EXPECT_EQ(readValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(readValue(key + "\\MiscStatus\\1", nullptr), "131473");
        EXPECT_EQ(readValue(key + "\\TypeLib", nullptr), "{73E704DE-EED3-11D3-A096-00805F9B0C38}");
        // The bitmap value is the module path followed by ", " and the control's own number.
        EXPECT_EQ(readValue(key + "\\ToolboxBitmap32", nullptr), std::string(VOBBIN_PATH) + c.bitmap);
        // The Control key need only exist; its value is not checked.
        EXPECT_NE(readValue(key + "\\Control", nullptr), "<no key>");
        EXPECT_FALSE(com::classImplementsCategory(*c.clsid, component::CATID_OrvelServerComponent));

        const com::Bstr progId(c.progId);
        SHORT id = 0;
        com::ComPtr<IOrvelComponent> component;
        // Even given a control's ProgID, the phone server must fail and leave the out-pointer
        // empty.
        EXPECT_TRUE(FAILED(server_->ComponentCreate(progId.get(), -1, &id, component.GetAddressOf())));
        EXPECT_FALSE(component);
    }
    // The port list's property page is registered as a class, not a control.
    EXPECT_EQ(com::class_store::classOfProgId("OrvelUITools.PortListProps.1"), CLSID_PortListProps);
    // The phone list's property page is registered as a class in the same way.
    EXPECT_EQ(com::class_store::classOfProgId("OrvelUITools.PhoneListProps.1"), CLSID_PhoneListProps);
    EXPECT_EQ(readValue("CLSID\\" + com::formatGuid(CLSID_PhoneListProps) + "\\Control", nullptr), "<no key>");
    EXPECT_EQ(readValue("CLSID\\" + com::formatGuid(CLSID_PortListProps) + "\\Control", nullptr), "<no key>");
    // Unregistering removes both the ProgID mapping and the whole CLSID key, checked here on one
    // control.
    ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);
    EXPECT_FALSE(com::class_store::classOfProgId("OrvelUITools.OrvelClientList.1"));
    EXPECT_EQ(readValue("CLSID\\" + com::formatGuid(CLSID_OrvelClientList), nullptr), "<no key>");
}

TEST_F(VobbinModule, UnloadsOnlyWhenNoControlAndNoLockIsLeft)
{
    // DllCanUnloadNow answers S_OK when the module may be unloaded and S_FALSE while it is still
    // needed.
    const auto canUnload = entry("DllCanUnloadNow");
    EXPECT_EQ(canUnload(), S_OK);
    com::ComPtr<IOrvelClientList> list;
    ASSERT_EQ(list.CoCreateInstance("OrvelUITools.OrvelClientList.1", nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // One live control is enough to keep the module loaded.
    EXPECT_EQ(canUnload(), S_FALSE);
    list.Reset();
    EXPECT_EQ(canUnload(), S_OK);

    // The inner part of a container's object: the outer object's identity.
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_OrvelObjectList, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                  factory.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // A server lock keeps the module loaded with no object alive.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    com::ComPtr<com::ComObject<vemo::server::test::FakeComponent>> outer;
    ASSERT_EQ(com::makeObject<vemo::server::test::FakeComponent>(&outer), S_OK);
    com::ComPtr<IUnknown> inner;
    // Under aggregation only IID_IUnknown may be asked for, which yields the inner object's own
    // unknown.
    ASSERT_EQ(factory->CreateInstance(outer->unknown(), IID_IUnknown, inner.ReleaseAndGetVoidAddressOf()), S_OK);
    com::ComPtr<IOrvelObjectList> objects;
    ASSERT_EQ(inner.As(&objects), S_OK);
    com::ComPtr<IUnknown> identity;
    // A query made through the inner object's interface is delegated to the outer object, so the
    // identity returned is the outer's.
    ASSERT_EQ(objects.As(&identity), S_OK);
    EXPECT_EQ(identity.Get(), outer->unknown());
    identity.Reset();
    objects.Reset();
    // All references to the inner object go before the lock is dropped; the outer object belongs
    // to the test, not the module, so it does not hold the module.
    inner.Reset();
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(VobbinModule, CreatesTheToolsObjectsByProgIdAsWindowlessObjects)
{
    const auto canUnload = entry("DllCanUnloadNow");
    struct Case {
        const CLSID* clsid;
        const char* progId;
    };
    // The two windowless tools objects, each with its class and versioned ProgID.
    const Case cases[] = {{&CLSID_ZRNvTools, "OrvelUITools.ZRNvTools.1"},
        {&CLSID_ZRMobModelTools, "OrvelUITools.ZRMobModelTools.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progId);
        const std::string key = "CLSID\\" + com::formatGuid(*c.clsid);
        // Here only the version-independent ProgID goes through the class store; the versioned one
        // is resolved below by CLSIDFromProgID.
        EXPECT_EQ(com::class_store::classOfProgId(std::string_view(c.progId).substr(0, std::strlen(c.progId) - 2)),
            *c.clsid);
        EXPECT_EQ(readValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(readValue(key + "\\TypeLib", nullptr), "{73E704DE-EED3-11D3-A096-00805F9B0C38}");
        // No Control or MiscStatus key: these classes are registered as plain objects, not as
        // controls.
        EXPECT_EQ(readValue(key + "\\Control", nullptr), "<no key>");
        EXPECT_EQ(readValue(key + "\\MiscStatus", nullptr), "<no key>");
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
        EXPECT_EQ(clsid, *c.clsid);
    }

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID("OrvelUITools.ZRNvTools.1", &clsid), S_OK);
    com::ComPtr<IZRNvTools> names;
    // Created the way a script would make it: ProgID to CLSID, then CoCreateInstance in process.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZRNvTools,
                  names.ReleaseAndGetVoidAddressOf()),
        S_OK);
    ASSERT_EQ(CLSIDFromProgID("OrvelUITools.ZRMobModelTools.1", &clsid), S_OK);
    com::ComPtr<IZRMobModelTools> models;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZRMobModelTools,
                  models.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // Either tools object alive keeps the module loaded.
    EXPECT_EQ(canUnload(), S_FALSE);

    com::Bstr name;
    ASSERT_EQ(names->GetItemName(71, name.put()), S_OK);
    EXPECT_EQ(name, "NV_BANNER_I");
    LONG ok = 0;
    // The family name written here is passed straight back as the generic name below, a round trip
    // from model id to family to the family's first model.
    ASSERT_EQ(models->GetGenericName(138, name.put(), &ok), S_OK);
    EXPECT_EQ(ok, 1);
    LONG modelId = 0;
    com::Bstr specific;
    ASSERT_EQ(models->IterateGenericList(name.get(), 0, &modelId, specific.put(), &ok), S_OK);
    // The family's list is sorted by model id, so index 0 is 138, the lowest id in the family.
    EXPECT_EQ(modelId, 138);
    EXPECT_FALSE(specific.empty());

    names.Reset();
    // With one tools object still alive the module stays needed; only after the last release may
    // it unload.
    EXPECT_EQ(canUnload(), S_FALSE);
    models.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

} // namespace
} // namespace vemo::controls
