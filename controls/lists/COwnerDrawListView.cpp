/*
 * Wraps a borrowed ui::ListViewModel so the lists work through its columns, rows and selection,
 * and draws one owner-drawn row at a time. DrawRow paints the highlight, the small-strip icon and
 * each visible column's text, and ShortenText cuts each text to its cell.
 */
#include "controls/lists/COwnerDrawListView.h"

#include <algorithm>

namespace vemo::controls::lists {

COwnerDrawListView::~COwnerDrawListView()
{
    // deleteColumn(0) returns false once no column is left, so the loop removes the columns one by
    // one from the front.
    while (list_.deleteColumn(0)) { }
}

int COwnerDrawListView::InsertColumn(int index, std::string text, ui::ListViewModel::Align align, int width)
{
    // A negative width is stored as 0. DrawRow treats a column of width 0 as hidden.
    return list_.insertColumn(index, {std::move(text), std::max(width, 0), align});
}

int COwnerDrawListView::InsertItem(int index, std::string text, int image, LPARAM data)
{
    return list_.insertItem(index, std::move(text), image, data);
}

int COwnerDrawListView::DeleteItemByParam(LPARAM data)
{
    // findByData gives -1 when no row carries `data`, and that -1 is passed back unchanged.
    const int row = list_.findByData(data);
    if (row >= 0) {
        list_.deleteItem(row);
    }
    return row;
}

std::optional<LPARAM> COwnerDrawListView::GetSelectedItem() const
{
    const auto row = list_.selectedRow();
    if (!row) {
        return std::nullopt;
    }
    // The selected row index is turned into that row's item data.
    return list_.rows()[*row].data;
}

std::string COwnerDrawListView::ShortenText(const Measure& measure, std::string_view text, int width, int margin)
{
    // An empty text, or one that fits with its margin, is returned whole and without dots.
    if (text.empty() || measure(text) + margin <= width) {
        return std::string(text);
    }
    static constexpr std::string_view dots = "...";
    const int dotsWidth = measure(dots);
    // Cut only between whole UTF-8 characters.
    std::size_t cut = std::min<std::size_t>(text.size() - 1, 256);
    // The loop never goes below 1, so at least one byte is kept even when nothing fits.
    for (; cut > 1; --cut) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            continue;
        }
        if (measure(text.substr(0, cut)) + margin + dotsWidth <= width) {
            break;
        }
    }
    // When the cut lands inside the first multi-byte character, it moves forward past that
    // character's continuation bytes.
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        ++cut; // the first character whole
    }
    return std::string(text.substr(0, std::max<std::size_t>(cut, 1))) + std::string(dots);
}

void COwnerDrawListView::DrawRow(const ui::ListViewModel& list, const DrawItemRecord& record, RowPainter& painter)
{
    const auto& rows = list.rows();
    const auto& columns = list.columns();
    if (record.row < 0 || record.row >= static_cast<int>(rows.size()) || columns.empty()) {
        return;
    }
    const auto& row = rows[record.row];
    // The list shows its selection always, focus or not.
    const bool selected = row.selected;
    const bool enabled = list.enabled();
    const Rect& bounds = record.rect;
    Rect highlight = bounds;
    // The first 17 pixels are left unfilled for the icon, which draws its own background.
    highlight.left += 17;
    if (selected) {
        painter.setTextColour(SysColour::HighlightText);
        painter.fill(highlight, SysColour::Highlight);
    } else if (enabled) {
        painter.setTextColour(SysColour::WindowText);
        painter.fill(highlight, SysColour::Window);
    } else {
        painter.setTextColour(SysColour::GrayText);
        painter.fill(highlight, SysColour::ButtonFace);
    }
    if (row.image >= 0 && bounds.width() >= 2) {
        // The 16-pixel icon is centred vertically and blended with the highlight colour when the
        // row is selected.
        painter.drawIcon(row.image, bounds.left, bounds.top + (bounds.bottom - bounds.top - 16) / 2, selected,
            !enabled       ? SysColour::ButtonFace
                : selected ? SysColour::Highlight
                           : SysColour::Window);
    }
    const Measure measure = [&](std::string_view text) { return painter.textWidth(text); };
    // Column 0: the label right of the icon, to the column's edge.
    Rect label{bounds.left + 16, bounds.top, bounds.left + columns[0].width, bounds.bottom};
    bool columnZeroDrawn = false;
    const std::string first = list.itemText(record.row, 0);
    // Column 0 is drawn only when it has a width. Otherwise the next visible column takes over as
    // the first column.
    if (columns[0].width > 0 && label.right != 0) {
        const std::string shown = ShortenText(measure, first, label.width(), 4);
        painter.drawText({label.left + 2, label.top, label.right - 2, label.bottom}, shown, RowPainter::Align::Left);
        columnZeroDrawn = true;
    }
    int cellLeft = label.right;
    for (std::size_t c = 1; c < columns.size(); ++c) {
        const int width = columns[c].width;
        if (width == 0) {
            continue; // hidden: nothing drawn, the walk does not move
        }
        Rect cell{cellLeft, bounds.top, cellLeft + width, bounds.bottom};
        cellLeft = cell.right;
        std::string text = list.itemText(record.row, static_cast<int>(c));
        // An empty column 1 shows the column 0 text instead, so a hidden column 0 still leaves the
        // row labelled.
        if (c == 1 && text.empty()) {
            text = first;
        }
        // The first text drawn uses margin 4 and inset 22, which clears the icon. Every later text
        // uses margin 24 and inset 6.
        const int margin = columnZeroDrawn ? 24 : 4;
        const std::string shown = ShortenText(measure, text, cell.width(), margin);
        RowPainter::Align align = RowPainter::Align::Left;
        // Shortened text is always left-aligned. Only a text that fits whole follows its column's
        // alignment.
        if (shown.size() == text.size()) {
            align = columns[c].align == ui::ListViewModel::Align::Right ? RowPainter::Align::Right
                : columns[c].align == ui::ListViewModel::Align::Center  ? RowPainter::Align::Center
                                                                        : RowPainter::Align::Left;
        }
        const int inset = 6 + (columnZeroDrawn ? 0 : 16);
        painter.drawText({cell.left + inset, cell.top, cell.right - inset, cell.bottom}, shown, align);
        columnZeroDrawn = true;
    }
    // The focus rectangle is drawn only when this row holds the focus and the list itself has
    // focus.
    if (record.focused && record.listHasFocus) {
        painter.drawFocusRect(highlight);
    }
}

} // namespace vemo::controls::lists
