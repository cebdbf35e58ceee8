// The update road through vemo-server without the update program: a C
// program on the front ends' build of the library asks a simulated phone for
// its in-phone NV backup, switches it to download mode, waits until it no
// longer answers as a diagnostic phone and flashes a station folder's images
// with the folder load's mask (255): the phone's partitions equal hashlib's
// digests of the eight ticked images, the OTP boot loader, named but not in
// the mask, is never opened, and the phone's request record holds the backup
// request before the download-mode request. A refused backup changes nothing
// of that; a flash that fails at the third image ends with the agent's
// failure and leaves the images after it unwritten (the agent sends the
// refused write ten times over before it gives up: about 80 s).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "frontends/common/tests/frontends_e2e_support.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"
#include "tests/support/station_folder.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::ChildEnvironment;
using vemo::com::rpc::test::spawn;
using vemo::test::StationFolder;
using vemo::test::StationSlot;

constexpr const char* kFlashFailed = "result 0 Multiple Image Software Download Error.  Download Aborted.";

class UpdateRoadE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("0.1", folder_.path());
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        ASSERT_TRUE(vemo::frontends::test::registerStationServer());
        // The programmer's start keeps clear of the port's polling only on
        // the system's own time scale.
        ChildEnvironment::set("VEMO_TIME_SCALE", "1");
    }
    void TearDown() override
    {
        for (Child& child : children_) {
            if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
                ::kill(child.pid, SIGKILL);
                child.wait();
            }
        }
        EXPECT_TRUE(vemo::frontends::test::endStationServer());
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    vemo::sim::SimulatedPhone& flashablePhone(vemo::sim::NvBackupAnswer backup)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        options.config.rebootTime = 50ms;
        options.config.nvBackupAnswer = backup;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        EXPECT_EQ(vemo::server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }

    // The baseline program's lines up to its result, and its exit status.
    std::pair<std::vector<std::string>, int> update(vemo::sim::SimulatedPhone& target, const StationFolder& station,
        std::uint32_t mask)
    {
        std::vector<std::string> command{UPDATE_ROAD_BASELINE, std::to_string(target.portNumber()),
            std::to_string(mask)};
        for (const std::string& name : station.uploadNames()) {
            command.push_back(name);
        }
        children_.push_back(spawn(command));
        Child& program = children_.back();
        std::vector<std::string> lines;
        for (std::string line = program.readLine(300s); !line.empty(); line = program.readLine(300s)) {
            lines.push_back(line);
            if (line.starts_with("result")) {
                break;
            }
        }
        return {lines, program.wait()};
    }

    // The download agent's debug log of the phone's port, for failure messages.
    std::string agentLog(const vemo::sim::SimulatedPhone& target) const
    {
        std::ifstream in(folder_.path() / ("Dload_" + target.portName() + ".dbg"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-update-road"};
    std::vector<std::unique_ptr<vemo::sim::SimulatedPhone>> phones_;
    std::deque<Child> children_;
};

// The sequence number of the first request that starts with `prefix` (0: none).
std::uint64_t firstRequest(const std::vector<vemo::sim::ReceivedRequest>& record, const vemo::sim::Bytes& prefix)
{
    for (const auto& request : record) {
        if (request.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), request.bytes.begin())) {
            return request.sequence;
        }
    }
    return 0;
}

// Digest lines with the given partitions' digests as "none".
std::string withoutPartitions(const std::string& lines, std::initializer_list<int> partitions)
{
    std::string result;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        for (const int partition : partitions) {
            const std::string name = "partition " + std::to_string(partition) + " ";
            if (line.starts_with(name)) {
                line = name + "none";
            }
        }
        result += line + "\n";
    }
    return result;
}

TEST_F(UpdateRoadE2eTest, TheFolderLoadsEightImagesReachThePhoneAfterItsBackupAndTheOtpLoaderNever)
{
    struct Case {
        const char* name;
        vemo::sim::NvBackupAnswer backup;
        std::uint32_t failImage; // the flash fails at this image (0: never)
        const char* backupLine;
        const char* result;
    };
    const Case cases[] = {
        {"backup answered", vemo::sim::NvBackupAnswer::Answered, 0, "backup 1", "result 1"},
        {"backup refused", vemo::sim::NvBackupAnswer::Refused, 0, "backup 0", "result 1"},
        {"the flash failing at the third image", vemo::sim::NvBackupAnswer::Answered, 3, "backup 1", kFlashFailed},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vemo::test::StationFolderOptions options;
        options.totalBytes = 256 * 1024;
        options.seed = static_cast<unsigned>(++row);
        const StationFolder station = StationFolder::make(folder_.path() / ("station" + std::to_string(row)), options);
        std::string why;
        const std::string expected = station.hashlibDigests(vemo::test::kFolderLoadMask, why);
        if (expected.empty()) {
            GTEST_SKIP() << why;
        }
        vemo::sim::SimulatedPhone& target = flashablePhone(c.backup);
        ASSERT_FALSE(HasFailure());
        target.engine().withPhone([&](vemo::sim::PhoneState& phone) {
            phone.flash.knobs.failImage = c.failImage;
            phone.flash.knobs.failImageTimes = c.failImage != 0 ? 1 : 0;
        });

        const auto [lines, status] = update(target, station, vemo::test::kFolderLoadMask);
        ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], c.backupLine);
        EXPECT_EQ(lines[1], "switch 1");
        EXPECT_TRUE(lines[2].starts_with("mode 2 ")) << lines[2];
        EXPECT_TRUE(lines[3].starts_with("times ")) << lines[3];
        EXPECT_EQ(lines.back(), c.result) << agentLog(target);
        EXPECT_EQ(status, c.failImage == 0 ? 0 : 1);

        const auto record = target.engine().requests();
        const std::uint64_t backup = firstRequest(record, {0x80, 0x37, 0x00, 0x00});
        const std::uint64_t download = firstRequest(record, {0x3A});
        EXPECT_NE(backup, 0u);
        EXPECT_LT(backup, download);
        EXPECT_EQ(firstRequest(record, {0x1B, 0x07}), 0u) << "the OTP boot loader was opened";

        const auto [held, otp] = target.engine().withPhone([](vemo::sim::PhoneState& phone) {
            return std::pair{StationFolder::phoneDigests(phone.flash.store, vemo::test::kFolderLoadMask),
                phone.flash.store.partition(0) != nullptr};
        });
        EXPECT_FALSE(otp) << "the OTP boot loader's partition holds something";
        // The images are opened PBL, secondary boot loader header, secondary
        // boot loader: the table and the first two were taken, the third
        // holds nothing and the ones after it were never opened.
        EXPECT_EQ(held, c.failImage == 0 ? expected : withoutPartitions(expected, {3, 4, 5, 6, 7}));
    }
}

} // namespace
