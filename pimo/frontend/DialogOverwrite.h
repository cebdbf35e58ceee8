// CDialogOverwrite: the overwrite question of the main dialog's "Do it !"
// (template 135, caption "File exist !"): a read-only edit with the text
// its caller gives, the label "Do you want to overwrite it ?" and the
// buttons "Yes" (default) and "No". Its result is the button pressed
// (IDYES or IDNO); closed otherwise, IDCANCEL, which its caller takes as
// "No". Made and run modal by the main dialog on its thread.
#pragma once

#include <string>

#include "ui/dialog_model.h"

namespace vemo::pimo {

class CDialogOverwrite : public ui::DialogModel {
public:
    static constexpr int kText = 1000;
    static constexpr int kQuestion = 1001;
    static constexpr int IDYES = 6;
    static constexpr int IDNO = 7;

    explicit CDialogOverwrite(const std::string& text);
    void clicked(int id) override;
};

} // namespace vemo::pimo
