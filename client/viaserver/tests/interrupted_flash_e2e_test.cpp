// Flashes cut short through vemo-server, and the flash a technician starts
// at once after them: a multi-image flash of a simulated NAND phone is
// interrupted while the programmer goes up, in the middle of an image and
// between two images, by SIGTERM or SIGKILL to the server; the next flash,
// through a server that starts afresh while the phone still runs its boot
// loader or its flash programmer, succeeds and the phone's partitions hash
// as Python's hashlib hashes the files; so does the next flash of a phone
// still rebooting from the flash's final reset. A client killed in the
// middle of an image, right after the boot loader's go or right after the
// programmer's first hello leaves the phone to the flash started at once
// through the same server, which aborts the orphaned flash and never cuts
// the new one; so does a chain of such clients killed one after another,
// whose images never reach the phone after their deaths. A port whose phone
// does not answer fails the flash at the bound of the wait for the port's
// first detection.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/viaserver/tests/partition_hashes.h"
#include "client/viaserver/tests/server_usage.h"
#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/command_codes.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using vemo::com::rpc::test::Child;
using vemo::com::rpc::test::ChildEnvironment;
using vemo::com::rpc::test::runCommand;
using vemo::com::rpc::test::spawn;

constexpr const char* kFlashFailed = "result 0 Multiple Image Software Download Error.  Download Aborted.";

// Where a flash is cut: the requests of the phone that mark the point, and
// the one the phone leaves unanswered from there on, so that the flash
// stays at the point until it is cut.
struct Point {
    const char* name;
    // The point is reached once the phone heard `count` requests beginning
    // with `mark` (after one beginning with `after`, when given).
    std::vector<std::uint8_t> after;
    std::vector<std::uint8_t> mark;
    std::size_t count;
    std::vector<std::uint8_t> unanswered;
    // Where a flash cut there leaves the phone.
    vemo::sim::PhoneMode leftIn;
};

// The streaming programmer's requests: multi-image open (0x1B, then the
// open mode; 5 is the modem image) and stream write (0x07); the boot
// loader's 32-bit write (0x0F) carries the programmer.
const Point kPoints[] = {
    {"programmer upload", {}, {0x0F}, 1, {0x0F}, vemo::sim::PhoneMode::Download},
    {"mid-image", {0x1B, 0x05}, {0x07}, 20, {0x07}, vemo::sim::PhoneMode::Programmer},
    {"between images", {}, {0x1B, 0x05}, 1, {0x1B, 0x05}, vemo::sim::PhoneMode::Programmer},
};

// Where a client is killed: the boot loader's go (0x05) follows the
// programmer's last 32-bit write, the programmer's hello (0x01) the go. The
// flash runs on there (nothing is left unanswered).
const Point kClientPoints[] = {
    kPoints[1],
    {"boot loader's go", {0x0F}, {0x05}, 1, {}, vemo::sim::PhoneMode::Programmer},
    {"first programmer hello", {0x0F}, {0x01}, 1, {}, vemo::sim::PhoneMode::Programmer},
};

enum class Cut { TermServer, KillServer };

class InterruptedFlashE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        ChildEnvironment::serverRoad("1", folder_.path());
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
        const auto data = folder_.path() / "data";
        std::filesystem::create_directories(data);
        ChildEnvironment::set("VEMO_DOWNLOAD_DATA_DIR", data.string());
        // The programmer: any bytes started at its HEX start address, under
        // the names the model's table gives (a diagnostic phone) and the
        // chip table (a phone found in its boot loader); objcopy writes the
        // HEX file.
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

        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.flashable = true;
        options.config.version.model = 200; // a NAND programmer's phone
        options.config.buildId.mobileModel = 200;
        options.config.rebootTime = 50ms;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone_ = std::move(*started);
        ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(phone_->portName()), S_OK);
    }
    void TearDown() override
    {
        for (Child& child : children_) {
            if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
                ::kill(child.pid, SIGKILL);
                child.wait();
            }
        }
        if (!serverEnds(5s)) {
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        phone_.reset();
        vemo::platform::RegistryStore::closeHives();
        ChildEnvironment::clear();
    }

    static bool serverEnds(std::chrono::seconds bound)
    {
        return vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
    }
    std::string path(const std::string& name) const { return (folder_.path() / name).string(); }
    // Bytes of a generator of its own for each seed: the files of different
    // seeds share no run of bytes (one sequence of a short generator would
    // run through another's), which the chain's search for a dead client's
    // images relies on.
    std::string write(const std::string& name, std::size_t size, unsigned seed)
    {
        std::vector<char> bytes(size);
        std::mt19937 generator(seed);
        for (char& byte : bytes) {
            byte = static_cast<char>(generator() >> 24);
        }
        const std::string file = path(name);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // A ten-image set of the phone's model (no OTP boot loader), each file
    // new for `seed`, so that no image is skipped as already held; the
    // partition each image lands in.
    struct ImageSet {
        std::vector<std::string> names;
        std::vector<std::pair<int, std::string>> partitions;
    };
    ImageSet makeSet(unsigned seed)
    {
        const auto named = [&](const char* name, std::size_t size, unsigned index) {
            return write(std::to_string(seed) + "-" + name, size, seed * 16 + index);
        };
        ImageSet set;
        set.names = {named("partition.mbn", 300, 1), "", named("pbl.mbn", 5000, 2), named("zrsbl.mbn", 6000, 3),
            named("zrsblhd.mbn", 80, 4), named("oemsbl.mbn", 4096, 5), named("oemsblhd.mbn", 80, 6),
            named("amss.mbn", 256 << 10, 7), named("amsshd.mbn", 80, 8), named("apps.mbn", 9000, 9),
            named("appshd.mbn", 80, 10)};
        set.partitions = {{1, set.names[2]}, {2, set.names[4]}, {3, set.names[3]}, {4, set.names[6]}, {5, set.names[5]},
            {6, set.names[8]}, {7, set.names[7]}, {8, set.names[10]}, {9, set.names[9]}};
        return set;
    }
    Child& startFlash(const ImageSet& set, const std::string& records)
    {
        // The phone may run its boot loader or programmer: the port is
        // opened without waiting for a diagnostic phone, as the restore
        // program opens it.
        std::vector<std::string> command{SARN_SWD_PROGRAM, std::to_string(phone_->portNumber()), records, "multi"};
        command.insert(command.end(), set.names.begin(), set.names.end());
        children_.push_back(spawn(command, std::nullopt, {}, {"SARN_SWD_OPEN_ONLY=1"}));
        return children_.back();
    }
    // The program's last line, once it wrote its result or ended.
    static std::string result(Child& program)
    {
        std::string last;
        for (std::string line = program.readLine(120s); !line.empty(); line = program.readLine(120s)) {
            last = line;
            if (line.starts_with("result")) {
                break;
            }
        }
        program.wait();
        return last;
    }
    // The download agent's debug log of the phone's port, for a failure.
    std::string debugLog() const
    {
        std::ifstream in(folder_.path() / ("Dload_" + phone_->portName() + ".dbg"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // How many requests the phone heard that begin with `mark`, counted
    // from the first that begins with `after` (from the start when empty).
    std::size_t heard(const std::vector<std::uint8_t>& after, const std::vector<std::uint8_t>& mark) const
    {
        const auto begins = [](const vemo::sim::Bytes& bytes, const std::vector<std::uint8_t>& with) {
            return bytes.size() >= with.size() && std::equal(with.begin(), with.end(), bytes.begin());
        };
        bool counting = after.empty();
        std::size_t count = 0;
        for (const auto& received : phone_->engine().requests()) {
            counting = counting || begins(received.bytes, after);
            count += counting && begins(received.bytes, mark) ? 1 : 0;
        }
        return count;
    }
    // Whether the phone heard `count` requests of the point's mark, waiting
    // for each request it records until `deadline`: a test that acts at the
    // point acts right after the phone took the request.
    bool reached(const Point& point, std::size_t count, std::chrono::steady_clock::time_point deadline) const
    {
        for (;;) {
            const auto seen = phone_->engine().requestCount();
            if (heard(point.after, point.mark) >= count) {
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            phone_->engine().waitForRequests(seen + 1, std::min(left, std::chrono::milliseconds(1000)));
        }
    }
    void expectPartitionsHold(const ImageSet& set)
    {
        vemo::viaserver::test::expectPartitionsHold(*phone_, set.partitions);
    }

    // Waits (bounded) until the server runs an operation thread (the
    // server's ThreadStart names them "component") that is not among
    // `known`: a new request has reached it.
    static bool newOperationThread(pid_t server, const std::set<std::string>& known)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& thread : vemo::viaserver::test::threadsNamed(server, "component")) {
                if (!known.contains(thread)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The first request after sequence `after` that carries 31 bytes in a
    // row of one of the set's images (a stream or simple write, a partition
    // table, a header in a multi-image open), as "<sequence> <file>"; ""
    // when none does. Every 16 bytes of the images at every offset are
    // looked for at each multiple of 16 in each request.
    std::string carriesImagesOf(const ImageSet& set, std::uint64_t after) const
    {
        constexpr std::size_t kWindow = 16;
        std::vector<std::pair<std::string, std::string>> images; // name, bytes
        for (const std::string& name : set.names) {
            if (!name.empty()) {
                std::ifstream in(name, std::ios::binary);
                images.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
            }
        }
        std::unordered_map<std::string_view, const std::string*> windows;
        for (const auto& [name, bytes] : images) {
            for (std::size_t at = 0; at + kWindow <= bytes.size(); ++at) {
                windows.emplace(std::string_view(bytes.data() + at, kWindow), &name);
            }
        }
        for (const auto& received : phone_->engine().requests(after)) {
            const std::string_view bytes(reinterpret_cast<const char*>(received.bytes.data()), received.bytes.size());
            for (std::size_t at = 0; at + kWindow <= bytes.size(); at += kWindow) {
                if (const auto found = windows.find(bytes.substr(at, kWindow)); found != windows.end()) {
                    return std::to_string(received.sequence) + " " + *found->second;
                }
            }
        }
        return "";
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-cut-flash-e2e"};
    std::unique_ptr<vemo::sim::SimulatedPhone> phone_;
    std::deque<Child> children_;
};

TEST_F(InterruptedFlashE2eTest, TheFlashStartedAtOnceAfterAnInterruptedOneSucceedsThroughAFreshServer)
{
    const struct {
        const char* name;
        Cut cut;
    } cuts[] = {{"SIGTERM to the server", Cut::TermServer}, {"SIGKILL to the server", Cut::KillServer}};
    unsigned seed = 0;
    for (const auto& cut : cuts) {
        for (const Point& point : kPoints) {
            SCOPED_TRACE(std::string(cut.name) + " at the " + point.name);
            ++seed;
            // The server of the interrupted flash, so that it can be signalled.
            ASSERT_TRUE(serverEnds(60s)) << "the last flash's server did not end";
            children_.push_back(spawn({VEMO_SERVER_PATH}));
            Child& server = children_.back();
            ASSERT_TRUE(vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, 30s))
                << "the server did not come up";
            phone_->engine().clearRequests();
            // A flash cut by the server's end is held at its point until
            // then: the phone leaves one request unanswered from there on.
            vemo::sim::FaultRule silent;
            silent.fault.kind = vemo::sim::FaultKind::Drop;
            silent.match = point.unanswered;
            silent.times = -1;
            if (point.after.empty()) {
                phone_->engine().armFault(silent);
            }
            const ImageSet cutSet = makeSet(seed);
            Child& cutFlash = startFlash(cutSet, path("cut-" + std::to_string(seed) + ".bin"));
            // The point: the phone's requests say the flash got there.
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            ASSERT_TRUE(reached(point, point.count, deadline)) << "the flash never got to the point";
            if (!point.after.empty()) {
                phone_->engine().armFault(silent);
                ASSERT_TRUE(reached(point, point.count + 1, deadline))
                    << "the flash did not go on to the unanswered request";
            }
            ::kill(server.pid, cut.cut == Cut::TermServer ? SIGTERM : SIGKILL);
            EXPECT_EQ(result(cutFlash).rfind("result 0 ", 0), 0u);
            // The phone stays in the boot loader or the programmer.
            EXPECT_EQ(phone_->engine().mode(), point.leftIn);
            phone_->engine().clearRules();
            // The technician flashes again at once; a server that is still
            // stopping sends the client on to a fresh one.
            const ImageSet set = makeSet(seed + 100);
            Child& flash = startFlash(set, path("flash-" + std::to_string(seed) + ".bin"));
            EXPECT_EQ(result(flash), "result 1") << debugLog();
            expectPartitionsHold(set);
            server.wait();
        }
    }
}

// The technician's client dies in the middle of a flash and the technician
// flashes again at once, through the server that ran the orphaned flash:
// the server aborts that flash, frees its phone lock and starts the new
// flash once the aborted one has ended; the new flash meets the phone in
// its programmer and succeeds, and nothing cuts it after. Both runs write
// the port's debug log: no hole, and the new run's lines are all there.
TEST_F(InterruptedFlashE2eTest, TheFlashStartedAtOnceAfterItsClientDiedMidFlashSucceeds)
{
    const struct {
        const Point& point;
        int signal;
    } cases[] = {
        {kClientPoints[0], SIGKILL},
        {kClientPoints[1], SIGKILL},
        {kClientPoints[2], SIGKILL},
        {kClientPoints[0], SIGTERM},
        {kClientPoints[1], SIGTERM},
        {kClientPoints[2], SIGTERM},
    };
    unsigned seed = 50;
    for (const auto& killed : cases) {
        SCOPED_TRACE(
            std::string("client killed by signal ") + std::to_string(killed.signal) + " at the " + killed.point.name);
        ++seed;
        ASSERT_TRUE(serverEnds(60s)) << "the last flash's server did not end";
        phone_->engine().clearRequests();
        const ImageSet cutSet = makeSet(seed);
        Child& cutFlash = startFlash(cutSet, path("cut-" + std::to_string(seed) + ".bin"));
        ASSERT_TRUE(reached(killed.point, killed.point.count, std::chrono::steady_clock::now() + 120s))
            << "the flash never got to the point";
        ::kill(cutFlash.pid, killed.signal);
        EXPECT_EQ(cutFlash.wait(), 128 + killed.signal);

        const ImageSet set = makeSet(seed + 100);
        Child& flash = startFlash(set, path("flash-" + std::to_string(seed) + ".bin"));
        EXPECT_EQ(result(flash), "result 1") << debugLog();
        expectPartitionsHold(set);
        const std::string log = debugLog();
        EXPECT_EQ(log.find('\0'), std::string::npos) << "a hole in the debug log";
        EXPECT_TRUE(log.ends_with("Exit multi-image download with status 0x00000000\n")) << log;
    }
}

// A chain of killed clients while the server still aborts the first one's
// flash, on a phone whose programmer answers its first hello 5 s after the
// boot loader's go (within the hello's tries: a flash left alone
// succeeds): A is killed right after the go; B, the technician's retry with
// other images, starts at once and is killed as soon as its request reached
// the server, while its operation waits for A's abort; C starts at once.
// A client of the station holds the phone throughout, so that all of them
// meet one server. C succeeds, well within the 30 s the server lets an
// operation wait for the aborts on its port, with its own images in the
// phone; what the phone received after each death carries none of the dead
// client's images.
TEST_F(InterruptedFlashE2eTest, AfterAChainOfKilledClientsTheNextFlashSucceedsAndNoDeadClientsImagesArrive)
{
    children_.push_back(spawn({SARN_SWD_PROGRAM, std::to_string(phone_->portNumber()), path("holder.bin"), "hold"}));
    ASSERT_EQ(children_.back().readLine(120s), "holding 1");
    phone_->engine().withPhone([](vemo::sim::PhoneState& state) {
        state.flash.knobs.programmerStartMs = 5000;
        return 0;
    });
    phone_->engine().clearRequests();
    const ImageSet first = makeSet(301);
    Child& a = startFlash(first, path("chain-a.bin"));
    ASSERT_TRUE(reached(kClientPoints[1], kClientPoints[1].count, std::chrono::steady_clock::now() + 120s))
        << "the flash never got to the boot loader's go";
    const pid_t server = vemo::viaserver::test::serverProcess(folder_.path() / "run");
    ASSERT_GT(server, 0);
    const auto beforeRetry = vemo::viaserver::test::threadsNamed(server, "component");
    // What the phone receives from just before each death on counts as
    // after it.
    const std::uint64_t aDied = phone_->engine().requestCount();
    ::kill(a.pid, SIGKILL);
    EXPECT_EQ(a.wait(), 128 + SIGKILL);

    const ImageSet retry = makeSet(302);
    Child& b = startFlash(retry, path("chain-b.bin"));
    ASSERT_TRUE(newOperationThread(server, beforeRetry)) << "the retry's request never reached the server";
    const std::uint64_t bDied = phone_->engine().requestCount();
    ::kill(b.pid, SIGKILL);
    EXPECT_EQ(b.wait(), 128 + SIGKILL);

    const ImageSet last = makeSet(303);
    const auto started = std::chrono::steady_clock::now();
    Child& c = startFlash(last, path("chain-c.bin"));
    EXPECT_EQ(result(c), "result 1") << debugLog();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LT(took, 30s);
    std::printf("the flash after the chain took %.1f s\n", static_cast<double>(took.count()) / 1000);
    expectPartitionsHold(last);
    EXPECT_EQ(carriesImagesOf(first, aDied), "") << "A's images reached the phone after A's death";
    EXPECT_EQ(carriesImagesOf(retry, bDied), "") << "B's images reached the phone after B's death";
    EXPECT_NE(carriesImagesOf(last, bDied), "") << "the search finds no image at all";
}

// A flash cut while the phone takes its final reset (the server killed as
// the programmer's reset arrives) leaves a phone that reboots, silent for
// 15 s. The flash the technician starts at once, through a fresh server,
// waits for it: the port's runs of probes that find nothing meanwhile do
// not end the wait for its first detection, which lasts up to 20 s.
TEST_F(InterruptedFlashE2eTest, AFlashStartedWhileThePhoneRebootsFromACutFlashWaitsForIt)
{
    phone_->engine().withPhone([](vemo::sim::PhoneState& state) {
        state.config.rebootTime = 15s;
        return 0;
    });
    children_.push_back(spawn({VEMO_SERVER_PATH}));
    Child& server = children_.back();
    ASSERT_TRUE(vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, 30s)) << "the server did not come up";
    phone_->engine().clearRequests();
    Child& cutFlash = startFlash(makeSet(200), path("cut.bin"));
    // The programmer's reset (0x0B) after the modem image's open.
    const Point reset{"final reset", {0x1B, 0x05}, {vemo::sim::streaming::kReset}, 1, {}, vemo::sim::PhoneMode::Off};
    ASSERT_TRUE(reached(reset, reset.count, std::chrono::steady_clock::now() + 120s))
        << "the flash never reset the phone";
    ::kill(server.pid, SIGKILL);
    const std::uint64_t cutAt = phone_->engine().requestCount();

    const ImageSet set = makeSet(201);
    Child& flash = startFlash(set, path("flash.bin"));
    EXPECT_EQ(result(flash), "result 1") << debugLog();
    expectPartitionsHold(set);
    // The wait spanned the silence: a whole run of probes, up to its last
    // (the streaming hello), reached the phone while it was still off.
    std::string heardOff;
    for (const auto& received : phone_->engine().requests(cutAt)) {
        if (received.mode == vemo::sim::PhoneMode::Off) {
            heardOff.append(received.bytes.begin(), received.bytes.end());
        }
    }
    EXPECT_NE(heardOff.find(vemo::sim::streaming::kHostText), std::string::npos)
        << "no run of probes went unanswered while the phone rebooted";
    EXPECT_EQ(result(cutFlash).rfind("result 0 ", 0), 0u);
    server.wait();
}

// A port whose phone answers nothing: the flash's wait for the port's first
// detection lasts its whole bound (20 s), and the flash fails then.
TEST_F(InterruptedFlashE2eTest, AFlashOnAPortWithoutAPhoneFailsAtTheDetectionBound)
{
    phone_->engine().setMode(vemo::sim::PhoneMode::Off);
    const auto started = std::chrono::steady_clock::now();
    Child& flash = startFlash(makeSet(1), path("none.bin"));
    EXPECT_EQ(result(flash), kFlashFailed);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 20s);
    EXPECT_LT(took, 50s);
}

} // namespace
