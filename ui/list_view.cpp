/*
 * Keeps the list view's columns, rows, view mode and enabled state, and calls every observer after
 * the changes its methods make; views read the state back through the accessors. Row and column
 * indexes are checked or clamped, so out-of-range ones give false, -1 or an empty text, or land at
 * an end. Observers sit in a shared vector that each Subscription holds only weakly.
 */
#include "ui/list_view.h"

#include <algorithm>

namespace vemo::ui {

namespace {
// Removes `items[index]`; false for an index out of range.
template <typename T> bool eraseAt(std::vector<T>& items, int index)
{
    // Both negative indexes and indexes from size() upwards give false.
    if (index < 0 || index >= static_cast<int>(items.size())) {
        return false;
    }
    items.erase(items.begin() + index);
    return true;
}
} // namespace

int ListViewModel::insertColumn(int index, Column column)
{
    // Clamped: -3 gives 0, and 9 with 2 columns gives 2, the end; the clamped index is what is
    // returned.
    index = std::clamp(index, 0, static_cast<int>(columns_.size()));
    columns_.insert(columns_.begin() + index, std::move(column));
    for (auto& row : rows_) {
        // Rows holding a text at or past `index` get an empty one inserted there (only for an
        // index above 0), so their later texts stay under their columns; shorter rows need none,
        // as missing texts read empty.
        if (static_cast<int>(row.texts.size()) > index && index > 0) {
            row.texts.insert(row.texts.begin() + index, std::string());
        }
    }
    changed();
    return index;
}

bool ListViewModel::deleteColumn(int index)
{
    if (!eraseAt(columns_, index)) {
        return false;
    }
    changed();
    return true;
}

void ListViewModel::setColumnWidth(int index, int width)
{
    // An unchanged width tells no observer.
    if (index >= 0 && index < static_cast<int>(columns_.size()) && columns_[index].width != width) {
        columns_[index].width = width;
        changed();
    }
}

int ListViewModel::insertItem(int index, std::string text, int image, LPARAM data)
{
    // Clamped as for columns; only the first text is filled, and the other columns read empty
    // until set.
    index = std::clamp(index, 0, static_cast<int>(rows_.size()));
    Row row;
    row.texts.push_back(std::move(text));
    row.image = image;
    row.data = data;
    rows_.insert(rows_.begin() + index, std::move(row));
    changed();
    return index;
}

bool ListViewModel::setItemText(int row, int column, std::string text)
{
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) {
        return false;
    }
    auto& texts = rows_[row].texts;
    // Writing column 3 of a row with one text grows it to four texts, the new ones empty.
    if (static_cast<int>(texts.size()) <= column) {
        texts.resize(column + 1);
    }
    texts[column] = std::move(text);
    changed();
    return true;
}

std::string ListViewModel::itemText(int row, int column) const
{
    // Any row or column out of range reads as an empty text.
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0
        || column >= static_cast<int>(rows_[row].texts.size())) {
        return {};
    }
    return rows_[row].texts[column];
}

bool ListViewModel::deleteItem(int row)
{
    if (!eraseAt(rows_, row)) {
        return false;
    }
    changed();
    return true;
}

void ListViewModel::deleteAllItems()
{
    if (!rows_.empty()) {
        rows_.clear();
        changed();
    }
}

int ListViewModel::findByData(LPARAM data) const
{
    // Linear scan; with duplicate data the topmost row is found.
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.data == data; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

void ListViewModel::select(int row)
{
    // Every row is rewritten, so any index out of range, -1 included, leaves none selected;
    // observers are told even when nothing changed.
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        rows_[i].selected = i == row;
    }
    changed();
}

std::optional<int> ListViewModel::selectedRow() const
{
    // The first selected row; select leaves at most one.
    const auto found = std::find_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.selected; });
    return found == rows_.end() ? std::nullopt : std::optional<int>(static_cast<int>(found - rows_.begin()));
}

void ListViewModel::setViewMode(ViewMode mode)
{
    if (mode != viewMode_) {
        viewMode_ = mode;
        changed();
    }
}

void ListViewModel::setEnabled(bool enabled)
{
    if (enabled != enabled_) {
        enabled_ = enabled;
        changed();
    }
}

void ListViewModel::sort(const std::function<int(LPARAM, LPARAM)>& compare)
{
    // stable_sort keeps rows whose comparison gives 0 in their present order; only a negative
    // result counts as less.
    std::stable_sort(rows_.begin(), rows_.end(),
        [&](const Row& a, const Row& b) { return compare(a.data, b.data) < 0; });
    changed();
}

Subscription ListViewModel::observe(std::function<void()> observer)
{
    // Keys only grow, so removing one entry never drops another observer.
    const int key = nextObserver_++;
    observers_->emplace_back(key, std::move(observer));
    // The Subscription holds the list weakly: released after the model is gone, it finds nothing
    // and does nothing.
    std::weak_ptr<std::vector<std::pair<int, std::function<void()>>>> weak = observers_;
    return Subscription([weak, key] {
        if (auto list = weak.lock()) {
            std::erase_if(*list, [key](const auto& entry) { return entry.first == key; });
        }
    });
}

void ListViewModel::changed()
{
    // Iterating over the copy also means that an observer added during the round is not called
    // until the next change.
    const auto observers = *observers_; // an observer may drop itself
    for (const auto& entry : observers) {
        entry.second();
    }
}

} // namespace vemo::ui
