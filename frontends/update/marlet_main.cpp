// Marlet, the software-update program: one dialog that keeps an attached
// USB phone connected and updates its software, also unattended with
// "-auto" (one phone) or "-loop" (every phone in turn). Without a display
// it runs only unattended: its message boxes go to standard error and are
// answered with their safe choice, and SIGTERM or SIGINT is the close
// question answered Yes; the status line, the port and the phone's build
// text are written to standard output as they change. "--help", "--version" and "--instance N" (the
// version text the title carries) as every program of the suite.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/program_folder.h"
#include "frontends/common/version_text.h"
#include "frontends/update/CMarletApp.h"
#include "frontends/update/CMarletRun.h"
#include "platform/command_line.h"
#include "platform/termination_signals.h"
#include "ui/dialog_model.h"

#ifdef VEMO_MARLET_QT
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "frontends/common/qt/port_dialog_views.h"
#include "frontends/common/qt/download_log_view.h"
#include "frontends/update/qt/marlet_dlg_view.h"
#include "ui/qt/dialog_view.h"
#include "ui/qt/qt_timers.h"
#include "ui/qt/qt_ui_loop.h"
#endif

namespace {

// What a technician needs before the first run: Marlet's own options, where
// it finds its images and phones, and what its exit status means.
constexpr const char* kMarletUsage = R"(Marlet's own options begin with one dash:
  -auto                update the first attached USB phone that answers, then exit;
                       it waits until a phone is attached (saying so on standard
                       error about once a minute)
  -loop                update every phone attached, one after the other, until closed
  -backup brt|zrn|cnv  checked for batch files: another value ends the start with
                       "Incorrect parameters"; the field-update dialog always takes
                       the phone's own NV backup (cnv) before it flashes

Start it in a station folder: the folder that holds the phone's software images
(partition.mbn, obl.mbn, pbl.mbn, zrsbl.mbn, zrsblhd_cfgdata.mbn, oemsbl.mbn,
oemsblhd.mbn, rulo.mbn, rulohd.mbn or their .Z* forms; at least three) and a
link to the program, for example
  cd station && ln -s /usr/local/bin/marlet . && ./marlet -auto
It finds the phone by its USB identity (vendor:product; when it finds none it
says which identities it knows and where a site adds its own), registers the
phone's diagnostic port with the phone server (set up once with vemo-register)
and flashes the images through it.
Without a display it runs only with -auto or -loop: the status, the port and
the phone's build go to standard output ("Status: Connected"), and so does each
new text of the update's progress ("Progress: Sending modem data"); its
messages go to standard error, and SIGTERM or Ctrl-C closes it.

Exit status: 1 after a successful update, 2 after a failed one (with -loop: the
last update's) or when the server is not registered (run vemo-register once),
0 when it refused to start (a second copy, a wrong -backup value, fewer than
three images in its folder, an image without its header or a header without
its image, no display without -auto or -loop) or was closed before an update.)";

// The suite's own options, which begin with "--"; Marlet's begin with one "-".
int suiteOptions(int argc, char** argv)
{
    CLI::App app("Marlet, the software-update program: updates an attached phone from one dialog, "
                 "unattended with -auto or -loop.",
        "marlet");
    app.footer(kMarletUsage);
    int instance = 1;
    app.add_option("--instance", instance, "Print the version text the title carries for instance n (above 1: \":n\")")
        ->check(CLI::Range(1, 4));
    if (const auto exit = vemo::platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    std::string text;
    GetProgramVersionText(instance, text);
    std::printf("%s\n", text.c_str());
    return 0;
}

// Message boxes without a display: the text on standard error, the safe
// choice as the answer (OK; No to a question; a dialog cancelled).
class UnattendedPrompts final : public vemo::ui::Prompts {
public:
    Answer askQuestion(const std::string& text, const std::string& caption, Icon, Buttons) override
    {
        std::fprintf(stderr, "%s: %s [No]\n", caption.c_str(), text.c_str());
        return Answer::No;
    }
    int runModal(vemo::ui::DialogModel& dialog) override
    {
        std::fprintf(stderr, "%s: cancelled\n", dialog.caption().c_str());
        return vemo::ui::DialogModel::kCancelId;
    }
};

#ifdef VEMO_MARLET_QT
// Without a display the connection labels go to standard output, one line
// each time one changes: "Status: ", "Port: " or "Model: " and the text.
void report(const CMarletDlg& dialog, int id, vemo::ui::Change what, std::map<int, std::string>& shown)
{
    const char* label = id == marlet_ids::kStatus ? "Status"
        : id == marlet_ids::kComPort              ? "Port"
        : id == marlet_ids::kModel                ? "Model"
                                                  : nullptr;
    // The status line repaints while it blinks: only new texts are written.
    if (label != nullptr && what == vemo::ui::Change::Text && shown[id] != dialog.control(id).text) {
        shown[id] = dialog.control(id).text;
        std::printf("%s: %s\n", label, shown[id].c_str());
        std::fflush(stdout);
    }
}

int runProgram(int argc, char** argv, bool display, vemo::platform::TerminationSignals& termination)
{
    std::unique_ptr<QCoreApplication> application;
    std::unique_ptr<vemo::ui::Prompts> prompts;
    if (display) {
        application = std::make_unique<QApplication>(argc, argv);
        prompts = std::make_unique<vemo::frontends::qt::PortDialogsQtPrompts>();
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        prompts = std::make_unique<UnattendedPrompts>();
    }
    vemo::ui::qt::QtUiLoop loop;
    vemo::ui::qt::QtTimers timers;
    vemo::marlet::MarletServices services;
    services.prompts = prompts.get();
    services.loop = &loop;
    services.timers = &timers;
    services.arguments.assign(argv, argv + argc);
    services.programFolder = programFolder(argv[0]);
    services.programFile = services.programFolder / std::filesystem::path(argv[0]).filename();
    services.serve = [](int milliseconds) {
        QEventLoop pass;
        QTimer::singleShot(milliseconds, &pass, &QEventLoop::quit);
        pass.exec();
    };
    // A run serves Qt's loop until it is over; the run's worker wakes it.
    services.serveUntil = [](const std::function<bool()>& done) {
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    services.downloadEvent = vemo::marlet::OnDownloadEventCallback;
    services.headless = !display;
    if (display) {
        services.makeProgressView = [](CDownloadLog& log) -> std::shared_ptr<void> {
            return std::make_shared<vemo::frontends::qt::DownloadLogView>(log);
        };
    }
    CMarletApp app(std::move(services));
    app.InitInstance([&](CMarletDlg& dialog) {
        // A termination signal is the close question answered Yes; during a
        // run, Interrupt answered Yes twice, and the end once it is over.
        std::thread watcher([&] {
            if (termination.wait() != 0) {
                loop.post([&dialog] { dialog.OnTerminationSignal(); });
            }
        });
        if (display) {
            vemo::frontends::qt::MarletDlgView view(dialog);
            view.exec();
        } else {
            const auto ended = dialog.observeEnd([](int) { QCoreApplication::quit(); });
            std::map<int, std::string> written;
            const auto shown = dialog.observe(
                [&dialog, &written](int id, vemo::ui::Change what) { report(dialog, id, what, written); });
            if (!dialog.result()) {
                QCoreApplication::exec();
            }
        }
        termination.interrupt();
        watcher.join();
    });
    return app.ExitInstance();
}
#endif

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            return suiteOptions(argc, argv);
        }
    }
    // Before any thread starts: the threads started later keep the termination blocked.
    vemo::platform::TerminationSignals termination;
    vemo::marlet::CCommandLine commandLine;
    commandLine.Parse(argc, argv);
    const bool unattended = commandLine.HasOption("-auto") || commandLine.HasOption("-loop");
    const bool display = vemo::ui::displayPresent();
    if (!display && !unattended) {
        std::fputs("marlet: a display is needed without -auto or -loop\n", stderr);
        return 0;
    }
#ifdef VEMO_MARLET_QT
    return runProgram(argc, argv, display, termination);
#else
    std::fputs("marlet: built without its windows\n", stderr);
    return 1;
#endif
}
