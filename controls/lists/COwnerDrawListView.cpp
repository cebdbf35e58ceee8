#include "controls/lists/COwnerDrawListView.h"

#include <algorithm>

namespace vemo::controls::lists {

COwnerDrawListView::~COwnerDrawListView()
{
    while (list_.deleteColumn(0)) { }
}

int COwnerDrawListView::InsertColumn(int index, std::string text, ui::ListViewModel::Align align, int width)
{
    return list_.insertColumn(index, {std::move(text), std::max(width, 0), align});
}

int COwnerDrawListView::InsertItem(int index, std::string text, int image, LPARAM data)
{
    return list_.insertItem(index, std::move(text), image, data);
}

int COwnerDrawListView::DeleteItemByParam(LPARAM data)
{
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
    return list_.rows()[*row].data;
}

std::string COwnerDrawListView::ShortenText(const Measure& measure, std::string_view text, int width, int margin)
{
    if (text.empty() || measure(text) + margin <= width) {
        return std::string(text);
    }
    static constexpr std::string_view dots = "...";
    const int dotsWidth = measure(dots);
    // Cut only between whole UTF-8 characters.
    std::size_t cut = std::min<std::size_t>(text.size() - 1, 256);
    for (; cut > 1; --cut) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            continue;
        }
        if (measure(text.substr(0, cut)) + margin + dotsWidth <= width) {
            break;
        }
    }
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        ++cut; // the first character whole
    }
    return std::string(text.substr(0, std::max<std::size_t>(cut, 1))) + std::string(dots);
}

} // namespace vemo::controls::lists
