// The modal properties dialog of a list's row (the client list's and the
// object list's): the row's values beside its picture and an OK button,
// and the one slot a list keeps it in while it runs. UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/hresult.h"
#include "controls/server/control_site.h"
#include "ui/dialog_model.h"

namespace vemo::controls::lists {

// The values of one row and OK (id 1, also the dialog's result). The
// dialog holds copies of the values, so the row may go while it is open.
class PropertiesDialog : public ui::DialogModel {
public:
    static constexpr int kOk = kOkId;

    PropertiesDialog(std::string caption, const std::vector<ui::ControlSpec>& controls, ui::DialogLayout layout)
        : DialogModel(std::move(caption), controls)
    {
        setLayout(std::move(layout));
    }
    void clicked(int id) override
    {
        if (id == kOk) {
            end(kOk);
        }
    }
};

// The properties dialog a list runs modal for one row at a time: a second
// request while one is open does nothing, and the row's removal (or the
// list's clearing) ends it as if cancelled.
class ModalProperties {
public:
    bool open() const { return dialog_ != nullptr; }
    ui::DialogModel* dialog() const { return dialog_.get(); }

    // ShowProperties: runs a Dialog made from `record` through the site's
    // prompts for the record's row (`rowId` its id); returns when it ended.
    // Nothing happens without a record or a site, or while one is open.
    template <class Dialog, class Record> void show(ControlSite* site, const Record* record, LONG Record::*rowId)
    {
        if (record == nullptr || site == nullptr || open()) {
            return;
        }
        dialog_ = std::make_unique<Dialog>(*record);
        rowId_ = record->*rowId;
        site->prompts().runModal(*dialog_);
        dialog_.reset();
        rowId_ = 0;
    }

    // Ends the open dialog as if cancelled when it shows row `rowId`, or
    // whichever row it shows when none is named.
    void cancelFor(std::optional<LONG> rowId)
    {
        if (dialog_ && (!rowId || *rowId == rowId_)) {
            dialog_->end(ui::DialogModel::kCancelId);
        }
    }

private:
    std::unique_ptr<ui::DialogModel> dialog_;
    LONG rowId_ = 0;
};

} // namespace vemo::controls::lists
