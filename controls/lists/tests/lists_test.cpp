// The list controls headless, against a fake agent and a fake container:
// the text rule of the rows, the client list's rows, updates, sorting,
// menu and dialog, the object list's tree, and the controls' lifetime.
#include <gtest/gtest.h>

#include "com/class_factory.h"
#include "com/object.h"
#include "controls/lists/COrvelClientList.h"
#include "controls/lists/COrvelObjectList.h"
#include "controls/lists/COrvelPhoneList.h"
#include "controls/lists/COwnerDrawListView.h"
#include "controls/lists/tests/list_fakes.h"

namespace vemo::controls::lists {
namespace {

using test::FakeAgent;
using test::FakeObject;
using test::TestSite;

TEST(ShortenText, CutsToTheColumnWithAFixedWidthFont)
{
    // Each character measures ten pixels, so every expected cut can be worked out by hand.
    const COwnerDrawListView::Measure tenPixels = [](std::string_view text) {
        return static_cast<int>(text.size()) * 10;
    };
    struct Case {
        std::string text;
        int width;
        int margin;
        std::string expected;
    };
    // Worked case: "Benchmark" is 90 wide, and 90 + 4 > 80, so it is cut. Four characters give 40
    // + 4 + 30 = 74, which fits in 80. Five give 50 + 4 + 30 = 84, which does not, hence
    // "Benc...". In the 300-character case, 286 characters would fit in 2900, so keeping 256 shows
    // a cap rather than a width limit.
    const Case cases[] = {
        {"Bench", 54, 4, "Bench"}, // 50 + 4 fits exactly
        {"Bench", 53, 4, "B..."}, // 20 + 4 + 30 > 53
        {"Benchmark", 80, 4, "Benc..."}, // 40 + 4 + 30 <= 80
        {"Bench", 200, 24, "Bench"}, {"Bench", 74, 24, "Bench"}, // margin 24 for a later column
        {"Bench", 73, 24, "B..."}, {"Bench", 60, 24, "B..."}, // nothing fits: the first character
        {"X", 5, 4, "X..."}, // one character that does not fit
        {"", 0, 4, ""}, {std::string(300, 'a'), 2900, 4, std::string(256, 'a') + "..."}, // at most 256 before "..."
        {"\xc3\xa9t\xc3\xa9", 20, 4, "\xc3\xa9..."}, // never splits a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(COwnerDrawListView::ShortenText(tenPixels, c.text, c.width, c.margin), c.expected)
            << c.text << " in " << c.width;
    }
}

// Records what DrawItem draws, with a font ten pixels wide per character.
class RecordingPainter : public RowPainter {
public:
    // The same ten-pixel measure as ShortenText's test, so DrawItem's cuts can be checked by
    // arithmetic.
    int textWidth(std::string_view text) override { return static_cast<int>(text.size()) * 10; }
    void fill(const Rect& rect, SysColour colour) override { fills.push_back({rect, colour}); }
    void setTextColour(SysColour colour) override { textColour = colour; }
    void drawText(const Rect& rect, std::string_view text, Align align) override
    {
        texts.push_back({rect, std::string(text), align});
    }
    void drawIcon(int image, int x, int y, bool blend, SysColour foreground) override
    {
        icons.push_back({image, x, y, blend, foreground});
    }
    void drawFocusRect(const Rect& rect) override { focus.push_back(rect); }

    struct Fill {
        Rect rect;
        SysColour colour;
        // The defaulted equality lets whole recorded vectors be compared in one EXPECT_EQ.
        bool operator==(const Fill&) const = default;
    };
    struct Text {
        Rect rect;
        std::string text;
        Align align;
        bool operator==(const Text&) const = default;
    };
    struct Icon {
        int image, x, y;
        bool blend;
        SysColour foreground;
        bool operator==(const Icon&) const = default;
    };
    std::vector<Fill> fills;
    std::vector<Text> texts;
    std::vector<Icon> icons;
    std::vector<Rect> focus;
    // Starts at Window, so a test can tell whether DrawItem set a text colour at all.
    SysColour textColour = SysColour::Window;
};

TEST(DrawItem, DrawsTheRowCellByCell)
{
    using Align = RowPainter::Align;
    ui::ListViewModel list;
    COwnerDrawListView view(list);
    view.InsertColumn(0, "Name", ui::ListViewModel::Align::Left, 100);
    view.InsertColumn(1, "Port", ui::ListViewModel::Align::Right, 100);
    // A zero-width column adds no x offset and its text is never drawn. Rate therefore starts at x
    // 200, and the widths 100 + 100 + 0 + 60 fill the 260-pixel row.
    view.InsertColumn(2, "Hidden", ui::ListViewModel::Align::Left, 0);
    view.InsertColumn(3, "Rate", ui::ListViewModel::Align::Right, 60);
    // The third argument is the picture DrawItem draws (2 here, as the icon record shows).
    view.InsertItem(0, "Bench", 2, 7);
    view.SetItemText(0, 1, "COM3");
    view.SetItemText(0, 2, "never shown");
    view.SetItemText(0, 3, "115200");
    view.InsertItem(1, "Bench two", 1, 8);
    view.SetItemText(1, 1, "ABCDEFGHIJ");
    view.InsertItem(2, "Solo", 1, 9); // no second text: the first shows there

    const Rect row0{0, 0, 260, 20};
    RecordingPainter plain;
    view.DrawItem({0, row0, false, true}, plain);
    // The background fill starts at x 17, right of the icon drawn at x 0, so the icon's area is
    // never filled. The Name text starts one pixel later, at 18.
    EXPECT_EQ(plain.fills, (std::vector<RecordingPainter::Fill>{{{17, 0, 260, 20}, SysColour::Window}}));
    EXPECT_EQ(plain.textColour, SysColour::WindowText);
    EXPECT_EQ(plain.icons, (std::vector<RecordingPainter::Icon>{{2, 0, 2, false, SysColour::Window}}));
    // Cell rectangles: Name 0..100 gives text 18..98; Port 100..200 and Rate 200..260 are inset 6
    // pixels on each side. "115200" is 60 wide, so it is cut. A cut text is drawn left-aligned
    // even in a right-aligned column, as row 1's Port cell shows again.
    EXPECT_EQ(plain.texts,
        (std::vector<RecordingPainter::Text>{
            {{18, 0, 98, 20}, "Bench", Align::Left},
            {{106, 0, 194, 20}, "COM3", Align::Right}, // fits: its column's alignment
            {{206, 0, 254, 20}, "1...", Align::Left}, // the hidden column moved nothing
        }));
    EXPECT_TRUE(plain.focus.empty()); // the focus rectangle only while the list has the focus

    view.SelectItem(1);
    RecordingPainter selected;
    view.DrawItem({1, {0, 20, 260, 40}, true, true}, selected);
    // A selected row is filled with Highlight over the same span the focus rectangle covers, and
    // its icon is drawn blended.
    EXPECT_EQ(selected.fills, (std::vector<RecordingPainter::Fill>{{{17, 20, 260, 40}, SysColour::Highlight}}));
    EXPECT_EQ(selected.textColour, SysColour::HighlightText);
    EXPECT_TRUE(selected.icons.at(0).blend);
    // "ABCDEFGHIJ" is 100 wide in a 100-wide column. Taking the later-column margin of 24 from
    // ShortenText's cases, "ABCD..." needs 70 + 24 = 94 and fits, while "ABCDE..." needs 104 and
    // does not.
    EXPECT_EQ(selected.texts.at(1), (RecordingPainter::Text{{106, 20, 194, 40}, "ABCD...", Align::Left}));
    EXPECT_EQ(selected.focus, (std::vector<Rect>{{17, 20, 260, 40}}));

    // Disabling the model turns the whole row to a ButtonFace background with GrayText, and the
    // icon is drawn against ButtonFace.
    list.setEnabled(false);
    RecordingPainter disabled;
    view.DrawItem({2, {0, 40, 260, 60}, false, false}, disabled);
    EXPECT_EQ(disabled.fills.at(0).colour, SysColour::ButtonFace);
    EXPECT_EQ(disabled.textColour, SysColour::GrayText);
    EXPECT_EQ(disabled.icons.at(0).foreground, SysColour::ButtonFace);
    // Row 2 has no second text, so its Port cell shows the first column's text.
    EXPECT_EQ(disabled.texts.at(1).text, "Solo");
}

// The agent holds two clients and one agent. Client 20003 has an empty name and an empty version,
// which the list shows as "No Client Name" and the dialog as "Unknown".
class ClientListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(com::makeObject<FakeAgent>(&agent_), S_OK);
        agent_->objects[20001] = {accClient, "pimo", "", "bench1"};
        agent_->objects[20002] = {accAgent, "Gostel", "Tessovar.OrvelConfigAgent.1"};
        agent_->objects[20003] = {accClient, "", "", "alpha", ""};
        list_ = make();
    }
    // Every list made here attaches to the same site, so lists in one test share its loop, prompts
    // and menus.
    com::ComPtr<com::ComObject<COrvelClientList>> make()
    {
        com::ComPtr<com::ComObject<COrvelClientList>> list;
        EXPECT_EQ(com::makeObject<COrvelClientList>(&list), S_OK);
        EXPECT_EQ(list->AttachSite(&site_), S_OK);
        return list;
    }
    // Joins the first two texts with "|" so a whole row compares as one string.
    std::vector<std::string> names(COrvelClientList& list)
    {
        std::vector<std::string> texts;
        for (const auto& row : list.list().rows()) {
            texts.push_back(row.texts.at(0) + "|" + row.texts.at(1));
        }
        return texts;
    }
    // Runs whatever the event queued on the site's loop, so the rows are checked after the update
    // is applied.
    void event(enServerEvent what, SHORT portId, SHORT data)
    {
        list_->ServerEvent(what, portId, data);
        site_.loop.runPending();
    }

    TestSite site_;
    com::ComPtr<com::ComObject<FakeAgent>> agent_;
    com::ComPtr<com::ComObject<COrvelClientList>> list_;
};

// Rows come in id order (20001, then 20003), and the agent 20002 is left out. A failing id read
// still answers S_OK, but the list ends up empty.
TEST_F(ClientListTest, FillsTwoColumnsFromTheAgentsClients)
{
    com::ComPtr<com::ComObject<COrvelClientList>> detached;
    ASSERT_EQ(com::makeObject<COrvelClientList>(&detached), S_OK);
    EXPECT_EQ(detached->InitializeList(agent_->unknown()), E_FAIL); // no window yet

    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(list_->list().columns().size(), 2u);
    EXPECT_EQ(list_->list().columns()[0].title, "Client Name");
    EXPECT_EQ(list_->list().columns()[1].width, 200);
    EXPECT_EQ(names(*list_), (std::vector<std::string>{"pimo|bench1", "No Client Name|alpha"}));
    EXPECT_EQ(list_->list().rows()[0].image, 2);
    // After the fill, the first row is selected.
    EXPECT_EQ(list_->list().selectedRow(), 0);

    agent_->idsResult = E_FAIL;
    EXPECT_EQ(list_->RefreshDisplay(), S_OK);
    EXPECT_TRUE(list_->list().rows().empty());
}

// Port id 0 with an object id adds that object; port id 1 removes it. A phone, an unknown removal,
// a repeated add and a port change all leave the rows as they were. Stopping clears both the rows
// and the records.
TEST_F(ClientListTest, UpdateEvents)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    agent_->objects[20004] = {accClient, "marlet", "", "bench2"};
    agent_->objects[20005] = {accPhone, "Phone", "Tessovar.OrvelPhone.1"};
    struct Step {
        const char* what;
        enServerEvent event;
        SHORT portId;
        SHORT data;
        std::vector<std::string> rows;
    };
    const Step steps[] = {
        {"a client registers", serverEventUpdateListActiveObjects, 0, 20004,
            {"pimo|bench1", "No Client Name|alpha", "marlet|bench2"}},
        {"a phone is listed", serverEventUpdateListActiveObjects, 0, 20005,
            {"pimo|bench1", "No Client Name|alpha", "marlet|bench2"}},
        {"an unknown id goes", serverEventUpdateListActiveObjects, 1, 20099,
            {"pimo|bench1", "No Client Name|alpha", "marlet|bench2"}},
        // The fill read it while its added event was on the way.
        {"a listed client is added again", serverEventUpdateListActiveObjects, 0, 20001,
            {"pimo|bench1", "No Client Name|alpha", "marlet|bench2"}},
        {"a client leaves", serverEventUpdateListActiveObjects, 1, 20001, {"No Client Name|alpha", "marlet|bench2"}},
        {"a port changes", serverEventUpdatePortStatus, 10000, 0, {"No Client Name|alpha", "marlet|bench2"}},
        {"the server stops", serverEventServerStopping, -1, 0, {}},
    };
    // The rows carry over from step to step, so the steps must stay in this order. SCOPED_TRACE
    // labels each failure with its step.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        event(step.event, step.portId, step.data);
        EXPECT_EQ(names(*list_), step.rows);
    }
    EXPECT_EQ(list_->records().size(), 0u);
    // Unbound, it still reads the agent it last held on F5.
    EXPECT_EQ(list_->Act(ControlAction::Refresh, 0), S_OK);
    // Three rows: 20001, 20003 and 20004. The removal event for 20001 changed only the list; the
    // agent still reports 20001. 20005 is a phone and is left out.
    EXPECT_EQ(names(*list_).size(), 3u);
}

// Column 1 ends alpha, bench1, Zulu, so comparison ignores case; byte order would put "Zulu"
// first.
TEST_F(ClientListTest, SortsByEitherColumnAndShiftReverses)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    agent_->objects[20004] = {accClient, "Marlet", "", "Zulu"};
    event(serverEventUpdateListActiveObjects, 0, 20004);
    list_->columnClicked(0, false);
    EXPECT_EQ(names(*list_), (std::vector<std::string>{"Marlet|Zulu", "No Client Name|alpha", "pimo|bench1"}));
    // The same column clicked with Shift gives the reverse order.
    list_->columnClicked(0, true);
    EXPECT_EQ(names(*list_), (std::vector<std::string>{"pimo|bench1", "No Client Name|alpha", "Marlet|Zulu"}));
    list_->columnClicked(1, false);
    EXPECT_EQ(names(*list_), (std::vector<std::string>{"No Client Name|alpha", "pimo|bench1", "Marlet|Zulu"}));
}

// With no row selected, ShowProperties opens nothing and the menu item is disabled.
TEST_F(ClientListTest, PropertiesDialogShowsTheSelectedClientAndClosesBeforeItGoes)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    list_->list().select(-1);
    EXPECT_EQ(list_->ShowProperties(), S_OK);
    EXPECT_TRUE(site_.dialogs.dialogs.empty());
    list_->contextMenu();
    EXPECT_FALSE(site_.popups.enabled(COrvelClientList::Properties));

    list_->list().select(1);
    std::string shownName, shownVersion, machineCaption, versionCaption;
    std::optional<int> endedWith;
    // onModal runs while the dialog is up, so the removal arrives mid-dialog. The values read
    // afterwards are what the dialog held when it closed.
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        // The client leaves while its dialog is open.
        event(serverEventUpdateListActiveObjects, 1, 20003);
        endedWith = dialog.result();
        shownName = dialog.control(COrvelClientList::ClientName).text;
        shownVersion = dialog.control(COrvelClientList::Version).text;
        machineCaption = dialog.control(COrvelClientList::MachineName).label;
        versionCaption = dialog.control(COrvelClientList::Version).label;
    };
    site_.popups.answer = COrvelClientList::Properties;
    list_->contextMenu();
    EXPECT_TRUE(site_.popups.enabled(COrvelClientList::Properties));
    EXPECT_EQ(site_.dialogs.dialogs, std::vector<std::string>{"Client Properties"});
    EXPECT_EQ(endedWith, 2); // closed as if cancelled
    EXPECT_EQ(shownName, "No Client Name");
    EXPECT_EQ(shownVersion, "Unknown");
    EXPECT_EQ(machineCaption, "Running on Machine:");
    EXPECT_EQ(versionCaption, "Version:");
    // Once the dialog has closed, the list no longer holds it.
    EXPECT_EQ(list_->propertiesDialog(), nullptr);

    // The SmallIcons answer switches the view mode. Activation notifies the container with code 1.
    site_.popups.answer = COrvelClientList::SmallIcons;
    list_->contextMenu();
    EXPECT_EQ(list_->list().viewMode(), ui::ListViewModel::ViewMode::SmallIcon);
    list_->activated();
    EXPECT_EQ(site_.notifications, std::vector<int>{1});
}

// Each list keeps its own records. Another list refreshing after 20001 left does not take 20001
// from list_, which can still open properties for row 0.
TEST_F(ClientListTest, TwoListsKeepTheirOwnRecords)
{
    auto other = make();
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(other->InitializeList(agent_->unknown()), S_OK);
    agent_->objects.erase(20001);
    ASSERT_EQ(other->RefreshDisplay(), S_OK);
    EXPECT_EQ(list_->records().size(), 2u);
    list_->list().select(0);
    EXPECT_EQ(list_->ShowProperties(), S_OK);
    EXPECT_EQ(site_.dialogs.dialogs.size(), 1u);
}

// 20006 carries both the phone and the port bit. The expected tree lists it nowhere, and the tree
// keeps five records, not six.
class ObjectListTest : public ClientListTest {
protected:
    void SetUp() override
    {
        ClientListTest::SetUp();
        agent_->objects[20004] = {accPort, "COM3", "Tessovar.OrvelSerialPort.1"};
        agent_->objects[20005] = {accPhone, "Phone", "Tessovar.OrvelPhone.1"};
        agent_->objects[20006] = {static_cast<enComponentCat>(accPhone | accPort), "Odd", "x"};
        ASSERT_EQ(com::makeObject<COrvelObjectList>(&tree_), S_OK);
        ASSERT_EQ(tree_->AttachSite(&site_), S_OK);
    }
    // The tree as lines: indent, text, picture/selected picture, bold mark.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        const auto& tree = tree_->tree();
        // A std::function lets the lambda call itself. Each level of depth indents two spaces.
        std::function<void(ui::TreeViewModel::Item, int)> walk = [&](ui::TreeViewModel::Item item, int depth) {
            const auto* node = tree.node(item);
            out.push_back(std::string(depth * 2, ' ') + node->text + " " + std::to_string(node->image) + "/"
                + std::to_string(node->selectedImage) + (node->bold ? " b" : ""));
            for (const auto child : node->children) {
                walk(child, depth + 1);
            }
        };
        for (const auto root : tree.roots()) {
            walk(root, 0);
        }
        return out;
    }
    com::ComPtr<com::ComObject<COrvelObjectList>> tree_;
};

// An object that is not an agent, given after an agent, leaves each list
// without an agent and empty: no list reads, or keeps showing, the agent it
// held before, whose changes no longer reach it.
TEST_F(ObjectListTest, AnObjectThatIsNotAnAgentLeavesEveryListEmpty)
{
    // A phone under object id 1 gives the phone list one row once it is bound to the agent.
    agent_->phones[1] = test::FakePhone{};
    com::ComPtr<com::ComObject<COrvelPhoneList>> phones;
    ASSERT_EQ(com::makeObject<COrvelPhoneList>(&phones), S_OK);
    ASSERT_EQ(phones->AttachSite(&site_), S_OK);
    const auto counts = [&] {
        return std::vector<std::size_t>{phones->list().rows().size(), list_->list().rows().size(),
            tree_->tree().roots().size()};
    };
    // The second pass hands every list a list object, which is not an agent, after the agent
    // itself.
    for (IUnknown* given : {agent_->unknown(), list_->unknown()}) {
        EXPECT_EQ(phones->InitializeList(given), S_OK);
        EXPECT_EQ(list_->InitializeList(given), S_OK);
        EXPECT_EQ(tree_->InitializeList(given), S_OK);
    }
    EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0}));
    IUnknown* bound = nullptr;
    EXPECT_EQ(phones->GetConfigAgent(&bound), E_FAIL);
    EXPECT_EQ(tree_->GetConfigAgent(&bound), E_FAIL);
    EXPECT_EQ(phones->RefreshDisplay(), S_OK);
    EXPECT_EQ(list_->RefreshDisplay(), S_OK);
    EXPECT_EQ(tree_->RefreshDisplay(), S_OK);
    EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0}));

    // The agent again: every list reads it.
    EXPECT_EQ(phones->InitializeList(agent_->unknown()), S_OK);
    EXPECT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    EXPECT_EQ(tree_->InitializeList(agent_->unknown()), S_OK);
    // One phone row, two client rows and the single root of the tree.
    EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 2, 1}));
    phones->DetachSite();
}

TEST_F(ObjectListTest, SortedNodesAndLabels)
{
    ASSERT_EQ(tree_->InitializeList(agent_->unknown()), S_OK);
    EXPECT_EQ(lines(),
        (std::vector<std::string>{
            "Vemo 9/9 b",
            "  Agents 5/5 b",
            "    Gostel (Tessovar.OrvelConfigAgent.1) 7/7",
            "  Clients 6/6 b",
            "     (Machine: alpha) 6/6",
            "    pimo (Machine: bench1) 6/6",
            "  Phones 0/0 b",
            "    Phone (Tessovar.OrvelPhone.1) 1/2",
            "  Ports 8/8 b",
            "    COM3 (Tessovar.OrvelSerialPort.1) 8/8",
        }));
    EXPECT_EQ(tree_->records().size(), 5u);

    // A failing id read still answers S_OK. The tree drops from ten lines to five instead of
    // emptying, as the client list does.
    agent_->idsResult = E_FAIL;
    EXPECT_EQ(tree_->RefreshDisplay(), S_OK);
    EXPECT_EQ(lines().size(), 5u); // the nodes stay
}

// The list advises before its fill, so an object's added event can come
// after the fill has read the object: it is listed once, and gone with its
// removal.
TEST_F(ObjectListTest, AnAddedEventAfterTheFillListsTheObjectOnce)
{
    ASSERT_EQ(tree_->InitializeList(agent_->unknown()), S_OK);
    const auto filled = lines();
    tree_->ServerEvent(serverEventUpdateListActiveObjects, 0, 20005);
    site_.loop.runPending();
    EXPECT_EQ(lines(), filled);
    tree_->ServerEvent(serverEventUpdateListActiveObjects, 1, 20005);
    site_.loop.runPending();
    // The removal takes exactly the phone's line; its category node stays.
    const auto left = lines();
    EXPECT_EQ(left.size(), filled.size() - 1);
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& line) {
        return line.find("Phone (Tessovar.OrvelPhone.1)") != std::string::npos;
    })) << ::testing::PrintToString(left);
}

// On a category node, the Properties item is disabled and ShowProperties opens nothing. Act with
// SelectItem selects the phone's node by its item.
TEST_F(ObjectListTest, UpdatesAndTheDialog)
{
    ASSERT_EQ(tree_->InitializeList(agent_->unknown()), S_OK);
    const auto phone = tree_->records().at(20005).item;
    ASSERT_TRUE(tree_->tree().select(tree_->tree().node(phone)->parent)); // a category node
    tree_->contextMenu();
    EXPECT_FALSE(site_.popups.enabled(COrvelObjectList::Properties));
    EXPECT_EQ(tree_->ShowProperties(), S_OK);
    EXPECT_TRUE(site_.dialogs.dialogs.empty());

    ASSERT_EQ(tree_->Act(ControlAction::SelectItem, phone), S_OK);
    std::map<int, std::string> shown; // "Caption: value"
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        for (const auto& [id, control] : dialog.controls()) {
            shown[id] = control.label.empty() ? control.text : control.label + " " + control.text;
        }
        tree_->ServerEvent(serverEventUpdateListActiveObjects, 1, 20005);
        site_.loop.runPending();
        EXPECT_EQ(dialog.result(), 2);
    };
    EXPECT_EQ(tree_->ShowProperties(), S_OK);
    EXPECT_EQ(shown[COrvelObjectList::Name], "Name: Phone");
    EXPECT_EQ(shown[COrvelObjectList::ClassName], "Class Name: Tessovar.OrvelPhone.1");
    EXPECT_EQ(shown[COrvelObjectList::Type], "Type: Phone");
    // Only the caption is checked, not how the version is printed.
    EXPECT_EQ(shown[COrvelObjectList::Version].substr(0, 9), "Version: ");
    EXPECT_EQ(shown[COrvelObjectList::ObjectId], "Object ID: 20005");
    EXPECT_EQ(tree_->records().count(20005), 0u);

    // Stopping refills from what the agent still reports.
    agent_->objects.erase(20001);
    tree_->ServerEvent(serverEventServerStopping, -1, 0);
    site_.loop.runPending();
    EXPECT_EQ(tree_->records().size(), 4u);
    EXPECT_EQ(tree_->ServerEvent(serverEventUpdatePortStatus, 10000, 0), S_OK);
    // A port status event answers S_OK and queues nothing on the loop.
    EXPECT_EQ(site_.loop.runPending(), 0u);
}

TEST(ControlLifetime, EachControlHoldsTheModuleAndAnswersNoMarshaler)
{
    const long before = com::currentModule().lockCount();
    {
        com::ComPtr<IUnknown> client;
        com::ComPtr<IUnknown> objects;
        ASSERT_EQ(com::createInstance<COrvelClientList>(nullptr, IID_IUnknown, client.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ASSERT_EQ(com::createInstance<COrvelObjectList>(nullptr, IID_IUnknown, objects.ReleaseAndGetVoidAddressOf()),
            S_OK);
        // Each live control holds one module lock, so the module refuses to unload.
        EXPECT_EQ(com::currentModule().lockCount(), before + 2);
        EXPECT_EQ(com::currentModule().canUnloadNow(), S_FALSE);
        // The IID of the standard IMarshal interface. Neither control answers it.
        static constexpr IID IID_IMarshal = com::makeGuid("00000003-0000-0000-C000-000000000046");
        void* marshal = nullptr;
        EXPECT_EQ(client->QueryInterface(IID_IMarshal, &marshal), E_NOINTERFACE);
        EXPECT_EQ(objects->QueryInterface(IID_IMarshal, &marshal), E_NOINTERFACE);
        com::ComPtr<IDispatch> dispatch;
        ASSERT_EQ(client.As(&dispatch), S_OK);
        char name[] = "refreshdisplay";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        // The lower-case name still resolves, so the lookup ignores case, and refreshdisplay is
        // DISPID 6.
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 6);
        DISPPARAMS none{};
        EXPECT_EQ(dispatch->Invoke(id, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
        // DISPID 4 takes arguments, so an empty DISPPARAMS is refused.
        EXPECT_EQ(dispatch->Invoke(4, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
    }
    // Releasing both pointers at the end of the scope returns the lock count to where it started.
    EXPECT_EQ(com::currentModule().lockCount(), before);
}

} // namespace
} // namespace vemo::controls::lists
