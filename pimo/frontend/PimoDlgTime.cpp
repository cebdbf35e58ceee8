#include "pimo/frontend/PimoDlgTime.h"

namespace vemo::pimo {

CPimoDlgTime::CPimoDlgTime()
    : ui::DialogModel("Pimo",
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

void CPimoDlgTime::clicked(int id)
{
    if (id == IDYES || id == IDNO || id == kCancelId) {
        end(id);
    }
}

} // namespace vemo::pimo
