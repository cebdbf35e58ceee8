// CPimoDlg: "Do it !" and the port list. "Do it !" reads the controls,
// connects when no phone is connected (waiting as the dialog module's
// connect does), asks the date-and-time reminder before the first CEFS or
// EFS download and the overwrite question for an existing output file,
// and posts the run's commands through the dialog module's senders; the
// engine-driving module carries them out in that order.
#include <filesystem>

#include "pimo/frontend/DialogOverwrite.h"
#include "pimo/frontend/PimoDlg.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDlgTime.h"
#include "pimo/frontend/PimoDllModule.h"

namespace vemo::pimo {

void CPimoDlg::OnDoIt()
{
    UpdateData(true);
    m_Module.ClearAbort();
    SetProgressPos(0);
    RefillPortList(false);

    CPimoDllModule* engine = m_Module.GetEngineModule();
    if (engine == nullptr) {
        return;
    }
    if (engine->m_nConnectState.load() <= 0) {
        m_Module.SendAutoConnect(m_Values.port);
        if (engine->m_nConnectState.load() != 1 || (m_CheckPortConflict && m_CheckPortConflict())) {
            return;
        }
    }
    const std::string spc = m_Values.useSpc ? m_Values.spc : std::string();
    bool reminded = false;
    if (m_Values.cefs) {
        if (!ConfirmDateAndTime()) {
            return;
        }
        reminded = true;
        m_Module.SendCefsDownPhone(m_Values.cefsImage, m_Values.partition, m_Values.backupChoice == 1, spc);
    }
    if (m_Values.efs) {
        if (!reminded && !ConfirmDateAndTime()) {
            return;
        }
        m_Module.SendEfsDownPhone(m_Values.efsZip, m_Values.efsUnpack);
    }
    const bool convert = m_Values.nvMode == 0;
    const bool saveToPimo = m_Values.nvItems && convert && m_Values.saveChoice == 1;
    if (saveToPimo && !ConfirmOverwrite(kBrowsePimo, &Values::pimoFile)) {
        return;
    }
    if (m_Values.upload && !ConfirmOverwrite(kBrowseContent, &Values::contentIni)) {
        return;
    }
    if (m_Values.nvItems) {
        if (!convert) {
            m_Module.SendPimoFileDownload(m_Values.pimoFile);
        } else if (saveToPimo) {
            m_Module.SendConvertAndSave(m_Values.plainIni, m_Values.script, m_Values.pimoFile, m_Values.nvUnpack);
        } else {
            m_Module.SendConvertAndDownload(m_Values.plainIni, m_Values.script, m_Values.nvUnpack);
        }
    }
    if (m_Values.upload) {
        m_Module.SendUploadContentIni(m_Values.plainIni, m_Values.script, m_Values.contentIni, m_Values.nvUnpack);
    }
    m_Module.SendRestart(true);
}

bool CPimoDlg::ConfirmDateAndTime()
{
    CPimoDlgTime reminder;
    return m_Prompts.runModal(reminder) == CPimoDlgTime::IDYES;
}

bool CPimoDlg::ConfirmOverwrite(int button, std::string Values::*path)
{
    const std::string existing = m_Values.*path;
    std::error_code error;
    if (existing.empty() || !std::filesystem::exists(existing, error)) {
        return true;
    }
    CDialogOverwrite question("File " + existing + " exist.");
    if (m_Prompts.runModal(question) == CDialogOverwrite::IDYES) {
        return true;
    }
    // "No" asks for another file. A picker that is cancelled (or gives the
    // same file back) leaves the file the user declined to overwrite: the
    // run ends here rather than overwrite it.
    Browse(button);
    return m_Values.*path != existing;
}

void CPimoDlg::RefillPortList(bool clearText)
{
    m_Module.RefreshPortList();
    std::vector<std::vector<std::string>> rows;
    for (const int port : m_Module.ScannedInterfaceOnePorts()) {
        rows.push_back({std::to_string(port)});
    }
    setRows(kPort, std::move(rows));
    if (clearText) {
        m_Values.port.clear();
        setText(kPort, {});
    }
}

void CPimoDlg::droppedDown(int id)
{
    if (id == kPort) {
        RefillPortList(true);
    }
}

void CPimoDlg::rowSelected(int id, int row)
{
    const ui::Control& port = control(kPort);
    if (id != kPort || row < 0 || row >= static_cast<int>(port.rows.size()) || port.rows[row].empty()) {
        return;
    }
    if (CPimoDllModule* engine = m_Module.GetEngineModule()) {
        engine->m_nConnectState.store(0);
    }
    setText(kPort, port.rows[row].front());
    UpdateData(true);
}

} // namespace vemo::pimo
