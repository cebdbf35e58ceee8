// CFolderDialog: the folder picker the front ends share (the main program
// holds it, the update program uses it): a title, BIF_* flags and a start
// folder; it selects the start folder when it opens, shows the selected
// folder as its status text when asked to, beeps at a name that is no
// folder, and can rename its OK button and expand a folder. The picker
// itself is the Prompts' (Qt's with a display, a script in tests). Owned
// by its caller; UI thread only.
#pragma once

#include <string>

#include "ui/dialog_model.h"

namespace vemo::ui {

// The BIF_* flags the system's folder browser takes (its values).
inline constexpr unsigned BIF_RETURNONLYFSDIRS = 0x1;
inline constexpr unsigned BIF_STATUSTEXT = 0x4;
inline constexpr unsigned BIF_EDITBOX = 0x10;
inline constexpr unsigned BIF_VALIDATE = 0x20;

class CFolderDialog {
public:
    // DoModal's results.
    static constexpr int kChosen = 1; // GetFolderPath() holds the folder
    static constexpr int kNoPath = 2; // a choice without a file-system path
    static constexpr int kCancelled = -1;

    explicit CFolderDialog(std::string title = {}, unsigned flags = BIF_RETURNONLYFSDIRS, std::string startFolder = {});
    virtual ~CFolderDialog() = default;

    void SetOKText(std::string text) { m_sOkText = std::move(text); }
    void SetExpanded(std::string folder) { m_sExpanded = std::move(folder); }

    // Runs the picker through `prompts`: kChosen, kNoPath or kCancelled.
    int DoModal(Prompts& prompts);

    const std::string& GetFolderPath() const { return m_sFolderPath; }
    // The status text (the selected folder, with BIF_STATUSTEXT).
    const std::string& GetStatusText() const { return m_sStatusText; }
    // The folder selected when the picker opened.
    const std::string& GetInitialSelection() const { return m_sSelected; }
    unsigned GetFlags() const { return m_nFlags; }
    const std::string& GetTitle() const { return m_sTitle; }

protected:
    // The picker opened: the start folder is selected.
    virtual void OnInitialized();
    // The selection moved to `folder` (empty: no file-system path).
    virtual void OnSelChanged(const std::string& folder);
    // The user typed `typed`, which is no folder: the error beep; true
    // keeps the picker open.
    virtual bool OnValidateFailed(const std::string& typed);

private:
    std::string m_sTitle;
    unsigned m_nFlags;
    std::string m_sStartFolder;
    std::string m_sOkText;
    std::string m_sExpanded;
    std::string m_sSelected;
    std::string m_sStatusText;
    std::string m_sFolderPath;
    Prompts* m_pPrompts = nullptr; // during DoModal only
};

} // namespace vemo::ui
