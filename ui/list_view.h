// The list view of the controls without any toolkit: columns (a width of 0
// hides one), rows with texts per column, a picture index, item data and a
// selection, the view mode, and a sort by a comparator of item data. A Qt
// view draws it; tests read it. UI thread only; observers are told after
// every change.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_types.h"
#include "ui/dialog_model.h"

namespace vemo::ui {

class ListViewModel {
public:
    enum class Align { Left, Right, Center };
    enum class ViewMode { Icon = 0, Report = 1, SmallIcon = 2, List = 3 };
    struct Column {
        std::string title;
        int width = 0;
        Align align = Align::Left;
    };
    struct Row {
        std::vector<std::string> texts; // one per column; missing ones are empty
        int image = -1;
        LPARAM data = 0;
        bool selected = false;
    };

    // Inserts before `index` (at the end when past it); the new index.
    int insertColumn(int index, Column column);
    bool deleteColumn(int index);
    void setColumnWidth(int index, int width);
    const std::vector<Column>& columns() const { return columns_; }

    int insertItem(int index, std::string text, int image, LPARAM data);
    bool setItemText(int row, int column, std::string text);
    std::string itemText(int row, int column) const;
    bool deleteItem(int row);
    void deleteAllItems();
    // The first row from the top whose item data is `data`; -1 when none.
    int findByData(LPARAM data) const;
    // Single selection: selecting a row clears the others; -1 clears all.
    void select(int row);
    std::optional<int> selectedRow() const;
    const std::vector<Row>& rows() const { return rows_; }

    ViewMode viewMode() const { return viewMode_; }
    // The picture strips (bitmap ids) of the large-icon view and of the
    // other views; a row's image indexes them.
    void setImageLists(int large, int small)
    {
        largeImages_ = large;
        smallImages_ = small;
    }
    int largeImages() const { return largeImages_; }
    int smallImages() const { return smallImages_; }
    void setViewMode(ViewMode mode);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Sorts the rows stably by `compare` of their item data (negative: the
    // first goes before the second).
    void sort(const std::function<int(LPARAM, LPARAM)>& compare);

    [[nodiscard]] Subscription observe(std::function<void()> observer);

private:
    void changed();

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    ViewMode viewMode_ = ViewMode::Report;
    int largeImages_ = 213;
    int smallImages_ = 214;
    bool enabled_ = true;
    std::shared_ptr<std::vector<std::pair<int, std::function<void()>>>> observers_ =
        std::make_shared<std::vector<std::pair<int, std::function<void()>>>>();
    int nextObserver_ = 0;
};

} // namespace vemo::ui
