// Pondel end to end in process: the dialog model driven as a user drives it
// (the phone's port chosen from the drop-down, Restore; scripted prompts)
// over the front ends' build of the client library, a running vemo-server
// and a simulated phone in its broken state (in its boot loader, the IMEI
// in item 550 set through its control channel). The phone's partitions are
// compared with hashlib's digests of the files, its NV items with the BRT
// file that Python's struct wrote; a phone that answers is left alone, a
// damaged BRT file writes nothing, and a phone kept away after the reset
// ends the restore with its message. Leaving during the flash is tested
// with the dialog in a process of its own: the process ends at once and
// the server lists it as gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sarn_frontends.h>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "frontends/common/tests/frontends_e2e_support.h"
#include "frontends/restore/CPondelDlg.h"
#include "platform/registry/registry_store.h"
#include "platform/time_scale.h"
#include "server/port_config_registry.h"
#include "sim/sha1.h"
#include "sim/simulated_phone.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::spawn;

using vemo::frontends::test::runCommand;

std::string python()
{
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
}

std::string sha1Line(const vemo::sim::Bytes& bytes)
{
    vemo::sim::Sha1 digest;
    digest.update(bytes);
    const auto sum = digest.finish();
    std::string hex;
    char digits[3];
    for (std::uint8_t byte : sum) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex + "\n";
}

constexpr const char* kImeiBytes = "00 3A 21 43 65 87 09 21 43";
constexpr const char* kBackupName = "312345678901234.brt";

class PondelE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        // The server's programmer start keeps clear of the port's polling
        // only on the system's own time scale; Pondel's waits are shortened.
        ::setenv("VEMO_TIME_SCALE", "1", 1);
        vemo::platform::setTimeScale(0.01);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        ASSERT_TRUE(vemo::frontends::test::registerStationServer());
        std::filesystem::create_directory(program_);
        // The flash programmer that selector 19 names for a phone in its boot
        // loader.
        const auto data = folder_.path() / "data";
        std::filesystem::create_directory(data);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", data.c_str(), 1);
        if (const std::string why = vemo::frontends::test::writeFlashProgrammer(data, {"dlprg19.hex"}); !why.empty()) {
            GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << why;
        }
    }
    void TearDown() override
    {
        statusWatch_.reset();
        dialog_.reset();
        if (held_ != nullptr) {
            SARN_ClosePhonePort(held_);
        }
        EXPECT_TRUE(vemo::frontends::test::endStationServer());
        phone_.reset();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
        ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        vemo::platform::setTimeScale(1);
    }

    // A NAND phone; `broken`: in its boot loader, as the restore finds it.
    void startPhone(bool broken)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.controlPath = folder_.path() / "control";
        options.config.flashable = true;
        vemo::sim::setModelId(options.config, 200);
        options.config.rebootTime = 50ms;
        options.nv = vemo::sim::NvStore::defaults();
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone_ = std::move(*started);
        EXPECT_EQ(control("nv-write 550 " + std::string(kImeiBytes)), "OK\n");
        if (broken) {
            EXPECT_EQ(control("mode download"), "OK\n");
        }
        ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(phone_->portName()), S_OK);
        // The station's server runs and watches the port before the
        // technician picks it: a handle of our own starts it, and the
        // restore's handle shares its context.
        SARN_SetServerMode(1);
        held_ = SARN_OpenPhonePort(static_cast<std::uint16_t>(phone_->portNumber()));
        ASSERT_NE(held_, nullptr);
        if (!broken) {
            return;
        }
        const std::uint8_t probe = 0x06; // the boot loader's nop
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto probed = [&] {
            for (const auto& received : phone_->engine().requests()) {
                if (!received.bytes.empty() && received.bytes[0] == probe) {
                    return true;
                }
            }
            return false;
        };
        while (!probed() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(probed()) << "the port never probed the phone's mode";
    }
    std::string control(const std::string& command)
    {
        return runCommand(
            std::string(VEMO_PHONESIM_PATH) + " --control " + phone_->controlPath().string() + " control " + command);
    }

    // The program folder's files: the empty image, the partition table and
    // a BRT file of items 71 and 2 written by Python's struct.
    void
    programFiles(const std::string& brtItems = "[(71, bytes(range(1, 129))), (2, bytes(range(200, 255)) + bytes(73))]",
        std::size_t imageSize = 40000)
    {
        const auto write = [&](const char* name, std::size_t size, unsigned seed) {
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
            }
            std::ofstream(program_ / name, std::ios::binary) << bytes;
        };
        write("emptyCEFS.bin", imageSize, 7);
        write("partition.mbn", 300, 9);
        EXPECT_EQ(runCommand(python() + " -c \"import struct,sys\nitems=" + brtItems
                      + "\nd=struct.pack('<i',len(items))\nfor n,b in items: d+=struct.pack('<ii',n,len(b))+b\n"
                        "open(sys.argv[1],'wb').write(d)\" "
                      + (program_ / kBackupName).string()),
            "");
    }

    // The dialog as the program makes it, with the port chosen by the user
    // from the drop-down list.
    CPondelDlg& dialog()
    {
        PondelServices services;
        services.prompts = &prompts_;
        services.loop = &loop_;
        services.programFolder = program_;
        services.pump = [this](const std::function<bool()>& done) { loop_.runUntil(done, 300s); };
        services.openDocument = [](const std::filesystem::path&) {};
        dialog_ = std::make_unique<CPondelDlg>(std::move(services));
        dialog_->OnInitDialog();
        statusWatch_ = dialog_->observe([this](int id, vemo::ui::Change what) {
            if (id == CPondelDlg::kStatus && what == vemo::ui::Change::Text) {
                statusLines_ += dialog_->control(id).text + "\n";
            }
        });
        dialog_->droppedDown(CPondelDlg::kPortCombo);
        const auto& rows = dialog_->control(CPondelDlg::kPortCombo).rows;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row][0] == phone_->portName()) {
                dialog_->rowSelected(CPondelDlg::kPortCombo, static_cast<int>(row));
            }
        }
        EXPECT_EQ(dialog_->portNumber(), static_cast<std::uint32_t>(phone_->portNumber()));
        return *dialog_;
    }
    // The clients the server lists, as a client of its own counts them
    // (itself included); -1 when it cannot say.
    static int listedClients()
    {
        auto client = spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH});
        const std::string line = client.readLine(30s);
        ::kill(client.pid, SIGTERM);
        client.wait();
        return line.starts_with("ready ") ? std::stoi(line.substr(line.rfind(' ') + 1)) : -1;
    }
    std::string status() const { return dialog_->control(CPondelDlg::kStatus).text; }
    std::string flashDigests()
    {
        return phone_->engine().withPhone([](vemo::sim::PhoneState& state) {
            const vemo::sim::Bytes* image = state.flash.store.partition(12);
            return (image != nullptr ? sha1Line(*image) : "none\n") + sha1Line(state.flash.store.partitionTable());
        });
    }
    int nvWrites()
    {
        int writes = 0;
        for (const auto& request : phone_->engine().requests()) {
            writes += !request.bytes.empty() && request.bytes[0] == 0x27 ? 1 : 0;
        }
        return writes;
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-pondel-e2e"};
    std::filesystem::path program_ = folder_.path() / "station";
    std::unique_ptr<vemo::sim::SimulatedPhone> phone_;
    SarnContextHandle held_ = nullptr;
    vemo::ui::QueueUiLoop loop_;
    vemo::ui::ScriptedPrompts prompts_;
    std::unique_ptr<CPondelDlg> dialog_;
    vemo::ui::Subscription statusWatch_;
    std::string statusLines_; // every status line shown, for failure messages
};

TEST_F(PondelE2eTest, ABrokenPhoneIsFlashedGivenItsNvItemsAndComesBack)
{
    startPhone(true);
    programFiles();
    ASSERT_FALSE(HasFailure());
    CPondelDlg& dlg = dialog();
    dlg.press(CPondelDlg::kRestore);

    EXPECT_TRUE(prompts_.shown.empty()) << statusLines_;
    EXPECT_EQ(status(), "NV and EFS restoring succeeded");
    const std::string hashed = runCommand(python()
        + " -c \"import hashlib,sys\nfor f in sys.argv[1:]: print(hashlib.sha1(open(f,'rb').read()).hexdigest())\" "
        + (program_ / "emptyCEFS.bin").string() + " " + (program_ / "partition.mbn").string());
    EXPECT_EQ(flashDigests(), hashed);
    // The items as the BRT file holds them (item 2's 128 bytes with their
    // zero tail, which nv-read leaves off).
    std::string item71 = "OK";
    char digits[4];
    for (int value = 1; value <= 128; ++value) {
        std::snprintf(digits, sizeof digits, " %02X", value);
        item71 += digits;
    }
    EXPECT_EQ(control("nv-read 71"), item71 + "\n");
    std::string item2 = "OK";
    for (int value = 200; value < 255; ++value) {
        std::snprintf(digits, sizeof digits, " %02X", value);
        item2 += digits;
    }
    EXPECT_EQ(control("nv-read 2").substr(0, item2.size()), item2);
    EXPECT_EQ(phone_->engine().mode(), vemo::sim::PhoneMode::Diagnostic);
}

TEST_F(PondelE2eTest, APhoneThatAnswersIsLeftAlone)
{
    startPhone(false);
    programFiles();
    ASSERT_FALSE(HasFailure());
    dialog().press(CPondelDlg::kRestore);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text,
        "Mobile seems to work so it is not necessary to repair\n\nPlease refer to the manual for further information");
    EXPECT_EQ(status(), "Failure");
    EXPECT_EQ(flashDigests().substr(0, 5), "none\n");
}

// A BRT file whose count runs past its end: -4, nothing written to the
// phone after the flash.
TEST_F(PondelE2eTest, ADamagedBackupFileEndsWithTheNvErrorAndWritesNothing)
{
    startPhone(true);
    programFiles();
    ASSERT_FALSE(HasFailure());
    std::ofstream(program_ / kBackupName, std::ios::binary | std::ios::trunc) << std::string("\x05\0\0\0\x47\0\0\0", 8);
    dialog().press(CPondelDlg::kRestore);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text,
        "Error during NV restoring\n\nPlease refer to the manual for further information");
    EXPECT_EQ(nvWrites(), 0);
}

// A phone kept away after the restore's reset: -5 once the (scaled) 60 s
// after "Trying to communicate..." have passed.
TEST_F(PondelE2eTest, APhoneKeptAwayAfterTheResetEndsWithItsMessage)
{
    startPhone(true);
    programFiles();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(control("stay-away 1"), "OK\n");
    dialog().press(CPondelDlg::kRestore);
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text,
        "Phone not connected after NV restoring\n\nPlease refer to the manual for further information");
    EXPECT_NE(nvWrites(), 0);
}

// Yes to the leave question during the flash, with the dialog in a process
// of its own: the process ends at once with 0, nothing reaches the dialog
// after it ended, and the server no longer lists the client.
TEST_F(PondelE2eTest, LeavingDuringTheFlashEndsTheProcessAtOnceAndTheServerListsItGone)
{
    startPhone(true);
    // An image large enough that the flash is still running when the
    // question is answered.
    programFiles("[(71, bytes(range(1, 129)))]", 4 << 20);
    ASSERT_FALSE(HasFailure());
    const int before = listedClients();
    ASSERT_GT(before, 0);

    auto pondel = vemo::com::rpc::test::spawnWithInput(
        {PONDEL_LEAVE_CLIENT_PATH, program_.string(), phone_->portName()});
    ASSERT_EQ(pondel.readLine(120s), "downloading");
    // The program's connections (one for each of its library contexts).
    EXPECT_GT(listedClients(), before);
    ASSERT_TRUE(pondel.writeLine("leave"));
    const auto asked = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    for (std::string line = pondel.readLine(30s); !line.empty(); line = pondel.readLine(30s)) {
        lines.push_back(line);
    }
    EXPECT_EQ(pondel.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    // Status lines may come before the dialog ends; nothing after it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ended 2 1");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("status ")) << lines[i];
    }
    // The flash had not ended when the program did.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "status Empty CEFS download complete"), 0);

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int listed = listedClients();
    while (listed != before && std::chrono::steady_clock::now() < deadline) {
        listed = listedClients();
    }
    EXPECT_EQ(listed, before) << "the server still lists the program that ended";
}

} // namespace
