// CPimoDlgTime: the date-and-time reminder of the main dialog's "Do it !"
// before a CEFS or EFS download (template 137, caption "Pimo"): four lines
// of text and the buttons "YES" (default) and "NO". Its result is the
// button pressed (IDYES or IDNO); closed otherwise, IDCANCEL, which its
// caller takes as "NO". Made and run modal by the main dialog on its thread.
#pragma once

#include "pimo/frontend/YesNoDialog.h"

namespace vemo::pimo {

class CPimoDlgTime : public CYesNoDialog {
public:
    static constexpr int kLine1 = 1000;
    static constexpr int kLine2 = 1001;
    static constexpr int kLine3 = 1002;
    static constexpr int kLine4 = 1003;

    CPimoDlgTime();
};

} // namespace vemo::pimo
