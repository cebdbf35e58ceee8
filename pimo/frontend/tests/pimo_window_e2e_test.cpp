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

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pimo/engine/script/tests/engine_e2e_fixture.h"
#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "platform/event.h"
#include "pimo/frontend/PimoDlgLite.h"
#include "pimo/engine/ModuleBaseNew.h"

namespace vemo::pimo {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// A copy of the program with Qt's offscreen platform counted as a display
// (VEMO_OFFSCREEN_DISPLAY), its standard output read line by line.
class WindowedPimo {
public:
    WindowedPimo(const std::filesystem::path& folder, const std::filesystem::path& errors,
        const std::vector<std::string>& arguments)
        : errors_(errors)
    {
        std::string command = "cd '" + folder.string()
            + "' && echo $$ && QT_QPA_PLATFORM=offscreen VEMO_OFFSCREEN_DISPLAY=1 exec '" PIMO_PROGRAM "'";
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
        ASSERT_EQ(test::runCommand("/usr/bin/python3 " PIMOENGINE_TEST_DIR "/make_efs_zip.py '"
                      + (work_ / "efs.zip").string() + "' folders"),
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
        // No phone on that port: the connection fails, nothing follows it,
        // and the window stays until it is closed.
        WindowedPimo run(work_, folder_.path() / "stderr-failed.txt",
            {"-LITE", "EFS_DL", "COM99", "efs.zip", "unpack"});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Phone connection status: no phone")) << run.errors();
        EXPECT_EQ(logLines("Dialog window shown: PIMO :1"), 2);
        // The dialog module logs the run's end once its (no further)
        // commands are carried out; a window keeps the program past it.
        // (The successful run above logged its own.)
        for (int round = 0; round < 1000 && logLines("Run 1 carried out") < 2; ++round) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(logLines("Run 1 carried out"), 2);
        EXPECT_TRUE(run.running()) << "a failed run with a window must stay open";
        run.signal(SIGTERM);
        const int status = run.finish();
        EXPECT_EQ(status, -501 & 0xFF) << run.errors();
        EXPECT_NE(run.errors().find("pimo: exit code -501"), std::string::npos) << run.errors();
    }
}

// Two copies on one phone through the server: the windowed program, and a
// copy in this process whose Update a test can press. Both hold the port in
// their slots; Update shows the box once and sends nothing (no command
// reaches the engine-driving module); once the other copy holds the port no
// more, Update runs.
TEST_F(PimoWindowE2eTest, UpdateOnAPortAnotherCopyHoldsShowsTheBoxOnceAndSendsNothing)
{
    sim::SimulatedPhone& target = phone();
    ASSERT_FALSE(HasFailure());
    const std::string portNumber = std::to_string(target.portNumber());
    const std::string port = "COM" + portNumber;
    // The program: an UPLOAD that fails (its script has no upload function)
    // keeps its window and its connection.
    const std::string uploadFailed = "Uploading: CURRUPTED, last Msg: ";
    std::ofstream(work_ / "empty.ini") << "";
    std::ofstream(work_ / "empty.py") << "";
    WindowedPimo other(work_, folder_.path() / "stderr-other.txt",
        {"-LITE", "UPLOAD", port, "empty.ini", "./empty.py", "content.ini"});
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.waitFor(uploadFailed)) << other.errors();

    // This process's copy, as a user with a window would run it.
    std::mutex mutex;
    Lines lines;
    Lines posted;
    platform::Event runDone{platform::Event::Reset::Auto};
    PimoModuleFactory factory;
    factory.dialog = [&](const std::string& name) {
        auto* dialog = new CPimoDlgModule(name);
        dialog->m_bUnattended = false;
        dialog->m_LineSink = [&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            if (line.starts_with("Uploading: CURRUPTED, last Msg: ") || line == "Phone connection status: no phone") {
                runDone.set();
            }
        };
        dialog->m_PostObserver = [&](const CModuleMessageNew& command) {
            std::lock_guard lock(mutex);
            posted.push_back(command.GetType()->GetName());
        };
        return dialog;
    };
    const std::string commandLine = "-LITE UPLOAD " + port + " \"empty.ini\" \"./empty.py\" \"content.ini\"";
    // The application lives on its own thread, as on a program's main thread.
    std::atomic<CPimoApp*> running{nullptr};
    int code = 0;
    std::thread application([&] {
        CPimoApp copy(commandLine, factory);
        running = &copy;
        static char name[] = "pimo";
        char* argv[] = {name, nullptr};
        int argc = 1;
        code = copy.Run(argc, argv);
        running = nullptr;
    });
    struct Joined {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable()) {
                if (CPimoApp* app = GetPimoApp()) {
                    app->RequestClose();
                }
                thread.join();
            }
        }
    } joined{application};
    ASSERT_TRUE(runDone.wait(60s));
    CPimoApp& app = *running.load();
    ASSERT_TRUE(app.m_pInstanceTable);
    int holding = 0;
    for (int slot = 0; slot < 4; ++slot) {
        holding += app.m_pInstanceTable->GetSlotPort(slot) == target.portNumber() ? 1 : 0;
    }
    EXPECT_EQ(holding, 2) << "each copy's slot holds the port: " << app.m_pInstanceTable->GetSlotPort(0) << " "
                          << app.m_pInstanceTable->GetSlotPort(1) << " " << ::testing::PrintToString(lines)
                          << ::testing::PrintToString(other.lines());

    const auto update = [&] {
        app.m_pDlgModule->Update(portNumber);
        // Runs after the Update on the dialog's thread.
        platform::Event handled{platform::Event::Reset::Manual};
        app.m_pDlgModule->PostToDialog([&](CPimoDlgLite&) { handled.set(); });
        if (!handled.wait(60s)) {
            return false;
        }
        // A box the Update asked for is shown by the main thread, and the
        // dialog's thread serves its own tasks while it waits: the box's
        // task was queued there before this one.
        platform::Event shown{platform::Event::Reset::Manual};
        return app.MainThreadLoop()->post([&] { shown.set(); }) && shown.wait(60s);
    };
    const auto sent = [&] {
        std::lock_guard lock(mutex);
        return posted.size();
    };
    const std::size_t before = sent();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(update());
    const std::string boxes = testing::internal::GetCapturedStderr();
    const std::string box = "Pimo FU: More than 1 instances use the same comm port\n";
    EXPECT_NE(boxes.find(box), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find(box), boxes.rfind(box)) << "one box: " << boxes;
    EXPECT_EQ(sent(), before) << "nothing is sent";

    // The other copy ends (its slot freed, as a failed connection writes 0).
    other.signal(SIGTERM);
    other.finish();
    ASSERT_TRUE(update());
    ASSERT_TRUE(runDone.wait(60s));
    {
        std::lock_guard lock(mutex);
        EXPECT_GT(posted.size(), before) << "Update runs again";
        EXPECT_EQ(posted[before], "CMD__AUTO_CONNECT");
    }
    app.RequestClose();
    application.join();
    EXPECT_NE(code, 0) << "the run's failed step is the exit code";
}

} // namespace
} // namespace vemo::pimo
