/*
 * Builds the partition-table warning as a dialog model. It holds two warning checkboxes, a hidden
 * third box, a prompt text and the Accept and Cancel buttons, laid out in two groups. DoModal sets
 * the default button, then hands the model to the prompts' modal loop. Clicks route through
 * clicked to OnAccept or OnCancel, and each ends the dialog with its result.
 */
#include "frontends/common/COverrideWrnDlg.h"

namespace {

using vemo::ui::Control;

std::vector<vemo::ui::ControlSpec> overrideWarningControls()
{
    // The third box stays in the control table but hidden, and OnAccept never reads it.
    Control hidden{.kind = Control::Kind::Check, .text = "NV backup/restore will not be performed automatically"};
    hidden.hidden = true;
    return {
        {COverrideWrnDlg::kAccept, Control{.kind = Control::Kind::Button, .text = "Accept"}},
        {COverrideWrnDlg::kCancel, Control{.kind = Control::Kind::Button, .text = "Cancel"}},
        {COverrideWrnDlg::kOverrideActivated,
            Control{.kind = Control::Kind::Check, .text = "You have activated override partition table"}},
        {COverrideWrnDlg::kMemoryDeleted,
            Control{.kind = Control::Kind::Check, .text = "The entire memory will be deleted"}},
        {COverrideWrnDlg::kNoAutomaticNvBackup, hidden},
        {COverrideWrnDlg::kPrompt,
            Control{.kind = Control::Kind::Text, .text = "Please mark to accept or just cancel"}},
    };
}

} // namespace

COverrideWrnDlg::COverrideWrnDlg()
    : DialogModel("Warning!", overrideWarningControls())
{
    setLayout({.width = 220,
        .height = 106,
        .groups = {{.caption = "", .ids = {kOverrideActivated, kMemoryDeleted, kNoAutomaticNvBackup, kPrompt}},
            {.caption = "", .ids = {kAccept, kCancel}}}});
}

bool COverrideWrnDlg::OnInitDialog()
{
    defaultButton_ = kCancel;
    return true;
}

int COverrideWrnDlg::DoModal(vemo::ui::Prompts& prompts)
{
    OnInitDialog();
    return prompts.runModal(*this);
}

void COverrideWrnDlg::OnAccept()
{
    // Accept with either warning unticked ends as Cancel, so the caller gets kAccept only when
    // both boxes are checked.
    end(control(kOverrideActivated).checked && control(kMemoryDeleted).checked ? kAccept : kCancel);
}

void COverrideWrnDlg::OnCancel()
{
    end(kCancel);
}

void COverrideWrnDlg::clicked(int id)
{
    if (id == kAccept) {
        OnAccept();
    } else if (id == kCancel) {
        OnCancel();
    }
}
