// What the update program's main dialog works with besides its model: set
// by the program (makeDefaultMarletServices fills what is left empty), by
// tests in their place. Every member is used on the dialog's thread.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontends/update/MarletPhone.h"
#include "frontends/update/MarletRunPhone.h"
#include "ui/dialog_model.h"
#include "ui/timers.h"
#include "ui/ui_loop.h"

class CDownloadLog;

namespace vemo::marlet {

// One attached phone: the port numbers of its interfaces 0 (modem), 1
// (diagnostics) and 2, 0 where not seen.
using UsbPhonePorts = std::array<int, 3>;

// A phone's modem port held so that no other program opens it; released
// when the last owner lets go.
using ModemPortHold = std::shared_ptr<void>;

struct MarletServices {
    ui::Prompts* prompts = nullptr;
    ui::UiLoop* loop = nullptr;
    ui::Timers* timers = nullptr;
    std::shared_ptr<MarletPhone> phone;
    // The download status callback registered at every connection (the
    // run's); null leaves the library's setting as it was.
    SarnSwdEventCallback downloadEvent = nullptr;
    // The command line as the program was started (argv[0] first).
    std::vector<std::string> arguments;
    // The folder the program's files are in (default: the current folder).
    std::filesystem::path programFolder;
    // The program's own file, which Clone starts again.
    std::filesystem::path programFile;
    // Serves the dialog's thread for `milliseconds` (already scaled):
    // PumpMessages' passes. Default: nothing is served.
    std::function<void(int milliseconds)> serve;
    // The attached phones in the scan's order; nothing when the scan fails.
    std::function<std::optional<std::vector<UsbPhonePorts>>()> listUsbPhones;
    // Why the scan lists no phone, in words (default: the front ends' reason:
    // the known USB identities and where a site adds its own).
    std::function<std::string()> describeNoPhone;
    // A line for the technician beside the dialog (default: standard output).
    std::function<void(const std::string& line)> notice;
    // A line of the program's own beside the system's texts (default:
    // standard error).
    std::function<void(const std::string& line)> warning;
    // Registers the given "COMn" numbers with the phone server (default:
    // the front ends' registration).
    std::function<void(const std::vector<int>& ports)> registerPorts;
    // Takes the modem port `port` exclusively (10 tries 50 ms apart); null
    // when it stays held elsewhere.
    std::function<ModemPortHold(int port)> holdModemPort;
    // Who keeps the modem port `port` open, as "process 1234 (name)", for
    // the busy port's message; empty when it cannot be found out (default:
    // the serial layer's finding for the port map's device).
    std::function<std::string(int port)> modemPortHolder;
    // Change Port's serial configuration dialog (default: CSerialConfigDlg
    // through the prompts): nothing when it ended without OK, else the
    // selected port (0: none selected).
    std::function<std::optional<int>()> choosePort;
    // Opens a document with the desktop's opener (default: xdg-open).
    std::function<void(const std::filesystem::path&)> openDocument;
    // Starts a program file with no arguments and no shell.
    std::function<void(const std::filesystem::path&)> startProgram;
    // The library's server mode (default: SARN_SetServerMode with 1).
    std::function<void()> useServerMode;
    // Whether the phone server is registered in the settings store
    // (default: the front ends' check).
    std::function<bool()> serverRegistered;
    // The default service programming code (default: the machine's
    // setting; empty when it is missing). A secret: never logged.
    std::function<std::string()> defaultSpc;
    // The product version text for instance 1 (default: this program's).
    std::optional<std::string> versionText;

    // The update run's library calls (default: libsarn_frontends).
    std::shared_ptr<MarletRunPhone> runPhone;
    // Serves the dialog's thread until `done` holds, while a run goes on
    // (default: `serve` in passes of 50 ms).
    std::function<void(const std::function<bool()>& done)> serveUntil;
    // Makes the progress dialog's window; what it returns lives as long as
    // the dialog. Unset: no window (without a display).
    std::function<std::shared_ptr<void>(CDownloadLog&)> makeProgressView;
    // Without a display: a finished progress dialog closes itself and a
    // failed "-auto" download ends the program.
    bool headless = false;
};

// Fills every member left empty with the program's own: the library, the
// port inventory, the settings store, xdg-open.
void fillDefaultMarletServices(MarletServices& services);

// The settings value of the default service programming code.
inline constexpr const char* kServiceKey = "SOFTWARE\\Tessovar\\Vemo\\Service";
inline constexpr const char* kDefaultSpcValue = "Default SPC";

} // namespace vemo::marlet
