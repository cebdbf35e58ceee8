// A control's hold on the site its container attaches (control_site.h):
// the site itself for the UI thread, the site's loop for the threads that
// post into it, and a weak way back to the control for what they post.
// The control owns its binding; attach, detach and the site are the UI
// thread's, post is any thread's.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "controls/server/control_site.h"

namespace vemo::controls {

template <class Control> class SiteBinding {
public:
    explicit SiteBinding(Control& control)
        : self_(std::make_shared<Control*>(&control))
    {
    }
    SiteBinding(const SiteBinding&) = delete;
    SiteBinding& operator=(const SiteBinding&) = delete;

    // E_POINTER for no site.
    HRESULT attach(ControlSite* site)
    {
        if (site == nullptr) {
            return E_POINTER;
        }
        site_ = site;
        loop_.store(&site->uiLoop(), std::memory_order_release);
        return S_OK;
    }
    // Nothing posts into the site's loop from now on.
    void detach()
    {
        loop_.store(nullptr, std::memory_order_release);
        site_ = nullptr;
    }
    // The site, null while none is attached.
    ControlSite* get() const { return site_; }
    ControlSite* operator->() const { return site_; }
    bool operator==(std::nullptr_t) const { return site_ == nullptr; }

    // Runs `handle(control)` on the UI thread after the caller returns,
    // while a site is attached; not at all when the control has gone by
    // then.
    template <class Handle> void post(Handle handle) const
    {
        ui::UiLoop* loop = loop_.load(std::memory_order_acquire);
        if (loop == nullptr) {
            return;
        }
        loop->post([weak = std::weak_ptr<Control*>(self_), handle = std::move(handle)] {
            if (const auto self = weak.lock(); self && *self != nullptr) {
                handle(**self);
            }
        });
    }
    // The control is going (the first step of its destructor): what is
    // posted and has not run yet finds nothing.
    void forget() { *self_ = nullptr; }

private:
    ControlSite* site_ = nullptr;
    std::atomic<ui::UiLoop*> loop_{nullptr};
    std::shared_ptr<Control*> self_;
};

} // namespace vemo::controls
