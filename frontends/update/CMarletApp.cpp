/*
 * Builds the main dialog from the services, runs it unless start-up already ended it, and keeps
 * its exit code.
 */
#include "frontends/update/CMarletApp.h"

CMarletApp::CMarletApp(vemo::marlet::MarletServices services)
    : m_services(std::move(services))
{
}

bool CMarletApp::InitInstance(const std::function<void(CMarletDlg&)>& run)
{
    CMarletDlg dialog(m_services);
    if (dialog.OnInitDialog() && !dialog.result()) {
        run(dialog);
    }
    m_nExitCode = dialog.ExitCode();
    return false;
}
