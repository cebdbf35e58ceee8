// The full main dialog's "Do it !" with "Download EFS" through a running
// vemo-server into a simulated phone (a test program drives the dialog as
// a user would): the phone's files are the archive's as Python's zipfile
// lists and reads them.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "pimo/engine/script/tests/engine_e2e_fixture.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;

class PimoMainDialogE2eTest : public test::EngineE2eFixture { };

// A client that keeps the server running while it lives.
struct StayingClient {
    com::rpc::test::Child child = com::rpc::test::spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH});
    StayingClient() = default;
    StayingClient(const StayingClient&) = delete;
    StayingClient& operator=(const StayingClient&) = delete;
    ~StayingClient()
    {
        ::kill(child.pid, SIGTERM);
        child.wait();
    }
};

TEST_F(PimoMainDialogE2eTest, DoItDownloadsTheEfsArchiveIntoThePhone)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    // "Do it !" as at a station, where the server runs and has detected the
    // phone. A server that the dialog's connection starts itself has not:
    // the connection looks for the phone once the server answers and for
    // 200 ms more, while the server's port may still be detecting it.
    StayingClient staying;
    ASSERT_EQ(staying.child.readLine(90s).rfind("ready ", 0), 0u);
    const std::string listed = test::runCommand(std::string(VEMO_PHONES_PATH) + " --wait 1 --bound 60000");
    ASSERT_NE(listed.find("\nphone\t"), std::string::npos) << listed;
    const auto work = folder_.path() / "work";
    std::filesystem::create_directories(work);
    const std::string zip = (work / "dialog.zip").string();
    ASSERT_EQ(test::runCommand("/usr/bin/python3 -c \"import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr('dlg/', b'')\n"
                               "    z.writestr('dlg/one', b'first file')\n"
                               "    z.writestr('dlg/sub/', b'')\n"
                               "    z.writestr('dlg/sub/two', bytes(range(40)))\" '"
                  + zip + "'"),
        "");
    const std::string lines = test::runCommand("cd '" + work.string() + "' && '" PIMO_MAIN_DIALOG_RUN "' "
        + std::to_string(target.portNumber()) + " '" + zip + "' && echo EXIT 0");
    EXPECT_NE(lines.find("Phone connection status: PASS - port " + std::to_string(target.portNumber())),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Downloadig EFS: SUCCESFULL, last Msg: 0, No Error"), std::string::npos) << lines;
    EXPECT_NE(lines.find("EXIT 0"), std::string::npos) << lines;

    // Each file of the archive, as zipfile reads it, against the phone's.
    const std::string listing = test::runCommand(
        "/usr/bin/python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for n in sorted(z.namelist()):\n"
        "    if not n.endswith('/'):\n"
        "        print('/' + n + '|OK ' + ' '.join('%02X' % b for b in z.read(n)))\" '"
        + zip + "'");
    std::istringstream entries(listing);
    int files = 0;
    for (std::string entry; std::getline(entries, entry);) {
        const auto bar = entry.find('|');
        ASSERT_NE(bar, std::string::npos) << entry;
        const std::string path = entry.substr(0, bar);
        const std::string onPhone = test::runCommand(std::string(VEMO_PHONESIM_PATH) + " --control "
            + target.controlPath().string() + " control efs-get '" + path + "'");
        EXPECT_EQ(onPhone, entry.substr(bar + 1) + "\n") << path;
        ++files;
    }
    EXPECT_EQ(files, 2);
}

} // namespace
} // namespace vemo::pimo
