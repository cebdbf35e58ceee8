// The task window's logic headless: the tray menu from the machine's keys,
// the tip, the shutdown decisions with scripted answers, and the programs
// the tray starts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "platform/registry/registry.h"
#include "server/port_config_registry.h"
#include "server/task_loop.h"
#include "server/tests/fake_components.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::server::test {
namespace {

using namespace std::chrono_literals;

// Creates the key under HKEY_LOCAL_MACHINE if it is missing and writes a REG_SZ whose size counts
// the terminating NUL.
void setString(const char* path, const char* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>(value.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

// Writes a zero DWORD named name under the server key; a newly read TaskWindowSettings treats
// these values as switches.
void setMark(const char* name)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, PortConfigRegistry::kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr),
        ERROR_SUCCESS);
    const DWORD zero = 0;
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero), ERROR_SUCCESS);
    RegCloseKey(key);
}

class TaskLoopTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // The settings are read once here, so marks written later need a new TaskLoop. The quit
        // callback only counts its calls.
        loop_ = std::make_unique<TaskLoop>(TaskWindowSettings::read(), prompts_, [this] { ++quits_; });
        loop_->setServer(server_.Get());
    }
    void TearDown() override
    {
        // The loop goes before the fixture tears down the server it was given.
        loop_.reset();
        ServerFixture::TearDown();
    }
    void registerClient(const char* name)
    {
        SHORT id = 0;
        // Registers with "bench" as the second field; the shutdown dialog's rows show both fields.
        ASSERT_EQ(server_->ClientRegister(com::Bstr(name).get(), com::Bstr("bench").get(), 1, 1, &id), S_OK);
    }
    std::vector<std::string> texts(const std::vector<TrayMenuItem>& items)
    {
        std::vector<std::string> result;
        for (const auto& item : items) {
            // Renders each item as "id text", adding " *" when it is checked; separators come out
            // as "0 ".
            result.push_back(std::to_string(item.id) + " " + item.text + (item.checked ? " *" : ""));
        }
        return result;
    }

    ui::ScriptedPrompts prompts_;
    int quits_ = 0;
    std::unique_ptr<TaskLoop> loop_;
};

TEST_F(TaskLoopTest, TheMenuListsTheMachinesProgramsInByteOrderAndHonoursItsSwitches)
{
    // Entries sort in byte order, so uppercase names come before lowercase: "Beta", "Vemo
    // Configuration" (from the config key's default value), "Zeta", then "alpha", with ids
    // counting up from 100.
    setString(kClientsKey, "Zeta", "/opt/zeta");
    setString(kClientsKey, "alpha", "/opt/alpha");
    setString(kClientsKey, "Beta", "/opt/beta");
    setString(kConfigKey, nullptr, "/opt/config");
    EXPECT_EQ(texts(loop_->buildMenu()),
        (std::vector<std::string>{"100 Beta", "101 Vemo Configuration", "102 Zeta", "103 alpha", "0 ", "10002 &About",
            "10010 Auto Server Shutdown *", "10001 &Stop Vemo Server"}));

    // The entry switches the setting; the switches hide the entries.
    loop_->buildMenu();
    // The menu is rebuilt before the choice. The entry was checked, so choosing it turns
    // auto-shutdown off in the registry.
    loop_->menuChosen(kMenuAutoShutdown);
    EXPECT_FALSE(PortConfigRegistry::IsAutoShutdownEnabled());
    setMark("SuppressAutoShutdown");
    setMark("SuppressQuit");
    // A new TaskLoop reads the marks written above. With both marks set, the menu ends in the
    // separator and About, with no Auto Server Shutdown or Stop entries.
    TaskLoop quiet(TaskWindowSettings::read(), prompts_, [] {});
    const auto items = quiet.buildMenu();
    EXPECT_EQ(texts({items.end() - 2, items.end()}), (std::vector<std::string>{"0 ", "10002 &About"}));
}

TEST_F(TaskLoopTest, TheTipCountsPortsAndReadyPhonesOnceTheServerRuns)
{
    // Two ports, each with a phone, of which only one is ready. Before Start the tip says the
    // server is starting; after it, the tip counts 2 ports and 1 ready phone; without a server it
    // is empty.
    list<FakePort>(10000);
    list<FakePort>(10001);
    list<FakePhone>(10000, 0x1234u, phoneStatusReady);
    list<FakePhone>(10001, 0x5678u, phoneStatusNone);
    EXPECT_EQ(loop_->tipText(), "Vemo Server Starting ...");
    ASSERT_EQ(server_->Start(), S_OK);
    EXPECT_EQ(loop_->tipText(), "2 ports with 1 active phones");
    loop_->setServer(nullptr);
    EXPECT_EQ(loop_->tipText(), "");
}

TEST_F(TaskLoopTest, ShutdownAsksOnlyWhileOtherClientsAreRegistered)
{
    struct Case {
        const char* what;
        std::vector<const char*> clients;
        std::vector<int> clicks; // what the user clicks in the clients dialog
        std::deque<bool> answers;
        bool force;
        int quits;
        std::size_t dialogs;
    };
    // "Vemo Configuration" never counts as another client. Alone, it lets shutdown quit with no
    // dialog, and in the third case it is left out of the rows. Force, for a held shift, skips the
    // dialog even when a client is registered.
    const std::vector<Case> cases{
        {"no clients", {}, {}, {}, false, 1, 0},
        {"only the configuration program", {"Vemo Configuration"}, {}, {}, false, 1, 0},
        {"two clients, cancel", {"Vemo Configuration", "Flash", "Backup"}, {ActiveClientsDialog::kCancel}, {}, false, 0,
            1},
        {"two clients, force then no, then cancel", {"Flash", "Backup"},
            {ActiveClientsDialog::kForce, ActiveClientsDialog::kCancel}, {false}, false, 0, 1},
        {"two clients, force then yes", {"Flash", "Backup"}, {ActiveClientsDialog::kForce}, {true}, false, 1, 1},
        {"shift held", {"Flash"}, {}, {}, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is rebuilt for each case so registrations and loop state from the previous
        // case do not carry over.
        TearDown();
        SetUp();
        quits_ = 0;
        prompts_ = ui::ScriptedPrompts{};
        for (const char* name : c.clients) {
            registerClient(name);
        }
        prompts_.answers = c.answers;
        std::vector<std::vector<std::string>> rows;
        // Runs while the dialog is modal. It records the list rows, re-enters shutdownFlow, then
        // clicks the scripted buttons until the dialog has a result. After Force, the yes/no
        // answer comes from answers: false leaves the dialog open for the next click, and true
        // quits.
        prompts_.onModal = [&](ui::DialogModel& dialog) {
            rows = dialog.control(ActiveClientsDialog::kList).rows;
            // A second stop while the dialog is open is ignored.
            loop_->shutdownFlow();
            for (const int id : c.clicks) {
                if (!dialog.result()) {
                    dialog.clicked(id);
                }
            }
        };
        loop_->shutdownFlow(c.force);
        EXPECT_EQ(quits_, c.quits);
        EXPECT_EQ(prompts_.dialogs.size(), c.dialogs);
        // rows is only filled when a dialog was shown.
        if (c.dialogs == 1) {
            EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Flash", "bench"}, {"Backup", "bench"}}));
        }
    }
}

TEST_F(TaskLoopTest, ProgramsStartWithoutAShellAndAreReaped)
{
    // The script writes its argument count into the marker, so a "0" shows the program ran with no
    // added arguments.
    const auto marker = folder_.path() / "started";
    const auto script = folder_.path() / "tool";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$#\" > '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // Each is refused: a bare name, a path followed by an argument, a path followed by shell
    // syntax, and a folder.
    for (const std::string& refused :
        {std::string("tool"), script.string() + " --flag", script.string() + "; true", folder_.path().string()}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(TaskLoop::launchProgram(refused));
    }
    setString(kConfigKey, nullptr, script.string());
    // Double-clicking the icon starts the program named in the config key's default value.
    loop_->iconDoubleClicked();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for content rather than for the file, since the shell's redirect creates it before
    // echo writes.
    while (!std::filesystem::exists(marker) || std::filesystem::file_size(marker) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(5ms);
    }
    std::ifstream in(marker);
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_EQ(arguments, "0");
    // The reaper collects it: no child of ours is left.
    while (::waitpid(-1, nullptr, WNOHANG) >= 0 || errno != ECHILD) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace
} // namespace vemo::server::test
