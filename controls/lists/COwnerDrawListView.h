// The wrapper every row list of the controls works through: columns and
// rows of the list view, rows found by their item data, and the row
// drawing's text rule (ShortenText: a text cut to its column with "..."
// appended). It owns no rows; the control that uses it knows what the item
// data means. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/list_view.h"

namespace vemo::controls::lists {

class COwnerDrawListView {
public:
    // Pixel width of a text in the list's current font.
    using Measure = std::function<int(std::string_view)>;

    explicit COwnerDrawListView(ui::ListViewModel& list)
        : list_(list)
    {
    }
    // Removes every column.
    virtual ~COwnerDrawListView();
    COwnerDrawListView(const COwnerDrawListView&) = delete;
    COwnerDrawListView& operator=(const COwnerDrawListView&) = delete;

    int InsertColumn(int index, std::string text, ui::ListViewModel::Align align, int width);
    void SetColumnWidth(int index, int width) { list_.setColumnWidth(index, width); }
    int InsertItem(int index, std::string text, int image, LPARAM data);
    void SetItemText(int row, int column, std::string text) { list_.setItemText(row, column, std::move(text)); }
    void SelectItem(int row) { list_.select(row); }
    bool DeleteColumn(int index) { return list_.deleteColumn(index); }
    void DeleteAllItems() { list_.deleteAllItems(); }
    // The index of the row deleted, -1 when no row carries `data`.
    int DeleteItemByParam(LPARAM data);
    // The selected row's item data; none when no row is selected.
    std::optional<LPARAM> GetSelectedItem() const;

    // The text itself when it fits `width` with `margin`, else its longest
    // beginning (at most 256 characters, at least one) followed by "...".
    static std::string ShortenText(const Measure& measure, std::string_view text, int width, int margin);

    ui::ListViewModel& list() { return list_; }

private:
    ui::ListViewModel& list_;
};

} // namespace vemo::controls::lists
