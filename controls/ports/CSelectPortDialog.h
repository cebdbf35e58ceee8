// The "Select Port" dialog (153): a port list started on a phone server
// (item 225, hosted in-process) and OK and Cancel; OK, or a double-click
// on a port, gives the selected port's id (0 without a selection). The
// list is shut down (its agent leaves the server) however the dialog
// ends. UI thread only.
#pragma once

#include <memory>

#include "com/com_ptr.h"
#include "controls/ports/NotificationWindows.h"
#include "controls/server/control_site.h"
#include "interfaces/orvel_uitools.h"
#include "ui/dialog_model.h"

namespace vemo::controls::ports {

class CSelectPortDialog : public ui::DialogModel {
public:
    static constexpr int kTemplate = 153;
    static constexpr int kPortList = 225;

    // `server`: the phone server the list binds its agent in. `hostedList`:
    // the object of item 225, a new port list when none is given.
    CSelectPortDialog(IUnknown* server, ControlSite& site, IUnknown* hostedList = nullptr);
    ~CSelectPortDialog() override;

    // Shows the dialog modally through the site's prompts: its result.
    int DoModal();
    // WM_INITDIALOG: starts the list on the server.
    HRESULT InitDialog();
    void clicked(int id) override;
    // A row picked in the dialog's list is the hosted list's selection.
    void rowSelected(int id, int row) override;
    // WM_NOTIFY from the list.
    void notified(int code);

    LONG portId() const { return portId_; }

private:
    class ListSite;
    void mirrorRows();
    HRESULT shutdownList();

    com::ComPtr<IUnknown> server_;
    ControlSite& site_;
    com::ComPtr<IUnknown> item_; // the object of item 225
    com::ComPtr<IOrvelPortList> list_;
    std::unique_ptr<ListSite> listSite_;
    NotificationWindow window_;
    ui::Subscription rows_;
    LONG portId_ = 0;
    bool shutDown_ = false;
};

} // namespace vemo::controls::ports
