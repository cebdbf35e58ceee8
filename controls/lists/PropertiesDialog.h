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

    // Runs `dialog` for row `rowId` through `prompts`; returns when it ended.
    void run(ui::Prompts& prompts, std::unique_ptr<ui::DialogModel> dialog, LONG rowId)
    {
        dialog_ = std::move(dialog);
        rowId_ = rowId;
        prompts.runModal(*dialog_);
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
