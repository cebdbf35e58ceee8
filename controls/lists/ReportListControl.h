// A list control whose rows are a ui::ListViewModel drawn through the
// owner-drawn wrapper (the phone, port and client lists): on top of
// ListControl, the list and its wrapper (made at Startup), the user's
// actions on the list, the popup's "&View" entries, the sort by a column,
// the selected row's item data and the display switches that hide a
// column. The control names
//   void activated(); void selectRow(int row);
//   void columnClicked(int column, bool shift);
//   void contextMenu() or void contextMenu(bool shift);
// UI thread only.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "controls/lists/COwnerDrawListView.h"
#include "controls/server/list_control.h"
#include "ui/list_view.h"
#include "ui/popup_menu.h"

namespace vemo::controls::lists {

// A column as Startup inserts it: its heading and width (0: hidden).
struct ListColumn {
    const char* title;
    int width;
};

template <class Control, class Interface> class ReportListControl : public ListControl<Control, Interface> {
public:
    // The view commands of the list's popup.
    enum ViewCommand { LargeIcons = 32769, SmallIcons = 32770, ListMode = 32771, Details = 32772 };

    ui::ListViewModel* ListView() override { return &list_; }
    // What the user does to the list: Activate (double-click, Enter),
    // Refresh (F5), ContextMenu (argument: Shift held), a column's click,
    // SelectRow (-1 for none), Enable.
    HRESULT Act(ControlAction action, int argument) override
    {
        Control& control = static_cast<Control&>(*this);
        switch (action) {
        case ControlAction::Activate: control.activated(); return S_OK;
        case ControlAction::Refresh: control.RefreshDisplay(); return S_OK;
        case ControlAction::ContextMenu:
            if constexpr (requires { control.contextMenu(true); }) {
                control.contextMenu(argument != 0);
            } else {
                control.contextMenu();
            }
            return S_OK;
        case ControlAction::ColumnClick:
        case ControlAction::ShiftColumnClick:
            if (argument < 0 || argument >= static_cast<int>(list_.columns().size())) {
                return E_INVALIDARG;
            }
            control.columnClicked(argument, action == ControlAction::ShiftColumnClick);
            return S_OK;
        case ControlAction::SelectRow:
            if (argument < -1 || argument >= static_cast<int>(list_.rows().size())) {
                return E_INVALIDARG;
            }
            control.selectRow(argument);
            return S_OK;
        case ControlAction::Enable:
            list_.setEnabled(argument != 0);
            this->redraw();
            return S_OK;
        default: return E_INVALIDARG;
        }
    }

    ui::ListViewModel& list() { return list_; }

protected:
    using ListControl<Control, Interface>::ListControl;

    // Startup: once a window exists, the wrapper over the list, the
    // picture strips (large, small) when given, and the columns.
    void startList(std::initializer_list<ListColumn> columns, std::optional<std::pair<int, int>> strips)
    {
        if (this->started_ || !this->windowExists()) {
            return;
        }
        wrapper_ = std::make_unique<COwnerDrawListView>(list_);
        if (strips) {
            wrapper_->SetImageList(strips->first, strips->second);
        }
        int index = 0;
        for (const ListColumn& column : columns) {
            wrapper_->InsertColumn(index++, column.title, ui::ListViewModel::Align::Left, column.width);
        }
        this->started_ = true;
    }

    // The fill's reading: `each(record)` for every record the agent lists,
    // the ids from `readIds(agent, &count, &ids)`, each record by `read`
    // (one that fails is passed over; every record's texts are freed after).
    // False, reading nothing, without an agent or before Startup.
    template <class Record, class ReadIds, class Each>
    bool readRecords(ReadIds readIds, HRESULT (IOrvelConfigAgent::*read)(SHORT, Record*), Each each)
    {
        const auto& agent = this->binding_.agent();
        if (!agent || !wrapper_) {
            return false;
        }
        forEachId([&](SHORT* count, SHORT** ids) { return readIds(*agent.Get(), count, ids); },
            [&](SHORT id) {
                Record record{};
                if (SUCCEEDED((agent.Get()->*read)(id, &record))) {
                    each(record);
                }
                freeTexts(record);
            });
        return true;
    }

    // Shutdown's end: the wrapper goes (its end removes the columns) and
    // the next Startup builds the list again.
    void stopList()
    {
        wrapper_.reset();
        this->started_ = false;
    }

    // Selects `row` (-1: none); whether the selection changed.
    bool selectChanges(int row)
    {
        const auto before = list_.selectedRow();
        list_.select(row);
        return list_.selectedRow() != before;
    }

    // The selected row's record: `find(item data)`; none without a
    // selection or before Startup.
    template <class Find> auto selectedBy(Find find) const -> decltype(find(LONG{}))
    {
        if (!wrapper_) {
            return {};
        }
        const auto data = wrapper_->GetSelectedItem();
        return data ? find(static_cast<LONG>(*data)) : decltype(find(LONG{})){};
    }

    // Sorts the rows by `column`, reversed while Shift is held:
    // `compare(first, second, column + 1)` for two rows `find` knows by
    // their item data, equal otherwise.
    template <class Find, class Compare> void sortRows(int column, bool shift, Find find, Compare compare)
    {
        if (!wrapper_) {
            return;
        }
        list_.sort([&find, &compare, column, shift](LPARAM a, LPARAM b) {
            auto first = find(static_cast<LONG>(a));
            auto second = find(static_cast<LONG>(b));
            if (!first || !second) {
                return 0;
            }
            return shift ? compare(*second, *first, column + 1) : compare(*first, *second, column + 1);
        });
    }

    // Two rows by the text `texts` names for column `code` (1: the first),
    // without regard to case; equal past the last.
    template <class Row>
    static int compareTexts(const Row& first, const Row& second, int code,
        std::initializer_list<std::string Row::*> texts)
    {
        if (code < 1 || code > static_cast<int>(texts.size())) {
            return 0;
        }
        const std::string Row::*text = texts.begin()[code - 1];
        return ::strcasecmp((first.*text).c_str(), (second.*text).c_str());
    }

    // The popup: the "&View" entries, a separator, then `entries`. A view
    // command sets the list's mode and redraws; the command chosen
    // otherwise, 0 for none (also before Startup or without a site).
    int trackMenu(std::vector<ui::MenuItem> entries)
    {
        if (!wrapper_ || this->site_ == nullptr) {
            return 0;
        }
        entries.insert(entries.begin(),
            {{0, "&View", true,
                 {{LargeIcons, "Lar&ge Icons"}, {SmallIcons, "S&mall Icons"}, {ListMode, "&List"},
                     {Details, "&Details"}}},
                {0, "", true, {}}});
        using Mode = ui::ListViewModel::ViewMode;
        const int command = this->site_->menus().track(entries);
        switch (command) {
        case LargeIcons: list_.setViewMode(Mode::Icon); break;
        case SmallIcons: list_.setViewMode(Mode::SmallIcon); break;
        case ListMode: list_.setViewMode(Mode::List); break;
        case Details: list_.setViewMode(Mode::Report); break;
        default: return command;
        }
        this->redraw();
        return 0;
    }

    // A display switch's property write: its column (none: -1) takes
    // `width` or 0; whether the switch changed.
    bool changeSwitch(LONG& stored, LONG value, int column, int width)
    {
        if (stored == value) {
            return false;
        }
        stored = value;
        if (wrapper_ && column >= 0) {
            wrapper_->SetColumnWidth(column, value != 0 ? width : 0);
        }
        this->redraw();
        return true;
    }

    ui::ListViewModel list_;
    std::unique_ptr<COwnerDrawListView> wrapper_; // after list_: its end removes the list's columns
};

} // namespace vemo::controls::lists
