// The main program's unattended runs as processes, without a display,
// through a running vemo-server and a simulated USB phone: "COMauto" finds
// the phone by the USB scan, registers its port with the server, converts a
// plain ini with the product script into the phone (checked by the
// struct-computing oracle through the phone's control channel) and exits
// 0 with the run's lines on standard output; bad input and failures end
// with their exit codes and lines, never 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "pimo/frontend/tests/pimo_run_fixture.h"

namespace vemo::pimo {
namespace {

using namespace test;

TEST_F(PimoRunE2eTest, AutoFindsTheUsbPhoneConvertsIntoItAndExitsZero)
{
    sim::SimulatedPhone& phone = usbPhone();
    ASSERT_FALSE(HasFailure());
    // The script by its bare name: found in the current folder.
    const Outcome run = pimo({"-LITE", "CONV_DL", "COMauto", "plain.ini", "product.py"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {
            "Phone connection status: PASS - port " + std::to_string(phone.portNumber()),
            "Converting file: plain.ini ...",
            "Using script file: product.py",
            "Converting: SUCCESFULL, last Msg: 0, No Error",
            "Downloading NV to mobile ...",
            "Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error",
            "Reseting phone ...",
            "Phone connected",
            "NOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE",
        }));
    const std::string checked = test::runCommand(
        std::string("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/conversion_oracle.py ") + VEMO_PHONESIM_PATH + " "
        + phone.controlPath().string() + " " + (work_ / "plain.ini").string() + " " + (work_ / "product.py").string());
    EXPECT_EQ(checked.rfind("checked ", 0), 0u) << checked;
    EXPECT_EQ(checked.find("mismatch"), std::string::npos) << checked;
}

// The server's port list as the runs name it for vemo-reg.
constexpr const char* kServedPorts = "'HKLM\\SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports'";

// Inputs the run cannot read end it before the phone is touched: each one
// is named on standard error, the run ends with its step's code, nothing
// is shown or sent, and the phone is never reset (a CEFS run would reset
// it first, then report it failed).
TEST_F(PimoRunE2eTest, AnInputTheRunCannotReadEndsItBeforeThePhone)
{
    sim::SimulatedPhone& phone = usbPhone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(phone.portNumber());
    std::filesystem::create_directories(work_ / "folder.mbn");
    std::ofstream(work_ / "image.mbn") << "image";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string said; // on standard error, before the code's line
        int code;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"missing plain ini", {"-LITE", "CONV_DL", port, "missing.ini", "./product.py"},
            "Cannot read the plain ini \"missing.ini\": No such file or directory\n", -235},
        {"missing CEFS image and partition file", {"-LITE", "CEFS_DL", port, "nothere.mbn", "partition.mbn"},
            "Cannot read the CEFS image \"nothere.mbn\": No such file or directory\n"
            "Cannot read the partition file \"partition.mbn\": No such file or directory\n", -560},
        {"CEFS partition path missing", {"-LITE", "CEFS_DL", port, "image.mbn"},
            "Cannot read the partition file: no path was given\n", -560},
        {"a folder as the partition file, the ZRN file missing",
            {"-LITE", "CEFS_CONV_DL_ZRN", "COMauto", "plain.ini", "product.py", "image.mbn", "folder.mbn", "b.zrn"},
            "Cannot read the partition file \"folder.mbn\": it is a folder\n"
            "Cannot read the ZRN file \"b.zrn\": No such file or directory\n", -560},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = pimo(c.arguments);
        EXPECT_EQ(run.lines, Lines{});
        EXPECT_EQ(run.status, statusOf(c.code)) << run.errors;
        EXPECT_EQ(run.errors,
            c.said + "pimo: exit code " + std::to_string(c.code) + " ("
                + std::string(c.code == -235 ? "Loading PlainIni file failed" : "Error during CEFS download") + ")\n");
    }
    EXPECT_EQ(phone.engine().withPhone([](sim::PhoneState& state) { return state.reboots; }), 0u)
        << "the phone was reset";
    for (const auto& entry : std::filesystem::directory_iterator(work_)) {
        EXPECT_NE(entry.path().extension(), ".brt") << entry.path() << ": the NV items were backed up";
    }
}

// Input that a step finds wrong, and failed connections: each run's lines
// and exit status.
TEST_F(PimoRunE2eTest, BadInputEndsWithItsCode)
{
    sim::SimulatedPhone& phone = usbPhone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(phone.portNumber());
    std::ofstream(work_ / "notazip.zip") << "plain text, not an archive\n";
    std::ofstream(work_ / "product.txt") << "a script by a wrong name\n";
    std::ofstream(work_ / "a.pm") << "";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Lines lines;
        int code;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"script named .txt", {"-LITE", "CONV_DL", port, "plain.ini", "./product.txt"},
            {"Converting: CURRUPTED, you choose wrong file", "Phone connected"}, -234},
        // A port that is not in the port map says so on standard error.
        {"port not in the map", {"-LITE", "PIMOFILE_DL", "COM77", "a.pm"},
            {"Phone connection status: no phone", "Writing file to array: a.pm ..."}, -501},
        {"port of 16 digits", {"-LITE", "EFS_DL", "COM1234567890123456", "notazip.zip", "unpack"},
            {"Phone connection status: no phone"}, -302},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = pimo(c.arguments);
        EXPECT_TRUE(inOrder(run.lines, c.lines));
        EXPECT_EQ(run.status, statusOf(c.code)) << run.errors;
        EXPECT_NE(run.errors.find("pimo: exit code " + std::to_string(c.code) + " ("), std::string::npos) << run.errors;
        if (c.code == -501) {
            EXPECT_NE(run.errors.find("pimo: COM77 is not in the port map (vemo-ports list shows it); add its device, "
                                      "then serve it:\nvemo-ports register /dev/DEVICE 77\nvemo-reg set "
                          + std::string(kServedPorts) + " COM77 dword 0\n"),
                std::string::npos)
                << run.errors;
        }
    }
    // A zip that is not one: the EFS step fails with the engine's code.
    const Outcome run = pimo({"-LITE", "EFS_DL", port, "notazip.zip", "unpack"});
    EXPECT_NE(run.status, 0);
    bool failed = false;
    for (const auto& line : run.lines) {
        failed = failed || line.rfind("Downloadig EFS: CURRUPTED, last Msg: -", 0) == 0;
    }
    EXPECT_TRUE(failed) << run.errors;
}

// A phone in the port map that the phone server does not serve: the run
// says so on standard error with the command that serves the port, whole on
// a line of its own, beside the connection's line and code; that line, run
// as a shell runs it, makes the next run connect.
TEST_F(PimoRunE2eTest, APortTheServerDoesNotServeIsNamedWithTheCommandThatServesIt)
{
    sim::SimulatedPhoneOptions options;
    options.controlPath = folder_.path() / "control-unserved";
    options.config.rebootTime = std::chrono::milliseconds(20);
    options.nv = sim::NvStore();
    options.nv->setIndexed(1877);
    auto unserved = sim::SimulatedPhone::start(std::move(options));
    ASSERT_TRUE(unserved.ok()) << unserved.error().message();
    phones_.push_back(std::move(*unserved));
    const int number = phones_.back()->portNumber();
    const std::string name = "COM" + std::to_string(number);

    Outcome run = pimo({"-LITE", "CONV_DL", name, "plain.ini", "product.py"});
    EXPECT_EQ(run.status, statusOf(-501)) << run.errors;
    EXPECT_EQ(run.lines, Lines{"Phone connection status: no phone"});
    const std::string said = "pimo: " + name + " is in the port map but not served by the phone server; serve it:\n";
    const auto at = run.errors.find(said);
    ASSERT_NE(at, std::string::npos) << run.errors;
    const auto begin = at + said.size();
    const std::string command = run.errors.substr(begin, run.errors.find('\n', begin) - begin);
    EXPECT_EQ(command, std::string("vemo-reg set ") + kServedPorts + " " + name + " dword 0");
    EXPECT_NE(run.errors.find("pimo: exit code -501 (Phone connection status: FAIL)"), std::string::npos) << run.errors;

    // The line as pasted into a shell, with vemo-reg found on the path.
    const std::string tools = std::filesystem::path(VEMO_REG_PATH).parent_path().string();
    const std::string served = test::runCommand("PATH='" + tools + "':\"$PATH\"; " + command);
    EXPECT_EQ(served.rfind("vemo-reg: set in ", 0), 0u) << served;
    run = pimo({"-LITE", "CONV_DL", name, "plain.ini", "product.py"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(
        inOrder(run.lines, {"Phone connection status: PASS - port " + std::to_string(number), "Phone connected"}));
}

// CONV_SAVE writes the pm file from one phone's run; PIMOFILE_DL downloads
// it into a second phone, whose items the conversion oracle then finds as
// it computes them from the plain ini. UPLOAD writes the content ini from
// the phone's items and ends without a restart.
TEST_F(PimoRunE2eTest, SavedPmFileDownloadsIntoASecondPhoneAndUploadReadsItBack)
{
    usbPhone();
    sim::SimulatedPhone& second = phone(true);
    second.engine().withPhone([](sim::PhoneState& state) { state.nv.setIndexed(1877); });
    ASSERT_FALSE(HasFailure());
    Outcome run = pimo({"-LITE", "CONV_SAVE", "COMauto", "plain.ini", "./product.py", "saved.pm"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Writing array to file: saved.pm ...", "Writing array to file: SUCCESFULL, last Msg: 0, No Error",
            "Phone connected"}));
    ASSERT_TRUE(std::filesystem::exists(work_ / "saved.pm"));

    const std::string port = std::to_string(second.portNumber());
    run = pimo({"-LITE", "PIMOFILE_DL", "COM" + port, "saved.pm"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Phone connection status: PASS - port " + port, "Writing file to array: saved.pm ...",
            "Writing file to array: SUCCESFULL, last Msg: 0, No Error", "Downloading NV to mobile ...",
            "Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error", "Phone connected"}));
    const std::string checked = test::runCommand(
        std::string("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/conversion_oracle.py ") + VEMO_PHONESIM_PATH + " "
        + second.controlPath().string() + " " + (work_ / "plain.ini").string() + " " + (work_ / "product.py").string());
    EXPECT_EQ(checked.rfind("checked ", 0), 0u) << checked;

    std::ofstream(work_ / "upload.ini") << "Byte = 1\nWord = 2\n";
    run = pimo({"-LITE", "UPLOAD", "COM" + port, "upload.ini", "./product.py", "content.ini"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines, {"Uploading: SUCCESFULL, last Msg: 0, No Error"}));
    for (const auto& line : run.lines) {
        EXPECT_NE(line, "Reseting phone ...");
    }
    std::ifstream in(work_ / "content.ini");
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, "Byte=200\nWord=60000\n");
}

// EFS_DL: the archive's files land on the phone under their decoded names,
// the free space is shown before and after.
TEST_F(PimoRunE2eTest, EfsZipLandsOnThePhone)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string zip = (work_ / "efs.zip").string();
    ASSERT_EQ(test::runCommand("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/make_efs_zip.py '" + zip + "' folders"), "");
    const std::string port = std::to_string(target.portNumber());
    const Outcome run = pimo({"-LITE", "EFS_DL", "COM" + port, "efs.zip", "unpack"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Downloadig EFS: efs.zip ...", "Downloadig EFS: SUCCESFULL, last Msg: 0, No Error", "Phone connected"}));
    int freeSpaceLines = 0;
    for (const auto& line : run.lines) {
        freeSpaceLines += line.ends_with(" kbytes free EFS") ? 1 : 0;
    }
    EXPECT_EQ(freeSpaceLines, 2);
    const auto phoneFile = [&](const std::string& path) {
        return test::runCommand(std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string()
            + " control efs-get '" + path + "'");
    };
    // The archive's bytes as Python's zipfile reads them, beside the phone's.
    const std::string fromZip = test::runCommand(
        "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "print(' '.join(sorted(n for n in z.namelist() if not n.endswith('/'))))\" '"
        + zip + "'");
    EXPECT_NE(fromZip.find(".txt"), std::string::npos) << fromZip;
    EXPECT_EQ(phoneFile("/a/b/c.txt"), "OK 43 2D 54 45 58 54\n");
    EXPECT_EQ(phoneFile("/a/\xc3\xa9.bin"), "OK 41 43 43 45 4E 54\n");
    // The archive's file of no bytes is an empty file on the phone.
    const std::string listed = test::runCommand(
        std::string(VEMO_PHONESIM_PATH) + " --control " + target.controlPath().string() + " control efs-ls /a/b");
    EXPECT_NE(listed.find("file 0 empty\n"), std::string::npos) << listed;
    EXPECT_FALSE(std::filesystem::exists(work_ / "unpack"));
}

// CEFS_DL into a flashable phone: the image is in the phone's partition as
// hashlib digests it, the NV items and the configured file come back after
// the image wiped the phone, and the SPC given with -SPC is never shown.
TEST_F(PimoRunE2eTest, CefsImageLandsAndTheItemsComeBack)
{
    if (!cefsReady()) {
        GTEST_SKIP() << "objcopy is needed for the programmer's HEX file";
    }
    sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const std::string itemBefore = test::fromPhone(target, "nv-read 10", "<B", 5);

    const std::string port = std::to_string(target.portNumber());
    // Paths relative to the program's folder (the server's download agent
    // reads them in another process).
    const Outcome run = pimo({"-LITE", "CEFS_DL", "COM" + port, "cefs.mbn", "cefs-partition.mbn", "-SPC", "271828"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Phone connection status: PASS - port " + port, "Downloadig CEFS: cefs.mbn ...",
            "Downloading CEFS: SUCCESFULL, last Msg: 0, No Error", "Phone connected",
            "NOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE"}));
    for (const auto& line : run.lines) {
        EXPECT_EQ(line.find("271828"), std::string::npos) << line;
    }
    EXPECT_EQ(test::fromPhone(target, "nv-read 10", "<B", 5), itemBefore);
    EXPECT_TRUE(imageInPhone(target));
}

// The CEFS keywords that write NV items after the image, each into the
// flashable phone with the image landing as hashlib digests it: a pm file
// saved from another phone's run (the conversion oracle finds its items),
// and a BRT file written by Python's struct (its items come back as struct
// reads them, the conversion's items beside them).
TEST_F(PimoRunE2eTest, CefsImageThenPmOrBrtItems)
{
    sim::SimulatedPhone& source = phone();
    ASSERT_FALSE(HasFailure());
    const std::string sourcePort = std::to_string(source.portNumber());
    Outcome run = pimo({"-LITE", "CONV_SAVE", "COM" + sourcePort, "plain.ini", "./product.py", "saved.pm"});
    ASSERT_EQ(run.status, 0) << run.errors;
    // Items 11 and 12 as a BRT file; the first four words of each as
    // struct reads them back.
    const std::string brtWords = test::runCommand(
        "/usr/bin/python3 -c \"import struct, sys\n"
        "items = {n: bytes((i * 5 + n) & 0xFF for i in range(128)) for n in (11, 12)}\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    f.write(struct.pack('<I', len(items)))\n"
        "    for n, data in items.items(): f.write(struct.pack('<iI', n, len(data)) + data)\n"
        "for n, data in items.items(): print(*struct.unpack_from('<4I', data))\" '"
        + (work_ / "items.brt").string() + "'");
    const auto words = [](sim::SimulatedPhone& phone, int item) {
        return test::fromPhone(phone, "nv-read " + std::to_string(item), "<4I", 0);
    };

    // The server those runs started (on the tests' short time scale) goes
    // first: the CEFS runs start their own on the system's time scale.
    com::rpc::test::spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
    ASSERT_TRUE(com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, std::chrono::seconds(30)));
    if (!cefsReady()) {
        GTEST_SKIP() << "objcopy is needed for the programmer's HEX file";
    }
    sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(target.portNumber());
    const auto conversionChecked = [&] {
        return test::runCommand(std::string("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/conversion_oracle.py ")
            + VEMO_PHONESIM_PATH + " " + target.controlPath().string() + " " + (work_ / "plain.ini").string() + " "
            + (work_ / "product.py").string());
    };

    run = pimo({"-LITE", "CEFS_PIMOFILE_DL", port, "saved.pm", "cefs.mbn", "cefs-partition.mbn"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Downloadig CEFS: cefs.mbn ...", "Downloading CEFS: SUCCESFULL, last Msg: 0, No Error",
            "Writing file to array: saved.pm ...", "Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error",
            "Phone connected"}));
    EXPECT_TRUE(imageInPhone(target));
    std::string checked = conversionChecked();
    EXPECT_EQ(checked.rfind("checked ", 0), 0u) << checked;

    run = pimo({"-LITE", "CEFS_CONV_DL_BRT", port, "plain.ini", "./product.py", "cefs.mbn", "cefs-partition.mbn",
        "items.brt"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Downloading CEFS: SUCCESFULL, last Msg: 0, No Error", "Converting: SUCCESFULL, last Msg: 0, No Error",
            "Restoring NV Items from BRT file: items.brt ...",
            "Restoring NV Items from BRT file: SUCCESFULL, last Msg: 0, No", "Error", "Phone connected"}));
    EXPECT_EQ(words(target, 11) + words(target, 12), brtWords);
    checked = conversionChecked();
    EXPECT_EQ(checked.rfind("checked ", 0), 0u) << checked;
}

// CEFS_CONV_DL_ZRN: the image, the conversion, then the NV items of a ZRN
// file that SARN_DownloadZrnFile wrote from another phone of the target's
// model. The image wipes the items, the CEFS step brings the target's own
// back, and the ZRN's records come last: the target's items then equal the
// records python3-olefile decodes from the file.
TEST_F(PimoRunE2eTest, CefsImageThenZrnItems)
{
    if (!cefsReady()) {
        GTEST_SKIP() << "objcopy is needed for the programmer's HEX file";
    }
    // The source phone's items 10 and 12 differ from the target's.
    sim::SimulatedPhone& source = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const auto control = [](sim::SimulatedPhone& phone, const std::string& command) {
        return test::runCommand(
            std::string(VEMO_PHONESIM_PATH) + " --control " + phone.controlPath().string() + " control " + command);
    };
    EXPECT_EQ(control(source, "nv-write 10 5A 5B 5C 5D"), "OK\n");
    EXPECT_EQ(control(source, "nv-write 12 01 02 03"), "OK\n");
    const std::string zrn = (work_ / "source.zrn").string();
    const std::string backup = test::runCommand(std::string(VEMO_SARN_SWD_PROGRAM_PATH) + " "
        + std::to_string(source.portNumber()) + " '" + (folder_.path() / "records.bin").string() + "' backup '" + zrn
        + "'");
    ASSERT_NE(backup.find("result 1"), std::string::npos) << backup;

    sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(control(target, "nv-write 12 07 07 07"), "OK\n");
    const std::string port = "COM" + std::to_string(target.portNumber());
    const Outcome run = pimo({"-LITE", "CEFS_CONV_DL_ZRN", port, "plain.ini", "./product.py", "cefs.mbn",
        "cefs-partition.mbn", "source.zrn", "-SPC", "000000"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Downloading CEFS: SUCCESFULL, last Msg: 0, No Error", "Converting: SUCCESFULL, last Msg: 0, No Error",
            "Restoring NV Items from ZRN file: source.zrn ...", "Phone connected"}));
    EXPECT_TRUE(imageInPhone(target));

    // Each plain item the file holds, as olefile decodes it, against the
    // target's item as its control channel shows it (both 128 bytes).
    const std::string compared = test::runCommand(
        "/usr/bin/python3 -c \"import subprocess, sys\n"
        "sim, control, layout, zrn = sys.argv[1:5]\n"
        "lines = subprocess.run(['/usr/bin/python3', layout, zrn], check=True,\n"
        "    capture_output=True, text=True).stdout.splitlines()\n"
        "items = [l.split() for l in lines if l.startswith('item ')]\n"
        "same = []\n"
        "for _, item, index, _, data in items:\n"
        "    if index != '0': continue\n"
        "    shown = subprocess.run([sim, '--control', control, 'control', 'nv-read', item],\n"
        "        capture_output=True, text=True).stdout.split()\n"
        "    phone = bytes.fromhex(''.join(shown[1:])).ljust(128, bytes(1))\n"
        "    if phone != bytes.fromhex(data): print('item', item, 'differs:', phone.hex(), data)\n"
        "    else: same.append(item)\n"
        "print('same', len(same), '10' in same, '12' in same)\" '" VEMO_PHONESIM_PATH "' '"
        + target.controlPath().string() + "' '" ZRN_LAYOUT_SCRIPT "' '" + zrn + "'");
    EXPECT_EQ(compared, "same 2 True True\n") << compared;
    EXPECT_EQ(test::fromPhone(target, "nv-read 12", "<3B", 0), "1 2 3\n");
}

// CEFS_DL where the download agent finds no flash programmer: the run's
// lines and code stay the system's ("Downloading CEFS: CURRUPTED, last
// Msg: -560, ..."), and one line of the program's own on standard error
// names the programmer the agent looked for, its folder, where the server
// took that folder from (VEMO_DOWNLOAD_DATA_DIR, set to a folder without
// it or not set at all), and the debug log that says so, all of which the
// server's environment decides. Each case starts its own server.
TEST_F(PimoRunE2eTest, ACefsDownloadWithoutTheProgrammerNamesItsFolderAndTheLog)
{
    const std::filesystem::path empty = folder_.path() / "data-without-programmers";
    std::filesystem::create_directories(empty);
    // Where a server without the setting looks: its program's package folder.
    const std::filesystem::path packaged = std::filesystem::canonical(VEMO_SERVER_PATH).parent_path().parent_path()
        / "share" / "vemo" / "download";
    std::ofstream(work_ / "cefs.mbn", std::ios::binary) << std::string(30000, '\x5A');
    std::ofstream(work_ / "cefs-partition.mbn", std::ios::binary) << std::string(300, '\x5A');
    sim::SimulatedPhone& target = flashablePhone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(target.portNumber());
    const std::string log = (folder_.path() / ("Dload_" + port + ".dbg")).string();

    struct Case {
        const char* name;
        std::optional<std::filesystem::path> setting; // VEMO_DOWNLOAD_DATA_DIR; none: not set
    };
    const Case cases[] = {{"a data folder without the programmer", empty}, {"no VEMO_DOWNLOAD_DATA_DIR", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = c.setting ? *c.setting : packaged;
        const std::string programmer = (folder / "modelprg_e.hex").string();
        if (std::filesystem::exists(programmer)) {
            GTEST_SKIP() << programmer << " exists, so the server finds a programmer";
        }
        if (c.setting) {
            ::setenv("VEMO_DOWNLOAD_DATA_DIR", c.setting->c_str(), 1);
        } else {
            ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        }
        const Outcome run = pimo({"-LITE", "CEFS_DL", port, "cefs.mbn", "cefs-partition.mbn"});
        EXPECT_EQ(run.status, statusOf(-560)) << run.errors;
        EXPECT_TRUE(inOrder(run.lines,
            {"Downloadig CEFS: cefs.mbn ...", "Download aborted",
                "Downloading CEFS: CURRUPTED, last Msg: -560, Error during CEFS", "download"}));
        // One whole line, however long.
        std::istringstream errors(run.errors);
        std::string said;
        for (std::string line; std::getline(errors, line);) {
            if (line.rfind("pimo: the flash programmer ", 0) == 0) {
                EXPECT_TRUE(said.empty()) << "said twice:\n" << run.errors;
                said = line;
            }
        }
        EXPECT_EQ(said.rfind("pimo: the flash programmer " + programmer + " was not found (", 0), 0u) << run.errors;
        EXPECT_NE(said.find(" data folder, " + std::string(c.setting ? "" : "which is ") + folder.string()),
            std::string::npos)
            << said;
        EXPECT_NE(said.find(c.setting ? ", which VEMO_DOWNLOAD_DATA_DIR names in the server's environment"
                                      : " when the server starts without VEMO_DOWNLOAD_DATA_DIR"),
            std::string::npos)
            << said;
        EXPECT_TRUE(said.ends_with("; the download agent's log: " + log)) << said;
        EXPECT_LT(run.errors.find("pimo: the flash programmer"), run.errors.find("pimo: exit code -560")) << run.errors;
        // The log the line names is the one the agent wrote the failure into.
        std::ifstream written(log);
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("ERROR: opening " + programmer + ": No such file or directory"), std::string::npos) << text;
        // The next case's server reads its own environment.
        com::rpc::test::spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
        ASSERT_TRUE(com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, std::chrono::seconds(30)));
    }
}

// vemo-server killed or stopped while an EFS zip goes into the phone, at
// several points of the step: before the engine is called (the free-space
// line), while the archive is unpacked, while folders are made and while
// files are written. Requests may have been lost in flight, so the step
// fails whatever came after it ("Vemo server connection: FAIL"), the run
// reports no success, ends with -500 by itself and leaves no unpacked files
// or other half-made output in its folder.
TEST_F(PimoRunE2eTest, ServerKilledMidRunEndsWithAFailure)
{
    using com::rpc::test::spawn;
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(writeBigEfsZip(), "");
    struct Case {
        const char* line; // the line of the run after which the server goes
        int signal;
    };
    const Case cases[] = {
        {" kbytes free EFS", SIGKILL},
        {"Unpacking zip archive ...", SIGKILL},
        {"Creating directory structure on mobile ...", SIGTERM},
        {"Downloading files to mobile ...", SIGKILL},
        {"Downloading files to mobile ...", SIGTERM},
    };
    const auto before = folderListing(work_);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.signal == SIGKILL ? " SIGKILL" : " SIGTERM"));
        com::rpc::test::Child server = spawn({VEMO_SERVER_PATH});
        ASSERT_TRUE(com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, true, std::chrono::seconds(30)));
        const std::string command = "cd '" + work_.string() + "' && exec '" PIMO_PROGRAM "' -LITE EFS_DL COM"
            + std::to_string(target.portNumber()) + " '\"big.zip\"' '\"unpack\"' 2>'"
            + (folder_.path() / "stderr.txt").string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[4096];
        Lines lines;
        bool killed = false;
        std::chrono::steady_clock::time_point killedAt;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            lines.emplace_back(line, std::strcspn(line, "\n"));
            const bool reached = c.line[0] == ' ' ? lines.back().ends_with(c.line) : lines.back() == c.line;
            if (!killed && reached) {
                ::kill(server.pid, c.signal);
                killedAt = std::chrono::steady_clock::now();
                killed = true;
            }
        }
        const int status = ::pclose(pipe);
        ASSERT_TRUE(killed) << ::testing::PrintToString(lines);
        const int ended = server.wait();
        if (c.signal == SIGKILL) {
            EXPECT_EQ(ended, 128 + SIGKILL);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), statusOf(-500));
        EXPECT_TRUE(inOrder(lines,
            {"Downloadig EFS: big.zip ...", "The phone server ended: the phone's state is unknown",
                "Downloadig EFS: CURRUPTED, last Msg: -500, Vemo server", "connection: FAIL", "Reseting phone ...",
                "Restart phone: CURRUPTED, last Msg: -500, Vemo server", "connection: FAIL"}));
        for (const auto& shown : lines) {
            EXPECT_EQ(shown.rfind("Downloadig EFS: SUCCESFULL", 0), std::string::npos) << shown;
            EXPECT_NE(shown, "Phone connected");
            EXPECT_NE(shown, "NOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE");
        }
        std::ifstream errors(folder_.path() / "stderr.txt");
        const std::string text((std::istreambuf_iterator<char>(errors)), {});
        EXPECT_NE(text.find("pimo: exit code -500 (Vemo server connection: FAIL)"), std::string::npos) << text;
        EXPECT_EQ(folderListing(work_), before);
    }
}

// SIGTERM while an EFS zip goes into the phone: the step is aborted, the
// engine closed, and the program ends with a failure code, never 0.
TEST_F(PimoRunE2eTest, SigtermDuringAnEfsDownloadAbortsTheStep)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(writeBigEfsZip(), "");
    bool signalled = false;
    const Outcome run = pimo({"-LITE", "EFS_DL", "COM" + std::to_string(target.portNumber()), "\"big.zip\"",
                                 "\"unpack\""},
        {{}, [&](pid_t pid, const std::string& line) {
             if (!signalled && line.ends_with(" kbytes free EFS")) {
                 ::kill(pid, SIGTERM);
                 signalled = true;
             }
         }});
    if (!signalled) {
        FAIL() << "the download never began: " << ::testing::PrintToString(run.lines) << " " << run.errors;
    }
    ASSERT_NE(run.status, -1) << "not ended by itself";
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(inOrder(run.lines, {"Downloadig EFS: big.zip ..."}));
    bool failed = false;
    for (const auto& shown : run.lines) {
        failed = failed || shown.rfind("Downloadig EFS: CURRUPTED, last Msg: ", 0) == 0;
        EXPECT_NE(shown, "Downloadig EFS: SUCCESFULL, last Msg: 0, No Error");
    }
    EXPECT_TRUE(failed);
    EXPECT_NE(run.errors.find("pimo: exit code -"), std::string::npos) << run.errors;
}

// A product script's SystemExit is an error of the script: at its import
// the conversion fails with -234, in HandleOnBegin with -413; in
// HandleNVItemDownload it is ignored as any error there, and the run goes
// on to its end. The program never ends with the script's code.
TEST_F(PimoRunE2eTest, AProductScriptsSystemExitIsAnErrorOfTheScript)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(target.portNumber());
    struct Case {
        const char* name;
        const char* script;
        const char* result; // the conversion's line starts so
        int code;
    };
    const Case cases[] = {
        {"exit_import.py", "raise SystemExit(3)\n", "Converting: CURRUPTED, last Msg: -234, ", -234},
        {"exit_begin.py",
            "import sys\ndef HandleOnBegin(x):\n    sys.exit(0)\ndef HandleNVItemDownload(key, value):\n    pass\n",
            "Converting: CURRUPTED, last Msg: -413, ", -413},
        {"exit_item.py", "import sys\ndef HandleNVItemDownload(key, value):\n    sys.exit(3)\n",
            "Converting: SUCCESFULL, last Msg: 0, No Error", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(work_ / c.name) << c.script;
        const Outcome run = pimo({"-LITE", "CONV_DL", port, "plain.ini", c.name});
        EXPECT_EQ(run.status, statusOf(c.code)) << run.errors;
        EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
            return line.starts_with(c.result);
        })) << ::testing::PrintToString(run.lines);
        // The run went on to its restart, as after any failed conversion.
        EXPECT_TRUE(inOrder(run.lines, {"Reseting phone ...", "Phone connected"}));
        if (c.code != 0) {
            EXPECT_NE(run.errors.find("pimo: exit code " + std::to_string(c.code) + " ("), std::string::npos)
                << run.errors;
        }
    }
}

// SIGTERM while the product script's HandleOnBegin never returns (a loop,
// or a sleep inside the interpreter): the script is cancelled within
// seconds, the conversion fails with -413 and the program ends with it.
TEST_F(PimoRunE2eTest, SigtermEndsAProductScriptThatNeverReturns)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(target.portNumber());
    const auto flag = work_ / "begun";
    for (const char* body : {"while True:\n        pass", "time.sleep(3600)"}) {
        SCOPED_TRACE(body);
        std::filesystem::remove(flag);
        std::ofstream(work_ / "stuck.py") << "import time\n"
                                             "def HandleOnBegin(x):\n"
                                             "    open('begun', 'w').close()\n"
                                             "    "
                                          << body
                                          << "\n    return 'OK'\n"
                                             "def HandleNVItemDownload(key, value):\n    pass\n";
        const std::string command = "cd '" + work_.string() + "' && echo $$ && exec '" PIMO_PROGRAM "' -LITE CONV_DL "
            + port + " plain.ini stuck.py 2>'" + (folder_.path() / "stderr.txt").string() + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[4096];
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        const pid_t pid = static_cast<pid_t>(std::stol(line));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(flag) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool begun = std::filesystem::exists(flag);
        ::kill(pid, SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        Lines lines;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            lines.emplace_back(line, std::strcspn(line, "\n"));
        }
        const int status = ::pclose(pipe);
        ASSERT_TRUE(begun) << "HandleOnBegin never ran: " << ::testing::PrintToString(lines);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), statusOf(-413));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& shown) {
            return shown.starts_with("Converting: CURRUPTED, last Msg: -413, ");
        })) << ::testing::PrintToString(lines);
        std::ifstream errors(folder_.path() / "stderr.txt");
        const std::string text((std::istreambuf_iterator<char>(errors)), {});
        EXPECT_NE(text.find("pimo: exit code -413 (Error during Python executing)"), std::string::npos) << text;
    }
}

// A phone that does not come back from the restart, and one that refuses
// EFS writes midway: the runs fail with their lines and never exit 0. A
// failed step followed by a failing restart ends with the restart's status.
TEST_F(PimoRunE2eTest, PhoneAwayAfterTheRestartAndRefusedEfsWritesFail)
{
    const auto pty = [this](bool away, std::optional<std::uint32_t> createLimit) -> sim::SimulatedPhone& {
        sim::SimulatedPhoneOptions options;
        options.controlPath = folder_.path() / ("control-knob-" + std::to_string(phones_.size()));
        options.config.rebootTime = std::chrono::milliseconds(20);
        options.config.staysAwayAfterReset = away;
        options.config.efsCreateLimit = createLimit;
        options.nv = sim::NvStore();
        options.nv->setIndexed(1877);
        return started(std::move(options));
    };
    sim::SimulatedPhone& away = pty(true, std::nullopt);
    ASSERT_FALSE(HasFailure());
    const std::string awayPort = "COM" + std::to_string(away.portNumber());
    Outcome run = pimo({"-LITE", "CONV_DL", awayPort, "plain.ini", "./product.py"});
    EXPECT_NE(run.status, 0) << run.errors;
    EXPECT_TRUE(
        inOrder(run.lines, {"Downloading NV to mobile: SUCCESFULL, last Msg: 0, No Error", "Reseting phone ..."}));
    bool restartFailed = false;
    for (const auto& line : run.lines) {
        restartFailed = restartFailed || line.rfind("Restart phone: CURRUPTED, last Msg: ", 0) == 0;
        EXPECT_NE(line, "Phone connected");
    }
    EXPECT_TRUE(restartFailed);

    sim::SimulatedPhone& refusing = pty(false, 1);
    ASSERT_FALSE(HasFailure());
    const std::string zip = (work_ / "efs.zip").string();
    ASSERT_EQ(test::runCommand("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/make_efs_zip.py '" + zip + "' folders"), "");
    run = pimo({"-LITE", "EFS_DL", "COM" + std::to_string(refusing.portNumber()), "efs.zip", "unpack"});
    // The engine reports the download as done, with the refused write's
    // status: the run does not end with 0.
    EXPECT_EQ(run.status, statusOf(-550)) << run.errors;
    EXPECT_TRUE(inOrder(run.lines,
        {"Downloadig EFS: efs.zip ...", "Downloadig EFS: SUCCESFULL, last Msg: -550, Error during write",
            "EFS file to phone", "Reseting phone ...", "Phone connected"}));
}

// "COMauto" without any phone: no engine, -501.
TEST_F(PimoRunE2eTest, AutoWithoutAPhoneEndsWithNoPhone)
{
    std::ofstream(work_ / "image.mbn") << "image";
    std::ofstream(work_ / "partition.mbn") << "partition";
    const Outcome run = pimo({"-LITE", "CEFS_DL", "COMauto", "image.mbn", "partition.mbn"});
    EXPECT_EQ(run.lines, Lines{"Phone connection status: no phone"});
    EXPECT_EQ(run.status, statusOf(-501)) << run.errors;
}

} // namespace
} // namespace vemo::pimo
