// What a container gives the controls it hosts (in place of the OLE client
// site and the parent window): the UI thread's loop that server events are
// posted to, the prompts that run modal dialogs owned by the active window,
// popup menus, modeless dialogs and timers, the parent that receives
// WM_NOTIFY, ambient properties and redraw requests. The container outlives the controls' use of it; every
// member but the loop's post is called on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "com/unknown.h"
#include "ui/dialog_model.h"
#include "ui/list_view.h"
#include "ui/popup_menu.h"
#include "ui/tree_view.h"
#include "ui/ui_loop.h"

namespace vemo::controls {

class ControlSite {
public:
    virtual ~ControlSite() = default;
    virtual ui::UiLoop& uiLoop() = 0;
    virtual ui::Prompts& prompts() = 0;
    virtual ui::PopupMenus& menus() = 0;
    // WM_NOTIFY to the parent window with the control's id and `code`.
    virtual void notify(int code) = 0;
    // Shows a modeless dialog as a top-level window of its own until the
    // dialog ends (DialogModel::end); the dialog outlives its showing.
    virtual void showModeless(ui::DialogModel& dialog) = 0;
    // Brings a shown modeless dialog to the top, neither moved nor sized.
    virtual void raise(ui::DialogModel& dialog) = 0;
    // Calls `tick` on the UI thread every `period` until the returned
    // subscription is dropped.
    [[nodiscard]] virtual ui::Subscription startTimer(std::chrono::milliseconds period, std::function<void()> tick) = 0;
    // Ambient UserMode: false while the container is in design mode. A
    // site that cannot tell answers true (user mode).
    virtual bool userMode() const { return true; }
    virtual void redraw() { }
};

// Our own face of a hosted control beside its system interfaces: the
// container attaches its site (the control's window then exists) and
// detaches it before it lets the control go.
enum class ControlAction {
    Activate, // double-click or Enter
    Refresh, // F5
    ContextMenu, // right button on the selected row or item
    ColumnClick, // argument: the column
    ShiftColumnClick, // argument: the column
    SelectRow, // argument: the row (list), -1 for none
    SelectItem, // argument: the tree item, 0 for none
    Enable, // argument: 0 disables the control, any other value enables it
    Click, // argument: the id of a button of the control's face
};

struct IVemoControl : IUnknown {
    virtual HRESULT AttachSite(ControlSite* site) = 0;
    virtual HRESULT DetachSite() = 0;
    // The control's list or tree that the container's view draws; null
    // for a control without one.
    virtual ui::ListViewModel* ListView() { return nullptr; }
    virtual ui::TreeViewModel* TreeView() { return nullptr; }
    // A composite control's own controls beside its list (its buttons);
    // null for a control without them.
    virtual ui::DialogModel* Face() { return nullptr; }
    // What the user does; E_INVALIDARG for an action the control does not
    // take or an argument that names nothing.
    virtual HRESULT Act(ControlAction action, int argument) = 0;
    // The names of the properties a container persists besides the extent
    // (long values, read and written through IDispatch by name), in saving
    // order; null past the last.
    virtual const char* PersistedProperty(UINT index)
    {
        (void)index;
        return nullptr;
    }
    // What the control's view draws over itself, framed and centred on one
    // line: a control names itself so while its container is in design
    // mode; null when it draws nothing of its own.
    virtual const char* DesignModeText() { return nullptr; }

protected:
    ~IVemoControl() = default;
};
VEMO_DEFINE_IID(IVemoControl, "6B1E3C52-7A0D-4F31-9C5E-2D8A4B7E9010");

} // namespace vemo::controls
