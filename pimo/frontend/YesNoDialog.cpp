/*
 * Ends the dialog on Yes, No or cancel and ignores other clicks.
 */
#include "pimo/frontend/YesNoDialog.h"

namespace vemo::pimo {

void CYesNoDialog::clicked(int id)
{
    if (id == IDYES || id == IDNO || id == kCancelId) {
        end(id);
    }
}

} // namespace vemo::pimo
