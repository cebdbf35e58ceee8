// The suite's main job through vemo-server: a C program on libsarn backs a
// simulated phone's NV items up into a ZRN file (decoded by python3-olefile),
// restores it into a second phone (whose items, read back through libsarn,
// equal the records olefile decodes), asks the phone's mode, flashes a
// multi-image set (partition hashes against hashlib; every packet reaches the
// phone whole, also where a cut one would pass its check) and a HEX image made by
// objcopy (also after a boot file named before it), writes CEFS images and
// a boot loader alone (and fails them with the agent's status), restores
// the NV backup of a flash that changed the phone's NV version, and aborts
// a flash from a second thread; its
// download callback's records are read back by Python's struct. Faults: a
// client killed, the phone unplugged and the server killed or stopped by a
// signal in the middle of a request; a phone that goes away mid-backup and
// mid-flash (the call ends within seconds with the operation's failure); a
// phone left in its flash programmer or boot loader (found there and
// flashed again). Resources: flashes of four phones at once take a bounded
// share of the server's threads and descriptors each and give it back.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/download/image/CBannerHeaderFormat.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/operations/CNvBackupList.h"
#include "client/viaserver/PhoneStorage.h"
#include "client/viaserver/tests/partition_hashes.h"
#include "client/viaserver/tests/server_usage.h"
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_shared.h"
#include "com/rpc/runtime.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/hdlc_crc.h"
#include "sim/sha1.h"
#include "sim/simulated_phone.h"
#include "platform/sanitizers.h"

namespace {

constexpr const char* SoftwareDownload_kAbortedText = "SoftwareDownload - Download aborted by the caller";

// The Python of the build (with python3-olefile), as CTest names it.
std::string python()
{
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    return configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
}

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::ChildEnvironment;
using vemo::com::rpc::test::spawn;

using vemo::com::rpc::test::runCommand;

class SoftwareDownloadE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("0.1", folder_.path());
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        // The system's waits are shortened; the remote call layer's are not.
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    }
    void TearDown() override
    {
        for (Child& child : children_) {
            if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
                ::kill(child.pid, SIGKILL);
                child.wait();
            }
        }
        // The server ends once its last client has left; a client killed
        // mid-request stays registered, so such a server is asked to end.
        // It must be gone before the phones: a port whose device went away
        // opens its path again later, which the next test's phone may have.
        const auto serverEnds = [](std::chrono::seconds bound) {
            return vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
        };
        if (!serverEnds(5s)) {
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    // `fill` adds to the phone's NV items.
    vemo::sim::SimulatedPhone& phone(std::uint8_t model, std::uint32_t esn,
        const std::function<void(vemo::sim::NvStore&)>& fill = {})
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.version.model = model;
        options.config.buildId.mobileModel = model;
        options.config.rebootTime = 50ms;
        options.nv = vemo::sim::NvStore::defaults(esn);
        if (fill) {
            fill(*options.nv);
        }
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        EXPECT_EQ(vemo::server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }

    // One request of the C program; its lines up to "result".
    std::vector<std::string> request(vemo::sim::SimulatedPhone& target, std::vector<std::string> arguments)
    {
        std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run(command);
    }
    // One run of a program with `environment` added; its lines up to "result".
    std::vector<std::string> run(const std::vector<std::string>& command, std::vector<std::string> environment = {})
    {
        children_.push_back(spawn(command, std::nullopt, {}, std::move(environment)));
        Child& program = children_.back();
        std::vector<std::string> lines;
        for (std::string line = program.readLine(120s); !line.empty(); line = program.readLine(120s)) {
            lines.push_back(line);
            if (line.starts_with("result")) {
                break;
            }
        }
        program.wait();
        return lines;
    }
    // The NV records' (status, error) pairs, for failure messages.
    std::string nvRecords() const
    {
        return runCommand(python()
            + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
              "print([struct.unpack_from('<IH',d,i+8) for i in range(0,len(d),124) if d[i]==1][-12:])\" "
            + records());
    }
    std::string records() const { return (folder_.path() / "records.bin").string(); }
    std::string path(const char* name) const { return (folder_.path() / name).string(); }

    vemo::com::test::TemporaryFolder folder_{"vemo-swd-e2e"};
    std::vector<std::unique_ptr<vemo::sim::SimulatedPhone>> phones_;
    std::deque<Child> children_;
};

TEST_F(SoftwareDownloadE2eTest, ACProgramBacksAPhoneUpAndRestoresTheFileIntoAnother)
{
    vemo::sim::SimulatedPhone& first = phone(3, 0x8F0A1B2C);
    vemo::sim::SimulatedPhone& second = phone(3, 0x12345678);
    ASSERT_FALSE(HasFailure());
    // The server is kept by a client between the requests.
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(first.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");

    const std::string zrn = path("phone.zrn");
    const auto backup = request(first, {"backup", zrn});
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(backup.back(), "result 1");

    // The file holds one model storage with the configuration "default".
    const std::string listing = runCommand(python()
        + std::string(" -c \"import olefile,sys; f=olefile.OleFileIO(sys.argv[1]); "
                      "print(sorted(set('/'.join(e[:2]) for e in f.listdir(streams=True, "
                      "storages=True) if len(e) >= 2)))\" ")
        + zrn);
    EXPECT_NE(listing.find("default"), std::string::npos) << listing;

    // The records: the last NV backup record says 155 and carries the
    // context handle's low half.
    const std::string check = runCommand(python()
        + std::string(" -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                      "assert len(d) % 124 == 0; "
                      "r=[d[i:i+124] for i in range(0,len(d),124)]; "
                      "nv=[struct.unpack_from('<IIIHHH',x,0) for x in r if x[0]==1]; "
                      "assert nv[-1][2]==155, nv[-1]; assert nv[-1][1]!=0; "
                      "print(len(nv))\" ")
        + records());
    EXPECT_GT(std::atoi(check.c_str()), 0) << check;

    // Back into the phone it came from, right after the backup.
    const auto again = request(first, {"restore", zrn, "0"});
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), "result 1") << nvRecords();

    const auto restore = request(second, {"restore", zrn, "0"});
    ASSERT_FALSE(restore.empty());
    EXPECT_EQ(restore.back(), "result 1") << nvRecords();

    const auto status = request(second, {"status"});
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.back(), "result 1");
    EXPECT_EQ(status[status.size() - 2].rfind("mode ", 0), 0u);
}

// The (item, index) pairs a backup of `family` reads, in list order (the
// roaming lists, item 216, travel as lists of their own).
std::vector<std::pair<std::uint16_t, std::uint8_t>> backupPairs(WORD family)
{
    CNvBackupList list(false);
    const BYTE mask[CNvBackupList::kFeatureMaskSize] = {};
    list.Build(family, mask);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> pairs;
    WORD item = 0;
    BYTE index = 0;
    while (list.Next(item, index)) {
        if (item != 216) {
            pairs.emplace_back(item, index);
        }
    }
    return pairs;
}

std::string hexOf(const std::uint8_t* bytes, std::size_t size)
{
    std::string hex;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", unsigned(bytes[i]));
        hex += two;
    }
    return hex;
}

using NvPair = std::pair<int, int>;

// The phone's reply data of a pair as the backup keeps it (an element after
// its index byte); empty unless the phone answers it with status 0.
std::string answered(const vemo::sim::NvStore& store, NvPair pair)
{
    vemo::sim::NvRecord data{};
    const auto item = static_cast<std::uint16_t>(pair.first);
    const auto status = store.isIndexed(item) ? store.readElement(item, static_cast<std::uint8_t>(pair.second), data)
                                              : store.read(item, data);
    return status == 0 ? hexOf(data.data(), data.size()) : std::string();
}

// The NV restore into another phone, checked item by item from both ends:
// the backup file's records as python3-olefile decodes them by the layouts
// alone, and the items the restored phone answers through libsarn.
TEST_F(SoftwareDownloadE2eTest, ARestoredPhoneAnswersTheRecordsOlefileDecodesFromTheBackup)
{
    constexpr std::uint8_t kModel = 3;
    constexpr std::uint16_t kWide = 1191; // an item whose 128 bytes are all used
    constexpr std::uint16_t kWdc = 197;
    constexpr std::uint16_t kLoadDate = 572;
    constexpr std::uint16_t kSecondReadOnly = 71; // read-only in the second phone only
    const std::set<int> converted{11, 13, 38, 255, 258, 259};
    const auto pairs = backupPairs(kModel);
    std::map<std::uint16_t, int> elements;
    for (auto [item, index] : pairs) {
        elements[item] = std::max(elements[item], index + 1);
    }
    ASSERT_GT(elements.count(kWide) + elements.count(kWdc) + elements.count(kLoadDate), 2u)
        << "the model's list reads the wide item, the WDC and the load date";
    ASSERT_GT(elements[57], 200) << "the list reads item 57 by index";

    // Every listed pair holds bytes of its own, of varied lengths, in the
    // item's own form (indexed where the list reads several indexes).
    vemo::sim::SimulatedPhone& first = phone(kModel, 0x8F0A1B2C, [&](vemo::sim::NvStore& store) {
        for (auto [item, index] : pairs) {
            if (item == 0) {
                continue; // the ESN stays the phone's own
            }
            const std::size_t size = item == kWide ? 128 : 1 + (item * 7 + index * 13) % 100;
            std::vector<std::uint8_t> bytes(size);
            for (std::size_t at = 0; at < bytes.size(); ++at) {
                bytes[at] = static_cast<std::uint8_t>(item * 31 + index * 17 + at * 5 + 1) | 1;
            }
            if (elements[item] > 1) {
                store.setElement(item, index, bytes);
            } else {
                store.setItem(item, bytes);
            }
        }
    });
    // A phone of the same model knows which items are indexed.
    vemo::sim::SimulatedPhone& second = phone(kModel, 0x12345678, [&](vemo::sim::NvStore& store) {
        for (auto [item, count] : elements) {
            if (count > 1) {
                store.setIndexed(item);
            }
        }
        const std::uint8_t own[] = {0x07, 0x07};
        store.setItem(kSecondReadOnly, own, true);
    });
    ASSERT_FALSE(HasFailure());
    const vemo::sim::NvStore original = first.engine().withPhone([](vemo::sim::PhoneState& state) { return state.nv; });
    const vemo::sim::NvStore secondBefore = second.engine().withPhone(
        [](vemo::sim::PhoneState& state) { return state.nv; });
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(first.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s).rfind("holding", 0), 0u);

    const std::string zrn = path("phone.zrn");
    const auto backup = request(first, {"backup", zrn});
    ASSERT_FALSE(backup.empty());
    ASSERT_EQ(backup.back(), "result 1") << nvRecords();

    // The records, by olefile: exactly the pairs the phone answers, each
    // with the phone's bytes.
    const std::string decoded = runCommand(python() + " " + VEMO_VIASERVER_TEST_DIR + "/zrn_layout.py " + zrn);
    std::map<NvPair, std::string> stored;
    {
        std::istringstream lines(decoded);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_NE(line.rfind("error", 0), 0u) << line;
            ASSERT_NE(line.rfind("exit ", 0), 0u) << decoded.substr(0, 2000);
            if (line.rfind("item ", 0) == 0) {
                std::istringstream fields(line);
                std::string word, hex;
                int item = 0, index = 0, length = 0;
                fields >> word >> item >> index >> length >> hex;
                stored[{item, index}] = hex;
            }
        }
    }
    std::size_t answeredPairs = 0;
    for (auto [item, index] : pairs) {
        const std::string expected = answered(original, {item, index});
        if (expected.empty()) {
            continue;
        }
        ++answeredPairs;
        const auto found = stored.find({item, index});
        EXPECT_TRUE(found != stored.end() && found->second == expected)
            << "item " << item << " index " << int(index)
            << (found == stored.end() ? " is missing" : " holds " + found->second + ", the phone " + expected);
    }
    EXPECT_EQ(stored.size(), answeredPairs);
    ASSERT_GT(stored.size(), 800u);
    ASSERT_NE(stored.at({kWide, 0}).substr(254), "00") << "the wide item's last byte is in the record";

    // Into the second phone (another ESN: allowed by the program's request).
    const auto restoreStarted = static_cast<std::uint32_t>(std::time(nullptr));
    const auto restore = request(second, {"restore", zrn, "0"});
    ASSERT_FALSE(restore.empty());
    ASSERT_EQ(restore.back(), "result 1") << nvRecords();
    const auto restoreEnded = static_cast<std::uint32_t>(std::time(nullptr));

    // Read back: every seventh record and a chosen few (the wide item, the
    // ends of item 57, the WDC, calibration item 72, the list's last items),
    // plus the records the restore does not copy.
    std::set<NvPair> sample{{kWide, 0}, {57, 0}, {57, 208}, {10, 3}, {kWdc, 0}, {72, 0}, {pairs.back().first, 0},
        {kLoadDate, 0}, {0, 0}, {kSecondReadOnly, 0}};
    std::size_t position = 0;
    for (const auto& [pair, hex] : stored) {
        if (position++ % 7 == 0) {
            sample.insert(pair);
        }
    }
    std::vector<std::string> arguments{"nvread"};
    for (auto [item, index] : sample) {
        ASSERT_EQ(stored.count({item, index}), 1u) << "item " << item << " index " << index << " is not in the backup";
        arguments.push_back(std::to_string(item)
            + (original.isIndexed(static_cast<std::uint16_t>(item)) ? ":" + std::to_string(index) : ""));
    }
    const auto read = request(second, arguments);
    ASSERT_FALSE(read.empty());
    ASSERT_EQ(read.back(), "result 1");
    std::size_t compared = 0;
    std::set<NvPair> seen;
    for (const std::string& line : read) {
        if (line.rfind("nv ", 0) != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string word, hex;
        int item = 0, index = 0, status = -1;
        fields >> word >> item >> index >> status >> hex;
        seen.insert({item, index});
        const std::string& backedUp = stored.at({item, index});
        SCOPED_TRACE(line.substr(0, 60));
        if (item == kLoadDate) {
            // Stamped with the time of the restore, the rest as backed up.
            ASSERT_EQ(status, 0);
            ASSERT_EQ(hex.size(), 256u);
            std::uint32_t stamp = 0;
            for (int at = 3; at >= 0; --at) {
                stamp = stamp << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(at * 2, 2), nullptr, 16));
            }
            EXPECT_GE(stamp, restoreStarted);
            EXPECT_LE(stamp, restoreEnded);
            EXPECT_EQ(hex.substr(8), backedUp.substr(8));
        } else if (item == 0 || item == kSecondReadOnly) {
            // Read-only in the second phone: its own value stays.
            EXPECT_EQ(status, 0);
            EXPECT_EQ(hex, answered(secondBefore, {item, index}));
            EXPECT_NE(hex, backedUp);
        } else if (converted.count(item) == 0) {
            // The WDC too: another phone's WDC goes in with the ESN override.
            EXPECT_EQ(status, 0);
            EXPECT_EQ(hex, backedUp) << "the restored phone's item differs from the backup's record";
            ++compared;
        }
    }
    EXPECT_EQ(seen, sample) << "the program answered another set of items";
    EXPECT_GT(compared, 100u);
}

// Without the ESN override: another phone's backup without calibration
// items goes in all but its WDC, and one with a calibration item is refused
// before anything is written.
TEST_F(SoftwareDownloadE2eTest, WithoutTheEsnOverrideTheWdcStaysAndACalibratedBackupIsRefused)
{
    constexpr std::uint16_t kWdc = 197;
    constexpr std::uint16_t kItem = 1191;
    constexpr std::uint16_t kCalibration = 72;
    vemo::sim::SimulatedPhone& first = phone(3, 0x8F0A1B2C, [](vemo::sim::NvStore& store) {
        store.setItem(kWdc, std::vector<std::uint8_t>{0xD1, 0xD2});
        store.setItem(kItem, std::vector<std::uint8_t>{0x11, 0x12, 0x13});
    });
    vemo::sim::SimulatedPhone& second = phone(3, 0x12345678,
        [](vemo::sim::NvStore& store) { store.setItem(kWdc, std::vector<std::uint8_t>{0xB7}); });
    ASSERT_FALSE(HasFailure());
    const auto store = [](vemo::sim::SimulatedPhone& target) {
        return target.engine().withPhone([](vemo::sim::PhoneState& state) { return state.nv; });
    };
    const vemo::sim::NvStore secondBefore = store(second);
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(first.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s).rfind("holding", 0), 0u);
    // The items as the second phone answers them: "item status hex" lines.
    const auto readBack = [&] {
        const auto lines = request(second, {"nvread", std::to_string(kWdc), std::to_string(kItem)});
        std::string found;
        for (const std::string& line : lines) {
            found += line + "\n";
        }
        return found;
    };
    const auto line = [](const vemo::sim::NvStore& from, std::uint16_t item) {
        return "nv " + std::to_string(item) + " 0 0 " + answered(from, {item, 0}) + "\n";
    };

    const std::string plain = path("plain.zrn");
    ASSERT_EQ(request(first, {"backup", plain}).back(), "result 1") << nvRecords();
    const auto restored = request(second, {"restore", plain, "0", "0"});
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored.back(), "result 1") << nvRecords();
    const std::string afterPlain = readBack();
    EXPECT_EQ(afterPlain, line(secondBefore, kWdc) + line(store(first), kItem) + "result 1\n");

    // A calibration item makes the next backup another phone's calibrated
    // one: refused with (149, 213), the second phone untouched.
    first.engine().withPhone([](vemo::sim::PhoneState& state) {
        state.nv.setItem(kCalibration, std::vector<std::uint8_t>{0x72});
        state.nv.setItem(kItem, std::vector<std::uint8_t>{0x21});
        return 0;
    });
    const std::string calibrated = path("calibrated.zrn");
    ASSERT_EQ(request(first, {"backup", calibrated}).back(), "result 1") << nvRecords();
    std::filesystem::remove(records());
    const auto refused = request(second, {"restore", calibrated, "0", "0"});
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back(), "result 0 Mulitiple Image Software Download Error");
    EXPECT_NE(nvRecords().find("(149, 213)"), std::string::npos) << nvRecords();
    EXPECT_EQ(readBack(), afterPlain);
}

// The phone answers each NV read `delay` late from now on, so that a backup
// is still reading while the test acts on it.
void answerNvReadsLate(vemo::sim::SimulatedPhone& target, std::chrono::milliseconds delay)
{
    vemo::sim::FaultRule slowReads;
    slowReads.fault.kind = vemo::sim::FaultKind::Delay;
    slowReads.fault.delay = delay;
    slowReads.match = {0x26};
    slowReads.times = -1;
    target.engine().armFault(slowReads);
}

// Waits (bounded) until the callback has written a record: the request's
// operation runs.
bool operationRuns(const std::string& records)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::file_size(records, error) >= 124 && !error) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_F(SoftwareDownloadE2eTest, AClientKilledMidRequestLeavesTheServerAndPhoneToTheNextClient)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");

    children_.push_back(
        spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "backup", path("first.zrn")}));
    Child& victim = children_.back();
    ASSERT_TRUE(operationRuns(records()));
    ::kill(victim.pid, SIGKILL);
    EXPECT_EQ(victim.wait(), 128 + SIGKILL);

    const auto next = request(target, {"backup", path("second.zrn")});
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back(), "result 1") << nvRecords();
}

TEST_F(SoftwareDownloadE2eTest, TheServerKilledMidRequestEndsItAtOnceWithAConnectionError)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({VEMO_SERVER_PATH}));
    Child& server = children_.back();
    ASSERT_TRUE(vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, 30s)) << "the server did not come up";
    children_.push_back(
        spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "backup", path("lost.zrn")}));
    Child& program = children_.back();
    ASSERT_TRUE(operationRuns(records()));
    ::kill(server.pid, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    std::string last;
    for (std::string line = program.readLine(60s); !line.empty(); line = program.readLine(60s)) {
        last = line;
        if (line.starts_with("result")) {
            break;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
    EXPECT_EQ(last.rfind("result 0 ", 0), 0u) << last;
    EXPECT_NE(last.find("connection"), std::string::npos) << last;
    EXPECT_EQ(program.wait(), 1);
}

// A stop by signal in the middle of a backup whose phone has gone silent
// (the backup would wait out a reply: 300 s, 30 s on this time scale): the
// server aborts the operation and stops the port, ends within a few seconds,
// and the client's call returns false at once.
TEST_F(SoftwareDownloadE2eTest, TheServerStoppedBySignalMidRequestEndsWithinSecondsAndTheCallFails)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({VEMO_SERVER_PATH}));
    Child& server = children_.back();
    ASSERT_TRUE(vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, 30s)) << "the server did not come up";
    children_.push_back(
        spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "backup", path("stopped.zrn")}));
    Child& program = children_.back();
    ASSERT_TRUE(operationRuns(records()));
    target.engine().armFault({vemo::sim::Fault{vemo::sim::FaultKind::Drop}, {}, -1});
    ::kill(server.pid, SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    std::string last;
    for (std::string line = program.readLine(60s); !line.empty(); line = program.readLine(60s)) {
        last = line;
        if (line.starts_with("result")) {
            break;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
    EXPECT_EQ(last.rfind("result 0 ", 0), 0u) << last;
    EXPECT_EQ(server.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
    EXPECT_EQ(program.wait(), 1);
}

// A backup interrupted by killing the server leaves the earlier backup of
// that name as it was (python3-olefile reads the same file), the broken one
// beside it under its incomplete name; a configuration that holds no NV
// item is refused by the restore before the phone is touched.
TEST_F(SoftwareDownloadE2eTest, AnInterruptedBackupLeavesTheEarlierOneAndAnItemlessFileIsNotRestored)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    const std::string zrn = path("kept.zrn");
    const auto good = request(target, {"backup", zrn});
    ASSERT_FALSE(good.empty());
    ASSERT_EQ(good.back(), "result 1") << nvRecords();
    const std::string olefileItems = python()
        + " -c \"import olefile,sys,hashlib; f=olefile.OleFileIO(sys.argv[1]); "
          "n=[e for e in f.listdir() if len(e)>=3 and e[1]=='default']; "
          "print(len(n), hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest())\" ";
    const std::string before = runCommand(olefileItems + zrn);
    ASSERT_GT(std::atoi(before.c_str()), 2) << before;

    // The server is started here so that it can be killed mid-backup.
    children_.push_back(spawn({VEMO_SERVER_PATH}));
    Child& server = children_.back();
    ASSERT_TRUE(vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, 30s)) << "the server did not come up";
    std::filesystem::remove(records());
    // The phone answers each NV read late, so that the backup is still
    // reading when its first event has reached the client and the server
    // is killed, however late that event comes on a loaded machine.
    answerNvReadsLate(target, 250ms);
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "backup", zrn}));
    Child& program = children_.back();
    ASSERT_TRUE(operationRuns(records()));
    ::kill(server.pid, SIGKILL);
    std::string last;
    for (std::string line = program.readLine(60s); !line.empty(); line = program.readLine(60s)) {
        last = line;
        if (line.starts_with("result")) {
            break;
        }
    }
    EXPECT_EQ(last.rfind("result 0 ", 0), 0u) << last;
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(runCommand(olefileItems + zrn), before) << "the earlier backup was replaced";
    EXPECT_TRUE(std::filesystem::exists(zrn + ".incomplete"));
    target.engine().clearRules();

    // A configuration with its feature mask and no NV item.
    const std::string itemless = path("itemless.zrn");
    {
        PhoneStorage storage;
        ASSERT_TRUE(storage.OpenForWrite(itemless.c_str(), 3, "default"));
        const BYTE mask[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(storage.WriteFeatureMask(mask, sizeof mask));
        ASSERT_TRUE(storage.Close(true));
    }
    std::filesystem::remove(records());
    target.engine().clearRequests();
    const auto refused = request(target, {"restore", itemless, "0"});
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back(), "result 0 Mulitiple Image Software Download Error");
    EXPECT_NE(nvRecords().find("(149, 168)"), std::string::npos) << nvRecords();
    for (const auto& received : target.engine().requests()) {
        // No NV write, no mode change, no SPC reached the phone.
        ASSERT_FALSE(received.bytes.empty());
        EXPECT_NE(received.bytes[0], 0x27);
        EXPECT_NE(received.bytes[0], 0x29);
        EXPECT_NE(received.bytes[0], 0x41);
    }
}

// Failures of the server road say why in SARN_GetLastErrorText: a port the
// server does not have, both at the open and in a request on it.
TEST_F(SoftwareDownloadE2eTest, APortTheServerDoesNotHaveIsNamedInTheLastErrorText)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    constexpr int kUnknown = 251;
    const auto read = [&](std::vector<std::string> command, const char* waitMs) {
        return run(command, {std::string("SARN_SWD_OPEN_WAIT_MS=") + waitMs});
    };
    const auto opened = read({SARN_SWD_PROGRAM, std::to_string(kUnknown), records(), "status"}, "500");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(),
        "result 0 no context: COM251 is not a port of the VEMO Server (its port configuration "
        "has no such name)");
    const auto backup = read({SARN_SWD_PROGRAM, std::to_string(kUnknown), records(), "backup", path("x.zrn")}, "0");
    ASSERT_GE(backup.size(), 2u);
    EXPECT_EQ(backup.back().rfind("result 0 SoftwareDownload::initialize - COM exception thrown. Error", 0), 0u)
        << backup.back();
    EXPECT_NE(backup.back().find("Description = COM251 is not a port of the VEMO Server"), std::string::npos)
        << backup.back();
    EXPECT_NE(backup[backup.size() - 2].find("COM251 is not a port of the VEMO Server"), std::string::npos)
        << backup[backup.size() - 2];
    EXPECT_FALSE(std::filesystem::exists(path("x.zrn")));
}

// A port whose device is gone (here before the server started, which then
// waits for it): the open and a request name the device and say why, after
// the system's own text.
TEST_F(SoftwareDownloadE2eTest, APortWhoseDeviceIsGoneIsNamedWithWhyInEveryText)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    const std::string port = std::to_string(target.portNumber());
    const std::string name = target.portName();
    ASSERT_TRUE(target.unplug().ok());
    const std::string gone = name + ": the device is gone (" + name
        + " is not in the serial device map: No such file or directory)";
    const auto opened = run({SARN_SWD_PROGRAM, port, records(), "status"}, {"SARN_SWD_OPEN_WAIT_MS=500"});
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), "result 0 no context: " + gone);
    const auto backup = run({SARN_SWD_PROGRAM, port, records(), "backup", path("x.zrn")}, {"SARN_SWD_OPEN_ONLY=1"});
    ASSERT_GE(backup.size(), 2u);
    EXPECT_EQ(backup.back(), "result 0 SoftwareDownload::initialize - Unknown exception thrown. " + gone);
    EXPECT_EQ(backup[backup.size() - 2], "why SoftwareDownload::initialize - Unknown exception thrown. " + gone);
    EXPECT_FALSE(std::filesystem::exists(path("x.zrn")));
}

TEST_F(SoftwareDownloadE2eTest, APhoneUnpluggedMidRequestFailsItWithAStatusText)
{
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    children_.push_back(
        spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "backup", path("cut.zrn")}));
    Child& program = children_.back();
    ASSERT_TRUE(operationRuns(records()));
    ASSERT_TRUE(target.unplug().ok());
    std::string last;
    for (std::string line = program.readLine(120s); !line.empty(); line = program.readLine(120s)) {
        last = line;
        if (line.starts_with("result")) {
            break;
        }
    }
    EXPECT_EQ(last, "result 0 Mulitiple Image Software Download Error") << nvRecords();
    EXPECT_EQ(program.wait(), 1);
}

// A multi-image set of random files, named as the C program takes them.
struct ImageSet {
    std::vector<std::string> names; // partition, OTP boot loader ("" none), pbl, ..., apps header
    std::vector<std::pair<int, std::string>> partitions; // the phone's partition of each image
};

class FlashE2eTest : public SoftwareDownloadE2eTest {
protected:
    void SetUp() override
    {
        SoftwareDownloadE2eTest::SetUp();
        // The programmer's start keeps clear of the port's polling only on
        // the system's own time scale.
        ChildEnvironment::set("VEMO_TIME_SCALE", "1");
        const auto data = folder_.path() / "data";
        std::filesystem::create_directories(data);
        ChildEnvironment::set("VEMO_DOWNLOAD_DATA_DIR", data.string());
        // The programmer: any bytes started at its HEX start address, under
        // both table names; objcopy writes the HEX file.
        const std::string bin = write("programmer.bin", 3000, 1);
        for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
            const std::string hex = (data / name).string();
            const std::string made = runCommand(
                "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 " + bin + " " + hex);
            if (!made.empty()) {
                GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << made;
            }
            std::ifstream in(hex);
            const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(hex) << ":020000040000FA\n" << records;
        }
    }
    void TearDown() override { SoftwareDownloadE2eTest::TearDown(); }

    std::string write(const char* name, std::size_t size, unsigned seed)
    {
        std::vector<char> bytes(size);
        unsigned state = seed * 2654435761u + 1;
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 16);
        }
        const std::string file = path(name);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    ImageSet makeSet(std::size_t modemSize)
    {
        ImageSet set;
        set.names = {write("partition.mbn", 300, 1), "", write("pbl.mbn", 5000, 2), write("zrsbl.mbn", 6000, 3),
            write("zrsblhd.mbn", 80, 4), write("oemsbl.mbn", 4096, 5), write("oemsblhd.mbn", 80, 6),
            write("amss.mbn", modemSize, 7), write("amsshd.mbn", 80, 8), write("apps.mbn", 9000, 9),
            write("appshd.mbn", 80, 10)};
        set.partitions = {{1, set.names[2]}, {2, set.names[4]}, {3, set.names[3]}, {4, set.names[6]}, {5, set.names[5]},
            {6, set.names[8]}, {7, set.names[7]}, {8, set.names[10]}, {9, set.names[9]}};
        return set;
    }
    // A NAND phone of model 200; `fill` adds to its NV items.
    vemo::sim::SimulatedPhone& flashablePhone(const std::function<void(vemo::sim::NvStore&)>& fill = {})
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        options.config.version.model = 200;
        options.config.buildId.mobileModel = 200;
        options.config.rebootTime = 50ms;
        options.nv = vemo::sim::NvStore::defaults();
        if (fill) {
            fill(*options.nv);
        }
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        EXPECT_EQ(vemo::server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }
    std::vector<std::string> multi(vemo::sim::SimulatedPhone& target, const ImageSet& set, const char* request)
    {
        std::vector<std::string> arguments{request};
        arguments.insert(arguments.end(), set.names.begin(), set.names.end());
        return this->request(target, arguments);
    }
    // objcopy's Intel HEX of `bytes` at `address` in the agent's data
    // folder, with the extended address record of 0 in front as the phones'
    // HEX files have it.
    void objcopyHex(const std::string& name, const std::vector<BYTE>& bytes, DWORD address)
    {
        const std::string binary = path((name + ".bin").c_str());
        std::ofstream(binary, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string raw = path((name + ".raw").c_str());
        char change[32];
        std::snprintf(change, sizeof change, "0x%X", static_cast<unsigned>(address));
        ASSERT_EQ(runCommand(
                      "objcopy -I binary -O ihex --change-addresses " + std::string(change) + " " + binary + " " + raw),
            "");
        std::ifstream in(raw);
        std::ofstream(folder_.path() / "data" / name) << ":020000040000FA\n" << in.rdbuf();
    }
    // The programmers the HEX road takes for a phone of `model`, under the
    // names of both header formats.
    void hexProgrammers(WORD model)
    {
        bool nand = false;
        bool multiImage = false;
        const std::vector<BYTE> programmer = randomBytes(4096, 3);
        for (const std::string& name :
            {CDrelHeaderFormat().GetProgrammerFile(false, false, model, modeDiagnostic, 0, nand, multiImage, 0),
                CBannerHeaderFormat().GetProgrammerFile(false, false, model, modeDiagnostic, 0, nand, multiImage, 0)}) {
            ASSERT_FALSE(name.empty());
            objcopyHex(name, programmer, 0x1F0000);
        }
    }
    std::vector<BYTE> randomBytes(std::size_t size, unsigned seed)
    {
        std::ifstream random(write("random.bin", size, seed), std::ios::binary);
        std::vector<BYTE> read(size);
        random.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(size));
        return read;
    }
    // An image of `model`: random bytes with a DREL header and its digest
    // stamped, the download counter (at 80) zero.
    std::vector<BYTE> drelImage(WORD model, DWORD size, unsigned seed)
    {
        std::vector<BYTE> image = randomBytes(size, seed);
        const auto put16 = [&](std::size_t at, WORD value) {
            image[at] = static_cast<BYTE>(value);
            image[at + 1] = static_cast<BYTE>(value >> 8);
        };
        std::memcpy(image.data() + 32, "DREL", 4);
        put16(36, 0x77);
        put16(38, model);
        put16(40, 3);
        put16(42, 1);
        std::memset(image.data() + 80, 0, 4);
        CMemoryPhoneImage stamped(1024);
        stamped.Write(0, image.data(), size, 0);
        auto& header = stamped.GetHeaderSelector();
        EXPECT_EQ(header.Select(), CImageHeaderFormat::kArm);
        header.StampDigest(0x0102);
        stamped.Read(0, image.data(), size, 0);
        return image;
    }
    std::vector<BYTE> flashAt(vemo::sim::SimulatedPhone& target, DWORD address, std::size_t size)
    {
        return target.engine().withPhone([&](vemo::sim::PhoneState& state) {
            auto held = state.flash.store.readLinear(address, size);
            return held ? std::vector<BYTE>(held->begin(), held->end()) : std::vector<BYTE>();
        });
    }
    // The records of `file` by Python's struct: "type:status" of the
    // download (0), NV (1) and boot status (6) records (with "/detail" after
    // a failure, 103), "type:size" of the boot start (4), the type alone of
    // the others.
    std::string recordSummary(const std::string& file) const
    {
        return runCommand(python()
            + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
              "assert len(d) % 124 == 0; r=[d[i:i+124] for i in range(0,len(d),124)]; "
              "f=lambda x: '%d:%d' % (x[0], struct.unpack_from('<I',x,8)[0]) + ('/%d' % struct.unpack_from('<H',x,12) "
              "if struct.unpack_from('<I',x,8)[0]==103 else ''); "
              "print(' '.join(f(x) if x[0] in (0,1,6) else "
              "'4:%d' % struct.unpack_from('<I',x,108) if x[0]==4 else '%d' % x[0] for x in r))\" "
            + file);
    }

    // The MIDownloadStatus codes and MIStartDownload sizes of the records.
    std::string miRecords() const
    {
        return runCommand(python()
            + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
              "r=[d[i:i+124] for i in range(0,len(d),124)]; "
              "print(' '.join(('s%d' % struct.unpack_from('<I',x,8)) if x[0]==14 else "
              "('i%d' % struct.unpack_from('<I',x,8)) for x in r if x[0] in (11,14)))\" "
            + records());
    }
};

TEST_F(FlashE2eTest, ACProgramFlashesASetAndASecondRunSkipsTheHashedImages)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    const ImageSet set = makeSet(20000);

    const auto first = multi(target, set, "multi");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), "result 1") << miRecords();

    vemo::viaserver::test::expectPartitionsHold(target, set.partitions);

    // The port's debug log holds the flash that last began, however long
    // the holder keeps the port: each flash's Start begins it afresh. A
    // flash's last line follows the event that ends the client's wait.
    const auto flashesInLog = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::ifstream in(folder_.path() / ("Dload_" + target.portName() + ".dbg"));
            int flashes = 0;
            for (std::string line; std::getline(in, line);) {
                flashes += line.starts_with("Exit multi-image download") ? 1 : 0;
            }
            if (flashes > 0 || std::chrono::steady_clock::now() > deadline) {
                return flashes;
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    EXPECT_EQ(flashesInLog(), 1);

    // Again: the hashed boot loaders are skipped, modem and apps written.
    std::filesystem::remove(records());
    const auto second = multi(target, set, "multi");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), "result 1") << miRecords();
    EXPECT_EQ(flashesInLog(), 1) << "the log kept the earlier flash under a holder";
    const std::string events = miRecords();
    EXPECT_NE(events.find("s756"), std::string::npos) << events;
    EXPECT_NE(events.find("s757"), std::string::npos) << events;
    // Only the modem and the apps image start a write.
    std::istringstream words(events);
    std::string written;
    for (std::string word; words >> word;) {
        if (word[0] == 'i') {
            written += word + " ";
        }
    }
    EXPECT_EQ(written, "i20000 i9000 ") << events;
}

// Every packet of a flash reaches the phone whole, however late the phone
// reads its line: a packet cut short is a frame of its own, and a cut stream
// write whose check holds is a shorter write that the phone takes and
// acknowledges, so that the flash reports success with a partition that is
// not its image. The modem image here is made so that each of its stream
// writes, cut at any even length past its 700th byte, checks as a whole
// packet (the sim's own CRC-16/X-25). The flash succeeds, the phone heard
// no cut frame of a stream write, and every partition hashes as hashlib
// hashes its file.
TEST_F(FlashE2eTest, EveryPacketOfAFlashReachesThePhoneWhole)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const ImageSet set = makeSet(256 << 10);
    {
        std::fstream modem(set.names[7], std::ios::in | std::ios::out | std::ios::binary);
        std::vector<std::uint8_t> bytes(256 << 10);
        modem.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        for (std::uint32_t address = 0; address < bytes.size(); address += 1024) {
            // The write's packet: the code, the address, the block. Its
            // first 698 bytes are followed by their check, so that the
            // packet's first 700 bytes check; a packet that checks still
            // checks with the residue's two bytes after it, which fill the
            // rest of the block.
            std::uint8_t* block = bytes.data() + address;
            std::vector<std::uint8_t> packet{0x07, static_cast<std::uint8_t>(address),
                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16), 0};
            packet.insert(packet.end(), block, block + 693);
            const std::uint16_t check = vemo::sim::hdlcCrc(vemo::sim::ByteView(packet.data(), packet.size()));
            block[693] = static_cast<std::uint8_t>(check);
            block[694] = static_cast<std::uint8_t>(check >> 8);
            for (std::size_t at = 695; at < 1024; ++at) {
                const int shift = (at - 695) % 2 == 0 ? 0 : 8;
                block[at] = static_cast<std::uint8_t>(vemo::sim::kHdlcCrcResidue >> shift);
            }
        }
        modem.seekp(0);
        modem.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto lines = multi(target, set, "multi");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "result 1") << miRecords();
    std::size_t cut = 0;
    for (const auto& request : target.engine().requests()) {
        cut += request.kind == vemo::sim::RequestKind::BadFrame && !request.bytes.empty() && request.bytes[0] == 0x07;
    }
    EXPECT_EQ(cut, 0u) << "stream writes reached the phone cut short";
    vemo::viaserver::test::expectPartitionsHold(target, set.partitions);
}

// A client that merely holds a context on the phone's port does not stand
// in a flash's way, also when it came while the server of an earlier
// request was ending; one that holds the phone's lock makes the flash fail
// at once with the lock's status (103, 218), touching nothing, until it
// lets go.
TEST_F(FlashE2eTest, AHeldContextLetsAFlashRunAndAHeldPhoneLockFailsItWithTheLockStatus)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    // The request's client is the server's last: the holder that follows
    // at once meets a server that is ending and must reach the next one.
    const auto first = request(target, {"status"});
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), "result 1");
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    children_.push_back(spawn({PHONE_LOCKER, target.portName()}));
    Child& locker = children_.back();
    ASSERT_EQ(locker.readLine(120s), "locked 00000000");
    const ImageSet set = makeSet(20000);

    const auto refused = multi(target, set, "multi");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back(), "result 0 Multiple Image Software Download Error.  Download Aborted.") << miRecords();
    // The status record of the refusal, read by offset.
    const std::string statuses = runCommand(python()
        + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
          "print([struct.unpack_from('<II',d,i+8) for i in range(0,len(d),124) "
          "if d[i]==14 and struct.unpack_from('<I',d,i+8)[0]==103])\" "
        + records());
    EXPECT_EQ(statuses, "[(103, 218)]\n");
    const bool untouched = target.engine().withPhone(
        [&](vemo::sim::PhoneState& state) { return state.flash.store.partition(1) == nullptr; });
    EXPECT_TRUE(untouched) << "the flash wrote into a locked phone";

    ::kill(locker.pid, SIGTERM);
    EXPECT_EQ(locker.readLine(30s), "unlocked 00000000");
    EXPECT_EQ(locker.wait(), 0);
    std::filesystem::remove(records());
    const auto flashed = multi(target, set, "multi");
    ASSERT_FALSE(flashed.empty());
    EXPECT_EQ(flashed.back(), "result 1") << miRecords();
}

TEST_F(FlashE2eTest, AnAbortFromASecondThreadEndsTheFlashWithinASecond)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    const ImageSet set = makeSet(8 << 20);
    const auto lines = multi(target, set, "abort-multi");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.back(), std::string("result 0 ") + SoftwareDownload_kAbortedText) << miRecords();
    EXPECT_EQ(lines[lines.size() - 2], std::string("why ") + SoftwareDownload_kAbortedText);
    EXPECT_EQ(lines[lines.size() - 5], "abort 1");
    const std::string after = lines[lines.size() - 4];
    ASSERT_EQ(after.rfind("abort-to-return ", 0), 0u) << after;
    const double seconds = std::atof(after.c_str() + std::strlen("abort-to-return "));
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 1.0) << lines[lines.size() - 3];
}

// Flashes of several phones at once take a fixed, small share of the
// server each (threads, descriptors) and give it back when they end: the
// server's figures with every phone listed and held, at their largest
// during the flashes, and after them.
TEST_F(FlashE2eTest, FlashesAtOnceTakeABoundedShareOfTheServerPerPhoneAndGiveItBack)
{
    constexpr std::size_t kPhones = 4;
    // Threads and descriptors a phone's flash may add to the server, and
    // resident memory (sanitizers aside).
    constexpr long kPerPhone = 8;
    [[maybe_unused]] constexpr long kPerPhoneKiB = 8 * 1024;
    // The remote call pool's idle threads beyond its two go after 0.5 s.
    ASSERT_TRUE(vemo::com::rpc::test::setRemoteCallSetting("IdleThreadLifetime", 500));
    std::vector<vemo::sim::SimulatedPhone*> targets;
    for (std::size_t i = 0; i < kPhones; ++i) {
        targets.push_back(&flashablePhone());
    }
    ASSERT_FALSE(HasFailure());
    for (auto* target : targets) {
        children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target->portNumber()), records(), "hold"}));
        ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    }
    const pid_t server = vemo::viaserver::test::serverProcess(folder_.path() / "run");
    ASSERT_GT(server, 0) << "no process holds the server's instance lock";
    const ImageSet set = makeSet(20000);

    // One flash first, so that what the server keeps once loaded (the
    // agents' modules and components) is in the idle count; idle is when
    // the figures have held for longer than the remote call pool keeps an
    // idle thread.
    const auto first = multi(*targets[0], set, "multi");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), "result 1") << miRecords();
    const auto same = [](const vemo::viaserver::test::ServerUsage& a, const vemo::viaserver::test::ServerUsage& b) {
        return a.threads == b.threads && a.descriptors == b.descriptors;
    };
    vemo::viaserver::test::ServerUsage idle = vemo::viaserver::test::usageOf(server);
    for (auto held = std::chrono::steady_clock::now(), bound = held + 30s;
         std::chrono::steady_clock::now() - held < 1500ms && std::chrono::steady_clock::now() < bound;) {
        std::this_thread::sleep_for(50ms);
        const auto now = vemo::viaserver::test::usageOf(server);
        if (!same(now, idle)) {
            idle = now;
            held = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(idle.ok());
    // What is left after the flashes, once it is down to the idle figures
    // (or the bound has passed).
    const auto settled = [&] {
        vemo::viaserver::test::ServerUsage now;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        do {
            std::this_thread::sleep_for(50ms);
            now = vemo::viaserver::test::usageOf(server);
        } while ((now.threads > idle.threads || now.descriptors > idle.descriptors)
            && std::chrono::steady_clock::now() < deadline);
        return now;
    };
    const std::string idleThreads = vemo::viaserver::test::threadNames(server);
    const std::string idleDescriptors = vemo::viaserver::test::descriptorNames(server);

    std::atomic<bool> done{false};
    vemo::viaserver::test::ServerUsage peak = idle;
    std::thread sampler([&] {
        while (!done.load()) {
            peak.takeMax(vemo::viaserver::test::usageOf(server));
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto flashAll = [&](int round) {
        std::vector<Child*> programs;
        for (std::size_t i = 0; i < kPhones; ++i) {
            std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(targets[i]->portNumber()),
                records() + std::to_string(i) + "r" + std::to_string(round), "multi"};
            command.insert(command.end(), set.names.begin(), set.names.end());
            children_.push_back(spawn(command));
            programs.push_back(&children_.back());
        }
        for (std::size_t i = 0; i < kPhones; ++i) {
            std::string last;
            for (std::string line = programs[i]->readLine(120s); !line.empty(); line = programs[i]->readLine(120s)) {
                last = line;
                if (line.starts_with("result")) {
                    break;
                }
            }
            EXPECT_EQ(last, "result 1") << "phone " << i << ", round " << round;
            programs[i]->wait();
        }
    };
    flashAll(1);
    done = true;
    sampler.join();

    // The flashes ran at once: each took its share beside the others.
    EXPECT_GT(peak.threads, idle.threads);
    EXPECT_LE(peak.threads - idle.threads, kPerPhone * static_cast<long>(kPhones));
    EXPECT_LE(peak.descriptors - idle.descriptors, kPerPhone * static_cast<long>(kPhones));
    const auto after = settled();
    EXPECT_LE(after.threads, idle.threads)
        << "threads left behind by the flashes: " << vemo::viaserver::test::threadNames(server) << " against "
        << idleThreads;
    EXPECT_LE(after.descriptors, idle.descriptors)
        << "descriptors left behind by the flashes: " << vemo::viaserver::test::descriptorNames(server) << " against "
        << idleDescriptors;
    // Memory: what the flashes take is bounded per phone, and what the
    // server keeps afterwards (the allocator's free memory for the next
    // flashes; what is in use stays flat) grows less with each round.
    flashAll(2);
    const auto again = settled();
    std::printf("server resident: idle %ld KiB, peak %ld KiB, after a round %ld KiB, after two %ld KiB\n",
        idle.residentKiB, peak.residentKiB, after.residentKiB, again.residentKiB);
#if !defined(VEMO_TSAN) && !defined(VEMO_ASAN)
    EXPECT_LE(peak.residentKiB - idle.residentKiB, kPerPhoneKiB * static_cast<long>(kPhones));
    EXPECT_LE(again.residentKiB - after.residentKiB, (after.residentKiB - idle.residentKiB) / 2)
        << "the second round of the same flashes kept more than half of what the first one did";
#endif
}

// A phone that goes away in the middle of an operation (it unplugs in
// place of answering a request) ends the client's call within seconds with
// the operation's failure, not at a time-out: an NV backup with (156, 143),
// a multi-image flash cut in its stream writes with its failure text.
TEST_F(FlashE2eTest, APhoneThatGoesAwayMidOperationFailsTheCallWithinSeconds)
{
    const ImageSet set = makeSet(1 << 20);
    const struct {
        const char* what;
        bool flash;
        std::uint8_t command; // the request the phone unplugs at
        std::size_t after; // once it heard this many of them
        std::string result;
    } cases[] = {
        {"backup", false, 0x26, 20, "result 0 Mulitiple Image Software Download Error"},
        {"multi-image flash", true, 0x07, 20, "result 0 Multiple Image Software Download Error.  Download Aborted."},
    };
    for (const auto& use : cases) {
        SCOPED_TRACE(use.what);
        const bool failedBefore = HasFailure();
        vemo::sim::SimulatedPhone& target = flashablePhone();
        ASSERT_TRUE(failedBefore || !HasFailure()) << "the phone did not start";
        std::filesystem::remove(records());
        std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records()};
        if (use.flash) {
            command.push_back("multi");
            command.insert(command.end(), set.names.begin(), set.names.end());
        } else {
            command.insert(command.end(), {"backup", path("cut.zrn")});
        }
        children_.push_back(spawn(command));
        Child& program = children_.back();
        const auto heard = [&] {
            std::size_t count = 0;
            for (const auto& received : target.engine().requests()) {
                count += !received.bytes.empty() && received.bytes[0] == use.command ? 1 : 0;
            }
            return count;
        };
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (heard() < use.after && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(heard(), use.after) << recordSummary(records());
        vemo::sim::FaultRule rule;
        rule.fault.kind = vemo::sim::FaultKind::Disconnect;
        rule.match = {use.command};
        rule.times = 1;
        target.engine().armFault(rule);
        const auto cut = std::chrono::steady_clock::now();
        std::string last;
        for (std::string line = program.readLine(30s); !line.empty(); line = program.readLine(30s)) {
            last = line;
            if (line.starts_with("result")) {
                break;
            }
        }
        const auto took = std::chrono::steady_clock::now() - cut;
        if (!last.starts_with("result")) {
            ::kill(program.pid, SIGKILL);
        }
        EXPECT_LT(took, 10s);
        EXPECT_EQ(last, use.result) << recordSummary(records());
        EXPECT_EQ(program.wait(), 1);
        if (!use.flash) {
            EXPECT_NE(nvRecords().find("(156, 143)]"), std::string::npos) << nvRecords();
        }
    }
}

// A phone whose line goes dead mid-flash while its port stays in the port
// map (a USB phone dropping off the bus before the system lists it gone)
// fails a multi-image flash through the server within seconds, far below the
// download time-out, with the stream write's failure status and the failure
// text.
TEST_F(FlashE2eTest, APhoneWhoseLineHangsUpMidFlashFailsTheCallWithinSeconds)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const ImageSet set = makeSet(1 << 20);
    std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "multi"};
    command.insert(command.end(), set.names.begin(), set.names.end());
    children_.push_back(spawn(command));
    Child& program = children_.back();
    const auto streamWrites = [&] {
        std::size_t count = 0;
        for (const auto& received : target.engine().requests()) {
            count += !received.bytes.empty() && received.bytes[0] == 0x07 ? 1 : 0;
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (streamWrites() < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(streamWrites(), 20u) << recordSummary(records());
    vemo::sim::FaultRule rule;
    rule.fault.kind = vemo::sim::FaultKind::HangUp;
    rule.match = {0x07};
    target.engine().armFault(rule);
    const auto cut = std::chrono::steady_clock::now();
    std::string last;
    for (std::string line = program.readLine(60s); !line.empty(); line = program.readLine(60s)) {
        last = line;
        if (line.starts_with("result")) {
            break;
        }
    }
    const auto took = std::chrono::steady_clock::now() - cut;
    if (!last.starts_with("result")) {
        ::kill(program.pid, SIGKILL);
    }
    // The line did go dead with the terminal still registered.
    EXPECT_FALSE(target.pluggedIn());
    EXPECT_FALSE(target.devicePath().empty());
    EXPECT_LT(took, 15s);
    EXPECT_EQ(last, "result 0 Multiple Image Software Download Error.  Download Aborted.") << miRecords();
    EXPECT_EQ(program.wait(), 1);
    // The stream write's failure ends the run: its download status (103).
    const std::string events = miRecords();
    EXPECT_EQ(events.substr(events.rfind(' ') + 1), "s103\n") << events;
}

// A phone left in its flash programmer or in its boot loader (a flash cut
// short, a server killed mid-flash) is found there again by the port's
// detection, and the next flash starts there and succeeds. The request is
// made on a port opened without waiting for a diagnostic phone, which such
// a phone is not.
TEST_F(FlashE2eTest, APhoneLeftInItsProgrammerOrBootLoaderIsFoundThereAndFlashedAgain)
{
    const ImageSet set = makeSet(20000);
    const struct {
        const char* what;
        vemo::sim::PhoneMode mode;
        std::uint8_t probe; // the detection request the mode answers
    } cases[] = {
        {"flash programmer", vemo::sim::PhoneMode::Programmer, 0x01},
        {"boot loader", vemo::sim::PhoneMode::Download, 0x06},
    };
    for (const auto& use : cases) {
        SCOPED_TRACE(use.what);
        const bool failedBefore = HasFailure();
        vemo::sim::SimulatedPhone& target = flashablePhone();
        ASSERT_TRUE(failedBefore || !HasFailure()) << "the phone did not start";
        children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
        ASSERT_EQ(children_.back().readLine(120s), "holding 1");
        target.engine().clearRequests();
        target.engine().setMode(use.mode);
        // The port's detection meets it in that mode.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto probed = [&] {
            for (const auto& received : target.engine().requests()) {
                if (!received.bytes.empty() && received.bytes[0] == use.probe) {
                    return true;
                }
            }
            return false;
        };
        while (!probed() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(probed()) << "the port never probed the phone's mode";
        std::filesystem::remove(records());
        ChildEnvironment::set("SARN_SWD_OPEN_ONLY", "1");
        const auto flashed = multi(target, set, "multi");
        ChildEnvironment::erase("SARN_SWD_OPEN_ONLY");
        ASSERT_FALSE(flashed.empty());
        EXPECT_EQ(flashed.back(), "result 1") << miRecords() << recordSummary(records());
        const bool held = target.engine().withPhone(
            [&](vemo::sim::PhoneState& state) { return state.flash.store.partition(7) != nullptr; });
        EXPECT_TRUE(held) << "the modem image is not in the phone";
    }
}

// The SHA-1 of each file by Python's hashlib, one line each.
std::string hashlibSha1(const std::vector<std::string>& files)
{
    std::string command = python()
        + " -c \"import hashlib,sys\nfor f in sys.argv[1:]: "
          "print(hashlib.sha1(open(f,'rb').read()).hexdigest())\"";
    for (const std::string& file : files) {
        command += " " + file;
    }
    return runCommand(command);
}

std::string sha1Line(const vemo::sim::Bytes& bytes)
{
    vemo::sim::Sha1 digest;
    digest.update(bytes);
    const auto sum = digest.finish();
    return hexOf(sum.data(), sum.size()) + "\n";
}

// A CEFS image and its partition table through both C functions into a NAND
// phone: partition 12 and the phone's table hash as hashlib hashes the files
// (a second, larger image over the first).
TEST_F(FlashE2eTest, ACefsImageLandsInItsPartitionThroughEitherFunction)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s).rfind("holding", 0), 0u);
    const struct {
        const char* request;
        const char* name;
        std::size_t size;
        unsigned seed;
    } cases[] = {{"cefs", "cefs.mbn", 30000, 30}, {"cefs2", "cefs2.mbn", 41000, 31}};
    for (const auto& use : cases) {
        SCOPED_TRACE(use.request);
        const std::string cefs = write(use.name, use.size, use.seed);
        const std::string table = write("cefs-partition.mbn", 300, use.seed + 10);
        std::filesystem::remove(records());
        const auto lines = request(target, {use.request, cefs, table});
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), "result 1") << miRecords();
        const std::string held = target.engine().withPhone([&](vemo::sim::PhoneState& state) {
            const vemo::sim::Bytes* image = state.flash.store.partition(12);
            return (image != nullptr ? sha1Line(*image) : "none\n") + sha1Line(state.flash.store.partitionTable());
        });
        EXPECT_EQ(held, hashlibSha1({cefs, table}));
        // The image's start names its size and the CEFS open mode.
        EXPECT_NE(miRecords().find("i" + std::to_string(use.size)), std::string::npos) << miRecords();
    }
}

// A boot loader alone (an objcopy-made HEX file at address 0) into a NAND
// phone: the flash holds it from 0 and the phone is back in diagnostic mode.
TEST_F(FlashE2eTest, ABootLoaderOnlyRequestWritesItAndThePhoneComesBack)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s).rfind("holding", 0), 0u);
    constexpr std::size_t kSize = 5000;
    const std::string bin = write("boot.bin", kSize, 40);
    const std::string raw = path("boot.raw");
    ASSERT_EQ(runCommand("objcopy -I binary -O ihex " + bin + " " + raw), "");
    const std::string hex = path("boot.hex");
    {
        std::ifstream in(raw);
        std::ofstream(hex) << ":020000040000FA\n" << in.rdbuf();
    }
    const auto lines = request(target, {"bootloader", hex});
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "result 1");
    const vemo::sim::Bytes written = target.engine().withPhone([&](vemo::sim::PhoneState& state) {
        return state.flash.store.readLinear(0, kSize).value_or(vemo::sim::Bytes());
    });
    std::ifstream in(bin, std::ios::binary);
    const vemo::sim::Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == expected) << "the flash from 0 differs from the boot loader";
    // Boot download start (its size), complete, and no failure status.
    const std::string events = runCommand(python()
        + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
          "r=[d[i:i+124] for i in range(0,len(d),124)]; "
          "print(' '.join('start%d' % struct.unpack_from('<I',x,108) if x[0]==4 else "
          "'status%d,%d' % struct.unpack_from('<II',x,8) if x[0]==6 else 'complete' "
          "for x in r if x[0] in (4,6,8)))\" "
        + records());
    EXPECT_NE(events.find("start5000"), std::string::npos) << events;
    EXPECT_NE(events.find("complete"), std::string::npos) << events;
    EXPECT_EQ(events.find("status103,"), std::string::npos) << events;
    const auto status = request(target, {"status"});
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.back(), "result 1");
    EXPECT_EQ(status[status.size() - 2], "mode " + std::to_string(modeDiagnostic));
}

// Failed image requests return false with the client's text, and the
// agent's status record (read by offset) names the detail.
TEST_F(FlashE2eTest, FailedImageRequestsReportTheStatusText)
{
    const std::string boot = path("boot.hex");
    {
        const std::string bin = write("boot.bin", 1000, 50);
        const std::string raw = path("boot.raw");
        ASSERT_EQ(runCommand("objcopy -I binary -O ihex " + bin + " " + raw), "");
        std::ifstream in(raw);
        std::ofstream(boot) << ":020000040000FA\n" << in.rdbuf();
    }
    const std::string table = write("partition.mbn", 300, 51);
    const std::string missing = path("absent.mbn");
    const struct {
        const char* what;
        std::uint8_t model; // 200 NAND, 0x5E NOR
        std::vector<std::string> request;
        std::string text;
        std::string status; // "<record kind> <status> <detail>", empty: none
    } cases[] = {
        // Named in the agent's data folder: the agent finds it missing.
        {"a missing CEFS image", 200, {"cefs", "absent.mbn", table},
            "Multiple Image Software Download Error.  Download Aborted.", "14 103 692"},
        {"a missing CEFS image, second function", 200, {"cefs2", "absent.mbn", table},
            "Multiple Image Software Download Error.  Download Aborted.", "14 103 692"},
        {"a boot loader for a NOR phone", 0x5E, {"bootloader", boot},
            "Boot Loader Software Download Error.  Download Aborted.", "6 103 610"},
        {"a missing boot loader", 200, {"bootloader", missing},
            "SoftwareDownload::UploadBootLoaderOnlyHexFileImpl - Unable to open hex file: " + missing, ""},
    };
    for (const auto& use : cases) {
        SCOPED_TRACE(use.what);
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        options.config.version.model = use.model;
        options.config.buildId.mobileModel = use.model;
        options.config.rebootTime = 50ms;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        vemo::sim::SimulatedPhone& target = *phones_.back();
        ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(target.portName()), S_OK);
        std::filesystem::remove(records());
        const auto lines = request(target, use.request);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "result 0 " + use.text);
        // Every failure status (6 boot, 14 multi-image) of the records.
        std::error_code absent;
        const std::string statuses = std::filesystem::exists(records(), absent) ? runCommand(python()
                                         + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                                           "r=[d[i:i+124] for i in range(0,len(d),124)]; "
                                           "print(' | '.join('%d %d %d' % ((x[0],) + struct.unpack_from('<II',x,8)) "
                                           "for x in r if x[0] in (6,14) and struct.unpack_from('<I',x,8)[0]==103))\" "
                                         + records())
                                                                                : std::string("\n");
        EXPECT_EQ(statuses, use.status + "\n");
    }
}

// A file of the request that the client can see (an absolute name) and
// cannot open fails the call before the server or the phone hears of it:
// the request's text stays, SARN_GetLastErrorText names the file and the
// cause, no event comes, and the phone gets no SPC, mode change or
// download command.
TEST_F(FlashE2eTest, AMissingFileTheClientCanSeeFailsTheCallWithItsNameAndThePhoneUntouched)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ImageSet set = makeSet(20000);
    const std::string header = set.names[8];
    std::filesystem::remove(header);
    const std::string table = set.names[0];
    const std::string missing = path("absent.mbn");
    std::vector<std::string> multiRequest{"multi"};
    multiRequest.insert(multiRequest.end(), set.names.begin(), set.names.end());
    const struct {
        const char* what;
        std::vector<std::string> request;
        std::string file;
    } cases[] = {
        {"the modem header of a multi-image set", multiRequest, "modem header file: opening " + header},
        {"a CEFS image", {"cefs", missing, table}, "CEFS image: opening " + missing},
        {"a CEFS partition table, second function", {"cefs2", table, missing}, "partition file: opening " + missing},
    };
    for (const auto& use : cases) {
        SCOPED_TRACE(use.what);
        std::filesystem::remove(records());
        target.engine().clearRequests();
        const auto lines = request(target, use.request);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "result 0 Multiple Image Software Download Error.  Download Aborted.");
        EXPECT_EQ(lines[lines.size() - 2],
            "why Multiple Image Software Download Error.  Download Aborted. (" + use.file
                + ": No such file or directory)");
        std::error_code absent;
        EXPECT_EQ(std::filesystem::exists(records(), absent) ? std::filesystem::file_size(records()) : 0u, 0u);
        for (const auto& received : target.engine().requests()) {
            ASSERT_FALSE(received.bytes.empty());
            EXPECT_NE(received.bytes[0], 0x41); // SPC
            EXPECT_NE(received.bytes[0], 0x29); // mode change
            EXPECT_NE(received.bytes[0], 0x3A); // download mode
        }
    }
}

// A HEX image of the simulated phone's model (a DREL header with its
// digest stamped), written by objcopy with an extended address record in
// front, goes through SARN_UploadHexFile into the phone's flash.
TEST_F(FlashE2eTest, ACProgramDownloadsAHexImageMadeByObjcopy)
{
    constexpr WORD kModel = 0x5E;
    constexpr DWORD kSize = 20000;
    const auto data = folder_.path() / "data";
    hexProgrammers(kModel);
    std::vector<BYTE> image = drelImage(kModel, kSize, 5);
    // In the agent's data folder, named relative to it (only a client of
    // the server's own user may name an absolute path).
    objcopyHex("image.hex", image, 0);
    ASSERT_FALSE(HasFatalFailure());

    vemo::sim::SimulatedPhoneOptions options;
    options.control = false;
    options.config.flashable = true;
    options.config.version.model = static_cast<std::uint8_t>(kModel);
    options.config.version.vocoderMajor = 1;
    options.config.rebootTime = 50ms;
    auto started = vemo::sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error().message();
    phones_.push_back(std::move(*started));
    vemo::sim::SimulatedPhone& target = *phones_.back();
    ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(target.portName()), S_OK);
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");

    const auto lines = request(target, {"hex", "image.hex", data.string()});
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "result 1") << runCommand(python()
        + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
          "print([struct.unpack_from('<IH',d,i+8) for i in range(0,len(d),124) if d[i]==0])\" "
        + records());
    // The phone holds the image; the agent wrote its download count at 80.
    const std::vector<BYTE> held = target.engine().withPhone([&](vemo::sim::PhoneState& state) {
        auto bytes = state.flash.store.readLinear(0, kSize);
        return bytes ? std::vector<BYTE>(bytes->begin(), bytes->end()) : std::vector<BYTE>();
    });
    ASSERT_EQ(held.size(), image.size());
    for (std::size_t at : {80, 81, 82, 83}) {
        image[at] = held[at];
    }
    EXPECT_TRUE(held == image) << "the phone's flash differs from the image";
}

// A boot file named before a HEX image goes with the next image only: the
// phone's flash holds the boot loader at its HEX address and the image
// after it; the second image of the same client comes without a boot
// loader (the phone's request record: one boot-loader open, before the
// first image's).
TEST_F(FlashE2eTest, ABootFileNamedBeforeAHexImageIsFlashedOnceBeforeIt)
{
    constexpr WORD kModel = 200; // a NAND programmer in the table
    constexpr DWORD kSize = 20000;
    constexpr DWORD kBootAddress = 0x200000;
    hexProgrammers(kModel);
    const std::vector<BYTE> image = drelImage(kModel, kSize, 60);
    const std::vector<BYTE> boot = randomBytes(6000, 61);
    objcopyHex("image.hex", image, 0);
    objcopyHex("boot.hex", boot, kBootAddress);
    ASSERT_FALSE(HasFatalFailure());
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    // An old image whose download counter the agent counts on from.
    std::vector<BYTE> old = drelImage(kModel, kSize, 62);
    old[80] = 0x20;
    target.engine().withPhone([&](vemo::sim::PhoneState& state) {
        state.flash.store.writeLinear(0, old);
        return 0;
    });
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    target.engine().clearRequests();

    const auto lines = request(target, {"boothex", "boot.hex", "image.hex", (folder_.path() / "data").string()});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "boot 1");
    EXPECT_EQ(lines[lines.size() - 2], "first 1 ") << recordSummary(records());
    EXPECT_EQ(lines.back(), "result 1") << recordSummary(records() + ".second");

    EXPECT_TRUE(flashAt(target, kBootAddress, boot.size()) == boot) << "the phone holds the boot loader";
    std::vector<BYTE> expected = image;
    expected[80] = 0x22; // two downloads after the old image's 0x20
    EXPECT_TRUE(flashAt(target, 0, kSize) == expected) << "the phone holds the image with its count";

    // The opens of the phone's downloader (1 boot loader, 2 image) in
    // order, and the boot loader's writes all before the first image.
    std::string opens;
    bool bootAfterImage = false;
    for (const auto& received : target.engine().requests()) {
        const auto& bytes = received.bytes;
        if (bytes.size() == 2 && bytes[0] == 0x13) {
            opens += std::to_string(bytes[1]) + " ";
        } else if (bytes.size() > 5 && bytes[0] == 0x07 && opens.find('2') != std::string::npos) {
            const DWORD address = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (DWORD(bytes[4]) << 24);
            bootAfterImage = bootAfterImage || address >= kBootAddress;
        }
    }
    EXPECT_EQ(opens, "1 2 2 ");
    EXPECT_FALSE(bootAfterImage);

    // The first image's records: the boot loader's start (its size) and
    // completion before the image's completion (113); the second's: no
    // boot loader.
    const std::string first = recordSummary(records());
    const std::size_t bootStart = first.find("4:6000");
    const std::size_t bootComplete = first.find(" 8 ");
    const std::size_t imageComplete = first.rfind("0:113");
    EXPECT_TRUE(bootStart < bootComplete && bootComplete < imageComplete && imageComplete != std::string::npos)
        << first;
    EXPECT_EQ(first.find("6:103"), std::string::npos) << first;
    const std::string second = recordSummary(records() + ".second");
    EXPECT_NE(second.find("0:113"), std::string::npos) << second;
    for (const char* bootRecord : {"4:", " 5 ", "6:", " 7 ", " 8 "}) {
        EXPECT_EQ((" " + second).find(bootRecord), std::string::npos) << bootRecord << " in " << second;
    }

    // Named by its absolute path: the C program runs as the server's own
    // user, who may name any file that user can open. The boot loader goes
    // before the image again.
    std::filesystem::remove(records());
    std::filesystem::remove(records() + ".second");
    target.engine().clearRequests();
    const std::string absolute = (folder_.path() / "data" / "boot.hex").string();
    const auto named = request(target, {"boothex", absolute, "image.hex", (folder_.path() / "data").string()});
    ASSERT_GE(named.size(), 3u);
    EXPECT_EQ(named[named.size() - 3], "boot 1");
    EXPECT_EQ(named[named.size() - 2], "first 1 ") << recordSummary(records());
    EXPECT_EQ(named.back(), "result 1") << recordSummary(records() + ".second");
    opens.clear();
    for (const auto& received : target.engine().requests()) {
        if (received.bytes.size() == 2 && received.bytes[0] == 0x13) {
            opens += std::to_string(received.bytes[1]) + " ";
        }
    }
    EXPECT_EQ(opens, "1 2 2 ");
}

// A flash with an NV backup whose phone comes back with another NV
// version (the test plays the new software: once the phone has left
// diagnostic mode for the flash, its NV version and items change): the
// flash asks for the automatic restore, the C program restores the backup
// with the automatic-restore flag, and the items read back through libsarn
// are the ones from before the flash; the restore's last record is the
// download completion (113).
TEST_F(FlashE2eTest, AFlashThatChangesTheNvVersionIsFollowedByTheAutomaticRestore)
{
    constexpr WORD kModel = 200;
    const std::set<int> skipped{0, 2, 3, 11, 13, 38, 197, 216, 255, 258, 259, 572};
    std::map<std::uint16_t, int> elements;
    for (auto [item, index] : backupPairs(kModel)) {
        elements[item] = std::max(elements[item], index + 1);
    }
    std::vector<std::uint16_t> items;
    for (auto [item, count] : elements) {
        if (count == 1 && skipped.count(item) == 0 && items.size() < 8 && item % 5 == 1) {
            items.push_back(item);
        }
    }
    ASSERT_GE(items.size(), 4u) << "the backup list reads plain items";
    const auto fill = [&](vemo::sim::NvStore& store, std::uint8_t version, std::uint8_t salt) {
        store.setItem(2, std::vector<std::uint8_t>{version});
        store.setItem(3, std::vector<std::uint8_t>{1});
        for (std::uint16_t item : items) {
            std::vector<std::uint8_t> data(1 + item % 40);
            for (std::size_t at = 0; at < data.size(); ++at) {
                data[at] = static_cast<std::uint8_t>(item * 3 + at * 7 + salt) | 1;
            }
            store.setItem(item, data);
        }
    };
    hexProgrammers(kModel);
    objcopyHex("image.hex", drelImage(kModel, 20000, 70), 0);
    ASSERT_FALSE(HasFatalFailure());
    const ImageSet set = makeSet(20000);
    const struct {
        const char* what;
        std::vector<std::string> flash;
    } cases[] = {
        {"multi-image",
            [&] {
                std::vector<std::string> arguments{"multi"};
                arguments.insert(arguments.end(), set.names.begin(), set.names.end());
                return arguments;
            }()},
        {"hex", {"hex", "image.hex", (folder_.path() / "data").string()}},
    };
    for (const auto& use : cases) {
        SCOPED_TRACE(use.what);
        const bool failedBefore = HasFailure();
        vemo::sim::SimulatedPhone& target = flashablePhone([&](vemo::sim::NvStore& store) { fill(store, 5, 0); });
        ASSERT_TRUE(failedBefore || !HasFailure()) << "the phone did not start";
        const vemo::sim::NvStore before = target.engine().withPhone(
            [](vemo::sim::PhoneState& state) { return state.nv; });
        children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
        ASSERT_EQ(children_.back().readLine(120s), "holding 1");
        std::filesystem::remove(records());

        // The new software: other items and another NV version from the
        // moment the phone leaves diagnostic mode for the flash.
        std::atomic<bool> done{false};
        std::atomic<bool> changed{false};
        std::thread software([&] {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (!done && std::chrono::steady_clock::now() < deadline) {
                const bool flashing = target.engine().withPhone([&](vemo::sim::PhoneState& state) {
                    if (state.mode == vemo::sim::PhoneMode::Diagnostic) {
                        return false;
                    }
                    fill(state.nv, 6, 0x40);
                    return true;
                });
                if (flashing) {
                    changed = true;
                    return;
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        const std::string zrn = use.flash[0] == "hex" ? "backup-hex.zrn" : path("backup-multi.zrn");
        std::vector<std::string> arguments{"autorestore", zrn};
        arguments.insert(arguments.end(), use.flash.begin(), use.flash.end());
        const auto lines = request(target, arguments);
        done = true;
        software.join();
        ASSERT_TRUE(changed) << "the phone never left diagnostic mode";
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2],
            "flash 0 Error during auto restore, usually because NV version numbers do not match")
            << recordSummary(records());
        EXPECT_EQ(lines.back(), "result 1") << recordSummary(records());

        // The backup before the flash (155), the request for the restore
        // (2), the restore's items and its completion last of all.
        const std::string summary = recordSummary(records());
        const std::size_t backedUp = summary.find("1:155");
        const std::size_t asked = (" " + summary + " ").find(" 2 ");
        EXPECT_TRUE(backedUp < asked && asked != std::string::npos) << summary;
        EXPECT_EQ(summary.find("1:148"), std::string::npos) << "the restore reports its end as a download's";
        const std::size_t last = summary.rfind(' ');
        EXPECT_EQ(summary.substr(last == std::string::npos ? 0 : last + 1), "0:113\n") << summary;

        std::vector<std::string> read{"nvread"};
        std::string expected;
        for (std::uint16_t item : items) {
            read.push_back(std::to_string(item));
            expected += "nv " + std::to_string(item) + " 0 0 " + answered(before, {item, 0}) + "\n";
        }
        std::string restored;
        for (const std::string& line : request(target, read)) {
            restored += line + "\n";
        }
        EXPECT_EQ(restored, expected + "result 1\n");
    }
}

// Operations run at once on one phone by two client programs: the server
// lives through them and its memory stays near where it started. A backup
// takes no phone lock and each agent takes only the replies meant for it,
// so two backups both end well; of two flashes the second may find the
// phone locked (103, 218). Every request ends with a result. A watch kills
// a server that grows past the bound, so a runaway fails the test rather
// than the machine.
class ConcurrentOperationsE2eTest : public FlashE2eTest {
protected:
    // How far the server may grow beyond what it held once it was ready.
    static constexpr long kGrowthKb = 256 * 1024;

    struct Run {
        std::vector<std::string> arguments;
        std::string records;
        std::vector<std::string> lines;
    };

    // The server this test's clients started: the build's program with
    // this test's log folder in its environment.
    pid_t serverPid() const
    {
        std::error_code failed;
        const auto program = std::filesystem::canonical(VEMO_SERVER_PATH, failed);
        const std::string mark = std::string("VEMO_LOG_DIR=") + folder_.path().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos
                || std::filesystem::read_symlink(entry.path() / "exe", failed) != program || failed) {
                continue;
            }
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            for (std::string each; std::getline(environ, each, '\0');) {
                if (each == mark) {
                    return static_cast<pid_t>(std::stol(name));
                }
            }
        }
        return -1;
    }
    // A "VmRSS:"/"VmHWM:" figure of `pid` in KiB (-1: gone).
    static long memoryKb(pid_t pid, const std::string& field)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(field)) {
                return std::stol(line.substr(field.size()));
            }
        }
        return -1;
    }

    // Runs `runs` at once on `target` through a server kept by a holding
    // client; checks that the server lives and stays within the bound.
    // `started` is called after each run's program started, with its index.
    void concurrently(vemo::sim::SimulatedPhone& target, std::vector<Run>& runs,
        const std::function<void(std::size_t)>& started = {})
    {
        children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(target.portNumber()), records(), "hold"}));
        ASSERT_EQ(children_.back().readLine(120s), "holding 1");
        const pid_t server = serverPid();
        ASSERT_GT(server, 0) << "the server was not found";
        const long baseline = memoryKb(server, "VmRSS:");
        ASSERT_GT(baseline, 0);

        std::mutex mutex;
        std::condition_variable stop;
        bool stopped = false;
        long worst = 0;
        std::thread watch([&] {
            std::unique_lock lock(mutex);
            while (!stop.wait_for(lock, 20ms, [&] { return stopped; })) {
                const long rss = memoryKb(server, "VmRSS:");
                worst = std::max(worst, rss);
                if (rss > baseline + kGrowthKb) {
                    ::kill(server, SIGKILL);
                    return;
                }
            }
        });
        std::vector<Child*> programs;
        for (Run& run : runs) {
            run.records = path(("records-" + std::to_string(programs.size()) + ".bin").c_str());
            std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(target.portNumber()), run.records};
            command.insert(command.end(), run.arguments.begin(), run.arguments.end());
            children_.push_back(spawn(command));
            programs.push_back(&children_.back());
            if (started) {
                started(programs.size() - 1);
            }
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (std::string line = programs[i]->readLine(300s); !line.empty(); line = programs[i]->readLine(300s)) {
                runs[i].lines.push_back(line);
                if (line.starts_with("result")) {
                    break;
                }
            }
            programs[i]->wait();
        }
        const long highWater = memoryKb(server, "VmHWM:");
        {
            std::lock_guard guard(mutex);
            stopped = true;
        }
        stop.notify_all();
        watch.join();
        EXPECT_EQ(::kill(server, 0), 0) << "the server died; it held up to " << worst << " KiB";
        EXPECT_LT(highWater, baseline + kGrowthKb) << "started at " << baseline << " KiB";
        for (const Run& run : runs) {
            ASSERT_FALSE(run.lines.empty()) << run.arguments[0] << " printed nothing";
            EXPECT_TRUE(run.lines.back().starts_with("result ")) << run.arguments[0] << ": " << run.lines.back();
        }
    }
    // The (status, detail) of a run's refusal record (103), "" when none.
    std::string refusal(const Run& done) const
    {
        return runCommand(python()
            + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
              "print([struct.unpack_from('<II',d,i+8) for i in range(0,len(d),124) "
              "if d[i]==14 and struct.unpack_from('<I',d,i+8)[0]==103])\" "
            + done.records);
    }
};

// Any number of backups may run: four at once, each agent taking only
// the replies meant for it.
TEST_F(ConcurrentOperationsE2eTest, FourBackupsOfOnePhoneAllEndWell)
{
    ChildEnvironment::set("VEMO_TIME_SCALE", "0.1");
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    std::vector<Run> runs;
    for (const char* name : {"first.zrn", "second.zrn", "third.zrn", "fourth.zrn"}) {
        runs.push_back({{"backup", path(name)}});
    }
    concurrently(target, runs);
    for (const Run& run : runs) {
        EXPECT_EQ(run.lines.back(), "result 1") << run.arguments[1];
    }
}

TEST_F(ConcurrentOperationsE2eTest, ABackupBesideARestoreOfOnePhoneBothEndWell)
{
    ChildEnvironment::set("VEMO_TIME_SCALE", "0.1");
    vemo::sim::SimulatedPhone& target = phone(3, 0x8F0A1B2C);
    ASSERT_FALSE(HasFailure());
    const auto first = request(target, {"backup", path("first.zrn")});
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), "result 1");
    std::vector<Run> runs{{{"backup", path("second.zrn")}}, {{"restore", path("first.zrn"), "0"}}};
    concurrently(target, runs);
    for (const Run& run : runs) {
        EXPECT_EQ(run.lines.back(), "result 1") << run.arguments[0];
    }
}

TEST_F(ConcurrentOperationsE2eTest, OfTwoFlashesOfOnePhoneOneRunsAndTheOtherRunsAfterItOrFindsThePhoneLocked)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const ImageSet set = makeSet(200000);
    std::vector<Run> runs(2);
    for (Run& run : runs) {
        run.arguments = {"multi"};
        run.arguments.insert(run.arguments.end(), set.names.begin(), set.names.end());
    }
    concurrently(target, runs);
    int flashed = 0;
    for (const Run& run : runs) {
        if (run.lines.back() == "result 1") {
            ++flashed;
            continue;
        }
        EXPECT_EQ(run.lines.back(), "result 0 Multiple Image Software Download Error.  Download Aborted.");
        EXPECT_EQ(refusal(run), "[(103, 218)]\n");
    }
    EXPECT_GE(flashed, 1);
}

// A backup whose NV reads are under way when a flash of the same phone
// switches it to its boot loader: the port refuses the reads it would have
// written to the boot loader and the programmer (none reaches them), so the
// backup ends at once with its failure and the flash, never held up by
// them, succeeds. The
// phone answers each NV read late, so that the backup is still reading when
// the flash starts.
TEST_F(ConcurrentOperationsE2eTest, ABackupBesideAFlashOfOnePhoneIsRefusedAndTheFlashSucceeds)
{
    vemo::sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    answerNvReadsLate(target, 150ms);
    const ImageSet set = makeSet(200000);
    std::vector<Run> runs{{{"backup", path("beside.zrn")}}, {{"multi"}}};
    runs[1].arguments.insert(runs[1].arguments.end(), set.names.begin(), set.names.end());
    const auto nvReads = [&] {
        const auto requests = target.engine().requests();
        return std::count_if(requests.begin(), requests.end(),
            [](const auto& request) { return !request.bytes.empty() && request.bytes[0] == 0x26; });
    };
    concurrently(target, runs, [&](std::size_t started) {
        if (started != 0) {
            return;
        }
        // The flash starts once the backup reads NV items.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (nvReads() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(nvReads(), 3) << "the backup never read an NV item";
    });
    EXPECT_EQ(runs[1].lines.back(), "result 1") << recordSummary(runs[1].records);
    EXPECT_EQ(runs[0].lines.back(), "result 0 Mulitiple Image Software Download Error")
        << recordSummary(runs[0].records);
    // No NV read reached the boot loader or the programmer.
    std::vector<std::string> misplaced;
    for (const auto& request : target.engine().requests()) {
        if (!request.bytes.empty() && request.bytes[0] == 0x26 && request.mode != vemo::sim::PhoneMode::Diagnostic) {
            misplaced.push_back(vemo::sim::phoneModeName(request.mode));
        }
    }
    EXPECT_EQ(misplaced, std::vector<std::string>{});
}

} // namespace
