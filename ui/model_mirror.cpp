#include "ui/model_mirror.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemo::ui {

struct ModelMirror::Link {
    DialogModel* model; // read and cleared on the owner's thread only
    std::mutex lock;
    UiLoop* ownerLoop; // guarded by lock; cleared when the owner's side goes
};

class ModelMirror::Mirror final : public DialogModel {
public:
    // What the view's thread needs to make the mirror: a copy of the model
    // taken on the owner's thread.
    struct Snapshot {
        std::string caption;
        std::vector<ControlSpec> controls;
        std::optional<DialogLayout> layout;
        Size size;
    };
    static Snapshot snapshot(const DialogModel& model)
    {
        Snapshot copy{model.caption(), {}, model.layout(), model.windowSize()};
        for (const auto& [id, control] : model.controls()) {
            copy.controls.push_back({id, control});
        }
        return copy;
    }

    // View's thread: the mirror belongs to it.
    Mirror(const Snapshot& copy, std::shared_ptr<Link> link)
        : DialogModel(copy.caption, copy.controls)
        , link_(std::move(link))
    {
        if (copy.layout) {
            setLayout(*copy.layout);
        }
        setWindowSize(copy.size);
    }

    // The dialog's own values (id 0), copied with a change of them.
    struct Whole {
        std::string caption;
        Size size;
    };

    // A change of the owner's model, as copied there.
    void apply(int id, Change what, const Control& copy, const Whole& whole)
    {
        switch (what) {
        case Change::Text: setText(id, copy.text); break;
        case Change::Enabled: setEnabled(id, copy.enabled); break;
        case Change::Checked: setChecked(id, copy.checked); break;
        case Change::Rows: setRows(id, copy.rows); break;
        case Change::Progress: setProgress(id, copy.position, copy.range); break;
        case Change::Caption: setCaption(whole.caption); break;
        case Change::Size: setWindowSize(whole.size); break;
        case Change::Hidden: setHidden(id, copy.hidden); break;
        case Change::Selection: setSelection(id, copy.selectionStart, copy.selectionEnd, copy.caretShown); break;
        case Change::Geometry: moveControl(id, copy.rect); break;
        }
    }

    void clicked(int id) override
    {
        replay([id](DialogModel& model) { model.clicked(id); });
    }
    void rowSelected(int id, int row) override
    {
        replay([id, row](DialogModel& model) { model.rowSelected(id, row); });
    }
    void edited(int id, const std::string& text) override
    {
        // Shown at once here; the owner's answer follows.
        setText(id, text);
        replay([id, text](DialogModel& model) { model.edited(id, text); });
    }
    void droppedDown(int id) override
    {
        replay([id](DialogModel& model) { model.droppedDown(id); });
    }

private:
    void replay(std::function<void(DialogModel&)> action)
    {
        // Under the lock: the owner's loop may go right after its side.
        std::lock_guard guard(link_->lock);
        if (link_->ownerLoop == nullptr) {
            return;
        }
        link_->ownerLoop->post([link = link_, action = std::move(action)] {
            if (link->model != nullptr) {
                action(*link->model);
            }
        });
    }

    std::shared_ptr<Link> link_;
};

struct ModelMirror::ViewSide {
    std::unique_ptr<Mirror> mirror;
    std::shared_ptr<void> view;
};

ModelMirror::ModelMirror(DialogModel& model, UiLoop& ownerLoop, UiLoop& viewLoop, ViewMaker makeView)
    : link_(std::make_shared<Link>())
    , side_(std::make_shared<ViewSide>())
    , viewLoop_(viewLoop)
{
    link_->model = &model;
    link_->ownerLoop = &ownerLoop;
    // The mirror starts from the model as it is now; every later change
    // follows in order on the same loop.
    viewLoop_.post([side = side_, link = link_, copy = Mirror::snapshot(model), makeView = std::move(makeView)] {
        side->mirror = std::make_unique<Mirror>(copy, link);
        side->view = makeView(*side->mirror);
    });
    changes_ = model.observe([this, &model](int id, Change what) {
        const bool whole = what == Change::Caption || what == Change::Size;
        viewLoop_.post([side = side_, id, what, copy = whole ? Control{} : model.control(id),
                           values = Mirror::Whole{model.caption(), model.windowSize()}] {
            if (side->mirror) {
                side->mirror->apply(id, what, copy, values);
            }
        });
    });
}

ModelMirror::~ModelMirror()
{
    changes_.reset();
    link_->model = nullptr;
    {
        std::lock_guard guard(link_->lock);
        link_->ownerLoop = nullptr;
    }
    auto side = std::move(side_);
    // The view before its mirror, both on the view's thread.
    auto release = [side]() mutable {
        side->view.reset();
        side->mirror.reset();
    };
    if (!viewLoop_.post(std::move(release))) {
        // The view's loop has gone: widgets must not be destroyed here.
        new std::shared_ptr<ViewSide>(std::move(side));
    }
}

} // namespace vemo::ui
