// The EFS interfaces through Jassik's proxies and stubs: a client's own
// memory stream crosses by reference (the module reads and writes it where
// it lives), and the names come back as an enumerator proxy.
#include <gtest/gtest.h>

#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_store.h"
#include "com/memory_stream.h"
#include "com/rpc/proxy.h"
#include "com/tests/temporary_folder.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/tests/sim_port.h"
#include "platform/shared_library.h"

namespace vemo::phone::efs {
namespace {

// Registers a module and keeps it loaded for the rest of the run, as the
// activation layer keeps the modules it loads (their process-wide objects
// live until exit).
void registerModule(const char* path)
{
    // Kept in a static vector so that each library registered successfully stays loaded until
    // exit. A failed ASSERT returns before push_back, so a library that failed to register is not
    // kept.
    static std::vector<platform::SharedLibrary> loaded;
    auto module = platform::SharedLibrary::open(path);
    ASSERT_TRUE(module.ok()) << path;
    // The registration entry point is looked up by name and called with no arguments. Its result
    // must be S_OK.
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    loaded.push_back(std::move(*module));
}

TEST(EfsMarshalTest, StreamsCrossByReferenceAndNamesComeBackAsAnEnumerator)
{
    com::test::TemporaryFolder folder("vemo-efs-marshal");
    // The class store is pointed at the temporary folder before any module registers. The
    // readDefault checks below read back from that store.
    com::test::useStoreIn(folder.path());
    registerModule(ORVELMARSHAL_PATH);
    registerModule(JASSIK_PATH);
    const struct {
        const IID& iid;
        const char* methods;
    } expected[] = {{IID_IOrvelModEfs, "18"}, {IID_IOrvelModEfs2, "29"}, {IID_IOrvelModEfs3, "31"},
        {IID_IOrvelEFSBackup, "6"}};
    for (const auto& entry : expected) {
        const std::string key = "Interface\\" + com::formatGuid(entry.iid);
        EXPECT_TRUE(com::class_store::readDefault(key + "\\ProxyStubClsid32")) << key;
        EXPECT_EQ(com::class_store::readDefault(key + "\\NumMethods"), entry.methods) << key;
    }

    com::ComPtr<com::ComObject<test::SimPort>> port;
    ASSERT_EQ(com::makeObject(&port), S_OK);
    // Empty configuration: the simulated phone starts with the defaults of sim::PhoneConfig.
    port->start({});
    com::ComPtr<com::ComObject<COrvelModEfs>> module;
    ASSERT_EQ(com::makeObject(&module), S_OK);
    ASSERT_EQ(module->put_Port(port.Get()), S_OK);
    com::ComPtr<IOrvelModEfs3> efs;
    // Calls on `efs` go through the loopback proxy rather than straight to the module. The
    // client's stream below is therefore handed across as an interface.
    ASSERT_EQ(com::rpc::makeLoopbackProxy(static_cast<IOrvelModEfs3*>(module.Get()), IID_IOrvelModEfs3).As(&efs), S_OK);

    com::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
    const std::string content(1500, 'q');
    ULONG written = 0;
    ASSERT_EQ(stream->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
    ASSERT_EQ(efs->WriteFile(com::Bstr("/m").get(), 0, EfsFileAttributes{}, stream.Get()), S_OK);
    ULONG moved = 0;
    // 1500 bytes moved shows that the module read the whole client stream through the proxy.
    ASSERT_EQ(efs->get_BytesTransferred(&moved), S_OK);
    EXPECT_EQ(moved, 1500u);

    com::ComPtr<IStream> back;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, back.GetAddressOf()), S_OK);
    ULONG size = 0;
    ASSERT_EQ(efs->ReadFile(com::Bstr("/m").get(), &size, back.Get()), S_OK);
    EXPECT_EQ(size, 1500u);
    // No Seek happens before this Read, so the comparison passes only if the module leaves the
    // stream positioned where the 1500 bytes can be read.
    std::string read(1500, '\0');
    ULONG got = 0;
    ASSERT_EQ(back->Read(read.data(), 1500, &got), S_OK);
    EXPECT_EQ(read, content);

    com::ComPtr<IEnumOrvelNames> names;
    ULONG count = 0;
    // An empty folder name. The only name expected back is the file just written.
    ASSERT_EQ(efs->EnumFiles(com::Bstr("").get(), names.GetAddressOf(), &count), S_OK);
    EXPECT_EQ(count, 1u);
    BSTR name = nullptr;
    // A null fetched-count pointer is passed, as allowed when asking for one element.
    ASSERT_EQ(names->Next(1, &name, nullptr), S_OK);
    EXPECT_EQ(com::bstrView(name), "/m");
    // The caller owns each BSTR the enumerator proxy returns.
    SysFreeString(name);
    EFSStat stat{};
    ASSERT_EQ(efs->GetFileStat(com::Bstr("/m").get(), &stat), S_OK);
    EXPECT_EQ(stat.size, 1500);
}

TEST(EfsMarshalTest, KetranServesTheModuleAndTheBackupObjectByProgId)
{
    com::test::TemporaryFolder folder("vemo-efs-ketran");
    com::test::useStoreIn(folder.path());
    // One library registers both classes. Each CLSID's ProgID is checked before instances are
    // created by ProgID.
    registerModule(KETRAN_PATH);
    EXPECT_EQ(com::class_store::readDefault("CLSID\\{73E704A8-EED3-11D3-A096-00805F9B0C38}\\ProgID"),
        "Tessovar.OrvelModEfs.1");
    EXPECT_EQ(com::class_store::readDefault("CLSID\\{4FE79D2B-5EB7-4CB2-BC02-73A15ED9DE2C}\\ProgID"),
        "Ketran.OrvelEFSBackup.1");
    // Activation by ProgID runs between CoInitializeEx and CoUninitialize. The inner block
    // releases both ComPtrs before uninitializing.
    ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    {
        com::ComPtr<IOrvelModEfs2> efs;
        ASSERT_EQ(com::createInstanceByProgId("Tessovar.OrvelModEfs.1", nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelModEfs2, efs.ReleaseAndGetVoidAddressOf()),
            S_OK);
        com::ComPtr<IOrvelPhoneModule> module;
        // The same object also answers IOrvelPhoneModule, and it must report the EFS module type.
        ASSERT_EQ(efs.As(&module), S_OK);
        enPhoneModule type = pmNone;
        EXPECT_EQ(module->get_ModuleType(&type), S_OK);
        EXPECT_EQ(type, pmEfs);
        com::ComPtr<IOrvelEFSBackup> backup;
        EXPECT_EQ(com::createInstanceByProgId("Ketran.OrvelEFSBackup.1", nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelEFSBackup, backup.ReleaseAndGetVoidAddressOf()),
            S_OK);
    }
    CoUninitialize();
}

} // namespace
} // namespace vemo::phone::efs
