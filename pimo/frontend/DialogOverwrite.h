// CDialogOverwrite: the overwrite question of the main dialog's "Do it !"
// (template 135, caption "File exist !"): a read-only edit with the text
// its caller gives, the label "Do you want to overwrite it ?" and the
// buttons "Yes" (default) and "No". Its result is the button pressed
// (IDYES or IDNO); closed otherwise, IDCANCEL, which its caller takes as
// "No". Made and run modal by the main dialog on its thread.
#pragma once

#include <string>

#include "pimo/frontend/YesNoDialog.h"

namespace vemo::pimo {

class CDialogOverwrite : public CYesNoDialog {
public:
    static constexpr int kText = 1000;
    static constexpr int kQuestion = 1001;

    explicit CDialogOverwrite(const std::string& text);
};

} // namespace vemo::pimo
