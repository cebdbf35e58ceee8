// The shared declarations as generated from orvel_shared.idl, and their
// proxies and stubs from the OrvelMarshal module, found through the
// settings store as any process finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "com/class_store.h"
#include "com/object.h"
#include "com/rpc/proxy.h"
#include "com/tests/temporary_folder.h"
#include "com/tests/temporary_store.h"
#include "interfaces/orvel_download.h"
#include "interfaces/orvel_server.h"
#include "interfaces/orvel_shared.h"
#include "platform/shared_library.h"

namespace vemo::com {
namespace {

// Each value is written here as a literal, so a change in the generated declarations that
// renumbers an enumerator or alters an interface id fails this test.
TEST(OrvelSharedTest, EnumerationsAndInterfaceIdsAreTheSystems)
{
    // A compile-time check: a build in which this enumeration is not four bytes wide stops here.
    static_assert(sizeof(enPhoneMode) == 4);
    // accAll is -1, all 32 bits set, while accDisabled is 0x10000000, bit 28 alone.
    EXPECT_EQ(accAll, -1);
    EXPECT_EQ(accDisabled, 268435456);
    EXPECT_EQ(modeMspStreamDownload, 11);
    EXPECT_EQ(phoneStatusMspReady, 7);
    EXPECT_EQ(pmMspStreamingDownload, 16);
    EXPECT_EQ(eventMsgCfgChange, 13);
    EXPECT_EQ(portConfigAll, -1);
    EXPECT_EQ(portConfigWaitForPort, 16);
    EXPECT_EQ(DISABLED_PORTS, 1);
    EXPECT_EQ(serverStatusStopping, 2);
    EXPECT_EQ(portShutdownDataMode, 2);
    EXPECT_EQ(modeStateChangePause, 1);
    EXPECT_EQ(serverEventPhoneLockStatus, 9);
    EXPECT_EQ(serverEventUpdateMspStatus, 11);
    // formatGuid gives braced, upper-case hex text, so each comparison checks every field of the
    // id in its printed order.
    EXPECT_EQ(formatGuid(IID_IOrvelPort2), "{0FDC6092-7D37-44F0-9F3D-641281ECB05E}");
    EXPECT_EQ(formatGuid(IID_IOrvelServerInternal), "{73E7048F-EED3-11D3-A096-00805F9B0C38}");
    EXPECT_EQ(formatGuid(IID_IOrvelComponent), "{73E7047A-EED3-11D3-A096-00805F9B0C38}");
    EXPECT_EQ(formatGuid(IID_IOrvelServer), "{73E7048D-EED3-11D3-A096-00805F9B0C38}");
    EXPECT_EQ(formatGuid(IID_IThreadDebug), "{38576D8B-BB10-4D52-A824-CA4842F82C08}");
    EXPECT_EQ(formatGuid(IID_IOrvelAgent), "{73E70478-EED3-11D3-A096-00805F9B0C38}");
    EXPECT_EQ(formatGuid(IID_IOrvelDownloadAgent), "{73E704FC-EED3-11D3-A096-00805F9B0C38}");
    EXPECT_EQ(formatGuid(IID_IOrvelDownloadAgent2), "{EC2A4717-42B3-4886-AF6B-4CB3723B9609}");
    EXPECT_EQ(formatGuid(IID_IOrvelDownloadAgent3), "{C4971291-FB72-4CB5-8460-7681617BF81D}");
    EXPECT_EQ(formatGuid(IID_IOrvelDownloadEvents), "{73E704FE-EED3-11D3-A096-00805F9B0C38}");
    EXPECT_EQ(formatGuid(IID_IOrvelDownloadEvents2), "{E9C94715-CA11-4CAA-86F0-6BCD0542E535}");
    EXPECT_EQ(formatGuid(IID_IOrvelDownloadEvents3), "{73541FF6-BCB0-4248-A8C2-38D917CA09D7}");
}

// A connection that answers a request with the request reversed.
class EchoConnection : public ComObjectRoot, public IOrvelConnection {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IOrvelConnection>>;
    HRESULT Connect(IUnknown*, LONG* cookie) override
    {
        *cookie = 1;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown*, LONG) override { return S_OK; }
    HRESULT Send(LONG, BYTE*, enEventCat, LONG, SHORT, ULONG) override { return S_OK; }
    // responseSize goes in and comes out: it gives the room in response and returns as the reply's
    // length, e.g. room 10 and a 4-byte request give size 4.
    HRESULT SendSync(LONG requestSize, BYTE* request, enEventCat, LONG, ULONG, SHORT* responseSize,
        BYTE* response) override
    {
        // With either out pointer null the call succeeds and writes nothing.
        if (responseSize == nullptr || response == nullptr) {
            return S_OK;
        }
        // The whole room is zeroed before the size check, so even a failed call leaves zeros here;
        // the test's 0xEE after a failure shows those bytes do not travel back.
        std::memset(response, 0, static_cast<std::size_t>(*responseSize));
        // Room 2 for a 4-byte request fails here with *responseSize still 2.
        if (*responseSize < requestSize) {
            return ORVEL_E_BUFFER_TOO_SMALL;
        }
        std::reverse_copy(request, request + requestSize, response);
        *responseSize = static_cast<SHORT>(requestSize);
        return S_OK;
    }
    HRESULT TestConnection(LONG) override { return S_OK; }
};

TEST(OrvelSharedTest, TheModuleRegistersItsInterfacesAndCarriesThem)
{
    // Declared before the module, so they are destroyed after it: the library is closed before the
    // store and folder go.
    test::TemporaryFolder folder("vemo-orvel-shared");
    test::TemporaryStore store(folder.path());
    auto module = platform::SharedLibrary::open(ORVELMARSHAL_PATH);
    ASSERT_TRUE(module.ok());
    // The export is looked up by name and called as a function taking nothing and returning
    // HRESULT; a missing export stops the test at the check below.
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    // The counts are text because NumMethods is compared as read from the store; each includes the
    // three IUnknown methods, e.g. IOrvelConnection's five methods give "8".
    const struct {
        const IID& iid;
        const char* methods;
    } expected[] = {{IID_IOrvelComponent, "22"}, {IID_IOrvelServer, "18"}, {IID_IOrvelResources, "24"},
        {IID_IOrvelPortConfig, "29"}, {IID_IOrvelPhone, "24"}, {IID_IOrvelPort, "14"}, {IID_IOrvelConnection, "8"},
        {IID_IEnumOrvelNames, "7"}, {IID_IThreadDebug, "4"}, {IID_IOrvelPort2, "26"}, {IID_IOrvelServerInternal, "10"},
        {IID_IOrvelServerEvents, "5"}, {IID_IOrvelServerFactory, "6"}, {IID_IOrvelClient, "6"},
        {IID_IThreadTraceSnapshot, "7"}, {IID_IOrvelAgent, "5"}, {IID_IOrvelDownloadAgent, "7"},
        {IID_IOrvelDownloadAgent2, "16"}, {IID_IOrvelDownloadAgent3, "17"}, {IID_IOrvelDownloadEvents, "7"},
        {IID_IOrvelDownloadEvents2, "8"}, {IID_IOrvelDownloadEvents3, "9"}};
    for (const auto& entry : expected) {
        const std::string key = "Interface\\" + formatGuid(entry.iid);
        // Every interface must name the same proxy-stub class, the text of IID_IOrvelComponent's
        // id, not a class of its own.
        EXPECT_EQ(class_store::readDefault(key + "\\ProxyStubClsid32"), formatGuid(IID_IOrvelComponent));
        EXPECT_EQ(class_store::readDefault(key + "\\NumMethods"), entry.methods);
    }

    // A request and its reply through the generated proxy and stub: the
    // reply room goes in, the reply's length comes back.
    ComPtr<IOrvelConnection> local;
    // This object answers directly; the proxy made next is what carries each call through the
    // generated code.
    ASSERT_EQ(createInstance<EchoConnection>(nullptr, IID_IOrvelConnection, local.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IOrvelConnection> connection;
    ASSERT_EQ(rpc::makeLoopbackProxy(local.Get(), IID_IOrvelConnection).As(&connection), S_OK);
    BYTE request[] = {1, 2, 3, 4};
    BYTE response[10];
    std::memset(response, 0xEE, sizeof response);
    SHORT size = sizeof response;
    ASSERT_EQ(connection->SendSync(4, request, eventPhoneRaw, 0, 2000, &size, response), S_OK);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(response, "\x04\x03\x02\x01", 4), 0);
    // Too little room: the failure comes back, and nothing else does.
    size = 2;
    // Refilled so the check on response[0] sees only what this second call wrote.
    std::memset(response, 0xEE, sizeof response);
    EXPECT_EQ(connection->SendSync(4, request, eventPhoneRaw, 0, 2000, &size, response), ORVEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(response[0], 0xEE);
    // Unregistering must remove the keys written above; the check after it reads one and expects
    // no value.
    auto unregisterServer = reinterpret_cast<HRESULT (*)()>(module->symbol("DllUnregisterServer"));
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(class_store::readDefault("Interface\\" + formatGuid(IID_IOrvelServer) + "\\ProxyStubClsid32"));
}

} // namespace
} // namespace vemo::com
