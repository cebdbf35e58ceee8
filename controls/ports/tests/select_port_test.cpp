// The Select Port dialog over a fake port list: what OK, a double-click
// notification, Cancel and Esc give, and the list's shutdown on every end.
#include <gtest/gtest.h>

#include "controls/lists/tests/list_fakes.h"
#include "controls/ports/COrvelPortList.h"
#include "controls/ports/CSelectPortDialog.h"
#include "controls/ports/NotificationWindows.h"
#include "controls/ports/PortDialogs.h"
#include "controls/ports/tests/port_fakes.h"

namespace vemo::controls::ports {
namespace {

// Records what the dialog does to the list: the server given to StartupEx, the window handle given
// for notifications, and how many times Shutdown runs. GetSelectedPort answers `selected` with
// `selectedResult`.
class FakePortList : public com::ComObjectRoot, public IOrvelPortList {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPortList>>;

    LONG selected = 0;
    int shutdowns = 0;
    IUnknown* startedOn = nullptr;
    LONG window = 0;
    // Setting this to a failure code makes the read at OK fail, while `selected` is still written
    // out.
    HRESULT selectedResult = S_OK;

    HRESULT StartupEx(IUnknown* server) override
    {
        startedOn = server;
        return S_OK;
    }
    HRESULT SetNotificationWindow(LONG hWnd) override
    {
        window = hWnd;
        // The handle is stored even when NotificationWindow does not know it, so a test can Send
        // to whatever the dialog passed.
        return NotificationWindow::IsWindow(hWnd) ? S_OK : E_FAIL;
    }
    HRESULT GetSelectedPort(LONG* port) override
    {
        *port = selected;
        return selectedResult;
    }
    HRESULT Shutdown() override
    {
        ++shutdowns;
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Startup() override { return S_OK; }
    HRESULT InitializeList(IUnknown*) override { return S_OK; }
    HRESULT get_ShowPortNumberLabel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ShowPortNumberLabel(LONG) override { return E_NOTIMPL; }
    HRESULT get_ShowPortLabel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ShowPortLabel(LONG) override { return E_NOTIMPL; }
    HRESULT get_ShowBaudLabel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ShowBaudLabel(LONG) override { return E_NOTIMPL; }
    HRESULT get_ShowPhoneLabel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ShowPhoneLabel(LONG) override { return E_NOTIMPL; }
    HRESULT get_ShowPortErrorLabel(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ShowPortErrorLabel(LONG) override { return E_NOTIMPL; }
    HRESULT GetConfigAgent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT ShowProperties() override { return S_OK; }
    HRESULT RefreshDisplay() override { return S_OK; }
    HRESULT ShowPropertiesOnDoubleClick(LONG) override { return S_OK; }
    HRESULT GetSelectedPortState(SHORT*) override { return E_NOTIMPL; }
    HRESULT SetDisplayMask(LONG) override { return S_OK; }
};

class SelectPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before any run when either object cannot be made.
        ASSERT_EQ(com::makeObject<FakePortList>(&list_), S_OK);
        ASSERT_EQ(com::makeObject<test::FakePortAgent>(&server_), S_OK); // any object stands for the server
    }
    // Runs the dialog; `user` acts inside it.
    std::pair<int, LONG> run(std::function<void(CSelectPortDialog&)> user)
    {
        // Each run builds a new dialog over the same list and server, so `shutdowns` accumulates
        // across the runs of one test: 1, then 2, then 3.
        CSelectPortDialog dialog(server_->unknown(), site_, list_->unknown());
        // The hook runs the test's actions while DoModal is inside its modal run. `dialog` is
        // captured by reference and lives until DoModal returns.
        site_.dialogs.onModal = [&](ui::DialogModel&) { user(dialog); };
        const int result = dialog.DoModal();
        // Checked after every run: the dialog started the list on the server it was given.
        EXPECT_EQ(list_->startedOn, server_->unknown());
        // Pairs DoModal's answer with the port the dialog kept once it ended.
        return {result, dialog.portId()};
    }

    test::TestSite site_;
    com::ComPtr<com::ComObject<FakePortList>> list_;
    com::ComPtr<com::ComObject<test::FakePortAgent>> server_;
};

TEST_F(SelectPortTest, OkAndDoubleClickChooseTheSelectedPort)
{
    list_->selected = 10002;
    // With 10002 selected, OK ends the dialog as {IDOK, 10002}.
    EXPECT_EQ(run([](CSelectPortDialog& d) { d.clicked(IDOK); }), (std::pair<int, LONG>{IDOK, 10002}));
    EXPECT_EQ(list_->shutdowns, 1);
    // The list's double-click comes as code 1 to the window it was given.
    list_->selected = 10003;
    // Sends to the handle the dialog registered through SetNotificationWindow; code 1 ends it like
    // OK, with the port selected then.
    EXPECT_EQ(run([this](CSelectPortDialog&) { NotificationWindow::Send(list_->window, 1); }),
        (std::pair<int, LONG>{IDOK, 10003}));
    EXPECT_EQ(list_->shutdowns, 2);
    // Port 0 is still taken as the selection: OK gives {IDOK, 0}.
    list_->selected = 0;
    EXPECT_EQ(run([](CSelectPortDialog& d) {
        d.notified(kItemChanged); // other notifications do nothing
        // result() stays false here, showing that kItemChanged left the dialog running.
        EXPECT_FALSE(d.result());
        d.clicked(IDOK);
    }),
        (std::pair<int, LONG>{IDOK, 0}));
}

TEST_F(SelectPortTest, CancelEscAndFailuresShutTheListDown)
{
    list_->selected = 10002;
    // Cancel reports port 0 even though 10002 is selected in the list.
    EXPECT_EQ(run([](CSelectPortDialog& d) { d.clicked(IDCANCEL); }), (std::pair<int, LONG>{IDCANCEL, 0}));
    EXPECT_EQ(list_->shutdowns, 1);
    EXPECT_EQ(run([](CSelectPortDialog& d) { d.end(IDCANCEL); }).first, IDCANCEL); // Esc
    EXPECT_EQ(list_->shutdowns, 2);
    // A failing read at OK leaves the dialog open (then closed by Esc).
    list_->selectedResult = E_FAIL;
    EXPECT_EQ(run([](CSelectPortDialog& d) {
        d.clicked(IDOK);
        // result() is still false after OK, so the failed read kept the dialog open until
        // end(IDCANCEL).
        EXPECT_FALSE(d.result());
        d.end(IDCANCEL);
    }),
        (std::pair<int, LONG>{IDCANCEL, 0}));
    // The third run also shut the list down, so each of the three ways out ends with one Shutdown.
    EXPECT_EQ(list_->shutdowns, 3);
}

} // namespace
} // namespace vemo::controls::ports
