// CYesNoDialog: the main dialog's questions answered with a "Yes" and a "No"
// button (the overwrite question and the date-and-time reminder). Only those
// two buttons and closing end it; the result is the button pressed (IDYES or
// IDNO) or IDCANCEL when closed, which every caller takes as "No". Made and
// run modal by the main dialog on its thread.
#pragma once

#include "ui/dialog_model.h"

namespace vemo::pimo {

class CYesNoDialog : public ui::DialogModel {
public:
    static constexpr int IDYES = 6;
    static constexpr int IDNO = 7;

    using ui::DialogModel::DialogModel;
    void clicked(int id) override;
};

} // namespace vemo::pimo
