/*
 * Backs the server's tray icon. It reads the Suppress* flags from the Server key, builds the menu
 * from the values of the clients key plus the configuration program, acts on the chosen entry,
 * words the tip from the server's status and resource counts, and runs the shutdown flow with
 * ActiveClientsDialog. buildMenu stores its entries in kept_, and menuChosen maps ids back through
 * kept_ before clearing it, so a menu must be built before a choice is handled. Programs are
 * started by posix_spawn after checks, and a detached thread reaps each one.
 */
#include "server/task_loop.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "com/bstr.h"
#include "platform/registry/registry.h"
#include "server/port_config_registry.h"
#include "server/server_trace.h"

extern char** environ;

namespace vemo::server {
namespace {

constexpr const char* kUnknownClientsText =
    "The Vemo Server was unable to determine if there\nare clients actively connected to this server.  If\nthere "
    "are connected clients, please close them\nbefore shutting down the server\n\nShutdown the Server?";
constexpr const char* kShutdownCaption = "Vemo Server Shutdown...";
constexpr const char* kForceText =
    "Forcing the shutdown of a Vemo Server with attached\nclients may cause Vemo client instability or\nother "
    "unpredictable results.\n\nAre you sure you want to force the server to shutdown?";
constexpr const char* kForceCaption = "Force Vemo Server Shutdown";

bool valueExists(HKEY key, const char* name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // Only whether the query succeeds is used; the value's contents are ignored.
    return RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
}

std::optional<std::string> defaultValue(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    char data[261];
    // 260 bytes are offered out of 261, leaving one for the terminator. A value "C:\x" stored with
    // its terminator reports size 5, and data[5] is set to 0.
    DWORD size = 260;
    DWORD type = 0;
    const LONG status = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    data[std::min<DWORD>(size, 260)] = '\0';
    return std::string(data);
}

std::string text(BSTR value)
{
    return std::string(com::bstrView(value));
}

} // namespace

TaskWindowSettings TaskWindowSettings::read()
{
    TaskWindowSettings settings;
    HKEY key = nullptr;
    // Without the key, every flag stays false.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, PortConfigRegistry::kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return settings;
    }
    settings.noSplash = valueExists(key, "SuppressSplashScreen");
    settings.noTrayIcon = valueExists(key, "SuppressTrayIcon");
    settings.noAutoShutdownEntry = valueExists(key, "SuppressAutoShutdown");
    settings.noStopEntry = valueExists(key, "SuppressQuit");
    RegCloseKey(key);
    return settings;
}

// ---------------------------------------------------------------- dialog

namespace {
std::vector<ui::ControlSpec> activeClientsControls(std::string text, std::vector<ActiveClientsDialog::Client> clients)
{
    ui::Control list{ui::Control::Kind::List};
    list.columns = {"Client Name", "Machine Name"};
    for (auto& client : clients) {
        list.rows.push_back({std::move(client.name), std::move(client.machine)});
    }
    return {
        {ActiveClientsDialog::kCancel, {ui::Control::Kind::Button, "&Cancel"}},
        {ActiveClientsDialog::kText, {ui::Control::Kind::Text, std::move(text)}},
        {ActiveClientsDialog::kList, std::move(list)},
        {ActiveClientsDialog::kForce, {ui::Control::Kind::Button, "&Force Shutdown"}},
    };
}
} // namespace

ActiveClientsDialog::ActiveClientsDialog(std::string text, std::vector<Client> clients, ui::Prompts& prompts)
    : DialogModel("Vemo Server Shutdown", activeClientsControls(std::move(text), std::move(clients)))
    , prompts_(prompts)
{
    prompts_.beep();
}

void ActiveClientsDialog::clicked(int id)
{
    // Cancel and Escape end the dialog with their own id. Force ends it only after a Yes, so a No
    // leaves the dialog open.
    if (id == kCancel || id == kEscape) {
        end(id);
    } else if (id == kForce && prompts_.askYesNo(kForceText, kForceCaption)) {
        end(kForce);
    }
}

// ------------------------------------------------------------------ loop

TaskLoop::TaskLoop(TaskWindowSettings settings, ui::Prompts& prompts, std::function<void()> quit)
    : settings_(settings)
    , prompts_(prompts)
    , quit_(std::move(quit))
{
}

TaskLoop::~TaskLoop() = default;

void TaskLoop::setServer(IOrvelServer* server)
{
    VEMO_CHECK_THREAD(mainThread_);
    server_ = server;
}

std::string TaskLoop::tipText()
{
    VEMO_CHECK_THREAD(mainThread_);
    // Any missing server or failing call gives an empty tip.
    if (!server_) {
        return {};
    }
    enServerStatus status{};
    if (FAILED(server_->get_ServerStatus(&status))) {
        return {};
    }
    // Every status other than running shows kStartingText.
    if (status != serverStatusRunning) {
        return kStartingText;
    }
    com::ComPtr<IOrvelResources> resources;
    SHORT ports = 0;
    SHORT phones = 0;
    if (FAILED(server_->GetIOrvelResources(resources.GetAddressOf())) || !resources
        || FAILED(resources->GetCategoryCount(accPort, &ports)) || FAILED(resources->GetActivePhoneCount(&phones))) {
        return {};
    }
    char tip[96];
    std::snprintf(tip, sizeof tip, "%d ports with %d active phones", ports, phones);
    return tip;
}

std::vector<TrayMenuEntry> TaskLoop::menuEntries()
{
    std::vector<TrayMenuEntry> entries;
    HKEY key = nullptr;
    // Values are read by index until RegEnumValue fails, so the first failing value ends the
    // listing.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kClientsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[261];
            BYTE data[261];
            DWORD nameLength = sizeof name;
            // One byte is held back so data[dataSize] can always take the terminator.
            DWORD dataSize = sizeof data - 1;
            DWORD type = 0;
            if (RegEnumValue(key, index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
                break;
            }
            data[dataSize] = 0;
            std::string program(reinterpret_cast<const char*>(data));
            entries.push_back({std::string(name, nameLength), std::move(program)});
        }
        RegCloseKey(key);
    }
    // The configuration entry is added only when its default value is present and not empty.
    if (auto configuration = defaultValue(kConfigKey); configuration && !configuration->empty()) {
        entries.push_back({kConfigurationName, *configuration});
    }
    // Sorting by name, the configuration entry included, fixes the order of the ids given below.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

std::vector<TrayMenuItem> TaskLoop::buildMenu()
{
    VEMO_CHECK_THREAD(mainThread_);
    kept_ = menuEntries();
    std::vector<TrayMenuItem> items;
    // Ids run consecutively: entries "A" and "B" get kMenuFirstProgram and kMenuFirstProgram + 1.
    int id = kMenuFirstProgram;
    for (const auto& entry : kept_) {
        items.push_back({id++, entry.name});
    }
    items.push_back({0, {}});
    items.push_back({kMenuAbout, "&About"});
    if (!settings_.noAutoShutdownEntry) {
        // The entry's checked state mirrors the current auto-shutdown setting.
        items.push_back({kMenuAutoShutdown, "Auto Server Shutdown", PortConfigRegistry::IsAutoShutdownEnabled(), true});
    }
    if (!settings_.noStopEntry) {
        items.push_back({kMenuStop, "&Stop Vemo Server"});
    }
    return items;
}

void TaskLoop::menuChosen(int id, const std::function<void()>& showAbout)
{
    VEMO_CHECK_THREAD(mainThread_);
    if (id == kMenuAbout) {
        if (showAbout) {
            showAbout();
        }
    } else if (id == kMenuStop) {
        shutdownFlow();
    } else if (id == kMenuAutoShutdown) {
        PortConfigRegistry::SetAutoShutdown(!PortConfigRegistry::IsAutoShutdownEnabled());
    } else if (id >= kMenuFirstProgram && static_cast<std::size_t>(id - kMenuFirstProgram) < kept_.size()) {
        launchProgram(kept_[static_cast<std::size_t>(id - kMenuFirstProgram)].program);
    }
    // Cleared after every choice, so program ids are valid only for the menu last built.
    kept_.clear();
}

void TaskLoop::iconDoubleClicked()
{
    // An empty value fails launchProgram's full-path check.
    if (auto configuration = defaultValue(kConfigKey)) {
        launchProgram(*configuration);
    }
}

int TaskLoop::countClients(std::vector<ActiveClientsDialog::Client>& clients)
{
    clients.clear();
    com::ComPtr<IOrvelResources> resources;
    if (!server_ || FAILED(server_->GetIOrvelResources(resources.GetAddressOf())) || !resources) {
        // -1 means the number of clients is unknown.
        return -1;
    }
    SHORT listed = 0;
    if (FAILED(resources->GetCategoryCount(accClient, &listed))) {
        return -1;
    }
    // An empty category skips the enumeration.
    if (listed == 0) {
        return 0;
    }
    com::ComPtr<IEnumOrvelHandles> handles;
    SHORT returned = 0;
    if (FAILED(resources->GetHandles(accClient, handles.GetAddressOf(), &returned)) || !handles) {
        return -1;
    }
    int count = 0;
    SHORT handle = 0;
    ULONG fetched = 0;
    // Handles are fetched one at a time until Next returns anything but S_OK.
    while (handles->Next(1, &handle, &fetched) == S_OK && fetched == 1) {
        com::ComPtr<IOrvelComponent> component;
        com::ComPtr<IOrvelClient> client;
        com::Bstr name;
        com::Bstr machine;
        if (FAILED(resources->GetComponent(handle, component.GetAddressOf())) || !component
            || FAILED(component.As(&client)) || FAILED(client->get_ClientName(name.put()))
            || FAILED(client->get_MachineName(machine.put()))) {
            // A failure before any client is counted makes the count unknown; after that, the
            // failing handle is skipped.
            if (count == 0) {
                clients.clear();
                return -1;
            }
            continue;
        }
        // The configuration program's own client is not counted as active.
        if (text(name.get()) == kConfigurationName) {
            continue;
        }
        clients.push_back({text(name.get()), text(machine.get())});
        ++count;
    }
    return count;
}

void TaskLoop::shutdownFlow(bool force)
{
    VEMO_CHECK_THREAD(mainThread_);
    // A nested call while a prompt or the dialog is open returns at once.
    if (inShutdown_) {
        return;
    }
    inShutdown_ = true;
    if (force) {
        quit_();
        inShutdown_ = false;
        return;
    }
    std::vector<ActiveClientsDialog::Client> clients;
    const int count = countClients(clients);
    // With an unknown count, the user is asked, and the server quits only on Yes.
    if (count < 0) {
        if (prompts_.askYesNo(kUnknownClientsText, kShutdownCaption)) {
            quit_();
        }
    } else if (count > 0) {
        char message[256];
        std::snprintf(message, sizeof message,
            "There are currently %d active clients connected to this Vemo Server. Please close all Vemo client "
            "applications before shutting down the server.",
            count);
        ActiveClientsDialog dialog(message, std::move(clients), prompts_);
        if (prompts_.runModal(dialog) == ActiveClientsDialog::kForce) {
            quit_();
        }
    } else {
        quit_();
    }
    inShutdown_ = false;
}

bool TaskLoop::launchProgram(const std::string& program)
{
    const std::filesystem::path path(program);
    struct stat info { };
    // Only an existing regular file given by an absolute path and executable by this process is
    // started.
    if (!path.is_absolute() || ::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
        || ::access(program.c_str(), X_OK) != 0) {
        TraceMessage("    cannot start \"%.200s\": not an executable file given by its full path", program.c_str());
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's own folder is its working folder.
    posix_spawn_file_actions_addchdir_np(&actions, path.parent_path().c_str());
    std::string argument0 = program;
    // argv holds only the program path; argument0 is a copy because posix_spawn takes mutable
    // strings.
    char* argv[] = {argument0.data(), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return false;
    }
    // Reaped when it ends, whoever started it.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return true;
}

} // namespace vemo::server
