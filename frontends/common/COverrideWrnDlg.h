// COverrideWrnDlg: the warning before a new partition table is flashed
// (template 131, "Warning!") as a toolkit-free model. Accept ends it with
// OK only when both warnings are ticked; Cancel is the default button.
// UI thread only.
#pragma once

#include "ui/dialog_model.h"

class COverrideWrnDlg : public vemo::ui::DialogModel {
public:
    static constexpr int IDD = 131;
    static constexpr int kAccept = kOkId;
    static constexpr int kCancel = kCancelId;
    static constexpr int kOverrideActivated = 1029;
    static constexpr int kMemoryDeleted = 1030;
    static constexpr int kNoAutomaticNvBackup = 1045; // hidden; decides nothing
    static constexpr int kPrompt = -1;

    COverrideWrnDlg();

    // Makes Cancel the default button.
    bool OnInitDialog();
    // Runs the dialog through `prompts`; kAccept or kCancel.
    int DoModal(vemo::ui::Prompts& prompts);
    void OnAccept();
    void OnCancel();

    // The button Enter presses; 0 before initialisation.
    int DefaultButton() const { return defaultButton_; }

    void clicked(int id) override;

private:
    int defaultButton_ = 0;
};
