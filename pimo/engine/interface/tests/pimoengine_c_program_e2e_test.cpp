// libpimoengine as a C program meets it: pimoengine_driver.c is compiled as
// C with the flags pkg-config gives for the build tree's pimoengine.pc and
// runs one engine operation per invocation against vemo-server and a
// simulated phone; its callbacks append to a file the test reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pimo/engine/script/tests/engine_e2e_fixture.h"
#include "pimo/engine/tests/test_folder.h"

namespace vemo::pimo {
namespace {

using namespace test;

// The status stays -1 when popen fails or the child does not exit normally; output holds stdout
// and stderr together.
struct Outcome {
    int status = -1;
    std::string output;
};

Outcome runProgram(const std::string& command)
{
    Outcome outcome;
    // The shell merges stderr into the pipe, so messages from the compiler and the driver appear
    // in the assertion messages.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        outcome.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // Only a normal exit passes on its exit code; a child ended by a signal reports -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class PimoEngineCProgramTest : public EngineE2eFixture {
protected:
    // The driver is compiled once for the whole suite. A failed ASSERT here does not stop the
    // tests; instead SetUp skips each test, because the program path is empty or the file was
    // never made.
    static void SetUpTestSuite()
    {
        const char* binary = std::getenv("VEMO_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        // pkg-config is pointed at the build tree's pkgconfig folder, so the flags describe the
        // library that was just built, not an installed one.
        const Outcome flags = runProgram(
            "PKG_CONFIG_PATH='" + std::string(binary) + "/pkgconfig' pkg-config --cflags --libs pimoengine");
        ASSERT_EQ(flags.status, 0) << flags.output;
        std::string compilerFlags = flags.output;
        // The trailing spaces and newline are cut off, so further options can be appended to the
        // flags.
        compilerFlags.erase(compilerFlags.find_last_not_of(" \n") + 1);
        program() = (programFolder().path() / "pimoengine_driver").string();
        // The source is forced to compile as C11 with -pedantic and -Werror, so any warning that
        // the public header or the driver raises in C fails the build.
        const Outcome compiled = runProgram(std::string(VEMO_C_COMPILER)
            + " -x c -std=c11 -pedantic -Wall -Wextra -Werror '" PIMOENGINE_DRIVER_SOURCE "' -o '" + program() + "' "
            + compilerFlags + " -pthread " VEMO_C_SANITIZER_FLAGS);
        ASSERT_EQ(compiled.status, 0) << compiled.output;
    }
    void SetUp() override
    {
        // This covers both failures in SetUpTestSuite: pkg-config failed before the path was set,
        // or the compile left no file at the path.
        if (program().empty() || !std::filesystem::exists(program())) {
            GTEST_SKIP() << "the driver did not compile";
        }
        EngineE2eFixture::SetUp();
    }

    // One invocation; the port is a phone's number or any text.
    Outcome drive(const std::string& port, const std::string& arguments)
    {
        // The driver takes the callbacks file, then the port, then the operation and its
        // arguments. The first two are quoted here; the caller quotes the arguments it passes.
        return runProgram("'" + program() + "' '" + callbacks() + "' '" + port + "' " + arguments);
    }
    std::string callbacks() const { return (folder_.path() / "callbacks.txt").string(); }
    std::string callbackLines() const
    {
        std::ifstream in(callbacks());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string logs() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            const auto name = entry.path().filename().string();
            // Only files whose names start with PIMO_PYTHON count as logs, such as
            // PIMO_PYTHON99_______x_y.log in the failed-connect test.
            if (name.rfind("PIMO_PYTHON", 0) == 0) {
                std::ifstream in(entry.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return all;
    }

    static std::string& program()
    {
        // A static, so the path set in SetUpTestSuite stays visible to every test of the suite.
        static std::string path;
        return path;
    }
    static TestFolder& programFolder()
    {
        // Holds the compiled driver for as long as the process runs, apart from each test's own
        // folder.
        static TestFolder folder;
        return folder;
    }
};

TEST_F(PimoEngineCProgramTest, OpenCloseOpenAndCallsWithoutAnEngine)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const Outcome run = drive(std::to_string(target.portNumber()), "lifecycle");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("result 0"), std::string::npos) << run.output;
}

TEST_F(PimoEngineCProgramTest, ReadsThePhoneSoftwareVersionAndTheProgramVersion)
{
    sim::SimulatedPhone& target = phone();
    sim::SimulatedPhone& bare = phone(true);
    ASSERT_FALSE(HasFailure());
    Outcome run = drive(std::to_string(target.portNumber()), "swversion");
    EXPECT_NE(run.output.find("swversion 1 VEMO-SW 7.31\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("status 0 No Error\n"), std::string::npos) << run.output;
    // Before any progress has been reported, the driver shows range 0, position 0 and the text
    // "#".
    EXPECT_NE(run.output.find("progress 0 0 #\n"), std::string::npos) << run.output;

    // The bare phone has no item 2808: 0 and an NV status code.
    run = drive(std::to_string(bare.portNumber()), "swversion");
    // The failed read prints 0 and a null version, and the status is not 0.
    EXPECT_NE(run.output.find("swversion 0 (null)\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("status 0 "), std::string::npos) << run.output;

    run = drive(std::to_string(target.portNumber()), "version");
    // The program version has four parts: the expected version with ".0" appended.
    EXPECT_NE(run.output.find("version " VEMO_EXPECTED_VERSION ".0\n"), std::string::npos) << run.output;
}

TEST_F(PimoEngineCProgramTest, AbortFromASecondThreadEndsTheRunAndStaysSet)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    // Unscaled: the restart's first wait (15 s) is far longer than the abort takes.
    ::setenv("VEMO_TIME_SCALE", "1", 1);
    const Outcome run = drive(std::to_string(target.portNumber()), "restart-aborted");
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    // The lines are expected in this order: the aborted restart returns 1, a second call returns 1
    // because the flag is still set, and after the clear the call returns 0.
    EXPECT_NE(run.output.find("restart 1\nagain 1\ncleared 0\n"), std::string::npos) << run.output;
    // The callbacks file shows that the restart had begun talking to the phone before the abort
    // ended it.
    EXPECT_NE(callbackLines().find("text Trying to communicate ...\n"), std::string::npos) << callbackLines();
}

TEST_F(PimoEngineCProgramTest, FailedConnectAndRestoreKeepTheSpcOutOfTheLogs)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    // A port text cannot move the logs: only letters, digits, "_" and "-"
    // reach the file name.
    Outcome run = drive("99/../../x y", "open");
    EXPECT_NE(run.output.find("open 1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("status -50"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "PIMO_PYTHON99_______x_y.log"));

    // Both restores use files that do not exist and fail. Each is given a distinct SPC (314159 and
    // 271828), so the searches below can show that neither reached any log.
    run = drive(std::to_string(target.portNumber()),
        "restorebrt '" + (folder_.path() / "none.brt").string() + "' 314159");
    EXPECT_NE(run.output.find("result 1\n"), std::string::npos) << run.output;
    run = drive(std::to_string(target.portNumber()),
        "restorezrn '" + (folder_.path() / "none.zrn").string() + "' 2 271828");
    EXPECT_NE(run.output.find("result 1\n"), std::string::npos) << run.output;
    const std::string all = logs();
    // The logs must not be empty, or the two absence checks below would pass trivially.
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(all.find("314159"), std::string::npos);
    EXPECT_EQ(all.find("271828"), std::string::npos);
}

TEST_F(PimoEngineCProgramTest, ZrnRestoreOnTheCallersContextResetsThePhoneUnlessTheFlagSaysNot)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    // Reads item 10 directly from the simulated phone's NV store; an empty vector means the read
    // failed.
    const auto item10 = [&target] {
        return target.engine().withPhone([](sim::PhoneState& state) {
            sim::NvRecord record;
            return state.nv.read(10, record) == sim::kNvDone ? std::vector<std::uint8_t>(record.begin(), record.end())
                                                             : std::vector<std::uint8_t>();
        });
    };
    const auto backedUp = item10();
    ASSERT_FALSE(backedUp.empty());
    const std::string port = std::to_string(target.portNumber());
    const std::string zrn = (folder_.path() / "own.zrn").string();
    // The driver backs up the phone's current NV state into own.zrn; that state is what each
    // restore below must bring back.
    Outcome run = drive(port, "handle-backupzrn '" + zrn + "' 000000");
    ASSERT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;

    // Any non-zero flag skips the reset after the restore; zero keeps it.
    // (The wait for the phone's return after that reset is longer than the
    // server's scaled wait here; the agent's own tests cover the return.)
    const struct {
        const char* flag;
        int resets;
    } cases[] = {{"2", 0}, {"1", 0}, {"0", 1}};
    for (const auto& c : cases) {
        // Item 10 is overwritten with 0x5a bytes of the same size, so the restore has a difference
        // to undo.
        target.engine().withPhone([size = backedUp.size()](sim::PhoneState& state) {
            const std::vector<std::uint8_t> other(size, 0x5a);
            state.nv.setItem(10, other, false);
        });
        // Requests are counted from this point on, so only this run's reset requests are seen.
        const auto before = target.engine().requestCount();
        run = drive(port, "handle-restorezrn '" + zrn + "' " + c.flag + " 000000");
        EXPECT_NE(run.output.find("open 0\n"), std::string::npos) << c.flag << run.output;
        if (c.resets == 0) {
            // The full success lines are required only when the reset is skipped, because the wait
            // after a reset outlasts the server's scaled wait.
            EXPECT_NE(run.output.find("status 0 No Error\nresult 0\n"), std::string::npos) << c.flag << run.output;
        }
        EXPECT_EQ(item10(), backedUp) << c.flag;
        int resets = 0;
        for (const auto& request : target.engine().requests(before)) {
            // A request counts as a reset when its first two bytes are 0x29 and 2.
            resets += request.bytes.size() >= 2 && request.bytes[0] == 0x29 && request.bytes[1] == 2;
        }
        EXPECT_EQ(resets, c.resets) << "flag " << c.flag;
    }
}

// The tests' phone: the fixture's phone with the read-only item 443.
sim::SimulatedPhone& productPhone(EngineE2eFixture& fixture, sim::SimulatedPhone& phone)
{
    (void)fixture;
    // The item is stored with its read-only flag set. Its bytes 1, 2, 3, 4 read as a little-endian
    // integer are 0x04030201, which is 67305985, the value the tests below expect.
    phone.engine().withPhone([](sim::PhoneState& state) {
        const std::vector<std::uint8_t> locked{1, 2, 3, 4};
        state.nv.setItem(443, locked, true);
    });
    return phone;
}

// Collects the positions reported for one range, in order. For example, "progress 25 0" and
// "progress 25 10" give "0,10,".
std::string callbackProgress(const std::string& lines, int range)
{
    std::string positions;
    const std::string prefix = "progress " + std::to_string(range) + " ";
    for (std::size_t at = lines.find(prefix); at != std::string::npos; at = lines.find(prefix, at + 1)) {
        // A match counts only at the start of a line, so a text line that happens to contain the
        // same words is skipped.
        if (at == 0 || lines[at - 1] == '\n') {
            // The position is the rest of the line after the prefix; the newline is left out.
            positions += lines.substr(at + prefix.size(), lines.find('\n', at) - at - prefix.size()) + ",";
        }
    }
    return positions;
}

TEST_F(PimoEngineCProgramTest, ConvertsAPlainIniIntoThePhoneAsTheOracleComputes)
{
    sim::SimulatedPhone& target = productPhone(*this, phone());
    ASSERT_FALSE(HasFailure());
    const Outcome run = drive(std::to_string(target.portNumber()),
        "convert-download '" PIMOENGINE_TEST_DIR "/plain.ini' '" PIMOENGINE_TEST_DIR "/product.py'");
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    // The read-only item: its status stays, the download went on.
    EXPECT_NE(run.output.find("status -537 "), std::string::npos) << run.output;
    const std::string lines = callbackLines();
    EXPECT_EQ(callbackProgress(lines, 25), "0,10,20,25,") << lines;
    // 14 NV items and three named records (element, file, attributes).
    EXPECT_EQ(callbackProgress(lines, 15), "0,10,15,") << lines;

    const std::string checked = test::runCommand(
        std::string("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/conversion_oracle.py ") + VEMO_PHONESIM_PATH + " "
        + target.controlPath().string() + " " PIMOENGINE_TEST_DIR "/plain.ini "
        + PIMOENGINE_TEST_DIR "/product.py Locked");
    EXPECT_EQ(checked, "checked 24\n");
    // The read-only item still holds 1 2 3 4, which is 67305985, so the download did not overwrite
    // it.
    EXPECT_EQ(fromPhone(target, "nv-read 443", "<I", 0), "67305985\n");
    // The keyless lines reached the script, whose error went to the log.
    EXPECT_NE(logs().find("no field for ''"), std::string::npos);
}

TEST_F(PimoEngineCProgramTest, UploadWritesOneContentLinePerInputLine)
{
    sim::SimulatedPhone& target = productPhone(*this, phone());
    ASSERT_FALSE(HasFailure());
    const std::string ini = (folder_.path() / "upload.ini").string();
    // The lines become, in order: the comment and the empty line copied as they are; "Locked="
    // with the phone's value; "Elem=" with no spaces; "=" for the keyless "Foo"; and "Byte="
    // empty, because its item is inactive.
    std::ofstream(ini) << "# values\nLocked = 0\n\n  Elem=\nFoo\nByte = 1\n";
    const std::string content = (folder_.path() / "content.ini").string();
    const Outcome run = drive(std::to_string(target.portNumber()),
        "upload '" + ini + "' '" PIMOENGINE_TEST_DIR "/product.py' '" + content + "'");
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    std::ifstream in(content);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // Item 443 holds 1 2 3 4; element 1877[1] starts 0x47 0x4e; 441 is inactive.
    EXPECT_EQ(written,
        "# values\nLocked=67305985\n\nElem=" + fromPhone(target, "nv-read 1877[1]", "<H", 0).substr(0, 5)
            + "\n=\nByte=\n");
}

// An upload that fails after the phone was read leaves the previous content
// ini as it was, and no temporary file beside it.
TEST_F(PimoEngineCProgramTest, AFailedUploadKeepsThePreviousContentIni)
{
    sim::SimulatedPhone& target = productPhone(*this, phone());
    ASSERT_FALSE(HasFailure());
    const std::filesystem::path folder = folder_.path() / "content";
    std::filesystem::create_directory(folder);
    const std::string ini = (folder_.path() / "upload.ini").string();
    std::ofstream(ini) << "A = 1\nB = 2\n";
    const std::string script = (folder_.path() / "finish.py").string();
    // The finish handler returns "Bad finish" instead of "OK", so the upload fails (-413) only
    // after every key has been read.
    std::ofstream(script) << "def HandleOnBegin(arg):\n    return 'OK'\n"
                             "def HandleNVItemUpload(key):\n    return 'new'\n"
                             "def HandleOnFinish(arg):\n    return 'Bad finish'\n";
    const std::string content = (folder / "content.ini").string();
    std::ofstream(content) << "A=old\nB=old\n";

    const Outcome run = drive(std::to_string(target.portNumber()),
        "upload '" + ini + "' '" + script + "' '" + content + "'");
    EXPECT_NE(run.output.find("result 1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("status -413 "), std::string::npos) << run.output;
    std::ifstream in(content);
    // The old content is still there, so the new lines never replaced the file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "A=old\nB=old\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The content file is the only one in the folder, so no temporary file was left beside it.
    EXPECT_EQ(names, std::vector<std::string>{"content.ini"});
}

// Each bad input fails with its status and leaves the phone untouched.
TEST_F(PimoEngineCProgramTest, FailedConversionsWriteNothing)
{
    sim::SimulatedPhone& target = productPhone(*this, phone());
    ASSERT_FALSE(HasFailure());
    const std::string ini = (folder_.path() / "one.ini").string();
    std::ofstream(ini) << "C0 = 77\n";
    struct Case {
        const char* name;
        // The script field is either a path, when it starts with "/", or the text of a script to
        // write to a file.
        const char* script; // null: the product script
        const char* iniPath; // null: the ini above
        const char* status;
        const char* progressText;
    };
    // A file that is not there is named in a message and the module's log.
    const Case cases[] = {
        {"missing ini", nullptr, "/nonexistent/plain.ini", "status -235 ",
            "Cannot read the plain ini \"/nonexistent/plain.ini\": No such file or directory"},
        {"missing script", "/nonexistent/product.py", nullptr, "status -234 ",
            "Cannot read the product script \"/nonexistent/product.py\": No such file or directory"},
        {"syntax error", "def HandleNVItemDownload(key, value)\n    pass\n", nullptr, "status -234 ", nullptr},
        {"no download function", "def HandleOnBegin(arg):\n    return 'OK'\n", nullptr, "status -400 ", nullptr},
        {"bad product",
            "def HandleOnBegin(arg):\n    return 'Bad product'\ndef HandleNVItemDownload(k, v):\n    pass\n", nullptr,
            "status -413 ", "Bad product"},
        {"integer", "def HandleOnBegin(arg):\n    return 5\ndef HandleNVItemDownload(k, v):\n    pass\n", nullptr,
            "status -413 ", nullptr},
        {"raises", "def HandleOnBegin(arg):\n    raise ValueError('no')\n", nullptr, "status -413 ", nullptr},
    };
    // Numbers the variant files, so each inline script gets a file of its own.
    int n = 0;
    for (const Case& c : cases) {
        std::string script = PIMOENGINE_TEST_DIR "/product.py";
        if (c.script != nullptr && c.script[0] == '/') {
            script = c.script;
        } else if (c.script != nullptr) {
            script = (folder_.path() / ("variant" + std::to_string(n++) + ".py")).string();
            std::ofstream(script) << c.script;
        }
        const Outcome run = drive(std::to_string(target.portNumber()),
            "convert-download '" + std::string(c.iniPath ? c.iniPath : ini) + "' '" + script + "'");
        EXPECT_NE(run.output.find("result 1\n"), std::string::npos) << c.name << run.output;
        EXPECT_NE(run.output.find(c.status), std::string::npos) << c.name << run.output;
        if (c.progressText) {
            // A failure with a message must show that message in three places: the driver's status
            // line, a "text" line in the callbacks file, and the log.
            EXPECT_NE(run.output.find(std::string(" ") + c.progressText + "\n"), std::string::npos) << run.output;
            EXPECT_NE(callbackLines().find(std::string("text ") + c.progressText + "\n"), std::string::npos)
                << c.name << callbackLines();
            EXPECT_NE(logs().find(c.progressText), std::string::npos) << c.name;
        }
    }
    // Item 450 was never written.
    const std::string shown = test::runCommand(
        std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string() + " control nv-read 450");
    // C0 would have been written to item 450. The phone still reports NV status 5 for that item,
    // so none of the failed runs wrote it.
    EXPECT_NE(shown.find("NV status 5"), std::string::npos) << shown;
    // The syntax-error case must leave Python's SyntaxError in a log.
    EXPECT_NE(logs().find("SyntaxError"), std::string::npos);
}

std::string pmOracle(const std::string& command, const std::string& path)
{
    // Runs pm_oracle.py with a command such as "decode" or a file kind, on a quoted path.
    return test::runCommand("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/pm_oracle.py " + command + " '" + path + "'");
}

TEST_F(PimoEngineCProgramTest, APmFileCarriesTheConversionIntoASecondPhone)
{
    sim::SimulatedPhone& first = productPhone(*this, phone());
    sim::SimulatedPhone& second = productPhone(*this, phone());
    ASSERT_FALSE(HasFailure());
    const std::string pm = (folder_.path() / "saved.pm").string();
    Outcome run = drive(std::to_string(first.portNumber()),
        "convert-save '" PIMOENGINE_TEST_DIR "/plain.ini' '" PIMOENGINE_TEST_DIR "/product.py' '" + pm + "'");
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    // The saved pm file has mode 0600: read and write for its owner only.
    EXPECT_EQ(std::filesystem::status(pm).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // What struct reads: the NV items first (C0 = 0 in item 450, C10 = 10 in
    // 460), then the element and the file with its attribute block.
    const std::string records = pmOracle("decode", pm);
    EXPECT_NE(records.find("item 450 00000000\n"), std::string::npos) << records;
    EXPECT_NE(records.find("item 460 0a000000\n"), std::string::npos) << records;
    EXPECT_NE(records.find("\nnamed ARRAY#1877#1# 01"), std::string::npos) << records;
    EXPECT_NE(records.find("\nnamed /cfg/Ravo.ini 0000524156"), std::string::npos) << records;
    EXPECT_NE(records.find(" att "), std::string::npos) << records;
    // Every item record comes before the first named record.
    EXPECT_LT(records.rfind("item "), records.find("named "));

    run = drive(std::to_string(second.portNumber()), "download-pm '" + pm + "'");
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    const std::string checked = test::runCommand(
        std::string("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/conversion_oracle.py ") + VEMO_PHONESIM_PATH + " "
        + second.controlPath().string() + " " PIMOENGINE_TEST_DIR "/plain.ini "
        + PIMOENGINE_TEST_DIR "/product.py Locked");
    EXPECT_EQ(checked, "checked 24\n");
}

// Files struct builds: read, written again, and refused when they lie.
TEST_F(PimoEngineCProgramTest, PmFilesFromPythonReadAndBadOnesAreRefused)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    struct Case {
        const char* file;
        bool good;
    };
    for (const Case& c : {Case{"example", true}, Case{"named-first", true}, Case{"truncated", false},
             Case{"huge", false}, Case{"missing", false}}) {
        const std::string in = (folder_.path() / (std::string(c.file) + ".pm")).string();
        const std::string out = (folder_.path() / (std::string(c.file) + "-again.pm")).string();
        // No file is made for "missing"; for every other case the oracle writes the input and
        // prints nothing on success.
        if (std::string(c.file) != "missing") {
            ASSERT_EQ(pmOracle(c.file, in), "") << c.file;
        }
        const Outcome run = drive(std::to_string(target.portNumber()), "pm-roundtrip '" + in + "' '" + out + "'");
        if (c.good) {
            EXPECT_NE(run.output.find("result 0\nwritten 0\n"), std::string::npos) << c.file << run.output;
            // The writer puts the NV items first; the records are the same.
            std::string before = pmOracle("decode", in);
            std::string after = pmOracle("decode", out);
            const auto item = before.rfind("item ");
            // When the decoded input does not begin with its last item record, the text from that
            // record on is moved to the front, matching the items-first order the writer produces.
            if (item != 0) {
                before = before.substr(item) + before.substr(0, item);
            }
            EXPECT_EQ(after, before) << c.file;
        } else {
            // Refused with -232; the empty array is still written, but the
            // download does not run.
            EXPECT_NE(run.output.find("result 1\nwritten 0\ndownload 1\nstatus -232 "), std::string::npos)
                << c.file << run.output;
            EXPECT_NE(callbackLines().find("text Cannot read the pm file \"" + in + "\": "), std::string::npos)
                << c.file << callbackLines();
        }
    }
    std::ifstream example(folder_.path() / "example-again.pm", std::ios::binary);
    // The rewritten example file is 35 bytes long.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(example), {}).size(), 35u);
}

TEST_F(PimoEngineCProgramTest, FreeEfsSpaceIsMeasuredWithAProbeThatLeavesNothing)
{
    // 101 blocks of 512 bytes: 100 stay free once the probe takes one.
    sim::SimulatedPhoneOptions options;
    options.controlPath = folder_.path() / "control-small";
    options.config.rebootTime = std::chrono::milliseconds(20);
    options.config.efsTotalBlocks = 101;
    options.nv = sim::NvStore();
    sim::SimulatedPhone& small = started(std::move(options));
    ASSERT_FALSE(HasFailure());
    const Outcome run = runProgram("cd '" + folder_.path().string() + "' && '" + program() + "' '" + callbacks() + "' "
        + std::to_string(small.portNumber()) + " free");
    // 100 blocks of 512 bytes are 51200 bytes, which is 50 KB.
    EXPECT_NE(run.output.find("free 50\n"), std::string::npos) << run.output;
    // The probe, tulmark.zup, is left neither in the working folder nor in the phone's root.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "tulmark.zup"));
    const std::string listed = test::runCommand(
        std::string(VEMO_PHONESIM_PATH) + " --control " + small.controlPath().string() + " control efs-ls /");
    EXPECT_EQ(listed.find("tulmark"), std::string::npos) << listed;
    EXPECT_EQ(listed.rfind("exit", 0), std::string::npos) << listed;

    // Without a phone: 0.
    const Outcome none = drive("0", "free");
    EXPECT_NE(none.output.find("free 0\n"), std::string::npos) << none.output;
}

std::string efsZip(const std::filesystem::path& folder, const std::string& kind)
{
    const std::string path = (folder / (kind + ".zip")).string();
    // make_efs_zip.py builds an archive of the named kind; empty output means it succeeded.
    const std::string made = test::runCommand(
        "/usr/bin/python3 " PIMOENGINE_TEST_DIR "/make_efs_zip.py '" + path + "' " + kind);
    EXPECT_EQ(made, "") << kind;
    return path;
}

TEST_F(PimoEngineCProgramTest, EfsZipLandsOnThePhoneUnderItsDecodedNames)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    // A failed earlier run left a file of an entry's name: it is replaced.
    const std::string unpack = (folder_.path() / "unpack").string();
    std::filesystem::create_directories(folder_.path() / "unpack" / "a" / "b");
    // This stale file has the same name as an entry in the archive; the check below shows its
    // content was replaced.
    std::ofstream(folder_.path() / "unpack" / "a" / "b" / "c.txt") << "OLD";
    const auto phoneFile = [&](const std::string& path) {
        return test::runCommand(std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string()
            + " control efs-get '" + path + "'");
    };
    Outcome run = drive(std::to_string(target.portNumber()),
        "efs '" + efsZip(folder_.path(), "folders") + "' '" + unpack + "'");
    EXPECT_NE(run.output.find("result 0\nstatus 0 No Error\n"), std::string::npos) << run.output;
    EXPECT_EQ(phoneFile("/a/b/c.txt"), "OK 43 2D 54 45 58 54\n");
    // A name with a two-byte UTF-8 character is written to the phone under its decoded form.
    EXPECT_EQ(phoneFile("/a/\xc3\xa9.bin"), "OK 41 43 43 45 4E 54\n");
    // The file of no bytes is there, empty (the library's write refuses it).
    const std::string listed = test::runCommand(
        std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string() + " control efs-ls /a/b");
    EXPECT_NE(listed.find("file 0 empty\n"), std::string::npos) << listed;
    // The unpack folder is removed after a successful run.
    EXPECT_FALSE(std::filesystem::exists(unpack));
    EXPECT_NE(callbackLines().find("progress 100 100\n"), std::string::npos);

    // No folder entries: -241, the folders made from the names all the same.
    const std::string again = (folder_.path() / "again").string();
    run = drive(std::to_string(target.portNumber()),
        "efs '" + efsZip(folder_.path(), "no-folders") + "' '" + again + "'");
    // Missing folder entries set status -241, but the result is still 0.
    EXPECT_NE(run.output.find("result 0\nstatus -241 "), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(again));

    // A name that decodes to a zero is not written; the rest goes on.
    run = drive(std::to_string(target.portNumber()), "efs '" + efsZip(folder_.path(), "zero") + "' '" + unpack + "'");
    // The zero-name entry sets -550 and is logged; the result stays 0.
    EXPECT_NE(run.output.find("result 0\nstatus -550 "), std::string::npos) << run.output;
    EXPECT_NE(logs().find("Error during write z~1aaa file to phone, ErrNr: -550"), std::string::npos);
}

TEST_F(PimoEngineCProgramTest, HostileEfsZipsAreRefusedAndWriteNothingOutside)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string unpack = (folder_.path() / "inside" / "unpack").string();
    std::filesystem::create_directories(unpack);
    struct Case {
        const char* kind;
        const char* status;
    };
    // Entries with "..", with an absolute path, or that are links all fail with -237.
    for (const Case& c : {Case{"dotdot", "status -237 "}, Case{"abs", "status -237 "}, Case{"link", "status -237 "}}) {
        const Outcome run = drive(std::to_string(target.portNumber()),
            "efs '" + efsZip(folder_.path(), c.kind) + "' '" + unpack + "'");
        EXPECT_NE(run.output.find(std::string("result 1\n") + c.status), std::string::npos) << c.kind << run.output;
    }
    // Nothing was written above the unpack folder or beside it.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "inside" / "x"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "x"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(unpack) / "l"));
    // A link in an entry's folder's place is not followed.
    std::filesystem::create_directories(folder_.path() / "outside");
    std::filesystem::create_directory_symlink(folder_.path() / "outside", std::filesystem::path(unpack) / "a");
    const Outcome linked = drive(std::to_string(target.portNumber()),
        "efs '" + efsZip(folder_.path(), "no-folders") + "' '" + unpack + "'");
    EXPECT_NE(linked.output.find("result 1\nstatus -237 "), std::string::npos) << linked.output;
    // The folder the link points to stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path() / "outside"));
    const Outcome missing = drive(std::to_string(target.portNumber()),
        "efs '" + (folder_.path() / "none.zip").string() + "' '" + unpack + "'");
    // An archive that does not exist fails with -236.
    EXPECT_NE(missing.output.find("result 1\nstatus -236 "), std::string::npos) << missing.output;
}

TEST_F(PimoEngineCProgramTest, NvZipScriptConvertsAndUploadsAndItsFilesGo)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string zip = (folder_.path() / "nvprod.zip").string();
    ASSERT_EQ(test::runCommand("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/make_nv_zip.py '" + zip + "'"), "");
    const std::string ini = (folder_.path() / "nv.ini").string();
    // 305419896 is 0x12345678, which the pm file stores little-endian as 78563412. 4660 is 0x1234,
    // read back as a two-byte value.
    std::ofstream(ini) << "C0 = 305419896\nC1 = 4660\n";
    const std::string unpack = (folder_.path() / "nvroot").string();
    const std::string pm = (folder_.path() / "nv.pm").string();
    Outcome run = drive(std::to_string(target.portNumber()),
        "nvzip-save-download '" + ini + "' '" + zip + "' '" + unpack + "' '" + pm + "'");
    EXPECT_NE(run.output.find("result 0\nstatus 0 No Error\n"), std::string::npos) << run.output;
    EXPECT_EQ(fromPhone(target, "nv-read 450", "<I", 0), "305419896\n");
    EXPECT_EQ(fromPhone(target, "nv-read 451", "<H", 0), "4660\n");
    EXPECT_NE(pmOracle("decode", pm).find("item 450 78563412\n"), std::string::npos);
    // The unpacked script files are gone after a successful run.
    EXPECT_FALSE(std::filesystem::exists(unpack));

    const std::string content = (folder_.path() / "content.ini").string();
    run = drive(std::to_string(target.portNumber()),
        "nvzip-upload '" + ini + "' '" + zip + "' '" + unpack + "' '" + content + "'");
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    std::ifstream in(content);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "C0=305419896\nC1=4660\n");
    EXPECT_FALSE(std::filesystem::exists(unpack));

    const Outcome missing = drive(std::to_string(target.portNumber()),
        "nvzip-upload '" + ini + "' '" + (folder_.path() / "none.zip").string() + "' '" + unpack + "' '" + content
            + "'");
    EXPECT_NE(missing.output.find("result 1\nstatus -236 "), std::string::npos) << missing.output;
}

// A CEFS image into a flashable phone: the NV items go into <IMEI>.brt and
// the file "Ravo.ini" names into <IMEI>.ini, and both come back.
TEST_F(PimoEngineCProgramTest, CefsDownloadKeepsTheItemsAndTheConfiguredFile)
{
    // The programmer's start keeps clear of the port's polling only on the
    // system's own time scale; the agent finds it in its data folder.
    ::setenv("VEMO_TIME_SCALE", "1", 1);
    const auto dataFolder = folder_.path() / "data";
    std::filesystem::create_directories(dataFolder);
    ::setenv("VEMO_DOWNLOAD_DATA_DIR", dataFolder.c_str(), 1);
    // Fills a file with bytes i * 131 + 7 (cut to a char), so its content is fixed and not
    // uniform.
    const auto write = [this](const char* name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 131 + 7);
        }
        std::ofstream(folder_.path() / name, std::ios::binary) << bytes;
        return (folder_.path() / name).string();
    };
    const std::string programmer = write("programmer.bin", 3000);
    for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
        const std::string hex = (dataFolder / name).string();
        const std::string made = test::runCommand(
            "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 " + programmer + " " + hex);
        if (!made.empty()) {
            GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << made;
        }
        std::ifstream in(hex);
        const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An extra record line is placed before the records objcopy wrote.
        std::ofstream(hex) << ":020000040000FA\n" << records;
    }
    sim::SimulatedPhoneOptions options;
    options.controlPath = folder_.path() / "control-flash";
    options.config.flashable = true;
    options.config.version.model = 200;
    options.config.buildId.mobileModel = 200;
    options.config.rebootTime = std::chrono::milliseconds(50);
    options.nv = sim::NvStore();
    options.nv->setItem(10, filled(10, 128));
    const std::vector<std::uint8_t> imei{0x08, 0x3A, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43};
    options.nv->setItem(550, imei);
    // The image wipes the phone: only the IMEI stays.
    options.config.freshAfterImage = true;
    options.config.freshNv.setItem(550, imei);
    sim::SimulatedPhone& target = started(std::move(options));
    ASSERT_FALSE(HasFailure());
    // This file, /err/sms, is the one Ravo.ini names; it must survive the wiping image.
    target.engine().withPhone([](sim::PhoneState& state) {
        ASSERT_EQ(state.efs.makeFolder("/err", 0755), 0u);
        std::uint32_t handle = 0;
        ASSERT_EQ(state.efs.open("/err/sms", 0101, 0644, handle), 0u);
        std::uint32_t written = 0;
        const std::string bytes = "SMS";
        state.efs.write(handle, 0, sim::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            written);
        state.efs.close(handle);
    });
    // The folder key appears twice, and the file is expected back at /err/sms, so the first value,
    // "err", is the one used.
    std::ofstream(folder_.path() / "Ravo.ini") << "EfsErrorFolder = err\nErrorIniFileName = sms\nEfsErrorFolder = no\n";
    const std::string image = write("cefs.mbn", 30000);
    const std::string table = write("cefs-partition.mbn", 300);
    const auto phoneFile = [&] {
        return test::runCommand(std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string()
            + " control efs-get /err/sms");
    };
    const std::string cefsIn = "cd '" + folder_.path().string() + "' && '" + program() + "' '" + callbacks() + "' "
        + std::to_string(target.portNumber());

    // A missing image or partition table ends the run before the phone is
    // asked anything (no backup, no saved file), and is named.
    for (const auto& [missing, what] :
        {std::pair{"none.mbn", "CEFS image"}, std::pair{"none.part", "partition file"}}) {
        const std::string path = (folder_.path() / missing).string();
        // Requests are counted from here, so only this run's requests are checked.
        const std::uint64_t before = target.engine().requestCount();
        const Outcome absent = runProgram(cefsIn + " cefs '" + (missing == std::string("none.mbn") ? path : image)
            + "' '" + (missing == std::string("none.mbn") ? table : path) + "' 0 271828");
        EXPECT_NE(absent.output.find("result 1\nstatus -560 "), std::string::npos) << absent.output;
        EXPECT_NE(callbackLines().find(
                      std::string("text Cannot read the ") + what + " \"" + path + "\": No such file or directory\n"),
            std::string::npos)
            << callbackLines();
        EXPECT_NE(logs().find(std::string("Cannot read the ") + what + " \"" + path + "\""), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "312345678901234.brt"));
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "312345678901234.ini"));
        // Neither the IMEI (NV item 550) nor an EFS file was read.
        for (const auto& request : target.engine().requests(before)) {
            const auto& bytes = request.bytes;
            EXPECT_FALSE(bytes.size() >= 3 && bytes[0] == 0x26 && bytes[1] == 0x26 && bytes[2] == 0x02) << what;
            EXPECT_FALSE(bytes.size() >= 2 && bytes[0] == 0x4B && bytes[1] == 0x13) << what;
        }
    }
    // A run whose image cannot be written (the download agent finds no
    // flash programmer) leaves its backup files; the emergency download
    // then restores from them.
    for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
        // With both programmer files renamed away, the agent finds no programmer and the image
        // cannot be written.
        std::filesystem::rename(dataFolder / name, dataFolder / (std::string(name) + ".away"));
    }
    const Outcome broken = runProgram(cefsIn + " cefs '" + image + "' '" + table + "' 0 271828");
    for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
        std::filesystem::rename(dataFolder / (std::string(name) + ".away"), dataFolder / name);
    }
    EXPECT_NE(broken.output.find("result 1\nstatus -560 "), std::string::npos) << broken.output;
    // The broken run leaves the saved .ini file behind for the emergency form to use.
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "312345678901234.ini"));
    const Outcome emergency = runProgram(cefsIn + " cefs-emergency '" + image + "' '" + table + "'");
    EXPECT_NE(emergency.output.find("result 0\nstatus 0 No Error\n"), std::string::npos) << emergency.output;
    // A successful emergency restore removes the .ini file and brings back the phone file.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "312345678901234.ini"));
    EXPECT_EQ(phoneFile(), "OK 53 4D 53\n");
    // Byte 5 of item 10 must read 45 (10 + 5 * 7), its value before the image wiped the phone.
    EXPECT_EQ(fromPhone(target, "nv-read 10", "<B", 5), std::to_string(static_cast<std::uint8_t>(10 + 5 * 7)) + "\n");

    const Outcome run = runProgram("cd '" + folder_.path().string() + "' && '" + program() + "' '" + callbacks() + "' "
        + std::to_string(target.portNumber()) + " cefs '" + image + "' '" + table + "' 0 271828");
    ::setenv("VEMO_TIME_SCALE", "0.01", 1);
    ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
    EXPECT_NE(run.output.find("result 0\nstatus 0 No Error\n"), std::string::npos) << run.output;
    const auto brt = folder_.path() / "312345678901234.brt";
    EXPECT_TRUE(std::filesystem::exists(brt));
    // The backup file has mode 0600, like the pm file.
    EXPECT_EQ(std::filesystem::status(brt).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "312345678901234.ini"));
    EXPECT_EQ(test::runCommand(std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string()
                  + " control efs-get /err/sms"),
        "OK 53 4D 53\n");
    EXPECT_EQ(fromPhone(target, "nv-read 10", "<B", 5), std::to_string(static_cast<std::uint8_t>(10 + 5 * 7)) + "\n");
    EXPECT_EQ(logs().find("271828"), std::string::npos);
    // A reboot count above zero shows that the image was actually written.
    const bool wiped = target.engine().withPhone([](sim::PhoneState& state) { return state.reboots > 0; });
    EXPECT_TRUE(wiped);
}

TEST_F(PimoEngineCProgramTest, AbortDuringCompleteDownloadSkipsTheRestAndStaysSet)
{
    sim::SimulatedPhone& target = productPhone(*this, phone());
    ASSERT_FALSE(HasFailure());
    const Outcome run = drive(std::to_string(target.portNumber()),
        "complete-aborted '" PIMOENGINE_TEST_DIR "/plain.ini' '" PIMOENGINE_TEST_DIR "/product.py' '"
            + efsZip(folder_.path(), "folders") + "' '" + (folder_.path() / "unpack").string() + "'");
    // The run fails, and a second call still fails because the flag stays set.
    EXPECT_NE(run.output.find("result 1\nagain 1\n"), std::string::npos) << run.output;
    // The conversion and the NV download ran; the EFS files did not go.
    EXPECT_EQ(fromPhone(target, "nv-read 460", "<B", 0), "10\n");
    const std::string file = test::runCommand(std::string(VEMO_PHONESIM_PATH) + " --control "
        + target.controlPath().string() + " control efs-get /a/b/c.txt");
    // /a/b/c.txt is not on the phone, so the EFS step never ran.
    EXPECT_EQ(file.rfind("OK", 0), std::string::npos) << file;
}

} // namespace
} // namespace vemo::pimo
