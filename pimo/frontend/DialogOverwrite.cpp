/*
 * Builds the overwrite question as a CYesNoDialog model. The caller's text goes in a read-only
 * edit, under it goes a question label, and the Yes and No buttons are keyed by IDYES and IDNO.
 */
#include "pimo/frontend/DialogOverwrite.h"

namespace vemo::pimo {

namespace {
ui::Control ReadOnlyEdit(const std::string& text)
{
    // Marked read-only, so the given text is shown but cannot be edited.
    ui::Control edit{ui::Control::Kind::Edit, text};
    edit.readOnly = true;
    return edit;
}
} // namespace

CDialogOverwrite::CDialogOverwrite(const std::string& text)
    : CYesNoDialog("File exist !",
        {
            {kText, ReadOnlyEdit(text)},
            {kQuestion, {ui::Control::Kind::Text, "Do you want to overwrite it ?"}},
            {IDYES, {ui::Control::Kind::Button, "Yes"}},
            {IDNO, {ui::Control::Kind::Button, "No"}},
        })
{
}

} // namespace vemo::pimo
