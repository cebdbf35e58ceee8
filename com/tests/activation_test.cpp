/*
 * Tests in-process activation against a real test module: the class-store keys that registration
 * writes, creation by ProgID or CLSID from a single load, unloading of idle modules, error info
 * crossing the module boundary, and the errors for bad server paths. Each ActivationTest registers
 * the module in SetUp, then unregisters it and frees unused libraries in TearDown. A global
 * environment installs one temporary store and runtime folder before any test runs. A separate
 * test swaps in a fake out-of-process activator to see which requests leave the process and with
 * which machine name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "com/activation.h"
#include "com/class_factory.h"
#include "com/class_store.h"
#include "com/task_memory.h"
#include "com/tests/test_interfaces.h"
#include "com/tests/temporary_folder.h"
#include "com/tests/temporary_store.h"
#include "com/tests/test_module_ids.h"
#include "platform/registry/registry.h"
#include "platform/shared_library.h"

namespace vemo::com {
namespace {

// Every test of this program works on one temporary settings store, which
// the runtime and the modules it loads share with the test.
class TemporaryStore : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The optional lets the store be built only once the folder exists, and dropped in
        // TearDown.
        store_.emplace(folder_.path());
        // Class objects served to other processes listen in the runtime
        // folder, which the platform layer takes from the environment.
        ::setenv("VEMO_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
    }
    void TearDown() override { store_.reset(); }

private:
    test::TemporaryFolder folder_{"vemo-com"};
    std::optional<test::TemporaryStore> store_;
};
// gtest takes ownership of the environment, and the variable exists only so the registration runs
// during static initialisation.
[[maybe_unused]] const auto* const store = ::testing::AddGlobalTestEnvironment(new TemporaryStore);

// canonical makes the path absolute and throws if the module file is absent. The value must match
// the InprocServer32 default exactly and be an absolute path, which registration requires.
const std::string kModule = std::filesystem::canonical(VEMO_TEST_MODULE_PATH).string();

// Calls one of the module's registration entry points, as vemo-regsvr does.
HRESULT callModule(const char* entryName)
{
    auto library = platform::SharedLibrary::open(kModule);
    // EXPECT rather than ASSERT, because an ASSERT cannot sit in a function that returns HRESULT.
    // E_FAIL then lets the caller's own check fail too.
    EXPECT_TRUE(library.ok());
    if (!library) {
        return E_FAIL;
    }
    // The registration entry points take no arguments and return an HRESULT.
    const auto entry = reinterpret_cast<HRESULT (*)()>(library->symbol(entryName));
    EXPECT_NE(entry, nullptr);
    return entry != nullptr ? entry() : E_FAIL;
}

class ActivationTest : public ::testing::Test {
protected:
    // ASSERT stops the test when registration fails, so no test body runs against a half-written
    // store.
    void SetUp() override { ASSERT_EQ(callModule("DllRegisterServer"), S_OK); }
    void TearDown() override
    {
        EXPECT_EQ(callModule("DllUnregisterServer"), S_OK);
        // A zero delay frees the module at once when nothing holds it, as
        // ModuleStaysLoadedWhileItsObjectsLive shows.
        CoFreeUnusedLibrariesEx(0, 0);
    }
};

TEST_F(ActivationTest, RegistrationWritesTheUsualKeys)
{
    const std::string classKey = "CLSID\\" + formatGuid(CLSID_TestWidget);
    EXPECT_EQ(class_store::readDefault(classKey), "TestWidget Class");
    EXPECT_EQ(class_store::readDefault(classKey + "\\ProgID"), "Vemo.TestWidget.1");
    EXPECT_EQ(class_store::readDefault(classKey + "\\VersionIndependentProgID"), "Vemo.TestWidget");
    EXPECT_EQ(class_store::readDefault(classKey + "\\InprocServer32"), kModule);
    EXPECT_EQ(class_store::readDefault("Vemo.TestWidget.1\\CLSID"), formatGuid(CLSID_TestWidget));
    EXPECT_EQ(class_store::readDefault("Vemo.TestWidget\\CurVer"), "Vemo.TestWidget.1");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str(), 0, KEY_READ, &key),
        ERROR_SUCCESS);
    char model[16] = {};
    // In and out: the buffer size goes in, and the bytes stored come back.
    DWORD size = sizeof model;
    EXPECT_EQ(RegQueryValueEx(key, "ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(model), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(model, "Free");
    RegCloseKey(key);
    // A class without a version-independent ProgID has no such key.
    EXPECT_FALSE(class_store::readDefault("CLSID\\" + formatGuid(CLSID_TestGadget) + "\\VersionIndependentProgID"));

    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestWidget, &progId), S_OK);
    EXPECT_STREQ(progId, "Vemo.TestWidget.1");
    CoTaskMemFree(progId);
    CLSID clsid{};
    // A lowercased ProgID still resolves, so ProgID lookup ignores case.
    EXPECT_EQ(CLSIDFromProgID("vemo.testwidget", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestWidget);
    EXPECT_EQ(CLSIDFromString("{6C1D7A11-2E45-4B8F-9D3A-5F0E1B2C3D4E}", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestGadget);
    // CLSIDFromString falls back to a ProgID when the text is not a braced GUID.
    EXPECT_EQ(CLSIDFromString("Vemo.TestGadget.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestGadget);
}

TEST_F(ActivationTest, CreatesByProgIdAndClassIdFromOneLoad)
{
    ComPtr<IWidget> byProgId;
    ASSERT_EQ(byProgId.CoCreateInstance("Vemo.TestWidget.1"), S_OK);
    ComPtr<IWidget> byIndependentProgId;
    ASSERT_EQ(byIndependentProgId.CoCreateInstance("Vemo.TestWidget"), S_OK);
    ComPtr<IWidget> byClassId;
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget,
                  byClassId.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // Two distinct objects, yet the server count below shows they came from one load.
    EXPECT_NE(byProgId.Get(), byClassId.Get());
    EXPECT_EQ(loadedServerCount(), 1u);

    ASSERT_EQ(byProgId->Spin(3), S_OK);
    LONG turns = 0;
    ASSERT_EQ(byProgId->Turns(&turns), S_OK);
    // Spin(3) from zero turns leaves 3 turns.
    EXPECT_EQ(turns, 3);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestGadget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                  factory.ReleaseAndGetVoidAddressOf()),
        S_OK);
    ComPtr<IGadget> gadget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IGadget, gadget.ReleaseAndGetVoidAddressOf()), S_OK);
    // The gadget refuses to be aggregated.
    ComPtr<IUnknown> inner;
    // Passing byClassId as the outer unknown asks for aggregation.
    EXPECT_EQ(CoCreateInstance(CLSID_TestGadget, byClassId.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                  inner.ReleaseAndGetVoidAddressOf()),
        CLASS_E_NOAGGREGATION);

    MULTI_QI results[2] = {{&IID_IWidget, nullptr, 0}, {&IID_IGadget, nullptr, 0}};
    // The widget lacks IGadget, so the call partly succeeds. The failing entry gets E_NOINTERFACE
    // and no pointer, so only results[0] is released.
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestWidget, nullptr, CLSCTX_ALL, nullptr, 2, results), CO_S_NOTALLINTERFACES);
    EXPECT_EQ(results[0].hr, S_OK);
    EXPECT_EQ(results[1].hr, E_NOINTERFACE);
    results[0].pItf->Release();
}

TEST_F(ActivationTest, UnknownClassesAreNotRegistered)
{
    ComPtr<IWidget> widget;
    EXPECT_EQ(widget.CoCreateInstance("Vemo.NoSuchClass.1"), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(createInstanceByProgId("Vemo.NoSuchClass.1", nullptr, CLSCTX_ALL, IID_IWidget,
                  widget.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);
    // An interface ID used as a class ID is simply not found.
    EXPECT_EQ(CoCreateInstance(IID_IWidget, nullptr, CLSCTX_ALL, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_ALL, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);
    CLSID clsid = CLSID_TestWidget;
    EXPECT_EQ(CLSIDFromProgID("Vemo.NoSuchClass.1", &clsid), CO_E_CLASSSTRING);
    // On failure the output is cleared to CLSID_NULL, not left at its old value.
    EXPECT_EQ(clsid, CLSID_NULL);
    // The final group is one digit short, so the string is rejected.
    EXPECT_EQ(CLSIDFromString("{6C1D7A11-2E45-4B8F-9D3A-5F0E1B2C3D4}", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(IID_IWidget, &progId), REGDB_E_CLASSNOTREG);

    // After unregistration the classes are gone for this process at once.
    ASSERT_EQ(callModule("DllUnregisterServer"), S_OK);
    // No reload or restart is needed for the removal to take effect.
    EXPECT_EQ(widget.CoCreateInstance("Vemo.TestWidget.1"), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);
    // TearDown unregisters again and expects S_OK, so a repeated DllUnregisterServer must succeed.
    EXPECT_FALSE(class_store::readDefault("Vemo.TestWidget.1"));
    EXPECT_FALSE(class_store::readDefault("CLSID\\" + formatGuid(CLSID_TestWidget)));
}

TEST_F(ActivationTest, ModuleStaysLoadedWhileItsObjectsLive)
{
    ComPtr<IWidget> widget;
    ASSERT_EQ(widget.CoCreateInstance("Vemo.TestWidget.1"), S_OK);
    // A live object blocks even a zero-delay free.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(loadedServerCount(), 1u);
    EXPECT_TRUE(platform::isSharedLibraryLoaded(kModule));
    EXPECT_EQ(widget->Spin(1), S_OK);

    // A held class factory keeps it too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                  factory.ReleaseAndGetVoidAddressOf()),
        S_OK);
    widget.Reset();
    CoFreeUnusedLibrariesEx(0, 0);
    // With the widget gone, the held factory alone keeps the module loaded.
    EXPECT_TRUE(platform::isSharedLibraryLoaded(kModule));
    factory.Reset();

    // With a delay the first call only starts the count.
    CoFreeUnusedLibrariesEx(60000, 0);
    // A 60000 ms delay only starts the countdown, and the zero-delay call that follows frees the
    // module.
    EXPECT_EQ(loadedServerCount(), 1u);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(loadedServerCount(), 0u);
    EXPECT_FALSE(platform::isSharedLibraryLoaded(kModule));

    // And it loads again on the next request.
    ASSERT_EQ(widget.CoCreateInstance("Vemo.TestWidget.1"), S_OK);
    // The count is back to 1 after a reload, not 2.
    EXPECT_EQ(loadedServerCount(), 1u);
}

TEST_F(ActivationTest, ErrorInfoSetInTheModuleReachesTheCaller)
{
    ComPtr<IWidget> widget;
    ASSERT_EQ(widget.CoCreateInstance("Vemo.TestWidget.1"), S_OK);
    try {
        // check throws _com_error, carrying the source and description that the module recorded
        // for Spin(-1).
        check(widget->Spin(-1), widget.Get(), IID_IWidget);
        FAIL() << "no exception";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_INVALIDARG);
        EXPECT_EQ(error.Source(), "Vemo.TestWidget.1");
        EXPECT_EQ(error.Description(), "cannot turn backwards");
    }
}

TEST_F(ActivationTest, ConcurrentFirstRequestsLoadTheModuleOnce)
{
    // Clears any load a previous test left, so the assertion below starts from zero.
    CoFreeUnusedLibrariesEx(0, 0);
    ASSERT_EQ(loadedServerCount(), 0u);
    std::vector<std::thread> threads;
    // 8 threads times 50 creations, alternating the two ProgIDs: 400 creations that must share one
    // load.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                ComPtr<IWidget> widget;
                EXPECT_EQ(widget.CoCreateInstance(i % 2 == 0 ? "Vemo.TestWidget.1" : "Vemo.TestWidget"), S_OK);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(loadedServerCount(), 1u);
}

TEST_F(ActivationTest, ServerPathsMustBeAbsoluteModules)
{
    const CLSID relative = makeGuid("6C1D7A20-2E45-4B8F-9D3A-5F0E1B2C3D4E");
    const CLSID notAModule = makeGuid("6C1D7A21-2E45-4B8F-9D3A-5F0E1B2C3D4E");
    const CLSID missing = makeGuid("6C1D7A22-2E45-4B8F-9D3A-5F0E1B2C3D4E");
    const ClassInfo classes[] = {
        {&relative, nullptr, nullptr, "relative", "Free"},
        {&notAModule, nullptr, nullptr, "not a module", "Free"},
        {&missing, nullptr, nullptr, "missing", "Free"},
    };
    // A relative path is refused at registration time, so the bad entries below are written
    // straight into the store.
    EXPECT_EQ(registerInprocClasses(std::span(classes, 1), "libvemo_com_test_module.so"), E_INVALIDARG);
    // Written by hand, as a damaged store could hold them.
    const auto writeServer = [](REFCLSID clsid, const std::string& path) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, ("CLSID\\" + formatGuid(clsid) + "\\InprocServer32").c_str(), 0,
                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
            static_cast<DWORD>(path.size() + 1));
        RegCloseKey(key);
    };
    writeServer(relative, std::filesystem::path(kModule).filename().string());
    // A directory: it exists, but it is not a loadable module.
    writeServer(notAModule, std::filesystem::path(kModule).parent_path() / "CMakeFiles");
    writeServer(missing, "/nonexistent/module.so");
    classRegistrationChanged();

    ComPtr<IUnknown> object;
    // A relative path and a missing file both give CO_E_DLLNOTFOUND, while the directory gives
    // CO_E_ERRORINDLL.
    EXPECT_EQ(CoCreateInstance(relative, nullptr, CLSCTX_ALL, IID_IUnknown, object.ReleaseAndGetVoidAddressOf()),
        CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(notAModule, nullptr, CLSCTX_ALL, IID_IUnknown, object.ReleaseAndGetVoidAddressOf()),
        CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_ALL, IID_IUnknown, object.ReleaseAndGetVoidAddressOf()),
        CO_E_DLLNOTFOUND);
    // unregisterClasses also removes the hand-written keys of classes whose registration call
    // failed.
    EXPECT_EQ(unregisterClasses(classes), S_OK);
}

// A stand-in for the remote call layer: records what it was asked.
class FakeActivator final : public OutOfProcessActivator {
public:
    // Always refuses with E_ACCESSDENIED, and records a null machine as "(local)" so the test can
    // tell local requests from remote ones.
    HRESULT getClassObject(REFCLSID clsid, DWORD, const char* machine, REFIID, void**) override
    {
        lastClass = clsid;
        lastMachine = machine != nullptr ? machine : "(local)";
        return E_ACCESSDENIED;
    }
    HRESULT createInstance(REFCLSID clsid, DWORD, const char* machine, DWORD count, MULTI_QI* results) override
    {
        lastClass = clsid;
        lastMachine = machine != nullptr ? machine : "(local)";
        for (DWORD i = 0; i < count; ++i) {
            // Every entry is marked, so no result is left in an unset state.
            results[i].hr = E_ACCESSDENIED;
        }
        return E_ACCESSDENIED;
    }
    void localServerClassRegistered(REFCLSID clsid) override { registered = clsid; }
    CLSID lastClass{};
    std::string lastMachine;
    CLSID registered{};
};

TEST(ActivationSeamTest, RegisteredClassObjectsAndOutOfProcessRequests)
{
    const CLSID served = makeGuid("6C1D7A30-2E45-4B8F-9D3A-5F0E1B2C3D4E");
    DWORD cookie = 0;
    // Registered for CLSCTX_LOCAL_SERVER, so only local-server requests find it.
    ASSERT_EQ(CoRegisterClassObject(served, &classFactory<test::Widget>, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                  &cookie),
        S_OK);
    ComPtr<IWidget> widget;
    EXPECT_EQ(CoCreateInstance(served, nullptr, CLSCTX_LOCAL_SERVER, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // Registered for the local-server context only.
    EXPECT_EQ(CoCreateInstance(served, nullptr, CLSCTX_INPROC_SERVER, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is valid once, and a second revoke is rejected.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(served, nullptr, CLSCTX_LOCAL_SERVER, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        REGDB_E_CLASSNOTREG);

    char machine[] = "phone-bench";
    COSERVERINFO server{0, machine, nullptr, 0};
    MULTI_QI result{&IID_IWidget, nullptr, 0};
    // With the real remote layer, the unknown machine name gives RPC_S_SERVER_UNAVAILABLE.
    EXPECT_EQ(CoCreateInstanceEx(served, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &result),
        HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));

    // Registering for other processes loaded the remote call layer; a
    // stand-in takes its place for the rest of the test.
    FakeActivator activator;
    OutOfProcessActivator* const remoteLayer = setOutOfProcessActivator(&activator);
    EXPECT_NE(remoteLayer, nullptr);
    EXPECT_EQ(CoCreateInstanceEx(served, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &result), E_ACCESSDENIED);
    EXPECT_EQ(activator.lastMachine, "phone-bench");
    // The class object was revoked, so the local-server request now goes out of process with no
    // machine name.
    EXPECT_EQ(CoCreateInstance(served, nullptr, CLSCTX_LOCAL_SERVER, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()),
        E_ACCESSDENIED);
    EXPECT_EQ(activator.lastMachine, "(local)");
    EXPECT_EQ(activator.lastClass, served);
    ASSERT_EQ(CoRegisterClassObject(served, &classFactory<test::Widget>, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                  &cookie),
        S_OK);
    // A local-server registration is also announced to the activator.
    EXPECT_EQ(activator.registered, served);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // Restoring returns the fake, which confirms it was the one in place.
    EXPECT_EQ(setOutOfProcessActivator(remoteLayer), &activator);
}

// The store this program installed is the runtime's too: one store per
// process, whichever image reads it.
TEST(ProcessStoreTest, TheRuntimeReadsTheStoreThisProgramInstalled)
{
    const std::string path = "CLSID\\{5D1E7A40-0C2B-4F3E-9A61-7B0E2C4D8F13}";
    const std::string text = "written by the test program";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    // A value written through the registry API is visible to class_store at once.
    EXPECT_EQ(class_store::readDefault(path), text);
    // Removes the key so that later tests see no stray class entry.
    EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str()), ERROR_SUCCESS);
}

} // namespace
} // namespace vemo::com
