// CMarletApp: the update program around its main dialog. InitInstance
// builds the dialog (template 102), runs its start-up and then the dialog
// until it ends; ExitInstance gives the program's exit code: 0, 1 after a
// successful download that ended an "-auto" run, 2 after a failed one.
// Owned by main; dialog's thread.
#pragma once

#include <functional>

#include "frontends/update/CMarletDlg.h"
#include "frontends/update/MarletServices.h"

class CMarletApp {
public:
    explicit CMarletApp(vemo::marlet::MarletServices services);

    // `run` shows the dialog until it ends (a view's loop, or the headless
    // loop); it is not called when the start-up ended the dialog. False:
    // the application ends with the dialog.
    bool InitInstance(const std::function<void(CMarletDlg&)>& run);
    int ExitInstance() const { return m_nExitCode; }

private:
    vemo::marlet::MarletServices m_services;
    int m_nExitCode = 0;
};
