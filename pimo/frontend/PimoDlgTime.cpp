/*
 * Builds the date-and-time reminder: a yes/no dialog captioned "Pimo" with four text controls,
 * kLine1 to kLine4, holding the question in order, and the buttons YES and NO.
 */
#include "pimo/frontend/PimoDlgTime.h"

namespace vemo::pimo {

CPimoDlgTime::CPimoDlgTime()
    : CYesNoDialog("Pimo",
        {
            {kLine1, {ui::Control::Kind::Text, "Did you set date and time"}},
            {kLine2, {ui::Control::Kind::Text, " correctly on your phone?"}},
            {kLine3, {ui::Control::Kind::Text, "Its necessary to correct"}},
            {kLine4, {ui::Control::Kind::Text, " installation of Java applets"}},
            {IDYES, {ui::Control::Kind::Button, "YES"}},
            {IDNO, {ui::Control::Kind::Button, "NO"}},
        })
{
}

} // namespace vemo::pimo
