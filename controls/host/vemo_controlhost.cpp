// vemo-controlhost: a small container for the UI controls. It hosts
// registered controls by ProgID and is driven by commands on standard
// input, one per line, answering one line per result and notification on
// standard output (controls/host/README.md). Without a display it draws
// offscreen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "controls/host/control_host.h"
#include "platform/command_line.h"
#include "ui/dialog_model.h"

int main(int argc, char** argv)
{
    using namespace vemo;
    CLI::App app("Hosts the UI controls registered on this machine and drives them by commands read from standard "
                 "input, one per line (see controls/host/README.md); prints one line per result, notification, "
                 "dialog, menu and message box, and ends when its input closes or on \"quit\".",
        "vemo-controlhost");
    std::string state;
    app.add_option("--state", state, "keep the controls' persisted properties in this file");
    if (const auto exit = platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    if (!ui::displayPresent()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    controls::host::ControlHost host(
        [](const std::string& line) {
            std::fputs(line.c_str(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        },
        state);
    host.readFrom(0); // standard input
    QApplication::exec();
    return 0;
}
