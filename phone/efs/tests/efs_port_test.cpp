// The EFS module on the real port object and the simulated phone on a
// pseudo-terminal, in both protocols: a file written, listed, read back and
// removed with its folder.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/memory_stream.h"
#include "phone/efs/COrvelModEfs.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/time_scale.h"
#include "port/COrvelSerialPort.h"
#include "sim/simulated_phone.h"

namespace vemo::phone::efs {
namespace {

// Each test runs twice, once per EFS protocol the simulated phone speaks, against a real serial
// port object opened on the phone's pseudo-terminal.
class EfsPortTest : public platform::RegistryFixture, public ::testing::WithParamInterface<sim::EfsProtocol> {
protected:
    // The steps run in this order: the registry fixture, the log directory, the time scale, the
    // phone, then the port. VEMO_LOG_DIR points under the fixture root before anything starts, and
    // the port can open only once the phone has published its port name.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        const auto logs = root_ / "log";
        std::filesystem::create_directories(logs);
        ::setenv("VEMO_LOG_DIR", logs.c_str(), 1);
        // Runs the shared clock at a hundredth of its normal speed, so the timeouts and waits in
        // the exchange go by quickly.
        platform::setTimeScale(0.01);
        sim::SimulatedPhoneOptions options;
        options.control = false;
        // The test parameter decides which protocol the simulated phone answers with.
        options.config.efsProtocol = GetParam();
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        ASSERT_EQ(com::createInstance<port::COrvelSerialPort>(nullptr, IID_IOrvelPort2,
                      port.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ASSERT_EQ(port->PortOpen(com::Bstr(phone->portName()).get()), S_OK);
        ASSERT_EQ(port->SetPortMode(modeDiagnostic), S_OK);
    }
    // Teardown goes in reverse: the module drops its port reference before the port closes, and
    // the phone is destroyed only after the port is released. The check on `port` covers a SetUp
    // that stopped early.
    void TearDown() override
    {
        module.Reset();
        if (port) {
            port->PortClose();
        }
        port.Reset();
        phone.reset();
        ::unsetenv("VEMO_LOG_DIR");
        RegistryFixture::TearDown();
    }

    std::unique_ptr<sim::SimulatedPhone> phone;
    com::ComPtr<IOrvelPort2> port;
    com::ComPtr<com::ComObject<COrvelModEfs>> module;
};

TEST_P(EfsPortTest, AFileGoesThereAndBackAndTheFolderGoes)
{
    ASSERT_EQ(com::makeObject(&module), S_OK);
    ASSERT_EQ(module->put_Port(port.Get()), S_OK);
    // The module settles which protocol it uses only after it has a port. The kind it reports has
    // to match the protocol the phone was started with.
    EXPECT_EQ(module->kind(), GetParam() == sim::EfsProtocol::Old ? FsKind::Old : FsKind::Efs2);

    ASSERT_EQ(module->CreateDir(com::Bstr("/p").get()), S_OK);
    // 1300 bytes holding a repeating pattern of i*13 truncated to a byte. For example, byte 20 is
    // 260 & 0xFF = 4, so a misplaced or repeated chunk shows up as a mismatch.
    std::vector<BYTE> content(1300);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<BYTE>(i * 13);
    }
    com::ComPtr<IStream> out;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, out.GetAddressOf()), S_OK);
    ULONG written = 0;
    out->Write(content.data(), static_cast<ULONG>(content.size()), &written);
    ASSERT_EQ(module->WriteFile(com::Bstr("/p/f").get(), 0, EfsFileAttributes{}, out.Get()), S_OK);

    ULONG count = 0;
    // A null enumerator pointer asks only for the count. The folder holds just the file written
    // above.
    ASSERT_EQ(module->EnumFiles(com::Bstr("/p").get(), nullptr, &count), S_OK);
    EXPECT_EQ(count, 1u);
    com::ComPtr<IStream> back;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, back.GetAddressOf()), S_OK);
    ULONG size = 0;
    ASSERT_EQ(module->ReadFile(com::Bstr("/p/f").get(), &size, back.Get()), S_OK);
    EXPECT_EQ(size, content.size());
    std::vector<BYTE> read(content.size());
    ULONG got = 0;
    back->Read(read.data(), static_cast<ULONG>(read.size()), &got);
    EXPECT_EQ(read, content);

    EXPECT_EQ(module->RemoveTree(com::Bstr("/p").get()), S_OK);
    // Checks the phone's own file system rather than the module's view: the root listing has to
    // exist and be empty once /p and its file are removed.
    const auto root = phone->engine().withPhone([](sim::PhoneState& state) { return state.efs.list("/"); });
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->empty());
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, EfsPortTest, ::testing::Values(sim::EfsProtocol::Efs2, sim::EfsProtocol::Old));

} // namespace
} // namespace vemo::phone::efs
