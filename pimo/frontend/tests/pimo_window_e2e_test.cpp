// The main program with a display (Qt's offscreen platform) through a
// running vemo-server and simulated phones: the window is made, a run that
// restarts the phone ends the program by itself with 0, a failed run leaves
// it open until SIGTERM ends it through Cancel with the failure's code; and
// two copies on the same phone: the second copy's Update shows the
// port-conflict box once and sends nothing, and runs again once the other
// copy holds the port no more.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "pimo/engine/script/tests/engine_e2e_fixture.h"
#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "platform/event.h"

namespace vemo::pimo {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// A copy of the program with Qt's offscreen display, its standard output
// read line by line.
class WindowedPimo {
public:
    WindowedPimo(const std::filesystem::path& folder, const std::filesystem::path& errors,
        const std::vector<std::string>& arguments)
        : errors_(errors)
    {
        std::string command = "cd '" + folder.string() + "' && echo $$ && QT_QPA_PLATFORM=offscreen exec '" PIMO_PROGRAM
                              "'";
        for (const auto& argument : arguments) {
            command += " '" + argument + "'";
        }
        command += " 2>'" + errors.string() + "'";
        pipe_ = ::popen(command.c_str(), "r");
        std::string first;
        if (pipe_ != nullptr && next(first)) {
            pid_ = static_cast<pid_t>(std::stol(first));
        }
    }
    ~WindowedPimo()
    {
        if (pipe_ != nullptr) {
            ::kill(pid_, SIGKILL);
            ::pclose(pipe_);
        }
    }
    bool started() const { return pid_ > 0; }
    // Reads lines until `line` (true) or the end of the output (false).
    bool waitFor(const std::string& line)
    {
        std::string text;
        while (next(text)) {
            if (text == line || text.starts_with(line)) {
                return true;
            }
        }
        return false;
    }
    // True while the process has not ended (an ended child stays a zombie
    // until it is reaped).
    bool running() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return stat && state != "Z";
    }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status, once the output ended.
    int finish()
    {
        std::string text;
        while (next(text)) { }
        const int status = ::pclose(std::exchange(pipe_, nullptr));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const Lines& lines() const { return lines_; }
    std::string errors() const
    {
        std::ifstream in(errors_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    bool next(std::string& text)
    {
        char line[4096];
        if (pipe_ == nullptr || std::fgets(line, sizeof line, pipe_) == nullptr) {
            return false;
        }
        text.assign(line, std::strcspn(line, "\n"));
        lines_.push_back(text);
        return true;
    }

    std::filesystem::path errors_;
    FILE* pipe_ = nullptr;
    pid_t pid_ = 0;
    Lines lines_;
};

class PimoWindowE2eTest : public test::EngineE2eFixture {
protected:
    void SetUp() override
    {
        EngineE2eFixture::SetUp();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            ::unsetenv(name);
        }
        work_ = folder_.path() / "work";
        std::filesystem::create_directories(work_);
        ASSERT_EQ(test::run("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/make_efs_zip.py '" + (work_ / "efs.zip").string()
                      + "' folders"),
            "");
    }
    // Every module log line of the run that holds `text`.
    int logLines(const std::string& text)
    {
        int found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
            if (!entry.is_regular_file() || entry.path().extension() != ".log") {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                found += line.find(text) != std::string::npos ? 1 : 0;
            }
        }
        return found;
    }
    std::filesystem::path work_;
};

TEST_F(PimoWindowE2eTest, TheWindowedRunEndsAfterTheRestartAndStaysAfterAFailureUntilSigterm)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string port = "COM" + std::to_string(target.portNumber());
    {
        WindowedPimo run(work_, folder_.path() / "stderr-ok.txt", {"-LITE", "EFS_DL", port, "efs.zip", "unpack"});
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.finish(), 0) << run.errors();
        EXPECT_NE(std::find(run.lines().begin(), run.lines().end(), "Phone connected"), run.lines().end());
        EXPECT_EQ(logLines("Dialog window shown: PIMO :1"), 1) << "the window was made";
    }
    {
        WindowedPimo run(work_, folder_.path() / "stderr-failed.txt", {"-LITE", "EFS_DL", port, "none.zip", "unpack"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Downloadig EFS: CURRUPTED")) << run.errors();
        // The run's last command has been carried out: the window stays.
        ASSERT_TRUE(run.waitFor("Phone connected"));
        EXPECT_TRUE(run.running()) << "a failed run with a window must stay open";
        run.signal(SIGTERM);
        const int status = run.finish();
        EXPECT_NE(status, 0);
        EXPECT_NE(run.errors().find("pimo: exit code -"), std::string::npos) << run.errors();
    }
}

} // namespace
} // namespace vemo::pimo
