// A real in-process server module for the activation tests: two classes,
// one of which refuses aggregation, built as a shared object and
// registered into a temporary settings store.
#include "com/class_factory.h"
#include "com/error_info.h"
#include "com/tests/test_interfaces.h"
#include "com/tests/test_module_ids.h"

namespace {

// The shared test widget, registered, with an error object for a bad turn.
class CTestWidget : public vemo::com::test::Widget, public ISupportErrorInfo {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_TestWidget, "Vemo.TestWidget.1", "Vemo.TestWidget",
        "TestWidget Class", "Free"};
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IWidget>, vemo::com::Entry<ISupportErrorInfo>>;

    HRESULT Spin(LONG turns) override
    {
        if (turns < 0) {
            return vemo::com::reportError("Vemo.TestWidget.1", "cannot turn backwards", IID_IWidget, E_INVALIDARG);
        }
        return Widget::Spin(turns);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IWidget ? S_OK : S_FALSE; }
};

class CTestGadget : public vemo::com::ComObjectRoot, public IGadget {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_TestGadget, "Vemo.TestGadget.1", nullptr, "TestGadget Class",
        "Free"};
    static constexpr vemo::com::Aggregation aggregation = vemo::com::Aggregation::NotAllowed;
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IGadget>>;

    HRESULT Name(BSTR* name) override { return vemo::com::Bstr("gadget").CopyTo(name); }
};

} // namespace

VEMO_COM_MODULE(CTestWidget, CTestGadget)
