// CMarletDlg's run buttons and a termination signal during a run: the work
// is CMarletRun's, made at the first action with the dialog's services, its
// default SPC and a progress dialog of the front ends for each run.
#include "frontends/update/CMarletDlg.h"
#include "frontends/update/CMarletRun.h"
#include "frontends/update/MarletDownloadLog.h"

vemo::marlet::CMarletRun& CMarletDlg::Run()
{
    if (!m_run) {
        DownloadLogServices logs;
        logs.loop = &m_loop;
        logs.timers = &m_timers;
        logs.prompts = m_services.prompts;
        logs.logFolder = m_programFolder;
        logs.closeWhenFinished = m_services.headless;
        if (m_services.headless) {
            // Nobody sees the window: its texts go out beside the status lines.
            logs.writeLine = [notice = m_services.notice](const std::string& line) { notice("Progress: " + line); };
        }
        m_downloadLogs = std::make_unique<vemo::marlet::MarletDownloadLogs>(logs, m_services.makeProgressView);

        vemo::marlet::MarletRunServices run;
        run.prompts = m_services.prompts;
        run.loop = &m_loop;
        run.phone = m_services.runPhone;
        run.pump = m_services.serveUntil;
        run.openProgress = [this](std::function<void(int)> ended) { return m_downloadLogs->open(std::move(ended)); };
        run.setExitCode = [this](int code) { m_nExitCode = code; };
        run.headless = m_services.headless;
        run.spc = m_spc;
        if (!m_services.programFile.empty()) {
            run.programName = m_services.programFile.stem().string();
        }
        m_run = std::make_unique<vemo::marlet::CMarletRun>(*this, std::move(run));
    }
    m_run->SetPhoneHandle(m_connection.PhoneHandle());
    return *m_run;
}

void CMarletDlg::OnBnClickedDownload()
{
    Run().OnBnClickedDownload();
    if (m_bEndAfterRun && !result() && Shutdown(false)) {
        end(kCancelId);
    }
}

void CMarletDlg::OnBnClickedNvBackup()
{
    Run().OnBnClickedNvBackup();
    if (m_bEndAfterRun && !result() && Shutdown(false)) {
        end(kCancelId);
    }
}

void CMarletDlg::OnBnClickedNvRestore()
{
    Run().OnBnClickedNvRestore();
    if (m_bEndAfterRun && !result() && Shutdown(false)) {
        end(kCancelId);
    }
}

void CMarletDlg::OnTerminationSignal()
{
    if (result()) {
        return;
    }
    if (m_run && m_run->WorkerRunning()) {
        // The dialog ends once the run's handler returns.
        m_bEndAfterRun = true;
        m_run->Interrupt();
        return;
    }
    if (Shutdown(false)) {
        end(kCancelId);
    }
}
