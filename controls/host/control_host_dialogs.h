// The host's dialog frames: each open dialog with its view, the active
// one last; a modeless dialog owns its view and its subscriptions.
#pragma once

#include <memory>

#include "controls/host/control_host.h"
#include "ui/dialog_model.h"
#include "ui/qt/dialog_view.h"

namespace vemo::controls::host {

struct ControlHost::DialogFrame {
    int number;
    ui::DialogModel& model;
    ui::qt::DialogView* view;
};

struct ControlHost::Modeless {
    std::unique_ptr<ui::qt::DialogView> view;
    std::unique_ptr<DialogFrame> frame;
    ui::Subscription changes;
    ui::Subscription ended;
};

} // namespace vemo::controls::host
