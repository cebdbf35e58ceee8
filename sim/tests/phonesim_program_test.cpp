// vemo-phonesim as a program: started, used over its port and its control
// socket, and ended by "quit".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/local_socket.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial_device.h"
#include "sim/nv_store.h"
#include "sim/tests/flash_requests.h"
#include "sim/tests/nv_requests.h"
#include "sim/tests/wire_client.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using platform::IoStatus;

// Runs the built vemo-phonesim binary through popen, with its registry and runtime folders
// redirected into a per-process temporary folder, and talks to it over its port and its control
// socket.
class PhonesimProgramTest : public ::testing::Test {
protected:
    // Outside CTest the binary's folder is unknown, so the tests are skipped.
    void SetUp() override
    {
        const char* binaries = std::getenv("VEMO_BINARY_DIR");
        if (!binaries) {
            GTEST_SKIP() << "VEMO_BINARY_DIR is not set (run under CTest)";
        }
        program_ = std::filesystem::path(binaries) / "sim" / "vemo-phonesim";
        folder_ = std::filesystem::temp_directory_path() / ("vemo-phonesim-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "registry");
        // Both folders are then placed in the environment, which the programs started by popen
        // inherit, so their port registrations and sockets stay inside this test's folder.
        std::filesystem::create_directories(folder_ / "runtime");
        ::setenv("VEMO_REGISTRY_DIR", (folder_ / "registry").c_str(), 1);
        ::setenv("VEMO_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    }
    void TearDown() override
    {
        // folder_ is still empty when SetUp skipped before setting it, and then there is nothing
        // to remove.
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // Starts the program and reads its first line; nullptr when it failed.
    FILE* start(const std::string& arguments, std::string& line)
    {
        // Standard error goes into the pipe as well, so an error message can be the first line
        // read.
        const std::string command = program_.string() + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[1024] = {};
        // fgets waits for the first line or the end of the output; if nothing arrives, line keeps
        // its old value.
        if (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
            line = buffer;
        }
        return pipe;
    }

    // Sends one command line over a fresh connection and reads until the answer holds a newline. A
    // failed connect yields an explanatory text instead, and a read error or timeout returns
    // whatever arrived so far.
    std::string control(const std::filesystem::path& path, const std::string& command)
    {
        auto socket = platform::LocalSocket::connect(path);
        if (!socket) {
            return "no control socket: " + socket.error().message();
        }
        const std::string text = command + "\n";
        (void)socket->writeAll(view(text), 5000ms);
        std::string answer;
        std::uint8_t buffer[256];
        while (answer.find('\n') == std::string::npos) {
            const auto io = socket->read(buffer, 5000ms);
            if (io.status != platform::IoStatus::Ok) {
                break;
            }
            answer.append(reinterpret_cast<char*>(buffer), io.count);
        }
        return answer;
    }

    std::filesystem::path program_;
    std::filesystem::path folder_;
};

TEST_F(PhonesimProgramTest, RunsOnItsPortSavesItsNvAndEndsOnQuit)
{
    const auto nv = folder_ / "nv.txt";
    std::ofstream(nv) << "item 0 ro: 01 00 00 00\n";
    const auto socket = folder_ / "runtime" / "phone.sock";
    std::string line;
    // The ESN option overrides the file's item 0, and --save-nv writes the items back to the file
    // on exit.
    FILE* pipe = start("--com 61 --nv " + nv.string() + " --save-nv --esn 1234ABCD --control " + socket.string(), line);
    ASSERT_NE(pipe, nullptr);
    std::istringstream words(line);
    std::string name, port, device, controlText;
    // The first line reads "vemo-phonesim: COM61 <device> control=<socket>".
    words >> name >> port >> device >> controlText;
    ASSERT_EQ(name, "vemo-phonesim:") << line;
    EXPECT_EQ(port, "COM61");
    EXPECT_EQ(controlText, "control=" + socket.string());
    // The port number was registered with the device path the program printed.
    EXPECT_EQ(platform::PortMap::devicePath(61).value(), device);

    // A second phone cannot take the same number.
    std::string refused;
    FILE* second = start("--com 61 --no-control", refused);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(refused.find("vemo-phonesim:"), std::string::npos);
    // The second program prints its refusal and exits with status 1.
    EXPECT_EQ(WEXITSTATUS(pclose(second)), 1) << refused;

    platform::SerialDevice port61;
    ASSERT_TRUE(port61.open(device).ok());
    testing::WireClient client(
        [&](std::span<std::uint8_t> buffer, Milliseconds timeout) {
            const auto io = port61.read(buffer, timeout);
            return testing::ClientRead{io.count, io.status == IoStatus::DeviceLost};
        },
        [&](ByteView bytes) { return port61.writeAll(bytes, 5000ms).ok(); });
    // Item 0 reads back as the ESN given on the command line, not as the file's value.
    EXPECT_EQ(getU32(client.ask(testing::nvRequest(testing::kNvRead, 0, 3)), 3), 0x1234ABCDu);
    // The status at offset 131 of the write reply is 0.
    EXPECT_EQ(getU16(client.ask(testing::nvRequest(testing::kNvWrite, 16, 131, Bytes{0x99})), 131), 0);

    const std::string info = control(socket, "info");
    // The two requests above are counted, and only the start of the answer is checked.
    EXPECT_EQ(info.rfind("OK mode=diag online=1 requests=2 port=COM61", 0), 0u);
    // The phone reports the line rate the host set on its side (115200 8N1
    // after the open).
    EXPECT_NE(info.find(" rate=115200\n"), std::string::npos) << info;
    EXPECT_EQ(control(socket, "quit"), "OK\n");
    const int status = pclose(pipe);
    // quit ends the program normally, with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // After the program ends, its port registration and its socket file are gone.
    EXPECT_FALSE(platform::PortMap::devicePath(61).ok());
    EXPECT_FALSE(std::filesystem::exists(socket));
    auto saved = NvStore::load(nv);
    ASSERT_TRUE(saved.ok());
    NvRecord record;
    EXPECT_EQ(saved->read(16, record), kNvDone);
    EXPECT_EQ(record[0], 0x99);
    EXPECT_EQ(saved->read(0, record), kNvDone);
    // The saved file holds the command line's ESN in item 0.
    EXPECT_EQ(getU32(record, 0), 0x1234ABCDu);
}

TEST_F(PhonesimProgramTest, RefusesBadOptionsAndBadNvFiles)
{
    const auto nv = folder_ / "bad.txt";
    std::ofstream(nv) << "item 1: zz\n";
    // Each of these argument lists must end the program with a nonzero status and a first line
    // that starts with the program's name. They are COM 0, an unknown option, --save-nv without
    // --nv, a file with bad hex and a build text of 256 characters.
    for (const std::string& arguments : {std::string("--com 0"), std::string("--frobnicate"), std::string("--save-nv"),
             std::string("--nv ") + nv.string(), "--build-text " + std::string(256, 'x')}) {
        std::string line;
        FILE* pipe = start(arguments, line);
        ASSERT_NE(pipe, nullptr);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << arguments;
        EXPECT_EQ(line.rfind("vemo-phonesim: ", 0), 0u) << arguments << ": " << line;
    }
}

TEST_F(PhonesimProgramTest, ControlSubcommandTalksToTheRunningPhone)
{
    std::string line;
    // The build text given here is reported back by the build-id command below.
    FILE* pipe = start("--com 62 --build-text 'M6500 KWEL 2.1'", line);
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(line.rfind("vemo-phonesim: COM62 ", 0), 0u) << line;

    struct Case {
        std::string arguments;
        int status;
        const char* answer; // what the output starts with
    } cases[] = {
        {"control info", 0, "OK mode=diag online=1 requests=0 port=COM62"},
        {"--com 62 control nv-write 71 0102", 0, "OK\n"},
        {"control nv-read 71", 0, "OK 01 02\n"},
        {"control help fault", 0, "fault drop|delay|"},
        {"control build-id", 0, "OK \"M6500 KWEL 2.1\" \"PHONESIM\"\n"},
        // Words with blanks and quotes reach the phone whole.
        {"control emit-message 3 10 'a \"quoted\" %d' 'file name.c' 5", 0, "OK\n"},
        {"control every 60000 -1 emit 00", 0, "OK "},
        {"control frobnicate", 1, "ERR unknown command"},
        {"control", 2, "vemo-phonesim: control needs a command"},
        {"--com 63 control info", 1, "vemo-phonesim: "},
        // The phone's options also right after the word.
        {"control --com 62 nv-read 71", 0, "OK 01 02\n"},
        {"control --com=62 info", 0, "OK mode=diag"},
        {"control --control " + (folder_ / "runtime" / "phonesim-COM62.sock").string() + " info", 0, "OK mode=diag"},
        {"control --com 63 info", 1, "vemo-phonesim: "},
        {"control --com", 2, "vemo-phonesim: --com needs a value\n"},
        {"control --com 0 info", 2, "vemo-phonesim: --com: 0 is not a port number from 1 to 100\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        FILE* client = start(c.arguments, output);
        ASSERT_NE(client, nullptr);
        char buffer[1024];
        // Reads the rest of the output until the program closes it.
        while (std::fgets(buffer, sizeof buffer, client)) {
            output += buffer;
        }
        const int status = pclose(client);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.arguments << ": " << output;
        EXPECT_EQ(output.rfind(c.answer, 0), 0u) << c.arguments << ": " << output;
    }
    // With two phones a command names its phone, before or after the word;
    // the refusal says so in our words alone (no system error text).
    std::string second;
    FILE* other = start("--com 65", second);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(second.rfind("vemo-phonesim: COM65 ", 0), 0u) << second;
    std::string several;
    // With COM62 and COM65 both running, a command that names neither phone is refused with exit
    // status 1.
    FILE* unnamed = start("control info", several);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(WEXITSTATUS(pclose(unnamed)), 1);
    EXPECT_EQ(several, "vemo-phonesim: several simulated phones run: name one with --com or --control\n");
    // Both ways of naming a phone, with the option after the word or before it, can end that
    // phone.
    for (const char* arguments : {"control --com 65 quit", "--com 62 control quit"}) {
        std::string quit;
        FILE* client = start(arguments, quit);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(WEXITSTATUS(pclose(client)), 0) << arguments;
        EXPECT_EQ(quit, "OK\n") << arguments;
    }
    EXPECT_EQ(WEXITSTATUS(pclose(other)), 0);
    // Both phone programs end with status 0 after quit.
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 0);
}

TEST_F(PhonesimProgramTest, KeepsTheFlashInItsFolder)
{
    // partition-5.bin is placed before the start, so the program finds it in its folder.
    const auto flash = folder_ / "flash";
    std::filesystem::create_directories(flash);
    const Bytes held{1, 2, 3, 4, 5};
    std::ofstream(flash / "partition-5.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(held.data()), static_cast<std::streamsize>(held.size()));
    const auto socket = folder_ / "runtime" / "flash.sock";
    std::string line;
    FILE* pipe = start("--com 64 --flash " + flash.string() + " --control " + socket.string(), line);
    ASSERT_NE(pipe, nullptr);
    // Whatever fails below, the program ends.
    struct Guard {
        std::function<void()> end;
        ~Guard() { end(); }
    } quit{[&] {
        // pipe is set to nullptr after the normal quit below, and then the guard does nothing. On
        // an early return, the guard quits and closes the program itself.
        if (pipe) {
            control(socket, "quit");
            pclose(pipe);
        }
    }};
    std::istringstream words(line);
    std::string name, portName, device;
    words >> name >> portName >> device;
    ASSERT_EQ(portName, "COM64") << line;

    std::string skipped;
    // An empty result from the helper skips the flash listing check.
    const std::string expected = testing::hashlibPaddedSha1(held, 1, skipped);
    if (!expected.empty()) {
        auto connection = platform::LocalSocket::connect(socket);
        ASSERT_TRUE(connection.ok());
        (void)connection->writeAll(view("flash\n"), 5000ms);
        std::string answer;
        std::uint8_t buffer[4096];
        // Reads until the listing contains "OK" or a read fails.
        while (answer.find("OK") == std::string::npos) {
            const auto io = connection->read(buffer, 5000ms);
            if (io.status != platform::IoStatus::Ok) {
                break;
            }
            answer.append(reinterpret_cast<char*>(buffer), io.count);
        }
        EXPECT_NE(answer.find("partition 5 size=5 sha1=" + expected), std::string::npos) << answer;
    }

    platform::SerialDevice port;
    ASSERT_TRUE(port.open(device).ok()) << device;
    testing::WireClient client(
        [&](std::span<std::uint8_t> buffer, Milliseconds timeout) {
            const auto io = port.read(buffer, timeout);
            return testing::ClientRead{io.count, io.status == IoStatus::DeviceLost};
        },
        [&](ByteView bytes) { return port.writeAll(bytes, 5000ms).ok(); });
    using testing::operator+;
    // Each ASSERT below stops the test at the first wrong answer, and the guard then ends the
    // program.
    ASSERT_EQ(client.ask({0x3A}), Bytes{0x3A});
    ASSERT_EQ(client.ask(testing::kelbGo(0, 0)), Bytes{0x02});
    const Bytes hello = client.ask(testing::streamingHello());
    ASSERT_FALSE(hello.empty());
    ASSERT_EQ(hello[0], 0x02);
    ASSERT_EQ(client.ask(testing::multiImageOpen(1)), (Bytes{0x1C, 0x00}));
    ASSERT_EQ(client.ask(testing::streamWrite(0, {9, 8, 7})), Bytes{0x08} + testing::le32(0));
    ASSERT_EQ(client.ask({0x15}), Bytes{0x16});

    EXPECT_EQ(control(socket, "quit"), "OK\n");
    const int status = pclose(pipe);
    // Cleared so the guard does not quit and close the program a second time.
    pipe = nullptr;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream written(flash / "partition-1.bin", std::ios::binary);
    // The stream write's 3 bytes were stored as partition 1 once the program ended.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(written), {}), (Bytes{9, 8, 7}));
    // The file gives read and write to its owner only.
    EXPECT_EQ(std::filesystem::status(flash / "partition-1.bin").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The partition placed before the start is kept.
    EXPECT_TRUE(std::filesystem::exists(flash / "partition-5.bin"));

    // A flash folder that is a file is refused.
    std::string refused;
    // The partition 1 image file is passed as the flash folder, and the program must refuse it.
    FILE* bad = start("--flash " + (flash / "partition-1.bin").string(), refused);
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(WEXITSTATUS(pclose(bad)), 0);
    EXPECT_NE(refused.find("is not a folder"), std::string::npos) << refused;
}

} // namespace
} // namespace vemo::sim
