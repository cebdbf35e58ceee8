// Shows a dialog model that belongs to another thread (a module's) on the
// view's thread (the GUI thread): the owner's side follows the model on its
// thread and posts a copy of each change to the view's loop, where a mirror
// model with the same controls follows it, and the view shows the mirror.
// The user's actions on the mirror (clicks, rows, typing, drop-downs) are
// posted back to the owner's loop and replayed on the model there, so the
// view never calls the model and the model never waits for the view.
// Made, used and destroyed on the owner's thread; the mirror and the view
// are made and destroyed on the view's thread. Actions that arrive after
// the owner's side has gone are dropped (they hold no pointer to it).
#pragma once

#include <functional>
#include <memory>

#include "ui/dialog_model.h"
#include "ui/ui_loop.h"

namespace vemo::ui {

class ModelMirror {
public:
    // Makes the view on the view's thread from the mirror; what it returns
    // keeps the view alive and is released there too.
    using ViewMaker = std::function<std::shared_ptr<void>(DialogModel& mirror)>;

    // Owner's thread. `ownerLoop` runs tasks on this thread and must outlive
    // this object; `viewLoop` runs them on the view's thread and must
    // outlive the tasks posted to it.
    ModelMirror(DialogModel& model, UiLoop& ownerLoop, UiLoop& viewLoop, ViewMaker makeView);
    // Owner's thread: the view and the mirror go on the view's thread.
    ~ModelMirror();
    ModelMirror(const ModelMirror&) = delete;
    ModelMirror& operator=(const ModelMirror&) = delete;

private:
    struct Link; // the owner's model, while the owner's side lives
    struct ViewSide; // the mirror and the view, touched on the view's thread only
    class Mirror;

    std::shared_ptr<Link> link_;
    std::shared_ptr<ViewSide> side_;
    UiLoop& viewLoop_;
    Subscription changes_;
};

} // namespace vemo::ui
