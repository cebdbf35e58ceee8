// The suite's main job through vemo-server: a C program on libsarn backs a
// simulated phone's NV items up into a ZRN file (decoded by python3-olefile),
// restores it into a second phone, asks the phone's mode, flashes a
// multi-image set (partition hashes against hashlib) and a HEX image made by
// objcopy, and aborts a flash from a second thread; its download callback's
// records are read back by Python's struct. Faults: a client killed, the
// phone unplugged and the server killed in the middle of a request.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/download/image/CBannerHeaderFormat.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "interfaces/orvel_shared.h"
#include "com/rpc/runtime.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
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

    vemo::sim::SimulatedPhone& phone(std::uint8_t model, std::uint32_t esn)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.version.model = model;
        options.config.buildId.mobileModel = model;
        options.config.rebootTime = 50ms;
        options.nv = vemo::sim::NvStore::defaults(esn);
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
