// The site a composite control gives the controls it hosts: the
// container's own in every respect but the notifications, which go to the
// composite's `notify` (to pass on or to act on). The composite owns it
// and drops it when its own site goes; UI thread only, as the outer site.
// Beside it, the box a composite's layout gives each child.
#pragma once

#include <functional>
#include <utility>

#include "controls/server/control_site.h"

namespace vemo::controls {

// Where a composite's resize puts one of its children (a control it hosts,
// a label or a button of its face), in its client pixels.
struct ChildBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ChildBox&) const = default;
};

class ChildSite : public ControlSite {
public:
    ChildSite(ControlSite& outer, std::function<void(int code)> notify)
        : outer_(outer)
        , notify_(std::move(notify))
    {
    }
    ui::UiLoop& uiLoop() override { return outer_.uiLoop(); }
    ui::Prompts& prompts() override { return outer_.prompts(); }
    ui::PopupMenus& menus() override { return outer_.menus(); }
    void notify(int code) override { notify_(code); }
    void showModeless(ui::DialogModel& dialog) override { outer_.showModeless(dialog); }
    void raise(ui::DialogModel& dialog) override { outer_.raise(dialog); }
    ui::Subscription startTimer(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        return outer_.startTimer(period, std::move(tick));
    }
    bool userMode() const override { return outer_.userMode(); }
    void redraw() override { outer_.redraw(); }

private:
    ControlSite& outer_;
    std::function<void(int code)> notify_;
};

} // namespace vemo::controls
