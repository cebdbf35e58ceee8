/*
 * DoModal fills a FolderRequest from the dialog's title, flags, initial selection, OK text and
 * expanded folder, hands it to Prompts::chooseFolder, and maps the choice's kind to kChosen,
 * kNoPath or kCancelled. The picker's selection-changed and validate-failed callbacks lead back
 * into the virtual hooks, so a derived dialog can change what they do. The prompts pointer is held
 * only while the picker runs.
 */
#include "ui/CFolderDialog.h"

namespace vemo::ui {

CFolderDialog::CFolderDialog(std::string title, unsigned flags, std::string startFolder)
    : m_sTitle(std::move(title))
    , m_nFlags(flags)
    , m_sStartFolder(std::move(startFolder))
{
}

int CFolderDialog::DoModal(Prompts& prompts)
{
    // The pointer lets OnValidateFailed reach the prompts while the picker runs; it is cleared
    // after, so a later callback beeps nothing.
    m_pPrompts = &prompts;
    m_sFolderPath.clear();
    m_sStatusText.clear();
    // This must run before the request is filled, because startFolder is read from m_sSelected,
    // which this hook (or an override) sets.
    OnInitialized();
    FolderRequest request;
    request.title = m_sTitle;
    request.flags = m_nFlags;
    request.startFolder = m_sSelected;
    request.okText = m_sOkText;
    request.expandFolder = m_sExpanded;
    request.selectionChanged = [this](const std::string& folder) { OnSelChanged(folder); };
    request.validateFailed = [this](const std::string& typed) { return OnValidateFailed(typed); };
    const FolderChoice choice = prompts.chooseFolder(request);
    m_pPrompts = nullptr;
    switch (choice.kind) {
    case FolderChoice::Kind::Path: m_sFolderPath = choice.path; return kChosen;
    case FolderChoice::Kind::NoPath: return kNoPath;
    case FolderChoice::Kind::Cancelled: break;
    }
    // Cancelled, and any kind the switch does not name, ends here.
    return kCancelled;
}

void CFolderDialog::OnInitialized()
{
    m_sSelected = m_sStartFolder;
}

void CFolderDialog::OnSelChanged(const std::string& folder)
{
    if ((m_nFlags & BIF_STATUSTEXT) != 0) {
        m_sStatusText = folder;
    }
}

bool CFolderDialog::OnValidateFailed(const std::string& /*typed*/)
{
    if (m_pPrompts != nullptr) {
        m_pPrompts->beep();
    }
    return true;
}

} // namespace vemo::ui
