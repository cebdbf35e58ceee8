// Small interfaces and objects the layer's tests share.
#pragma once

#include <atomic>

#include "com/object.h"

// Declares two test interfaces with their ids, a third id-bearing interface, INotThere, that
// Widget does not list, and Widget, whose InterfaceMap exposes only IWidget. Widget's constructor
// and destructor move a counter shared by every instance, so a test can see how many remain alive.
struct IWidget : IUnknown {
    virtual HRESULT Spin(LONG turns) = 0;
    virtual HRESULT Turns(LONG* turns) = 0;

protected:
    ~IWidget() = default;
};
VEMO_DEFINE_IID(IWidget, "2B0F6A51-9C3E-4E57-8B1D-0C6F3A9E2D10");

struct IGadget : IUnknown {
    virtual HRESULT Name(BSTR* name) = 0;

protected:
    ~IGadget() = default;
};
VEMO_DEFINE_IID(IGadget, "2B0F6A52-9C3E-4E57-8B1D-0C6F3A9E2D10");

struct INotThere : IUnknown {
protected:
    ~INotThere() = default;
};
VEMO_DEFINE_IID(INotThere, "2B0F6A5F-9C3E-4E57-8B1D-0C6F3A9E2D10");

namespace vemo::com::test {

// A widget that counts how many of its kind are alive.
class Widget : public ComObjectRoot, public IWidget {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>>;

    // Static, so one counter covers every Widget, including subclasses and the wrappers tests
    // create; inline lets the header define it.
    static inline std::atomic<int> alive{0};

    Widget() { ++alive; }
    ~Widget() { --alive; }

    HRESULT Spin(LONG turns) override
    {
        turns_ += turns;
        return S_OK;
    }
    HRESULT Turns(LONG* turns) override
    {
        // A null out-pointer gets E_POINTER and nothing is written.
        if (turns == nullptr) {
            return E_POINTER;
        }
        *turns = turns_;
        return S_OK;
    }

private:
    // Atomic because objects are free-threaded, so Spin may run on several threads at once.
    std::atomic<LONG> turns_{0};
};

} // namespace vemo::com::test
