// The container's parts for controls whose face is all they show (the
// server combo, the server button, the port view): their widget, the icons
// of the port view drawn here, and a sink on a control's source interfaces
// that reports each event as a line. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QPixmap>
#include <QWidget>

#include "com/com_ptr.h"
#include "com/connection_point.h"
#include "controls/server/control_site.h"
#include "ui/dialog_model.h"

namespace vemo::controls::host {

// The picture of an icon the port view names ("icon:N"), `size` pixels square.
QPixmap portViewIcon(int icon, int size);

// A row of the face's controls: texts as labels ("icon:N" as its picture,
// first), lists as editable combo boxes (a picked item is the face's
// rowSelected, Return is Act(Click) on the field), buttons pressed through
// Act(Click); each follows the face's changes, and what the user types goes
// into the face.
QWidget* faceOnlyWidget(IVemoControl& control, ui::DialogModel& face, ui::Subscription& subscription, QWidget* parent);

// The connections of a sink advised on a control's event interfaces.
struct EventConnections {
    std::vector<std::pair<com::ComPtr<IConnectionPoint>, DWORD>> points;
    ~EventConnections();
};

// Advises a sink on each of `control`'s source interfaces this container
// knows (the server combo's and button's); `report` gets "MEMBER TEXT".
void adviseEvents(IUnknown* control, std::function<void(const std::string&)> report, EventConnections& connections);

} // namespace vemo::controls::host
