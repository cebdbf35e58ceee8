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

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    bool operator==(const Rect&) const = default;
};

// The system colours a row is drawn in.
enum class SysColour { Window, WindowText, Highlight, HighlightText, GrayText, ButtonFace };

// Where DrawItem draws: a device context of the list's window, in the
// list's font. Text is drawn single-line, vertically centred, unclipped.
class RowPainter {
public:
    enum class Align { Left, Right, Center };
    virtual ~RowPainter() = default;
    virtual int textWidth(std::string_view text) = 0;
    virtual void fill(const Rect& rect, SysColour colour) = 0;
    virtual void setTextColour(SysColour colour) = 0;
    virtual void drawText(const Rect& rect, std::string_view text, Align align) = 0;
    // Picture `image` of the small strip, 16x16 at (x, y): `blend` draws it
    // half blended with `foreground`.
    virtual void drawIcon(int image, int x, int y, bool blend, SysColour foreground) = 0;
    virtual void drawFocusRect(const Rect& rect) = 0;
};

// What WM_DRAWITEM gives for one row, and the list's state then.
struct DrawItemRecord {
    int row = 0;
    Rect rect; // the row's rectangle
    bool listHasFocus = false;
    bool focused = false; // the row has the focus state
};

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
    void SetImageList(int large, int small) { list_.setImageLists(large, small); }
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

    // Draws one row completely: highlight right of the icon, the icon,
    // each visible column's text cut to its cell, the focus rectangle.
    void DrawItem(const DrawItemRecord& record, RowPainter& painter) const { DrawRow(list_, record, painter); }
    // The same for any list (a view draws the control's rows with it).
    static void DrawRow(const ui::ListViewModel& list, const DrawItemRecord& record, RowPainter& painter);

    ui::ListViewModel& list() { return list_; }

private:
    ui::ListViewModel& list_;
};

} // namespace vemo::controls::lists
