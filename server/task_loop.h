// The task window's logic without a window: the settings that switch its
// parts off, the tray tip, the tray menu built from the machine's "Clients"
// and "Config" keys, the programs the menu starts, and the shutdown flow
// with its questions (asked through ui::Prompts, so a display, a script or
// nothing answers them). A toolkit view shows what this decides.
//
// Programs are started without a shell, by absolute path with no
// arguments, and only from the machine hive's keys; every child started
// here is reaped. Used on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "interfaces/orvel_server.h"
#include "platform/thread_checker.h"
#include "ui/dialog_model.h"

namespace vemo::server {

struct TaskWindowSettings {
    bool noSplash = false;
    bool noTrayIcon = false;
    bool noAutoShutdownEntry = false;
    bool noStopEntry = false;

    // Each is on when its value exists under the Server key, whatever it holds.
    static TaskWindowSettings read();
};

struct TrayMenuEntry {
    std::string name;
    std::string program;
};

struct TrayMenuItem {
    int id = 0; // 0: a separator
    std::string text;
    bool checked = false;
    bool checkable = false;
};

inline constexpr int kMenuFirstProgram = 100;
inline constexpr int kMenuStop = 10001;
inline constexpr int kMenuAbout = 10002;
inline constexpr int kMenuAutoShutdown = 10010;
inline constexpr const char* kConfigurationName = "Vemo Configuration";
inline constexpr const char* kStartingText = "Vemo Server Starting ...";
inline constexpr const char* kClientsKey = "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Clients";
inline constexpr const char* kConfigKey = "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Config";

// The dialog of the active clients (its controls keep the system's ids).
class ActiveClientsDialog : public ui::DialogModel {
public:
    static constexpr int kCancel = 1;
    static constexpr int kEscape = kCancelId;
    static constexpr int kText = 205;
    static constexpr int kList = 207;
    static constexpr int kForce = 209;

    struct Client {
        std::string name;
        std::string machine;
    };
    ActiveClientsDialog(std::string text, std::vector<Client> clients, ui::Prompts& prompts);
    void clicked(int id) override;

private:
    ui::Prompts& prompts_;
};

class TaskLoop {
public:
    // `server` may be null (before the start, after the stop); `quit`
    // ends the server's loop.
    TaskLoop(TaskWindowSettings settings, ui::Prompts& prompts, std::function<void()> quit);
    ~TaskLoop();

    void setServer(IOrvelServer* server);

    // The tip: "%d ports with %d active phones" while running, the
    // starting text while starting or stopping, empty without a server.
    std::string tipText();
    // The menu entries of the Clients and Config keys, sorted by name.
    static std::vector<TrayMenuEntry> menuEntries();
    // The whole menu; the programs stay kept under their ids until the
    // next build.
    std::vector<TrayMenuItem> buildMenu();
    // What a chosen id does (the About box is the view's: it is told).
    void menuChosen(int id, const std::function<void()>& showAbout = {});
    // Left double click on the icon: the configuration program.
    void iconDoubleClicked();

    // The shutdown flow; `force` stands for the Shift key held.
    void shutdownFlow(bool force = false);
    // -1 when the clients cannot be counted; the clients that count.
    int countClients(std::vector<ActiveClientsDialog::Client>& clients);

    // Starts `program` (absolute path, no arguments, no shell); false when
    // it cannot be started. The child is reaped when it ends.
    static bool launchProgram(const std::string& program);

private:
    const TaskWindowSettings settings_;
    ui::Prompts& prompts_;
    std::function<void()> quit_;
    com::ComPtr<IOrvelServer> server_;
    std::vector<TrayMenuEntry> kept_;
    bool inShutdown_ = false;
    VEMO_THREAD_CHECKER(mainThread_); // the thread that made the loop
};

} // namespace vemo::server
