// Pondel's dialog in a process of its own, for the test of a leave during
// the flash across processes:
//
//   pondel-leave-client <program folder> COMn
//
// makes the dialog as the program does (the front ends' build of the
// client library in server mode, the machine's port inventory), chooses
// COMn from the drop-down and presses Restore. It says "downloading" once
// the flash's progress moves and each status line after that as "status
// <text>". A line on its standard input presses Close, whose question its
// prompts answer Yes; when the dialog has ended it says "ended <close
// result> <left during restore>" and ends the process as the program does.
// Anything it says after "ended" came from a post that reached a dialog
// already gone. Exit 2 when it cannot get as far.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "frontends/restore/CPondelDlg.h"
#include "ui/tests/support/scripted_prompts.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: pondel-leave-client <program folder> COMn\n", stderr);
        return 2;
    }
    vemo::ui::QueueUiLoop loop;
    vemo::ui::ScriptedPrompts prompts;
    prompts.answers = {true};
    PondelServices services;
    services.prompts = &prompts;
    services.loop = &loop;
    services.programFolder = argv[1];
    services.pump = [&loop](const std::function<bool()>& done) { loop.runUntil(done, std::chrono::minutes(5)); };
    services.openDocument = [](const std::filesystem::path&) {};
    CPondelDlg dialog(std::move(services));
    dialog.OnInitDialog();
    bool downloading = false;
    const auto watch = dialog.observe([&](int id, vemo::ui::Change what) {
        if (id == CPondelDlg::kProgress && what == vemo::ui::Change::Progress && !downloading
            && dialog.control(id).position > 0) {
            downloading = true;
            std::printf("downloading\n");
        } else if (id == CPondelDlg::kStatus && what == vemo::ui::Change::Text && downloading) {
            std::printf("status %s\n", dialog.control(id).text.c_str());
        }
        std::fflush(stdout);
    });
    dialog.droppedDown(CPondelDlg::kPortCombo);
    const auto& rows = dialog.control(CPondelDlg::kPortCombo).rows;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row][0] == argv[2]) {
            dialog.rowSelected(CPondelDlg::kPortCombo, static_cast<int>(row));
        }
    }
    if (dialog.portNumber() == 0) {
        std::fprintf(stderr, "pondel-leave-client: %s is not listed\n", argv[2]);
        return 2;
    }
    // The user's hand: a line on standard input presses Close. The reader
    // is never joined; the process ends under it.
    std::thread([&loop, &dialog] {
        std::string line;
        if (std::getline(std::cin, line)) {
            loop.post([&dialog] { dialog.press(CPondelDlg::kClose); });
        }
    }).detach();
    dialog.press(CPondelDlg::kRestore);
    std::printf("ended %d %d\n", dialog.result().value_or(-1), dialog.leftDuringRestore() ? 1 : 0);
    if (dialog.leftDuringRestore()) {
        EndProcessAfterLeaving(0);
    }
    std::fflush(stdout);
    return 2;
}
