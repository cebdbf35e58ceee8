// The port list's property page: what it shows of the lists it is given,
// its change mark, Apply, and the lists naming it as their page.
#include <gtest/gtest.h>

#include "com/task_memory.h"
#include "controls/lists/tests/list_fakes.h"
#include "controls/ports/COrvelPortList.h"
#include "controls/ports/CPortListProps.h"
#include "controls/server/property_frame.h"

namespace vemo::controls::ports {
namespace {

// Keeps the flags of every OnStatusChange call so a test can count how often the page reported a
// change; the other methods of the site return fixed results.
class FakePageSite : public com::ComObjectRoot, public IPropertyPageSite {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IPropertyPageSite>>;
    std::vector<DWORD> changes;
    HRESULT OnStatusChange(DWORD flags) override
    {
        changes.push_back(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// Two port lists, a page and a fake page site are made, and the site is handed to the page before
// each test starts.
class PortListPropsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& list : lists_) {
            ASSERT_EQ(com::makeObject<COrvelPortList>(&list), S_OK);
        }
        ASSERT_EQ(com::makeObject<CPortListProps>(&page_), S_OK);
        ASSERT_EQ(com::makeObject<FakePageSite>(&site_), S_OK);
        page_->SetPageSite(site_.Get());
    }
    // Reads check boxes 220 to 225 as a string of 0s and 1s, in the order Port, Label, Baud,
    // Phone, Errors and State.
    static std::string boxes(const ui::DialogModel& dialog)
    {
        std::string states;
        for (const int id : {220, 221, 222, 223, 224, 225}) {
            states += dialog.control(id).checked ? "1" : "0";
        }
        return states;
    }
    // Calls five getters through member pointers and joins the values they write, in the order
    // port number, label, baud, phone and port error.
    static std::string switches(COrvelPortList& list)
    {
        std::string states;
        for (auto get : {&COrvelPortList::get_ShowPortNumberLabel, &COrvelPortList::get_ShowPortLabel,
                 &COrvelPortList::get_ShowBaudLabel, &COrvelPortList::get_ShowPhoneLabel,
                 &COrvelPortList::get_ShowPortErrorLabel}) {
            LONG value = -1;
            (list.*get)(&value);
            states += std::to_string(value);
        }
        return states;
    }

    com::ComPtr<com::ComObject<COrvelPortList>> lists_[2];
    com::ComPtr<com::ComObject<CPortListProps>> page_;
    com::ComPtr<com::ComObject<FakePageSite>> site_;
};

// The lists differ, and the page shows the last one: the phone box is off and the baud box is on.
// The first five boxes read 11101; clicking 224 and 220 turns off Errors and Port, giving 01100,
// and Apply writes that to both lists, which also turns off the phone switch on the first list.
TEST_F(PortListPropsTest, ShowsTheLastListAndAppliesToAll)
{
    lists_[0]->put_ShowBaudLabel(0);
    lists_[1]->put_ShowPhoneLabel(0);
    IUnknown* objects[] = {lists_[0]->unknown(), lists_[1]->unknown()};
    ASSERT_EQ(page_->SetObjects(2, objects), S_OK);
    ASSERT_EQ(page_->Activate(nullptr, nullptr, TRUE), S_OK);
    ui::DialogModel& dialog = *page_->dialog();
    EXPECT_EQ(boxes(dialog), "111010"); // Port, Label, Baud, Phone, Errors, State
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    dialog.clicked(225); // the State box belongs to no switch
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    dialog.clicked(224);
    dialog.clicked(220);
    // The site hears about the change only once, even though two boxes were clicked.
    EXPECT_EQ(site_->changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE}); // told once
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    EXPECT_EQ(switches(*lists_[0]), "01100");
    EXPECT_EQ(switches(*lists_[1]), "01100");
    EXPECT_EQ(site_->changes.size(), 1u);
    EXPECT_EQ(page_->Help(""), E_NOTIMPL);
    PROPPAGEINFO info;
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, "Port List Properties");
    // GetPageInfo allocates its strings with task memory, so the caller frees each one.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    EXPECT_EQ(page_->Deactivate(), S_OK);
    EXPECT_EQ(page_->dialog(), nullptr);
}

// The second object is a page site, not a port list. The page reports the refusal when it is
// activated, not when SetObjects is called, and no dialog is made.
TEST_F(PortListPropsTest, RefusesAnObjectThatIsNotAPortList)
{
    IUnknown* objects[] = {lists_[0]->unknown(), site_->unknown()};
    page_->SetObjects(2, objects);
    EXPECT_EQ(page_->Activate(nullptr, nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(page_->dialog(), nullptr);
}

// GetPages returns a single page id in an array allocated with task memory, which the caller
// frees.
TEST(PortListPages, ListNamesItsPropertyPage)
{
    com::ComPtr<com::ComObject<COrvelPortList>> list;
    ASSERT_EQ(com::makeObject<COrvelPortList>(&list), S_OK);
    com::ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(list->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
    CAUUID ids;
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_PortListProps);
    CoTaskMemFree(ids.pElems);
}

} // namespace
} // namespace vemo::controls::ports

namespace vemo::controls::ports {
namespace {

// The create lambda serves only the port list page and returns REGDB_E_CLASSNOTREG for any other
// class id. The frame shows the second list's values, and Apply writes every box as shown to both
// lists, which turns off the first list's label as well as the baud column on both.
TEST(PropertyFrame, ShowsThePagesOfTwoListsAndAppliesToBoth)
{
    com::ComPtr<com::ComObject<COrvelPortList>> lists[2];
    for (auto& list : lists) {
        ASSERT_EQ(com::makeObject<COrvelPortList>(&list), S_OK);
    }
    lists[1]->put_ShowPortLabel(0);
    const auto create = [](const CLSID& clsid, IPropertyPage** page) {
        if (clsid != CLSID_PortListProps) {
            return REGDB_E_CLASSNOTREG;
        }
        com::ComPtr<com::ComObject<CPortListProps>> made;
        const HRESULT hr = com::makeObject<CPortListProps>(&made);
        *page = made.Detach();
        return hr;
    };
    std::unique_ptr<PropertyFrame> frame;
    ASSERT_EQ(PropertyFrame::Open({lists[0]->unknown(), lists[1]->unknown()}, &frame, create), S_OK);
    EXPECT_EQ(frame->pageCount(), 1u);
    EXPECT_EQ(frame->caption(), "Properties");
    EXPECT_FALSE(frame->control(CPortListProps::Label).checked); // the second list's
    EXPECT_FALSE(frame->control(PropertyFrame::kApply).enabled);
    frame->clicked(CPortListProps::Baud); // a box: the page is dirty, Apply enabled
    EXPECT_FALSE(frame->control(CPortListProps::Baud).checked);
    EXPECT_TRUE(frame->control(PropertyFrame::kApply).enabled);
    frame->clicked(PropertyFrame::kApply);
    EXPECT_FALSE(frame->control(PropertyFrame::kApply).enabled);
    LONG value = 1;
    for (auto& list : lists) {
        list->get_ShowBaudLabel(&value);
        EXPECT_EQ(value, 0);
        list->get_ShowPortLabel(&value);
        EXPECT_EQ(value, 0); // the page applied the box it showed
    }
    frame->setChecked(CPortListProps::Phone, false); // the container's check reaches the page
    frame->clicked(PropertyFrame::kCancel);
    EXPECT_EQ(frame->result(), PropertyFrame::kCancel);
    lists[0]->get_ShowPhoneLabel(&value);
    EXPECT_EQ(value, 1); // Cancel applies nothing
    frame.reset();
    // A control without pages has no frame.
    com::ComPtr<com::ComObject<CPortListProps>> notAList;
    ASSERT_EQ(com::makeObject<CPortListProps>(&notAList), S_OK);
    // A CPortListProps object names no property pages, so Open gives E_NOINTERFACE and makes no
    // frame.
    EXPECT_EQ(PropertyFrame::Open({notAList->unknown()}, &frame, create), E_NOINTERFACE);
    // A page that refuses the objects fails the frame.
    EXPECT_EQ(PropertyFrame::Open({lists[0]->unknown(), notAList->unknown()}, &frame, create), E_INVALIDARG);
}

} // namespace
} // namespace vemo::controls::ports
