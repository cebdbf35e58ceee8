// A modeless dialog that other threads feed and wait for. Its model lives on
// the UI thread; workers and library callbacks reach it only by posting
// through a DialogHandle, which the dialog revokes when it ends (after that
// nothing posted reaches it, also tasks already queued). Its end is reported
// to a DialogEnd, where any thread may wait for the result, as a caller
// waits for a modal dialog's thread to end. ModelessLink ties the three
// together for a dialog: made and destroyed on the UI thread, whose loop
// outlives the dialog (the handle calls it until revoked).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/event.h"
#include "ui/dialog_model.h"
#include "ui/ui_loop.h"

namespace vemo::ui {

// The result of a dialog's end, for a waiting caller. Thread-safe.
class DialogEnd {
public:
    // The first report wins; later ones are ignored. False when one was
    // already reported.
    bool report(int result);
    bool ended() const { return ended_.isSet(); }
    std::optional<int> result() const;
    // The result once the dialog has ended, nothing after `timeout`.
    std::optional<int> wait(platform::Milliseconds timeout = platform::kInfinite);
    // Signalled once ended (manual reset), for waits on several objects.
    platform::Event& event() { return ended_; }

private:
    mutable std::mutex lock_;
    std::optional<int> result_; // guarded by lock_
    platform::Event ended_{platform::Event::Reset::Manual};
};

// Posts work to one dialog on its UI thread until revoked. Every member but
// revoke() is thread-safe; revoke() runs on the dialog's thread (a task
// already queued looks again there and is dropped).
template <typename Dialog> class DialogHandle : public std::enable_shared_from_this<DialogHandle<Dialog>> {
public:
    DialogHandle(UiLoop& loop, Dialog& dialog)
        : loop_(&loop)
        , dialog_(&dialog)
    {
    }
    virtual ~DialogHandle() = default;
    DialogHandle(const DialogHandle&) = delete;
    DialogHandle& operator=(const DialogHandle&) = delete;

    // `task` runs later on the dialog's thread unless the handle is revoked
    // first; false when it is revoked already (or the loop takes no work).
    bool post(std::function<void(Dialog&)> task)
    {
        std::lock_guard guard(lock_);
        if (loop_ == nullptr) {
            return false;
        }
        return loop_->post([self = this->shared_from_this(), task = std::move(task)] {
            Dialog* dialog = nullptr;
            {
                std::lock_guard guard(self->lock_);
                dialog = self->dialog_;
            }
            // Only the dialog's thread revokes, so the dialog stays while
            // the task runs here on that thread.
            if (dialog != nullptr) {
                task(*dialog);
            }
        });
    }

    void revoke()
    {
        std::lock_guard guard(lock_);
        loop_ = nullptr;
        dialog_ = nullptr;
    }
    bool revoked() const
    {
        std::lock_guard guard(lock_);
        return dialog_ == nullptr;
    }

private:
    mutable std::mutex lock_;
    UiLoop* loop_; // guarded by lock_; null once revoked
    Dialog* dialog_; // guarded by lock_; null once revoked
};

// A dialog's side of the pair: when the model ends, its handle is revoked,
// then the end is reported with the model's result. Destroyed before the
// model ended (a program shutting down), it revokes and reports IDCANCEL.
// A member of the dialog (declared after what the handle's tasks use).
// UI thread only.
template <typename Handle> class ModelessLink {
public:
    template <typename Dialog>
    ModelessLink(UiLoop& loop, Dialog& dialog)
        : handle_(std::make_shared<Handle>(loop, dialog))
        , end_(std::make_shared<DialogEnd>())
        , ended_(dialog.observeEnd([handle = handle_, end = end_](int result) {
            handle->revoke();
            end->report(result);
        }))
    {
    }
    ~ModelessLink()
    {
        handle_->revoke();
        end_->report(DialogModel::kCancelId);
    }
    ModelessLink(const ModelessLink&) = delete;
    ModelessLink& operator=(const ModelessLink&) = delete;

    const std::shared_ptr<Handle>& handle() const { return handle_; }
    const std::shared_ptr<DialogEnd>& end() const { return end_; }

private:
    std::shared_ptr<Handle> handle_;
    std::shared_ptr<DialogEnd> end_;
    Subscription ended_;
};

} // namespace vemo::ui
