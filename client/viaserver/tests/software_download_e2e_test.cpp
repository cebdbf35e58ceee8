// The suite's main job through vemo-server: a C program on libsarn backs a
// simulated phone's NV items up into a ZRN file (decoded by python3-olefile),
// restores it into a second phone (whose items, read back through libsarn,
// equal the records olefile decodes), asks the phone's mode, flashes a
// multi-image set (partition hashes against hashlib) and a HEX image made by
// objcopy, writes CEFS images and a boot loader alone (and fails them with
// the agent's status), and aborts a flash from a second thread; its
// download callback's records are read back by Python's struct. Faults: a
// client killed, the phone unplugged and the server killed in the middle of
// a request.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_shared.h"
#include "com/rpc/runtime.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/sha1.h"
#include "sim/simulated_phone.h"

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
using vemo::com::rpc::test::spawn;

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    const int status = ::pclose(pipe);
    return status == 0 ? output : "exit " + std::to_string(status) + ": " + output;
}

// The tests shorten the system's long waits with the time scale; the bounds
// the remote call layer puts on a server's start and on a silent peer are
// scaled with them (300 ms at 0.01), which a server started on a busy
// machine misses. They keep their full length here.
void keepRemoteCallBounds()
{
    vemo::platform::UniqueHKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, vemo::com::rpc::kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    for (const char* name : {"ServerStartTimeout", "PeerTimeout"}) {
        ASSERT_EQ(vemo::platform::regSetDword(key.get(), name, 30000), ERROR_SUCCESS);
    }
}

class SoftwareDownloadE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ::setenv("VEMO_TIME_SCALE", "0.1", 1);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        keepRemoteCallBounds();
        for (const char* module : {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH,
                                   ORVELMARSHAL_PATH}) {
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
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && spawn({VEMO_SERVER_PATH, "--status"}).wait() == 0) {
            std::this_thread::sleep_for(20ms);
        }
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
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
        children_.push_back(spawn(command));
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
        return run(python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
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
    const std::string listing = run(python() + std::string(" -c \"import olefile,sys; f=olefile.OleFileIO(sys.argv[1]); "
                                                "print(sorted(set('/'.join(e[:2]) for e in f.listdir(streams=True, "
                                                "storages=True) if len(e) >= 2)))\" ")
                                    + zrn);
    EXPECT_NE(listing.find("default"), std::string::npos) << listing;

    // The records: the last NV backup record says 155 and carries the
    // context handle's low half.
    const std::string check = run(python() + std::string(" -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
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
    const vemo::sim::NvStore secondBefore =
        second.engine().withPhone([](vemo::sim::PhoneState& state) { return state.nv; });
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(first.portNumber()), records(), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s).rfind("holding", 0), 0u);

    const std::string zrn = path("phone.zrn");
    const auto backup = request(first, {"backup", zrn});
    ASSERT_FALSE(backup.empty());
    ASSERT_EQ(backup.back(), "result 1") << nvRecords();

    // The records, by olefile: exactly the pairs the phone answers, each
    // with the phone's bytes.
    const std::string decoded = run(python() + " " + VEMO_VIASERVER_TEST_DIR + "/zrn_layout.py " + zrn);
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
    vemo::sim::SimulatedPhone& second = phone(3, 0x12345678, [](vemo::sim::NvStore& store) {
        store.setItem(kWdc, std::vector<std::uint8_t>{0xB7});
    });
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
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && spawn({VEMO_SERVER_PATH, "--status"}).wait() != 0) {
        std::this_thread::sleep_for(20ms);
    }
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
        ::setenv("VEMO_TIME_SCALE", "1", 1);
        const auto data = folder_.path() / "data";
        std::filesystem::create_directories(data);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", data.c_str(), 1);
        // The programmer: any bytes started at its HEX start address, under
        // both table names; objcopy writes the HEX file.
        const std::string bin = write("programmer.bin", 3000, 1);
        for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
            const std::string hex = (data / name).string();
            const std::string made = run("objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 "
                                         + bin + " " + hex);
            if (!made.empty()) {
                GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << made;
            }
            std::ifstream in(hex);
            const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(hex) << ":020000040000FA\n" << records;
        }
    }
    void TearDown() override
    {
        SoftwareDownloadE2eTest::TearDown();
        ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
    }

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
        set.partitions = {{1, set.names[2]}, {2, set.names[4]}, {3, set.names[3]}, {4, set.names[6]},
                          {5, set.names[5]}, {6, set.names[8]}, {7, set.names[7]}, {8, set.names[10]},
                          {9, set.names[9]}};
        return set;
    }
    vemo::sim::SimulatedPhone& flashablePhone()
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        options.config.version.model = 200;
        options.config.buildId.mobileModel = 200;
        options.config.rebootTime = 50ms;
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
    // The MIDownloadStatus codes and MIStartDownload sizes of the records.
    std::string miRecords() const
    {
        return run(python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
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

    // Each file in its partition, and the phone's padded hash of it as
    // hashlib gives it.
    std::string files;
    for (const auto& [number, file] : set.partitions) {
        files += " " + file;
    }
    const std::string reference =
        run(python() + " -c \"import hashlib,sys\nfor f in sys.argv[1:]:\n d=open(f,'rb').read(); "
                       "d+=b'\\xff'*((-len(d))%2048); print(hashlib.sha1(d).hexdigest())\"" + files);
    std::string held;
    target.engine().withPhone([&](vemo::sim::PhoneState& state) {
        for (const auto& [number, file] : set.partitions) {
            const vemo::sim::Bytes* bytes = state.flash.store.partition(number);
            if (bytes == nullptr) {
                held += "none\n";
                continue;
            }
            char two[3];
            for (const auto byte : state.flash.store.paddedHash(*bytes)) {
                std::snprintf(two, sizeof two, "%02x", unsigned(byte));
                held += two;
            }
            held += "\n";
        }
        return 0;
    });
    EXPECT_EQ(held, reference);

    // Again: the hashed boot loaders are skipped, modem and apps written.
    std::filesystem::remove(records());
    const auto second = multi(target, set, "multi");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), "result 1") << miRecords();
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
    const std::string statuses = run(python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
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
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), std::string("result 0 ") + SoftwareDownload_kAbortedText) << miRecords();
    EXPECT_EQ(lines[lines.size() - 4], "abort 1");
    const std::string after = lines[lines.size() - 3];
    ASSERT_EQ(after.rfind("abort-to-return ", 0), 0u) << after;
    const double seconds = std::atof(after.c_str() + std::strlen("abort-to-return "));
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 1.0) << lines[lines.size() - 2];
}

// The SHA-1 of each file by Python's hashlib, one line each.
std::string hashlibSha1(const std::vector<std::string>& files)
{
    std::string command = python() + " -c \"import hashlib,sys\nfor f in sys.argv[1:]: "
                                     "print(hashlib.sha1(open(f,'rb').read()).hexdigest())\"";
    for (const std::string& file : files) {
        command += " " + file;
    }
    return run(command);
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
    ASSERT_EQ(run("objcopy -I binary -O ihex " + bin + " " + raw), "");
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
    const std::string events =
        run(python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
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
        ASSERT_EQ(run("objcopy -I binary -O ihex " + bin + " " + raw), "");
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
        {"a missing CEFS image", 200, {"cefs", missing, table},
         "Multiple Image Software Download Error.  Download Aborted.", "14 103 692"},
        {"a missing CEFS image, second function", 200, {"cefs2", missing, table},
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
        const std::string statuses =
            std::filesystem::exists(records(), absent)
                ? run(python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                                 "r=[d[i:i+124] for i in range(0,len(d),124)]; "
                                 "print(' | '.join('%d %d %d' % ((x[0],) + struct.unpack_from('<II',x,8)) "
                                 "for x in r if x[0] in (6,14) and struct.unpack_from('<I',x,8)[0]==103))\" "
                      + records())
                : std::string("\n");
        EXPECT_EQ(statuses, use.status + "\n");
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
    bool nand = false;
    bool multiImage = false;
    const std::string bin = write("hexprogrammer.bin", 4096, 3);
    for (const std::string& name :
         {CDrelHeaderFormat().GetProgrammerFile(false, false, kModel, modeDiagnostic, 0, nand, multiImage, 0),
          CBannerHeaderFormat().GetProgrammerFile(false, false, kModel, modeDiagnostic, 0, nand, multiImage, 0)}) {
        ASSERT_FALSE(name.empty());
        const std::string raw = (data / (name + ".raw")).string();
        ASSERT_EQ(run("objcopy -I binary -O ihex --change-addresses 0x1F0000 " + bin + " " + raw), "");
        std::ifstream in(raw);
        std::ofstream(data / name) << ":020000040000FA\n" << in.rdbuf();
    }
    // The image: random bytes with a DREL header of the phone's model.
    std::vector<BYTE> image(kSize);
    {
        std::ifstream random(write("image.bin", kSize, 5), std::ios::binary);
        random.read(reinterpret_cast<char*>(image.data()), kSize);
    }
    const auto put16 = [&](std::size_t at, WORD value) {
        image[at] = static_cast<BYTE>(value);
        image[at + 1] = static_cast<BYTE>(value >> 8);
    };
    std::memcpy(image.data() + 32, "DREL", 4);
    put16(36, 0x77);
    put16(38, kModel);
    put16(40, 3);
    put16(42, 1);
    std::memset(image.data() + 80, 0, 4);
    CMemoryPhoneImage stamped(1024);
    stamped.Write(0, image.data(), kSize, 0);
    auto& header = stamped.GetHeaderSelector();
    ASSERT_EQ(header.Select(), CImageHeaderFormat::kArm);
    header.StampDigest(0x0102);
    stamped.Read(0, image.data(), kSize, 0);
    const std::string binary = path("image.stamped");
    std::ofstream(binary, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), kSize);
    const std::string raw = path("image.raw");
    ASSERT_EQ(run("objcopy -I binary -O ihex " + binary + " " + raw), "");
    // In the agent's data folder, named relative to it: the agent refuses
    // an absolute path from another process.
    {
        std::ifstream in(raw);
        std::ofstream(data / "image.hex") << ":020000040000FA\n" << in.rdbuf();
    }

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
    ASSERT_EQ(lines.back(), "result 1")
        << run(python() + " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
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

} // namespace
