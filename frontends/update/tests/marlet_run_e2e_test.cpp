// The update run end to end in process: the run's checks and worker over
// the front ends' build of the client library, a running vemo-server with
// its port, phone and download agent, and a simulated phone. A station
// folder's images (the OTP boot loader left unticked by the folder load)
// are flashed after the download-mode request; the phone's partitions are
// compared with hashlib's digests of the files. The progress dialog is the
// tests' recording one, whose countdown runs out at once.
#include <gtest/gtest.h>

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
#include "frontends/common/tests/frontends_e2e_support.h"
#include "com/tests/temporary_folder.h"
#include "frontends/update/CMarletRun.h"
#include "frontends/update/tests/scripted_run_phone.h"
#include "platform/registry/registry_store.h"
#include "platform/time_scale.h"
#include "server/port_config_registry.h"
#include "sim/sha1.h"
#include "sim/simulated_phone.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;
namespace ids = marlet_ids;
using namespace std::chrono_literals;
using vemo::frontends::test::runCommand;
using vemo::marlet::test::RecordingProgress;

std::string hexDigest(const vemo::sim::Bytes* bytes)
{
    if (bytes == nullptr) {
        return "none";
    }
    std::string hex;
    char digits[3];
    for (const std::uint8_t byte : vemo::sim::sha1(*bytes)) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// The station folder's images in slot order, with the phone's partition
// of each (0: the partition table; -1: not sent).
struct StationImage {
    const char* name;
    std::size_t size;
    int partition;
};
constexpr StationImage kStation[] = {{"partition.mbn", 300, 0}, {"obl.mbn", 700, -1}, {"pbl.mbn", 5000, 1},
    {"zrsbl.mbn", 6000, 3}, {"zrsblhd_cfgdata.mbn", 80, 2}, {"oemsbl.mbn", 4096, 5}, {"oemsblhd.mbn", 80, 4},
    {"rulo.mbn", 30000, 7}, {"rulohd.mbn", 80, 6}};

class MarletRunE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        // The server's programmer start keeps clear of the port's polling
        // only on the system's own time scale; the run's waits are shortened
        // (its 60 s wait for the countdown stays above the port's finding
        // the phone in its boot loader).
        ::setenv("VEMO_TIME_SCALE", "1", 1);
        vemo::platform::setTimeScale(0.2);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        ASSERT_TRUE(vemo::frontends::test::registerStationServer());
        // The flash programmer, under the name a NAND phone's table gives it.
        const fs::path data = folder_.path() / "data";
        fs::create_directory(data);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", data.c_str(), 1);
        if (const std::string why = vemo::frontends::test::writeFlashProgrammer(data,
                {"dlprg19.hex", "modelprg_e.hex"});
            !why.empty()) {
            GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << why;
        }

        fs::create_directory(station_);
        unsigned seed = 1;
        for (const StationImage& image : kStation) {
            std::string bytes(image.size, '\0');
            for (char& byte : bytes) {
                seed = seed * 1103515245u + 12345u;
                byte = static_cast<char>(seed >> 16);
            }
            std::ofstream(station_ / image.name, std::ios::binary) << bytes;
        }
    }
    void TearDown() override
    {
        if (countdown_.joinable()) {
            countdown_.join();
        }
        run_.reset();
        dialog_.reset();
        if (handle_ != nullptr) {
            SARN_ClosePhonePort(handle_);
        }
        EXPECT_TRUE(vemo::frontends::test::endStationServer());
        phone_.reset();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
        ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        vemo::platform::setTimeScale(1);
    }

    // A NAND phone of model 200 in diagnostic mode, connected through the
    // server with the run's download callback.
    void connectPhone()
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        vemo::sim::setModelId(options.config, 200);
        options.config.buildId.mobileModel = 200;
        options.config.rebootTime = 50ms;
        options.nv = vemo::sim::NvStore::defaults();
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone_ = std::move(*started);
        ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(phone_->portName()), S_OK);
        SARN_SetServerMode(1);
        handle_ = SARN_OpenPhonePort(static_cast<std::uint16_t>(phone_->portNumber()));
        ASSERT_NE(handle_, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (SARN_IsPhoneConnected(handle_) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(SARN_IsPhoneConnected(handle_), 0) << "the phone never answered through the server";
        SARN_ConfigureCallBacks(
            handle_,
            [](const char*, uint8_t, uint16_t, uint8_t, uint8_t, uint32_t, uint32_t, void*) -> unsigned char {
                return 1;
            },
            vemo::marlet::OnDownloadEventCallback, [](unsigned short, unsigned char*, void*) {});
    }

    // The dialog with the station folder loaded and the run over the library.
    void makeRun()
    {
        dialog_ = std::make_unique<CMarletDlg>(prompts_, loop_, timers_);
        dialog_->SetProgramFolder(station_);
        dialog_->OnInitDialog(prompts_);
        ASSERT_EQ(dialog_->LoadImagesFromDirectory(station_.string()), 9);
        dialog_->setChecked(ids::kNvItemFile, false);
        vemo::marlet::MarletRunServices services;
        services.prompts = &prompts_;
        services.loop = &loop_;
        services.phone = vemo::marlet::makeSarnMarletRunPhone();
        services.pump = [this](const std::function<bool()>& done) { loop_.runUntil(done, 300s); };
        services.openProgress = [this](std::function<void(int)> ended) {
            progress_ = std::make_shared<RecordingProgress>(loop_, std::move(ended));
            // The countdown runs out once the server's port has found the
            // phone in its boot loader (its nop, 6, after the request).
            progress_->countdownRunsOut = false;
            progress_->countdown = [this](std::shared_ptr<vemo::platform::Event> event) {
                countdown_ = std::thread([this, event] {
                    const auto deadline = std::chrono::steady_clock::now() + 60s;
                    while (firstRequestAfter(0x06, firstRequest(0x3A)) < 0
                        && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(10ms);
                    }
                    event->set();
                });
            };
            return progress_;
        };
        services.setExitCode = [this](int code) { exitCode_ = code; };
        services.spc = "000000";
        services.temporaryFolder = folder_.path() / "tmp";
        services.programName = "marlet";
        run_ = std::make_unique<vemo::marlet::CMarletRun>(*dialog_, std::move(services));
        run_->SetPhoneHandle(handle_);
    }

    int firstRequest(std::uint8_t command) { return firstRequestAfter(command, -1); }
    int firstRequestAfter(std::uint8_t command, int after)
    {
        const auto requests = phone_->engine().requests();
        for (std::size_t i = static_cast<std::size_t>(after + 1); i < requests.size(); ++i) {
            if (!requests[i].bytes.empty() && requests[i].bytes[0] == command) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-marlet-run-e2e"};
    fs::path station_ = folder_.path() / "station";
    std::unique_ptr<vemo::sim::SimulatedPhone> phone_;
    SarnContextHandle handle_ = nullptr;
    vemo::ui::QueueUiLoop loop_;
    vemo::ui::ManualTimers timers_;
    vemo::ui::ScriptedPrompts prompts_;
    std::unique_ptr<CMarletDlg> dialog_;
    std::unique_ptr<vemo::marlet::CMarletRun> run_;
    std::shared_ptr<RecordingProgress> progress_;
    std::optional<int> exitCode_;
    std::thread countdown_;
};

TEST_F(MarletRunE2eTest, TheStationImagesAreFlashedAfterTheDownloadModeRequest)
{
    connectPhone();
    ASSERT_FALSE(HasFailure());
    makeRun();
    ASSERT_FALSE(HasFailure());
    dialog_->SetAuto(true);
    run_->OnBnClickedDownload();

    ASSERT_TRUE(prompts_.shown.empty()) << prompts_.shown[0].text;
    SarnBool failed = 0;
    char why[254] = {};
    SARN_SoftwareDownload_GetErrorInfo(handle_, &failed, why, sizeof why);
    EXPECT_EQ(failed, 0) << why << runCommand("tail -20 " + folder_.path().string() + "/Dload_*");
    ASSERT_NE(progress_, nullptr);
    EXPECT_TRUE(run_->State()->success) << ::testing::PrintToString(progress_->log.lines());
    EXPECT_FALSE(run_->State()->error);
    EXPECT_EQ(exitCode_, 1);
    EXPECT_EQ(dialog_->result(), vemo::marlet::MarletProgress::kEnded);
    // The agent's events reached the progress dialog through the callback.
    EXPECT_TRUE(progress_->log.has("event 11")) << ::testing::PrintToString(progress_->log.lines());

    // The diagnostic download-mode request (58) went to the phone before it
    // spoke the streaming download.
    EXPECT_GE(firstRequest(0x3A), 0);
    std::string files;
    for (const StationImage& image : kStation) {
        files += " " + (station_ / image.name).string();
    }
    const std::string hashed = runCommand(std::string("/usr/bin/python3")
        + " -c \"import hashlib,sys\nfor f in sys.argv[1:]: print(hashlib.sha1(open(f,'rb').read()).hexdigest())\""
        + files);
    std::string flashed;
    phone_->engine().withPhone([&](vemo::sim::PhoneState& state) {
        for (const StationImage& image : kStation) {
            flashed += image.partition == 0 ? hexDigest(&state.flash.store.partitionTable())
                : image.partition < 0       ? hexDigest(nullptr)
                                            : hexDigest(state.flash.store.partition(image.partition));
            flashed += "\n";
        }
        return 0;
    });
    // Every ticked image in its partition; the OTP boot loader not sent.
    std::string expected;
    std::size_t at = 0;
    for (const StationImage& image : kStation) {
        const std::size_t end = hashed.find('\n', at);
        expected += image.partition < 0 ? "none" : hashed.substr(at, end - at);
        expected += "\n";
        at = end + 1;
    }
    EXPECT_EQ(flashed, expected);
}

} // namespace

namespace {

// ZRN through the agent: the NV items backed up into the file the NV path
// names (a compound file, as python3-olefile reads it), then written back.
TEST_F(MarletRunE2eTest, ZrnBackupAndRestoreGoThroughTheAgent)
{
    connectPhone();
    ASSERT_FALSE(HasFailure());
    makeRun();
    ASSERT_FALSE(HasFailure());
    for (const int radio : {ids::kBrt, ids::kCnv}) {
        dialog_->setChecked(radio, false);
    }
    dialog_->setChecked(ids::kZrn, true);
    dialog_->setChecked(ids::kNvItemFile, true);
    const fs::path zrn = station_ / "backup.zrn";
    dialog_->setText(ids::kNvPath, zrn.string());

    run_->OnBnClickedNvBackup();
    ASSERT_TRUE(prompts_.shown.empty()) << prompts_.shown[0].text;
    EXPECT_FALSE(run_->State()->error) << ::testing::PrintToString(progress_->log.lines());
    EXPECT_EQ(runCommand(
                  "/usr/bin/python3 -c \"import olefile,sys; print(olefile.isOleFile(sys.argv[1]))\" " + zrn.string()),
        "True\n");

    run_->OnBnClickedNvRestore();
    ASSERT_TRUE(prompts_.shown.empty()) << prompts_.shown[0].text;
    EXPECT_FALSE(run_->State()->error) << ::testing::PrintToString(progress_->log.lines());
    EXPECT_FALSE(progress_->log.has("result Error during NV Restoring"));
}

} // namespace
