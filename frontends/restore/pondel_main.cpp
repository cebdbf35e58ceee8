// Pondel, the restore program: one modal dialog that flashes an empty CEFS
// image into a phone that no longer answers, restores its NV items from the
// BRT file named after its IMEI and resets it. A window program: without a
// display it says so and ends; its logic is the model CPondelDlg.
// `--instance N` prints the version text the title carries.
#include <cstdio>
#include <cstdlib>

#include "frontends/common/program_folder.h"
#include "frontends/common/version_text.h"
#include "platform/command_line.h"
#include "ui/dialog_model.h"

#ifdef VEMO_PONDEL_QT
#include <QApplication>

#include "frontends/restore/PondelDlgView.h"
#include "ui/qt/qt_ui_loop.h"
#endif

namespace {

#ifdef VEMO_PONDEL_QT
int runDialog(int argc, char** argv)
{
    QApplication application(argc, argv);
    vemo::ui::qt::QtUiLoop loop;
    vemo::ui::qt::QtPrompts prompts;
    PondelServices services;
    services.prompts = &prompts;
    services.loop = &loop;
    services.programFolder = programFolder(argv[0]);
    services.pump = pumpQtEvents;
    CPondelDlg dialog(std::move(services));
    dialog.OnInitDialog();
    PondelDlgView view(dialog);
    view.exec();
    if (dialog.leftDuringRestore()) {
        EndProcessAfterLeaving(0);
    }
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Pondel, the restore program: repairs a phone that no longer answers from one dialog.", "pondel");
    int instance = 0;
    app.add_option("--instance", instance, "Print the version text the title carries for instance n (above 1: \":n\")")
        ->check(CLI::Range(1, 4));
    if (const auto exit = vemo::platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    if (instance != 0) {
        std::string text;
        GetProgramVersionText(instance, text);
        std::printf("%s\n", text.c_str());
        return 0;
    }
#ifdef VEMO_PONDEL_QT
    if (vemo::ui::displayPresent()) {
        return runDialog(argc, argv);
    }
#endif
    std::fputs("pondel: a display is needed\n", stderr);
    return 1;
}
